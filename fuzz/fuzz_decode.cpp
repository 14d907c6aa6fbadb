// SPDX-License-Identifier: MIT
// The decoders over any text, each held against a plain reference decoding
// that reads one byte at a time.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "reference.h"
#include "formwick.h"

using namespace formwick;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string text(reinterpret_cast<const char *>(data), size);
  // What the decoders read: the text up to its first NUL.
  const size_t length = strlen(text.c_str());
  const std::string_view as_read(text.data(), length);

  std::string expected = reference::url_decode(as_read);
  char *url = CGI_decode_url(text.c_str());
  if (url == nullptr || memcmp(url, expected.c_str(), expected.size() + 1) != 0) abort();
  free(url);

  expected = reference::base64_decode(as_read);
  int32_t count = -1;
  void *b64 = CGI_decode_base64(text.c_str(), &count);
  if (b64 == nullptr || count < 0 || static_cast<size_t>(count) != expected.size()) abort();
  if (memcmp(b64, expected.c_str(), expected.size() + 1) != 0) abort();
  free(b64);

  count = -7;
  auto *bytes = static_cast<unsigned char *>(CGI_decode_hex(text.c_str(), &count));
  bool valid = length % 2 == 0;
  for (size_t i = 0; valid && i < length; i++)
    valid = reference::hex_digit(text[i]) >= 0;
  if ((bytes != nullptr) != valid) abort();
  if (bytes == nullptr) {
    if (count != -7) abort();  // untouched on failure
    return 0;
  }
  if (static_cast<size_t>(count) != length / 2) abort();
  for (size_t i = 0; i < length / 2; i++) {
    int expected = reference::hex_digit(text[2 * i]) * 16 + reference::hex_digit(text[2 * i + 1]);
    if (bytes[i] != expected) abort();
  }
  free(bytes);
  return 0;
}
