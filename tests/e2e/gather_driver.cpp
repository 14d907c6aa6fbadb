// SPDX-License-Identifier: MIT
// Gathers the request of this process (CGI environment and standard input)
// with the library alone, as the upload program does before it copies the
// file, and reports what was gathered and the memory that took, so that the
// fault tests can bound the memory of gathering a large body.
//
//   gather_driver [<template>]
//
// Uploaded files go to temporary files made from the template (read and
// dropped without one) and are left for the caller.  Writes to standard
// output one line per value, then the peak resident set size:
//
//   value <name> <upload: 0|1> <length in bytes> <value, or "-" past 200 bytes>
//   peak-rss-kib <kibibytes>
//
// Exit status 0; the library's own 1 when it runs out of memory.
#include <sys/resource.h>

#include <cstdio>
#include <cstring>

#include "formwick.h"

int main(int argc, char **argv) {
  const char *tmpl = argc > 1 ? argv[1] : nullptr;
  varlist *list = CGI_get_all(tmpl);

  for (const char *name = CGI_first_name(list); name != nullptr; name = CGI_next_name(list)) {
    const char *const *values = CGI_lookup_all(list, name);
    for (int i = 0; values[i] != nullptr; i++) {
      size_t length = strlen(values[i]);
      printf("value %s %d %zu %s\n", name, CGI_is_upload(list, name, i), length,
             length <= 200 ? values[i] : "-");
    }
  }

  struct rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  printf("peak-rss-kib %ld\n", usage.ru_maxrss);
  CGI_free_varlist(list);
  return 0;
}
