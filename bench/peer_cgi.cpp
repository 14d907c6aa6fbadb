// SPDX-License-Identifier: MIT
// A peer library as a CGI program for the gathering benchmarks; built once
// per peer, with BENCH_PEER_CGICC or BENCH_PEER_POCO.
#include <iostream>

#include "cgi_answer.h"
#include "peers.h"

int main() {
#if defined(BENCH_PEER_CGICC)
  bench::gathered result = bench::gather_cgicc(bench_out_dir());
#elif defined(BENCH_PEER_POCO)
  // Buffered reading of standard input, as C++ programs set it up.
  std::ios::sync_with_stdio(false);
  bench::gathered result = bench::gather_poco(std::cin, bench_out_dir());
#else
#error "define BENCH_PEER_CGICC or BENCH_PEER_POCO"
#endif
  bench_answer(result.values, result.files, result.bytes);
  return 0;
}
