// SPDX-License-Identifier: MIT
// Decoding what was encoded gives the input back: URL encoding of NUL-free
// text under any keep set that leaves "%" and "+" encoded, base64 and hex of
// any bytes, and the query parser reading what CGI_encode_query wrote.
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "formwick.h"

namespace {

void url_round_trip(const std::string &text, const std::string &keep) {
  char *encoded = CGI_encode_url(text.c_str(), keep.c_str());
  char *decoded = CGI_decode_url(encoded);
  if (strcmp(decoded, text.c_str()) != 0) abort();
  free(encoded);
  free(decoded);
}

void binary_round_trips(const uint8_t *data, size_t size) {
  if (size == 0) return;
  int32_t count = -1;
  char *b64 = CGI_encode_base64(data, static_cast<int32_t>(size));
  void *back = CGI_decode_base64(b64, &count);
  if (static_cast<size_t>(count) != size || memcmp(back, data, size) != 0) abort();
  free(b64);
  free(back);

  char *hex = CGI_encode_hex(data, static_cast<int32_t>(size));
  back = CGI_decode_hex(hex, &count);
  if (back == nullptr || static_cast<size_t>(count) != size || memcmp(back, data, size) != 0) {
    abort();
  }
  free(hex);
  free(back);
}

// Up to four pairs of NUL-separated texts; empty names do not survive the
// parser (a pair "=v" reads as the name "v"), so they are left out.
void query_round_trip(const std::string &input) {
  std::vector<std::string> texts;
  size_t at = 0;
  while (texts.size() < 8 && at <= input.size()) {
    size_t nul = input.find('\0', at);
    if (nul == std::string::npos) nul = input.size();
    texts.push_back(input.substr(at, nul - at));
    at = nul + 1;
  }
  std::vector<std::pair<std::string, std::string>> pairs;
  for (size_t i = 0; i + 1 < texts.size(); i += 2) {
    if (!texts[i].empty()) pairs.emplace_back(texts[i], texts[i + 1]);
  }
  pairs.resize(4);
  char *query = CGI_encode_query(nullptr, pairs[0].first.c_str(), pairs[0].second.c_str(),
                                 pairs[1].first.c_str(), pairs[1].second.c_str(),
                                 pairs[2].first.c_str(), pairs[2].second.c_str(),
                                 pairs[3].first.c_str(), pairs[3].second.c_str(), nullptr);
  varlist *list = CGI_decode_query(nullptr, query);
  // Each pair read back, in order of the names' first arrival.
  std::vector<std::pair<std::string, std::string>> expected, got;
  for (const auto &[name, value] : pairs) {
    if (name.empty()) continue;
    bool placed = false;
    for (size_t i = expected.size(); i-- > 0;) {
      if (expected[i].first == name) {
        expected.insert(expected.begin() + static_cast<long>(i) + 1, {name, value});
        placed = true;
        break;
      }
    }
    if (!placed) expected.emplace_back(name, value);
  }
  for (varlist *node = list; node != nullptr; node = node->next) {
    for (varvalue *cell = node->first; cell != nullptr; cell = cell->next) {
      got.emplace_back(node->name, cell->value);
    }
  }
  if (got != expected) abort();
  CGI_free_varlist(list);
  free(query);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string input(reinterpret_cast<const char *>(data), size);
  std::string text = input.c_str();  // up to the first NUL
  std::string keep;
  for (char c : input.substr(text.size() < size ? text.size() + 1 : size)) {
    if (c != '%' && c != '+' && c != '\0') keep += c;
  }
  url_round_trip(text, keep);
  binary_round_trips(data, size);
  query_round_trip(input);
  return 0;
}
