/* SPDX-License-Identifier: MIT */
/* Decodes a query, looks a name up and encodes a value: enough to show that
 * the header and the library were found and link. */
#include <formwick.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main(void) {
  varlist *list = CGI_decode_query(NULL, "colour=red&colour=dark+blue&size=10");
  const char *const *colours = CGI_lookup_all(list, "colour");
  char *encoded = CGI_encode_url(colours[1], NULL);
  printf("%s %s %s\n", CGI_lookup(list, "size"), colours[0], encoded);
  free(encoded);
  CGI_free_varlist(list);
  return 0;
}
