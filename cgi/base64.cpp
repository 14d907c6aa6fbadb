// Base64 with the standard alphabet of RFC 4648 (section 4): padded with
// "=", never broken into lines.
//
// Decoding is lenient: every byte outside the alphabet is skipped wherever
// it stands, "=" included, so padding ends nothing and symbols behind it
// continue the current group; line breaks and the symbols of the URL-safe
// alphabet ("-", "_") are skipped alike.  A single symbol left over at the
// end holds less than a byte and is dropped.
#include <cstdint>
#include <cstring>

#include "internal.h"

namespace formwick {

const char b64encode[65] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

namespace {
constexpr unsigned char x = b64skip;
}

// clang-format off
const unsigned char b64decode[256] = {
    x, x, x, x, x, x, x, x, x, x, x, x, x, x, x, x,
    x, x, x, x, x, x, x, x, x, x, x, x, x, x, x, x,
    x, x, x, x, x, x, x, x, x, x, x, 62, x, x, x, 63,
    52, 53, 54, 55, 56, 57, 58, 59, 60, 61, x, x, x, x, x, x,
    x, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14,
    15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, x, x, x, x, x,
    x, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40,
    41, 42, 43, 44, 45, 46, 47, 48, 49, 50, 51, x, x, x, x, x,
    x, x, x, x, x, x, x, x, x, x, x, x, x, x, x, x,
    x, x, x, x, x, x, x, x, x, x, x, x, x, x, x, x,
    x, x, x, x, x, x, x, x, x, x, x, x, x, x, x, x,
    x, x, x, x, x, x, x, x, x, x, x, x, x, x, x, x,
    x, x, x, x, x, x, x, x, x, x, x, x, x, x, x, x,
    x, x, x, x, x, x, x, x, x, x, x, x, x, x, x, x,
    x, x, x, x, x, x, x, x, x, x, x, x, x, x, x, x,
    x, x, x, x, x, x, x, x, x, x, x, x, x, x, x, x,
};
// clang-format on

}  // namespace formwick

using namespace formwick;

char *CGI_encode_base64(const void *bytes, int32_t length) noexcept {
  if (bytes == nullptr || length <= 0) return nullptr;
  // Four symbols for every started group of three bytes and the NUL fit in
  // length * 4 / 3 + 4, which is worked out in 64 bits: length * 4 alone
  // would overflow 32 bits long before the result does.  A result that does
  // not fit 32 bits is refused like an allocation that failed.
  int64_t size = int64_t{length} * 4 / 3 + 4;
  if (size > INT32_MAX) out_of_memory();
  char *block = static_cast<char *>(mymalloc(static_cast<size_t>(size)));

  const auto *in = static_cast<const unsigned char *>(bytes);
  const unsigned char *whole = in + length / 3 * 3;
  char *out = block;
  for (; in != whole; in += 3) {
    uint32_t group = uint32_t{in[0]} << 16 | uint32_t{in[1]} << 8 | in[2];
    out[0] = b64encode[group >> 18];
    out[1] = b64encode[group >> 12 & 63];
    out[2] = b64encode[group >> 6 & 63];
    out[3] = b64encode[group & 63];
    out += 4;
  }
  if (length % 3 != 0) {
    // One byte left gives two symbols and "==", two give three and "=".
    bool two = length % 3 == 2;
    uint32_t group = uint32_t{in[0]} << 16 | (two ? uint32_t{in[1]} << 8 : 0);
    out[0] = b64encode[group >> 18];
    out[1] = b64encode[group >> 12 & 63];
    out[2] = two ? b64encode[group >> 6 & 63] : '=';
    out[3] = '=';
    out += 4;
  }
  *out = '\0';
  return block;
}

void *CGI_decode_base64(const char *text, int32_t *length) noexcept {
  if (text == nullptr) return nullptr;
  size_t count = strlen(text);
  // Three bytes for every four bytes of text, and room for the NUL, as
  // count * 3 / 4 + 3 without forming count * 3.  The decoded count must fit
  // the 32-bit out-parameter: a larger result is refused like an allocation
  // that failed.
  uint64_t size = uint64_t{count / 4 * 3} + count % 4 * 3 / 4 + 3;
  if (size > INT32_MAX) out_of_memory();
  auto *block = static_cast<unsigned char *>(mymalloc(static_cast<size_t>(size)));

  const auto *in = reinterpret_cast<const unsigned char *>(text);
  const unsigned char *end = in + count;
  unsigned char *out = block;
  uint32_t bits = 0;  // the symbols of the group begun, from bit 23 down
  int taken = 0;      // how many bits of it are filled
  while (in != end) {
    // Between groups, take four symbols at once for as long as the text
    // holds nothing to skip; any skip mark has bit 6 set.
    if (taken == 0) {
      while (end - in >= 4) {
        uint32_t a = b64decode[in[0]], b = b64decode[in[1]];
        uint32_t c = b64decode[in[2]], d = b64decode[in[3]];
        if ((a | b | c | d) >= 64) break;
        uint32_t group = a << 18 | b << 12 | c << 6 | d;
        out[0] = static_cast<unsigned char>(group >> 16);
        out[1] = static_cast<unsigned char>(group >> 8);
        out[2] = static_cast<unsigned char>(group);
        out += 3;
        in += 4;
      }
      if (in == end) break;
    }
    uint32_t symbol = b64decode[*in++];
    if (symbol == b64skip) continue;
    bits |= symbol << (18 - taken);
    taken += 6;
    if (taken == 24) {
      out[0] = static_cast<unsigned char>(bits >> 16);
      out[1] = static_cast<unsigned char>(bits >> 8);
      out[2] = static_cast<unsigned char>(bits);
      out += 3;
      bits = 0;
      taken = 0;
    }
  }
  // Two leftover symbols hold one byte, three hold two.
  if (taken >= 12) *out++ = static_cast<unsigned char>(bits >> 16);
  if (taken >= 18) *out++ = static_cast<unsigned char>(bits >> 8);
  *out = '\0';
  if (length != nullptr) *length = static_cast<int32_t>(out - block);
  return block;
}
