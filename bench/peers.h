/* SPDX-License-Identifier: MIT */
// The peer libraries' way of gathering a request, shared by their CGI
// programs and by the in-process benchmarks.  Each stores uploaded files in
// out_dir under new names and counts what it read.
#ifndef FORMWICK_BENCH_PEERS_H
#define FORMWICK_BENCH_PEERS_H

#include <cstdint>
#include <istream>

namespace bench {

struct gathered {
  uint64_t values = 0;  // text values
  uint64_t files = 0;   // files stored
  uint64_t bytes = 0;   // bytes of the stored files
};

// GNU cgicc: cgicc::Cgicc reads the environment and standard input
// (std::cin) itself.
gathered gather_cgicc(const char *out_dir);

// POCO: Poco::Net::HTMLForm over a request made from the CGI environment,
// reading the body from in, with a part handler that writes each file.
gathered gather_poco(std::istream &in, const char *out_dir);

}  // namespace bench

#endif  // FORMWICK_BENCH_PEERS_H
