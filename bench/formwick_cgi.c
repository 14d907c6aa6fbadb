/* SPDX-License-Identifier: MIT */
/* formwick as a CGI program for the gathering benchmarks: CGI_get_all with
 * uploads spooled to temporary files in FORMWICK_BENCH_OUT.  Written in C,
 * as a program using a C library is: it loads no C++ runtime at start.
 * What it gathered is counted only when FORMWICK_BENCH_CHECK is set:
 * counting walks every value, which the peers' programs get for free (their
 * containers know their sizes), so timed runs leave it out. */
#include <sys/stat.h>

#include "cgi_answer.h"
#include "formwick.h"

int main(void) {
  static const char name[] = "/formwick-XXXXXX";
  const char *dir = bench_out_dir();
  char *tmpl = malloc(strlen(dir) + sizeof name);
  if (tmpl == NULL) return 1;
  strcpy(tmpl, dir);
  strcat(tmpl, name);
  varlist *list = CGI_get_all(tmpl);
  uint64_t values = 0, files = 0, bytes = 0;
  const int count = getenv("FORMWICK_BENCH_CHECK") != NULL;
  for (varlist *node = count ? list : NULL; node != NULL; node = node->next) {
    for (varvalue *cell = node->first; cell != NULL; cell = cell->next) {
      if (cell->upload) {
        struct stat info;
        if (stat(cell->value, &info) == 0) bytes += (uint64_t)info.st_size;
        files++;
        cell = cell->next; /* the file name the browser sent */
        if (cell == NULL) break;
      } else {
        values++;
      }
    }
  }
  bench_answer(values, files, bytes);
  CGI_free_varlist(list);
  free(tmpl);
  return 0;
}
