/* SPDX-License-Identifier: MIT */
// The decoders worked out apart from the library, one byte at a time and
// without its tables: what the tests and the fuzz targets hold the library's
// wide steps against.
#ifndef FORMWICK_TESTS_REFERENCE_H
#define FORMWICK_TESTS_REFERENCE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace formwick::reference {

// The base64 alphabet of RFC 4648 (its Table 1), each symbol at its value.
inline constexpr char base64_alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The value of a hexadecimal digit in either case, or -1.
inline int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "+" gives a space, "%" with two digits behind it the byte they spell,
// every other byte itself.
inline std::string url_decode(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); i++) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%' && i + 2 < text.size() && hex_digit(text[i + 1]) >= 0 &&
               hex_digit(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_digit(text[i + 1]) * 16 + hex_digit(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Six bits for every symbol of the alphabet, a byte for every eight bits
// gathered, every other byte skipped.
inline std::string base64_decode(std::string_view text) {
  std::string out;
  uint32_t bits = 0;
  int held = 0;
  for (char c : text) {
    size_t value = std::string_view(base64_alphabet).find(c);
    if (value == std::string_view::npos) continue;
    bits = bits << 6 | static_cast<uint32_t>(value);
    held += 6;
    if (held >= 8) {
      held -= 8;
      out += static_cast<char>(bits >> held & 0xff);
    }
  }
  return out;
}

}  // namespace formwick::reference

#endif
