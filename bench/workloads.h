// The request bodies of the gathering benchmarks, written to files so that
// every contender reads the same bytes from its standard input.
#ifndef FORMWICK_BENCH_WORKLOADS_H
#define FORMWICK_BENCH_WORKLOADS_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace bench {

// A request body on disk and what a correct reader makes of it.
struct body {
  std::string path;
  std::string content_type;
  uint64_t length = 0;
  uint64_t text_values = 0;  // text values in the body (every value counted)
  uint64_t text_names = 0;   // distinct names of those values
  uint64_t files = 0;        // uploaded files
  uint64_t file_bytes = 0;   // bytes of all uploaded files together
};

// The boundary of every multipart body, as browsers make them.
inline constexpr char boundary[] = "----FormBoundaryq7Xc2Lr9Zt4Kp1Wm";

// The upload form's submission: the text fields name, email and description,
// then the file uploadfield of file_bytes random bytes.  Besides the CR and
// LF that random bytes hold anyway, every 4 KiB or so the file carries
// CR LF "--" and a proper prefix of the boundary, which a reader must hold
// back and then give out as content.
body write_upload(const std::string &path, uint64_t file_bytes);

// A multipart body of count small text fields with distinct names.
body write_text_fields(const std::string &path, uint64_t count);

// An URL-encoded body of count pairs over 16 names, values of about 40
// bytes, every fourth of them with escapes.
body write_pairs(const std::string &path, uint64_t count);

// An URL-encoded body of count pairs with distinct names.
body write_distinct_names(const std::string &path, uint64_t count);

}  // namespace bench

#endif  // FORMWICK_BENCH_WORKLOADS_H
