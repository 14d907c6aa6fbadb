// SPDX-License-Identifier: MIT
// The query parser over any text: the list it builds must hold together.
#include <cstdlib>
#include <cstring>
#include <string>

#include "formwick.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string text(reinterpret_cast<const char *>(data), size);
  varlist *list = CGI_decode_query(nullptr, text.c_str());
  int32_t names = 0;
  for (const char *name = CGI_first_name(list); name != nullptr; name = CGI_next_name(list)) {
    const char *const *values = CGI_lookup_all(list, name);
    if (values == nullptr || values[0] == nullptr) abort();
    if (strcmp(CGI_lookup(list, name), values[0]) != 0) abort();
    names++;
  }
  if (names > static_cast<int32_t>(size)) abort();
  CGI_free_varlist(list);
  return 0;
}
