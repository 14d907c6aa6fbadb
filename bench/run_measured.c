/* SPDX-License-Identifier: MIT */
/* Runs one program and writes its wall time and peak memory to a file:
 *
 *   formwick_bench_run RESULT SECONDS PROGRAM [ARG...]
 *
 * RESULT receives "<nanoseconds> <peak resident KiB> <wait status>
 * <stopped> <CPU nanoseconds>"; a program still running after SECONDS is
 * killed and stopped is 1.  CPU time is user and system time together.
 * The program inherits standard input and output and the environment.  A
 * small launcher of its own keeps the peak memory the program's: the kernel
 * counts the memory of the process that started it into its peak. */
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static volatile sig_atomic_t stopped = 0;
static pid_t child = 0;

static void stop_child(int signal_number) {
  (void)signal_number;
  stopped = 1;
  if (child > 0) kill(child, SIGKILL);
}

int main(int argc, char **argv) {
  if (argc < 4) {
    fputs("usage: formwick_bench_run RESULT SECONDS PROGRAM [ARG...]\n", stderr);
    return 2;
  }
  unsigned seconds = (unsigned)strtoul(argv[2], NULL, 10);
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = stop_child;
  sigaction(SIGALRM, &action, NULL);
  struct timespec start, stop;
  clock_gettime(CLOCK_MONOTONIC, &start);
  pid_t pid = fork();
  if (pid < 0) {
    perror("fork");
    return 2;
  }
  if (pid == 0) {
    execv(argv[3], argv + 3);
    perror(argv[3]);
    _exit(127);
  }
  child = pid;
  if (seconds > 0) alarm(seconds);
  int status = 0;
  struct rusage usage;
  pid_t waited;
  while ((waited = wait4(pid, &status, 0, &usage)) < 0 && errno == EINTR) {
  }
  if (waited != pid) {
    perror("wait4");
    return 2;
  }
  alarm(0);
  clock_gettime(CLOCK_MONOTONIC, &stop);
  long long ns = (long long)(stop.tv_sec - start.tv_sec) * 1000000000LL +
                 (long long)(stop.tv_nsec - start.tv_nsec);
  FILE *result = fopen(argv[1], "w");
  if (result == NULL) {
    perror(argv[1]);
    return 2;
  }
  long long cpu_ns =
      ((long long)usage.ru_utime.tv_sec + (long long)usage.ru_stime.tv_sec) * 1000000000LL +
      ((long long)usage.ru_utime.tv_usec + (long long)usage.ru_stime.tv_usec) * 1000LL;
  fprintf(result, "%lld %ld %d %d %lld\n", ns, (long)usage.ru_maxrss, status, (int)stopped, cpu_ns);
  return fclose(result) == 0 ? 0 : 2;
}
