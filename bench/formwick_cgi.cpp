// SPDX-License-Identifier: MIT
// formwick as a CGI program for the gathering benchmarks: CGI_get_all with
// uploads spooled to temporary files in FORMWICK_BENCH_OUT.  What it gathered
// is counted only when FORMWICK_BENCH_CHECK is set: counting walks every
// value, which the peers' programs get for free (their containers know
// their sizes), so timed runs leave it out.
#include <sys/stat.h>

#include <string>

#include "cgi_answer.h"
#include "formwick.h"

int main() {
  std::string tmpl = std::string(bench_out_dir()) + "/formwick-XXXXXX";
  varlist *list = CGI_get_all(tmpl.c_str());
  uint64_t values = 0, files = 0, bytes = 0;
  const bool count = getenv("FORMWICK_BENCH_CHECK") != nullptr;
  for (varlist *node = count ? list : nullptr; node != nullptr; node = node->next) {
    for (varvalue *cell = node->first; cell != nullptr; cell = cell->next) {
      if (cell->upload) {
        struct stat info;
        if (stat(cell->value, &info) == 0) bytes += static_cast<uint64_t>(info.st_size);
        files++;
        cell = cell->next;  // the file name the browser sent
        if (cell == nullptr) break;
      } else {
        values++;
      }
    }
  }
  bench_answer(values, files, bytes);
  CGI_free_varlist(list);
  return 0;
}
