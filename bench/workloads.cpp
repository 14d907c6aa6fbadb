// SPDX-License-Identifier: MIT
#include "workloads.h"

#include <ftw.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <random>
#include <string>
#include <vector>

namespace bench {
namespace {

// Buffered output to a file; any failure ends the process, as nothing can
// be measured without the input.
class writer {
 public:
  // Opening the file truncates it, and a failure to open ends the process with status 2. Reserving
  // the full capacity up front means the buffer never reallocates, since put flushes it before it
  // could outgrow that size.
  explicit writer(const std::string &path) : path_(path), file_(fopen(path.c_str(), "wb")) {
    if (file_ == nullptr) fail();
    buffer_.reserve(capacity);
  }
  ~writer() { close(); }

  // Copies at most the room left in the buffer on each round and flushes as soon as the buffer is
  // exactly full. For example, with 0.5 MiB already buffered, putting 1 MiB writes one full MiB to
  // the file and leaves 0.5 MiB buffered.
  void put(const char *bytes, size_t count) {
    while (count > 0) {
      size_t room = capacity - buffer_.size();
      size_t take = count < room ? count : room;
      buffer_.insert(buffer_.end(), bytes, bytes + take);
      bytes += take;
      count -= take;
      written_ += take;
      if (buffer_.size() == capacity) flush();
    }
  }
  void put(const std::string &text) { put(text.data(), text.size()); }

  // Counts every byte handed to put, including bytes still in the buffer. This is why callers can
  // take a body's length from it before close, or without calling close at all.
  uint64_t written() const { return written_; }

  // Can be called more than once: after the first call file_ is null, so the destructor's call
  // does nothing. Any data still buffered is written before fclose.
  void close() {
    if (file_ == nullptr) return;
    flush();
    if (fclose(file_) != 0) fail();
    file_ = nullptr;
  }

 private:
  static constexpr size_t capacity = size_t{1} << 20;

  // An empty buffer issues no fwrite. A short write ends the process rather than leaving a
  // truncated body behind.
  void flush() {
    if (!buffer_.empty() && fwrite(buffer_.data(), 1, buffer_.size(), file_) != buffer_.size())
      fail();
    buffer_.clear();
  }
  [[noreturn]] void fail() {
    perror(path_.c_str());
    exit(2);
  }

  std::string path_;
  FILE *file_;
  std::vector<char> buffer_;
  uint64_t written_ = 0;
};

// A body starts with opening. Each later part is introduced by delimiter followed by CR LF, and
// closing (delimiter then "--") ends the body. The content of a part therefore ends right where
// "\r\n--" begins.
const std::string opening = std::string("--") + boundary + "\r\n";
const std::string delimiter = std::string("\r\n--") + boundary;
const std::string closing = delimiter + "--\r\n";

const std::string file_header =
    "Content-Disposition: form-data; name=\"uploadfield\"; filename=\"engine.jpg\"\r\n"
    "Content-Type: image/jpeg\r\n";

// Writes the header, the blank line and the value, then the delimiter and CR LF. The next put
// therefore starts the following part's header, and the caller must have written opening or an
// earlier delimiter first.
void text_part(writer &out, const std::string &name, const std::string &value) {
  out.put("Content-Disposition: form-data; name=\"" + name + "\"\r\n\r\n");
  out.put(value);
  out.put(delimiter + "\r\n");
}

// Leaves files and file_bytes at zero, since a URL-encoded body carries no uploads.
body urlencoded(const std::string &path, uint64_t length, uint64_t values, uint64_t names) {
  body b;
  b.path = path;
  b.content_type = "application/x-www-form-urlencoded";
  b.length = length;
  b.text_values = values;
  b.text_names = names;
  return b;
}

// All counts stay zero here, and each caller sets the ones its body has.
body multipart(const std::string &path, uint64_t length) {
  body b;
  b.path = path;
  b.content_type = std::string("multipart/form-data; boundary=") + boundary;
  b.length = length;
  return b;
}

// The upload form up to the content of its file: the text fields name,
// email and description, then the header of the file part uploadfield.
void upload_form(writer &out, const std::string &description) {
  out.put(opening);
  text_part(out, "name", "Ada Lovelace");
  text_part(out, "email", "ada@example.org");
  text_part(out, "description", description);
  out.put(file_header);
  out.put("\r\n");
}

// Ends the upload form after file_bytes of file content, and closes out.
body end_upload_form(writer &out, const std::string &path, uint64_t file_bytes) {
  // The closing delimiter follows the file content directly, so the file ends exactly at the CR
  // LF. The length is taken only after close, which accounts for every byte.
  out.put(closing);
  out.close();
  body b = multipart(path, out.written());
  b.text_values = 3;
  b.text_names = 3;
  b.files = 1;
  b.file_bytes = file_bytes;
  return b;
}

}  // namespace

// CONTENT_LENGTH comes from b.length, so b must describe the bytes that are actually fed to
// standard input.
std::vector<std::string> cgi_environment(const body &b, const std::string &script) {
  const char *path = getenv("PATH");
  return {
      "REQUEST_METHOD=POST",
      "CONTENT_TYPE=" + b.content_type,
      "CONTENT_LENGTH=" + std::to_string(b.length),
      "GATEWAY_INTERFACE=CGI/1.1",
      "SERVER_PROTOCOL=HTTP/1.1",
      "SERVER_SOFTWARE=formwick-bench",
      "SERVER_NAME=127.0.0.1",
      "SERVER_PORT=80",
      "REMOTE_ADDR=127.0.0.1",
      "QUERY_STRING=",
      "SCRIPT_NAME=/cgi-bin/" + script,
      std::string("PATH=") + (path != nullptr ? path : "/usr/bin:/bin"),
  };
}

// mkdtemp replaces the trailing XXXXXX in tmpl's own buffer, so the returned string is the created
// directory, such as "/tmp/<prefix>-" followed by six characters.
std::string make_work_dir(const std::string &prefix) {
  const char *base = getenv("FORMWICK_BENCH_DIR");
  if (base == nullptr || base[0] == '\0') base = getenv("TMPDIR");
  if (base == nullptr || base[0] == '\0') base = "/tmp";
  std::string tmpl = std::string(base) + "/" + prefix + "-XXXXXX";
  if (mkdtemp(tmpl.data()) == nullptr) {
    perror(tmpl.c_str());
    exit(2);
  }
  return tmpl;
}

// FTW_DEPTH visits a directory's entries before the directory itself, so remove finds it already
// empty. FTW_PHYS removes a symbolic link rather than what it points to. The result of the walk is
// not checked.
void remove_tree(const std::string &dir) {
  nftw(
      dir.c_str(), [](const char *path, const struct stat *, int, FTW *) { return remove(path); },
      16, FTW_DEPTH | FTW_PHYS);
}

// readlink does not add a terminating null, so the string is built from the returned length.
// Reserving one byte keeps a path that fills the buffer from looking complete. "/opt/b/runner"
// becomes "/opt/b".
std::string exe_dir() {
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) {
    perror("/proc/self/exe");
    exit(2);
  }
  std::string dir(self, static_cast<size_t>(n));
  return dir.substr(0, dir.rfind('/'));
}

// Text that does not start with digits gives 0, not fallback, because strtoull returns 0 when it
// reads nothing.
uint64_t env_number(const char *name, uint64_t fallback) {
  const char *text = getenv(name);
  if (text == nullptr || text[0] == '\0') return fallback;
  return strtoull(text, nullptr, 10);
}

// The pointers point into the strings' own buffers, which is why the vector is taken non-const.
// Any change to the strings, or to the vector that holds them, invalidates the pointers.
std::vector<char *> c_strings(std::vector<std::string> &strings) {
  std::vector<char *> pointers;
  for (std::string &s : strings)
    pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
}

// The checks run in order: the launcher's own exit, the presence of the file, all five fields
// parsed, then the stop flag, then the program's status. A timeout therefore wins over the SIGKILL
// status it causes. fscanf runs only when the file opened, because of the short-circuit.
std::string read_launch(const std::string &result_path, int launcher_status,
                        unsigned timeout_seconds, const std::string &who, double &seconds,
                        double &cpu_seconds, long &peak_kib) {
  std::string error;
  long long ns = 0, cpu_ns = 0;
  int child_status = -1, stopped = 0;
  FILE *result = fopen(result_path.c_str(), "r");
  if (!WIFEXITED(launcher_status) || WEXITSTATUS(launcher_status) != 0 || result == nullptr ||
      fscanf(result, "%lld %ld %d %d %lld", &ns, &peak_kib, &child_status, &stopped, &cpu_ns) !=
          5) {
    error = who.empty() ? "the launcher failed" : "the launcher failed for " + who;
  } else if (stopped) {
    error = "stopped after " + std::to_string(timeout_seconds) + " s";
  } else if (!WIFEXITED(child_status) || WEXITSTATUS(child_status) != 0) {
    error =
        (who.empty() ? "" : who + " ") + "ended with wait status " + std::to_string(child_status);
  }
  if (result != nullptr) fclose(result);
  // Converts whatever was parsed, for example 1500000000 ns to 1.5 s. On an error the times may be
  // zero or only partly read.
  seconds = static_cast<double>(ns) * 1e-9;
  cpu_seconds = static_cast<double>(cpu_ns) * 1e-9;
  return error;
}

// Each seed gives the same bytes in every run. A lowest of 1, for example, keeps the NUL byte out
// while every other byte value can appear.
std::string random_bytes(size_t count, int lowest, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> byte(lowest, 255);
  std::string out(count, '\0');
  for (char &c : out)
    c = static_cast<char>(byte(rng));
  return out;
}

// Each word is followed by a space, or by CR LF on about one draw in twelve. The result is then
// cut to exactly count bytes, so it may end in the middle of a word. The same seed gives different
// texts under the two ways of drawing.
std::string form_text(size_t count, unsigned seed, word_draw draw) {
  static const char *const words[] = {
      "the",  "upload", "form", "J\xc3\xb6rg", "M\xc3\xbcller", "picture",        "of",   "a",
      "cat",  "12",     "Main", "St.",         "email",         "jm@example.org", "100%", "sure,",
      "'ok'", "<b>",    "&",    "caf\xc3\xa9", "2024-06-07",
  };
  std::mt19937 rng(seed);
  std::uniform_int_distribution<size_t> pick(0, std::size(words) - 1);
  std::string out;
  while (out.size() < count) {
    out += words[draw == word_draw::uniform ? pick(rng) : rng() % std::size(words)];
    out += rng() % 12 == 0 ? "\r\n" : " ";
  }
  out.resize(count);
  return out;
}

// Letters and digits always stay, and bytes in kept are checked before the space rule, so a space
// in kept stays a space. Escapes use uppercase hex.
std::string url_encode(const std::string &text, std::string_view kept, size_t at_most) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    // The length is checked before each byte, so a final escape can take out up to two bytes past
    // at_most.
    if (out.size() >= at_most) break;
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
        kept.find(static_cast<char>(c)) != std::string_view::npos) {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += digits[c >> 4];
      out += digits[c & 15];
    }
  }
  // Cuts before an escape that does not fit whole. For example, with at_most 5, "abcd&" first
  // gives "abcd%26"; the '%' at 4 plus 3 exceeds 5, so the result is "abcd".
  while (out.size() > at_most) {
    size_t percent = out.rfind('%');
    out.resize(percent != std::string::npos && percent + 3 > at_most ? percent : at_most);
  }
  return out;
}

// Writes the body only on the first call and returns the stored result after that. The name
// "forms/pairs" is written to "<dir>/forms_pairs.body". The reference stays valid while this
// workload exists.
const bench::body &workload::body(const std::string &dir) {
  if (!made) {
    std::cerr << "generating " << name << " ..." << std::endl;
    std::string file = name;
    std::replace(file.begin(), file.end(), '/', '_');
    made = make(dir + "/" + file + ".body");
  }
  return *made;
}

// Seeding with 42 makes the file the same in every run. The prefix is cut to file_bytes, so a
// prefix longer than the file fills it entirely.
body write_upload(const std::string &path, uint64_t file_bytes, const std::string &prefix) {
  writer out(path);
  upload_form(out, "The analytical engine, seen from the front");

  std::mt19937_64 rng(42);
  const size_t boundary_length = strlen(boundary);
  std::vector<char> run;
  uint64_t left = file_bytes;
  const size_t lead = prefix.size() < left ? prefix.size() : static_cast<size_t>(left);
  out.put(prefix.data(), lead);
  left -= lead;
  while (left > 0) {
    // About 4 KiB of random bytes ...
    size_t gap = 3584 + rng() % 1024;
    if (gap > left) gap = left;
    run.resize((gap + 7) & ~size_t{7});
    for (size_t i = 0; i < run.size(); i += 8) {
      uint64_t word = rng();
      memcpy(run.data() + i, &word, 8);
    }
    out.put(run.data(), gap);
    left -= gap;
    // ... then CR LF "--", a proper prefix of the boundary and a byte that
    // does not continue it.
    size_t prefix = 1 + rng() % (boundary_length - 1);
    std::string marker = "\r\n--" + std::string(boundary, prefix);
    char breaker;
    do {
      breaker = static_cast<char>(rng());
    } while (breaker == boundary[prefix]);
    marker += breaker;
    // When the marker does not fit in what is left, including when nothing is left, the loop stops
    // and the padding below makes the file exactly file_bytes long.
    if (marker.size() > left) break;
    out.put(marker);
    left -= marker.size();
  }
  // Whatever the last marker did not fill.
  for (; left > 0; left--) {
    char byte = 'x';
    out.put(&byte, 1);
  }
  return end_upload_form(out, path, file_bytes);
}

// Names are zero-padded to five digits, field00000 and up. The last part's delimiter gets "--"
// instead of CR LF, which forms the closing. The file is completed when out is destroyed on
// return.
body write_text_fields(const std::string &path, uint64_t count) {
  writer out(path);
  out.put(opening);
  char name[32];
  for (uint64_t i = 0; i < count; i++) {
    snprintf(name, sizeof name, "field%05llu", static_cast<unsigned long long>(i));
    std::string value = "value " + std::to_string(i) + " of the form";
    out.put("Content-Disposition: form-data; name=\"" + std::string(name) + "\"\r\n\r\n");
    out.put(value);
    out.put(delimiter);
    out.put(i + 1 < count ? "\r\n" : "--\r\n");
  }
  body b = multipart(path, out.written());
  b.text_values = count;
  b.text_names = count;
  return b;
}

body write_pairs(const std::string &path, uint64_t count) {
  static const char *const names[16] = {
      "name",    "email", "phone",   "company", "street", "city",   "zip",   "country",
      "subject", "topic", "message", "colour",  "size",   "amount", "agree", "newsletter",
  };
  static const char *const plain_words[] = {
      "alpha", "bravo",   "charlie", "delta", "echo", "foxtrot", "golf",  "hotel", "india",
      "2024",  "order",   "blue",    "large", "yes",  "berlin",  "paris", "42",    "main",
      "st",    "product", "ref",     "x7",    "on",   "north",   "v2",    "total",
  };
  // The two adjacent literals join into one word. Splitting them stops the hex escape from taking
  // the 5 as another digit.
  static const char *const text_words[] = {
      "J\xc3\xb6rg",
      "M\xc3\xbcller",
      "caf\xc3\xa9",
      "100%",
      "a&b",
      "<b>",
      "12",
      "Main",
      "St.,",
      "\"quoted\"",
      "it's",
      "ok?",
      "x=y",
      "#3",
      "na\xc3\xafve",
      "50/50",
      "(note)",
      "\xe2\x82\xac"
      "5",
      "over",
      "the",
      "road",
  };
  std::mt19937 rng(7);
  writer out(path);
  // Because 16 is a multiple of 4, only company, country, colour and newsletter (i % 16 = 3, 7,
  // 11, 15) ever receive the escaped texts. The other twelve names always get dash-joined plain
  // words of at least 36 bytes.
  for (uint64_t i = 0; i < count; i++) {
    if (i != 0) out.put("&", 1);
    out.put(names[i % 16]);
    out.put("=", 1);
    std::string value;
    if (i % 4 == 3) {
      std::string text;
      while (text.size() < 26) {
        if (!text.empty()) text += ' ';
        text += text_words[rng() % std::size(text_words)];
      }
      value = url_encode(text, "-._*");
    } else {
      while (value.size() < 36) {
        if (!value.empty()) value += '-';
        value += plain_words[rng() % std::size(plain_words)];
      }
    }
    out.put(value);
  }
  // There are as many distinct names as pairs until 16; from then on the 16 names repeat.
  return urlencoded(path, out.written(), count, count < 16 ? count : 16);
}

body write_distinct_names(const std::string &path, uint64_t count) {
  writer out(path);
  for (uint64_t i = 0; i < count; i++) {
    std::string pair = (i != 0 ? "&field" : "field") + std::to_string(i) + "=" + std::to_string(i);
    out.put(pair);
  }
  return urlencoded(path, out.written(), count, count);
}

// Each "a=1" is one value of the single name, so text_names is 1 for any count of at least one.
body write_repeated_pairs(const std::string &path, uint64_t count) {
  writer out(path);
  for (uint64_t i = 0; i < count; i++)
    out.put(i == 0 ? "a=1" : "&a=1");
  out.close();
  return urlencoded(path, out.written(), count, 1);
}

// ---- Hostile bodies -----------------------------------------------------------

namespace {

// Parts one after another, part(i) writing the header lines and content of
// the i-th, until the body with its closing delimiter is at least bytes
// long; at least one.  Returns how many.
uint64_t parts_until(writer &out, uint64_t bytes, const std::function<void(uint64_t i)> &part) {
  // The do-while writes at least one part even when bytes is tiny. The loop stops once adding
  // closing would reach bytes, so the body may go past bytes by up to one part. part must write
  // only its header and content, never a delimiter.
  out.put(opening);
  uint64_t count = 0;
  do {
    if (count != 0) out.put(delimiter + "\r\n");
    part(count);
    count++;
  } while (out.written() + closing.size() < bytes);
  out.put(closing);
  out.close();
  return count;
}

}  // namespace

body write_hostile_distinct_names(const std::string &path, uint64_t bytes) {
  writer out(path);
  uint64_t count = 0;
  std::string pair;
  // Stops only after written reaches bytes, so the body may be one pair longer than bytes. Every
  // pair adds a new name, so values and names are both count.
  while (out.written() < bytes) {
    pair = (count != 0 ? "&a" : "a") + std::to_string(count) + "=1";
    out.put(pair);
    count++;
  }
  out.close();
  return urlencoded(path, out.written(), count, count);
}

// Adds "&a" only while it fits, so the body never exceeds bytes when bytes is at least 1. With
// bytes 6 the body is "a&a&a", count 3. Each bare "a" with no "=" is counted as a value.
body write_hostile_repeated_name(const std::string &path, uint64_t bytes) {
  writer out(path);
  uint64_t count = 1;
  out.put("a", 1);
  while (out.written() + 2 <= bytes) {
    out.put("&a", 2);
    count++;
  }
  out.close();
  return urlencoded(path, out.written(), count, 1);
}

body write_hostile_text_parts(const std::string &path, uint64_t bytes) {
  writer out(path);
  const uint64_t count = parts_until(out, bytes, [&](uint64_t i) {
    out.put("Content-Disposition: form-data; name=\"f" + std::to_string(i) + "\"\r\n\r\n1");
  });
  body b = multipart(path, out.written());
  b.text_values = count;
  b.text_names = count;
  return b;
}

// file_header ends in CR LF, so "X-Filler: " starts a new header line. That line is line_bytes
// long without its CR LF, but never shorter than its 10-byte start. It is written in 64 KiB pieces
// so no line-sized string is ever held.
body write_hostile_header_line(const std::string &path, uint64_t bytes, uint64_t line_bytes,
                               const std::string &marker) {
  writer out(path);
  out.put(opening);
  out.put(file_header);
  const std::string start = "X-Filler: ";
  out.put(start);
  std::string filler(64 * 1024, 'a');
  for (uint64_t left = line_bytes > start.size() ? line_bytes - start.size() : 0; left > 0;) {
    size_t take = left < filler.size() ? static_cast<size_t>(left) : filler.size();
    out.put(filler.data(), take);
    left -= take;
  }
  out.put("\r\n\r\n");
  uint64_t file_bytes = marker.size();
  out.put(marker);
  // The file is filled with 'a' until only closing is left to write, so the body is exactly bytes
  // long unless the header alone already reaches that size.
  const uint64_t end = bytes > closing.size() ? bytes - closing.size() : 0;
  while (out.written() < end) {
    size_t take = end - out.written() < filler.size() ? static_cast<size_t>(end - out.written())
                                                      : filler.size();
    out.put(filler.data(), take);
    file_bytes += take;
  }
  out.put(closing);
  out.close();
  body b = multipart(path, out.written());
  b.files = 1;
  b.file_bytes = file_bytes;
  return b;
}

body write_hostile_near_misses(const std::string &path, uint64_t bytes, const std::string &marker) {
  writer out(path);
  upload_form(out, "Near misses");
  std::string miss = delimiter;
  // Changing only the last byte makes each copy a delimiter that fails at its final byte. The
  // replacement is 'Y' only when that byte is already 'X', so it always differs.
  miss.back() = miss.back() == 'X' ? 'Y' : 'X';
  uint64_t file_bytes = marker.size();
  out.put(marker);
  // Adds misses only while one more, plus closing, still fits in bytes. file_bytes counts the
  // marker and every miss.
  while (out.written() + miss.size() + closing.size() <= bytes) {
    out.put(miss);
    file_bytes += miss.size();
  }
  return end_upload_form(out, path, file_bytes);
}

body write_hostile_tiny_files(const std::string &path, uint64_t bytes, const std::string &marker) {
  writer out(path);
  // Every part has the same field name, uploadfield, with filename f0.jpg, f1.jpg and so on. Each
  // file holds just the marker, so file_bytes is count times its size.
  const uint64_t count = parts_until(out, bytes, [&](uint64_t i) {
    out.put("Content-Disposition: form-data; name=\"uploadfield\"; filename=\"f" +
            std::to_string(i) + ".jpg\"\r\n\r\n");
    out.put(marker);
  });
  body b = multipart(path, out.written());
  b.files = count;
  b.file_bytes = count * marker.size();
  return b;
}

}  // namespace bench
