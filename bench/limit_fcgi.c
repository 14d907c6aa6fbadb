/* SPDX-License-Identifier: MIT
 *
 * The limit of the FastCGI benchmarks: a worker on libfcgi, started like
 * the upload program's worker (a listening socket as standard input), that
 * reads each request body whole and answers one fixed line.  No worker that
 * reads the same body through the same library can do less.
 *
 *   formwick_bench_limit_fcgi          discards every body
 *   formwick_bench_limit_fcgi DIR      writes every body to a new file in
 *                                      DIR: the least a worker that stores
 *                                      what it is sent does, the file
 *                                      system's share of the work included
 *
 * SIGTERM ends it after the request under way, as it does the program. */
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <fcgiapp.h>

#include "write_all.h"

static const char discarded[] = "Content-type: text/plain\r\n\r\nbody discarded\r\n";
static const char stored[] = "Content-type: text/plain\r\n\r\nbody stored\r\n";
static const char failed[] = "Content-type: text/plain\r\n\r\ncannot store the body\r\n";

/* Without SA_RESTART the accept that waits for the next request fails on
 * SIGTERM, and the loop ends. */
static void on_term(int signal_number) {
  (void)signal_number;
}

int main(int argc, char **argv) {
  const char *dir = argc > 1 ? argv[1] : NULL;
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = on_term;
  sigemptyset(&action.sa_mask);
  sigaction(SIGTERM, &action, NULL);
  signal(SIGPIPE, SIG_IGN);

  if (FCGX_Init() != 0) return 1;
  FCGX_Request request;
  if (FCGX_InitRequest(&request, STDIN_FILENO, FCGI_FAIL_ACCEPT_ON_INTR) != 0) return 1;
  static char block[1 << 16];
  unsigned long long served = 0;
  char path[4096];
  while (FCGX_Accept_r(&request) >= 0) {
    int out = -1;
    if (dir != NULL) {
      snprintf(path, sizeof path, "%s/limit-%ld-%llu", dir, (long)getpid(), served);
      out = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    }
    int ok = dir == NULL || out >= 0;
    int got;
    while ((got = FCGX_GetStr(block, (int)sizeof block, request.in)) > 0) {
      if (out >= 0 && bench_write_all(out, block, (size_t)got) != 0) ok = 0;
    }
    if (out >= 0 && close(out) != 0) ok = 0;
    const char *answer = !ok ? failed : dir != NULL ? stored : discarded;
    FCGX_PutS(answer, request.out);
    FCGX_Finish_r(&request);
    served++;
  }
  FCGX_Free(&request, 1);
  return 0;
}
