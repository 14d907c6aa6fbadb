// SPDX-License-Identifier: MIT
// Hexadecimal (RFC 4648 base16): two digits per byte, high half first,
// written in upper case and read in either case.  Unlike base64 decoding,
// hex decoding is strict: an odd length or any other byte, blanks and line
// breaks included, gives no result at all.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "internal.h"

namespace formwick {
namespace {

// Both digits of every byte, so that each byte is one lookup.
constexpr struct hexpairs {
  char pair[256][2];
  constexpr hexpairs() : pair() {
    constexpr char digits[] = "0123456789ABCDEF";
    for (int byte = 0; byte < 256; byte++) {
      pair[byte][0] = digits[byte >> 4];
      pair[byte][1] = digits[byte & 15];
    }
  }
} hex_pairs;

}  // namespace
}  // namespace formwick

using namespace formwick;

char *CGI_encode_hex(const void *bytes, int32_t length) noexcept {
  if (bytes == nullptr || length <= 0) return nullptr;
  // Refused before a byte is read when the digits would not fit.
  char *block = static_cast<char *>(mymalloc(size32(int64_t{length} * 2 + 1)));
  const auto *in = static_cast<const unsigned char *>(bytes);
  char *out = block;
  for (int32_t i = 0; i < length; i++) {
    memcpy(out, hex_pairs.pair[in[i]], 2);
    out += 2;
  }
  *out = '\0';
  return block;
}

void *CGI_decode_hex(const char *text, int32_t *length) noexcept {
  if (text == nullptr) return nullptr;
  size_t digits = strlen(text);
  if (digits % 2 != 0) return nullptr;
  // The count must fit the 32-bit out-parameter.
  size_t count = digits / 2;
  auto *block = static_cast<unsigned char *>(mymalloc(size32(static_cast<int64_t>(count) + 1)));
  const auto *in = reinterpret_cast<const unsigned char *>(text);
  for (size_t i = 0; i < count; i++) {
    int high = hex_table.value[in[2 * i]];
    int low = hex_table.value[in[2 * i + 1]];
    // A non-digit reads as -1, which leaves the sign bit set.
    if ((high | low) < 0) {
      free(block);
      return nullptr;
    }
    block[i] = static_cast<unsigned char>(high << 4 | low);
  }
  block[count] = '\0';
  if (length != nullptr) *length = static_cast<int32_t>(count);
  return block;
}
