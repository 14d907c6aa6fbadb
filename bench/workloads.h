/* SPDX-License-Identifier: MIT */
// The inputs of the benchmarks: request bodies, written to files so that
// every contender reads the same bytes from its standard input, and texts
// in memory for the codecs; and what the benchmark programs share besides.
#ifndef FORMWICK_BENCH_WORKLOADS_H
#define FORMWICK_BENCH_WORKLOADS_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bench {

// ---- A run's files --------------------------------------------------------

// Makes a new directory for a run's files, "<prefix>-XXXXXX" under
// FORMWICK_BENCH_DIR, else TMPDIR, else /tmp, and returns its path; ends
// the process when it cannot.
std::string make_work_dir(const std::string &prefix);

// Removes a directory and everything under it, following no link.
void remove_tree(const std::string &dir);

// The directory this program was started from.
std::string exe_dir();

// The number in the environment variable, or fallback when it is unset or
// empty.
uint64_t env_number(const char *name, uint64_t fallback);

// ---- Running a program under formwick_bench_run ------------------------------

// Pointers to the strings, then a null pointer: an argv or envp for
// posix_spawn, valid while the strings are unchanged.
std::vector<char *> c_strings(std::vector<std::string> &strings);

// Reads what formwick_bench_run wrote into result_path about its program,
// once the launcher has ended with wait status launcher_status: the
// program's wall time and CPU time in seconds, and its peak resident memory
// in KiB.  Returns "" when the launcher and the program both ended well,
// else the error to report, which names who ran when who is not empty;
// "stopped after <timeout_seconds> s" when the launcher killed the program.
std::string read_launch(const std::string &result_path, int launcher_status,
                        unsigned timeout_seconds, const std::string &who, double &seconds,
                        double &cpu_seconds, long &peak_kib);

// ---- Texts in memory --------------------------------------------------------
// The same for the same arguments, in every run.

// count random bytes, each from lowest to 255.
std::string random_bytes(size_t count, int lowest, unsigned seed);

// How form_text draws each word: with std::uniform_int_distribution, or as
// the generator's number modulo the number of words.  The two codec
// programs have drawn differently from the start; each keeps its way, so
// that its inputs stay the bytes its earlier results were measured on.
enum class word_draw { uniform, modulo };

// count bytes of text as people type it into forms: words, spaces, some
// punctuation, a little UTF-8, line breaks and now and then markup
// characters.
std::string form_text(size_t count, unsigned seed, word_draw draw);

// URL encoding as forms send it, written here independently of the library:
// letters, digits and the bytes of kept stay, a space becomes "+", every
// other byte "%XX".  With at_most, only as much of text as gives at most
// at_most bytes, cut where an escape ends.
std::string url_encode(const std::string &text, std::string_view kept, size_t at_most = SIZE_MAX);

// ---- Request bodies -------------------------------------------------------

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

// The environment a web server gives a CGI program for a POST of b to
// /cgi-bin/<script>, with this process's PATH.  Callers add their own.
std::vector<std::string> cgi_environment(const body &b, const std::string &script);

// The boundary of every multipart body, as browsers make them.
inline constexpr char boundary[] = "----FormBoundaryq7Xc2Lr9Zt4Kp1Wm";

// The upload form's submission: the text fields name, email and description,
// then the file uploadfield of file_bytes random bytes.  Besides the CR and
// LF that random bytes hold anyway, every 4 KiB or so the file carries
// CR LF "--" and a proper prefix of the boundary, which a reader must hold
// back and then give out as content.  The file begins with prefix (counted
// in file_bytes), by which a file found later can be told as this run's.
body write_upload(const std::string &path, uint64_t file_bytes, const std::string &prefix = "");

// A multipart body of count small text fields with distinct names.
body write_text_fields(const std::string &path, uint64_t count);

// An URL-encoded body of count pairs over 16 names, values of about 40
// bytes, every fourth of them with escapes.
body write_pairs(const std::string &path, uint64_t count);

// An URL-encoded body of count pairs with distinct names.
body write_distinct_names(const std::string &path, uint64_t count);

// An URL-encoded body of count values of one name: "a=1&a=1&...".
body write_repeated_pairs(const std::string &path, uint64_t count);

// A body and the name of its benchmarks, written on first use, so that a
// run filtered to a few benchmarks writes only the bodies they need.
struct workload {
  std::string name;
  std::function<bench::body(const std::string &path)> make;
  std::optional<bench::body> made = std::nullopt;

  // The body, written the first time into dir as <name>.body, with each
  // "/" of the name as "_".
  const bench::body &body(const std::string &dir);
};

// ---- Hostile bodies ---------------------------------------------------------
// Each is about `bytes` long, with an honest length, and built to make a
// reader hold much of it in memory.  A file part's content begins with
// marker, so that a temporary file left behind can be told as this run's.

// "a0=1&a1=1&a2=1&...": a new name every few bytes.
body write_hostile_distinct_names(const std::string &path, uint64_t bytes);

// "a&a&a&...": one name, a value every two bytes.
body write_hostile_repeated_name(const std::string &path, uint64_t bytes);

// Multipart text parts "1" with the distinct names f0, f1, ...
body write_hostile_text_parts(const std::string &path, uint64_t bytes);

// A file part of uploadfield whose header holds one line of line_bytes
// bytes; its file (marker, then filler) brings the body to about `bytes`.
body write_hostile_header_line(const std::string &path, uint64_t bytes, uint64_t line_bytes,
                               const std::string &marker);

// The upload form (name, email, description, uploadfield) whose file is
// marker, then CR LF "--" and the boundary with its last byte changed, again
// and again: every few bytes a delimiter that fails only at its last byte.
body write_hostile_near_misses(const std::string &path, uint64_t bytes, const std::string &marker);

// File parts of uploadfield, each holding only marker, one after another.
body write_hostile_tiny_files(const std::string &path, uint64_t bytes, const std::string &marker);

}  // namespace bench

#endif  // FORMWICK_BENCH_WORKLOADS_H
