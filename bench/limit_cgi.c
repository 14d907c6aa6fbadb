/* SPDX-License-Identifier: MIT */
/* The limit of the gathering benchmarks: a CGI program that only copies its
 * request body from standard input to a new file, with read() and write()
 * of 1 MiB blocks.  No reader of the same body can do less. */
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "cgi_answer.h"
#include "write_all.h"

enum { block_size = 1 << 20 };

int main(void) {
  const char *length_text = getenv("CONTENT_LENGTH");
  long long length = length_text != NULL ? atoll(length_text) : -1;
  const char *dir = bench_out_dir();
  size_t dir_length = strlen(dir);
  char *path = malloc(dir_length + sizeof "/limit-XXXXXX");
  char *block = malloc(block_size);
  if (path == NULL || block == NULL) return 1;
  memcpy(path, dir, dir_length);
  memcpy(path + dir_length, "/limit-XXXXXX", sizeof "/limit-XXXXXX");
  int out = mkstemp(path);
  if (out < 0) {
    perror(path);
    return 1;
  }
  uint64_t copied = 0;
  for (;;) {
    size_t want = block_size;
    if (length >= 0) {
      if ((long long)copied >= length) break;
      if ((long long)(copied + want) > length) want = (size_t)(length - (long long)copied);
    }
    ssize_t n = read(0, block, want);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (bench_write_all(out, block, (size_t)n) != 0) {
      perror(path);
      return 1;
    }
    copied += (uint64_t)n;
  }
  if (close(out) != 0) return 1;
  bench_answer(0, 1, copied);
  free(block);
  free(path);
  return 0;
}
