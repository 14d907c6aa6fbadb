/* SPDX-License-Identifier: MIT */
/* Writing a whole buffer to a descriptor, for the benchmarks' small C and
 * C++ programs that store what they read: write() may take less than it is
 * given, and a signal may interrupt it. */
#ifndef FORMWICK_BENCH_WRITE_ALL_H
#define FORMWICK_BENCH_WRITE_ALL_H

#include <errno.h>
#include <stddef.h>
#include <unistd.h>

/* Writes count bytes to fd; 0 when all were written, -1 on an error (errno
 * tells which). */
static inline int bench_write_all(int fd, const char *bytes, size_t count) {
  while (count > 0) {
    ssize_t n = write(fd, bytes, count);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    bytes += n;
    count -= (size_t)n;
  }
  return 0;
}

#endif /* FORMWICK_BENCH_WRITE_ALL_H */
