// SPDX-License-Identifier: MIT
// The scanners over writable copies of any text: every pointer they hand
// back must lie inside the text, and a walk must end.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "internal.h"

using namespace formwick;

namespace {

void check_inside(const char *p, const std::vector<char> &text) {
  if (p != nullptr && (p < text.data() || p > text.data() + text.size() - 1)) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::vector<char> text(data, data + size);
  text.push_back('\0');
  attrpair pair{};
  size_t steps = 0;
  for (char *at = text.data(); (at = scanattr(at, &pair)) != nullptr; steps++) {
    check_inside(at, text);
    check_inside(pair.name, text);
    check_inside(pair.value, text);
    if (steps > size) abort();
  }

  std::vector<char> line(data, data + size);
  line.push_back('\0');
  char *at = scanheader(line.data(), &pair);
  if (at != nullptr) {
    check_inside(pair.name, line);
    check_inside(pair.value, line);
    for (steps = 0; (at = scanattr(at, &pair)) != nullptr; steps++) {
      check_inside(at, line);
      if (steps > size) abort();
    }
  }
  return 0;
}
