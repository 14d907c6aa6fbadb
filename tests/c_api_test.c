/* SPDX-License-Identifier: MIT */
/* The public header as a C program sees it. */
#include <stdio.h>
#include <string.h>

#include "formwick.h"

/* Counts the checks that failed; main turns it into the exit status. */
static int failures;

static void check(int ok, const char *what) {
  if (!ok) {
    fprintf(stderr, "FAILED: %s\n", what);
    failures++;
  }
}

int main(void) {
  varlist *list = NULL;
  const char *const *all;
  const char *name;
  int names = 0;

  list = CGI_add_var(list, "a", "1");
  /* "a" already holds "1", so the query's "%33", decoded to "3", becomes its second value after
     it. */
  list = CGI_decode_query(list, "b=2&a=%33");
  check(strcmp(CGI_lookup(list, "a"), "1") == 0, "CGI_lookup gives the first value");
  all = CGI_lookup_all(list, "a");
  check(all != NULL && strcmp(all[0], "1") == 0 && strcmp(all[1], "3") == 0 && all[2] == NULL,
        "CGI_lookup_all gives every value and a null");
  /* The walk meets each name once, so "a" counts once despite its two values. */
  for (name = CGI_first_name(list); name != NULL; name = CGI_next_name(list))
    names++;
  check(names == 2, "the walk meets both names");
  check(list->first != NULL && strcmp(list->first->value, "1") == 0,
        "the chains are readable from C");
  CGI_free_varlist(list);

  /* Four is the number of check calls above. */
  printf("%d passed, %d failed\n", 4 - failures, failures);
  return failures != 0;
}
