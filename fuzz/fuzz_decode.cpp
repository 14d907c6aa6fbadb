// SPDX-License-Identifier: MIT
// The decoders over any text, each held against a plain reference decoding
// that reads one byte at a time.
#include <cstdlib>
#include <cstring>
#include <string>

#include "internal.h"

using namespace formwick;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string text(reinterpret_cast<const char *>(data), size);
  const size_t length = strlen(text.c_str());

  std::string expected;
  for (size_t i = 0; i < length; i++) {
    if (text[i] == '+') {
      expected += ' ';
    } else if (text[i] == '%' && i + 2 < length &&
               hex(static_cast<unsigned char>(text[i + 1])) >= 0 &&
               hex(static_cast<unsigned char>(text[i + 2])) >= 0) {
      expected += static_cast<char>(hex(static_cast<unsigned char>(text[i + 1])) * 16 +
                                    hex(static_cast<unsigned char>(text[i + 2])));
      i += 2;
    } else {
      expected += text[i];
    }
  }
  char *url = CGI_decode_url(text.c_str());
  if (url == nullptr || memcmp(url, expected.c_str(), expected.size() + 1) != 0) abort();
  free(url);

  expected.clear();
  uint32_t bits = 0;
  int held = 0;
  for (size_t i = 0; i < length; i++) {
    unsigned symbol = b64decode[static_cast<unsigned char>(text[i])];
    if (symbol >= 64) continue;
    bits = bits << 6 | symbol;
    held += 6;
    if (held >= 8) {
      held -= 8;
      expected += static_cast<char>(bits >> held & 0xff);
    }
  }
  int32_t count = -1;
  void *b64 = CGI_decode_base64(text.c_str(), &count);
  if (b64 == nullptr || count < 0 || static_cast<size_t>(count) != expected.size()) abort();
  if (memcmp(b64, expected.c_str(), expected.size() + 1) != 0) abort();
  free(b64);

  count = -7;
  auto *bytes = static_cast<unsigned char *>(CGI_decode_hex(text.c_str(), &count));
  bool valid = length % 2 == 0;
  for (size_t i = 0; valid && i < length; i++)
    valid = hex(static_cast<unsigned char>(text[i])) >= 0;
  if ((bytes != nullptr) != valid) abort();
  if (bytes == nullptr) {
    if (count != -7) abort();  // untouched on failure
    return 0;
  }
  if (static_cast<size_t>(count) != length / 2) abort();
  for (size_t i = 0; i < length / 2; i++) {
    int expected = hex(static_cast<unsigned char>(text[2 * i])) * 16 +
                   hex(static_cast<unsigned char>(text[2 * i + 1]));
    if (bytes[i] != expected) abort();
  }
  free(bytes);
  return 0;
}
