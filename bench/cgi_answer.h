/* SPDX-License-Identifier: MIT */
/* What every gathering program of the benchmarks answers: a CGI response
 * whose body counts what it read, so that the harness can check that each
 * contender did the whole work before timing it. */
#ifndef FORMWICK_BENCH_CGI_ANSWER_H
#define FORMWICK_BENCH_CGI_ANSWER_H

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* The directory that uploaded files go to: FORMWICK_BENCH_OUT, or /tmp. */
static inline const char *bench_out_dir(void) {
  const char *dir = getenv("FORMWICK_BENCH_OUT");
  return dir != NULL && dir[0] != '\0' ? dir : "/tmp";
}

/* values: text values read; files: uploaded files stored; bytes: their
 * bytes together (for the copying program, the bytes of the body). */
static inline void bench_answer(uint64_t values, uint64_t files, uint64_t bytes) {
  printf("Content-Type: text/plain\r\n\r\nvalues=%llu files=%llu bytes=%llu\n",
         (unsigned long long)values, (unsigned long long)files, (unsigned long long)bytes);
}

#endif /* FORMWICK_BENCH_CGI_ANSWER_H */
