/* SPDX-License-Identifier: MIT */
// Helpers shared by the tests: a variable list as plain data, inputs that
// show a read past their end, and what running out of memory prints.
#ifndef FORMWICK_TESTS_SUPPORT_H
#define FORMWICK_TESTS_SUPPORT_H

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "formwick.h"

namespace formwick::test {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Every name/value pair of the list, grouped by name in list order, read
// straight from the chains.
inline Pairs pairs_of(const varlist *list) {
  Pairs out;
  for (const varlist *node = list; node != nullptr; node = node->next) {
    for (const varvalue *cell = node->first; cell != nullptr; cell = cell->next) {
      out.emplace_back(node->name, cell->value);
    }
  }
  return out;
}

// Frees the list when the test ends, whichever way it ends.
struct ListGuard {
  varlist *list = nullptr;
  ~ListGuard() { CGI_free_varlist(list); }
};

// A text as a C literal would show it, for naming table rows.
inline std::string escaped(const std::string &text) {
  static const char digits[] = "0123456789abcdef";
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '\\' || c == '"') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7f) {
      out += static_cast<char>(c);
    } else {
      out += "\\x";
      out += digits[c >> 4];
      out += digits[c & 15];
    }
  }
  return out + '"';
}

// The text of a block that the library returned, which is then released;
// nullopt for null.
inline std::optional<std::string> take(char *block) {
  if (block == nullptr) return std::nullopt;
  std::string text(block);
  free(block);
  return text;
}

// count random bytes, each of a value from lowest to 255 (1 for a text
// without NUL).
inline std::string random_bytes(std::mt19937 &rng, size_t count, int lowest = 0) {
  std::uniform_int_distribution<int> byte(lowest, 255);
  std::string bytes(count, '\0');
  for (char &c : bytes)
    c = static_cast<char>(byte(rng));
  return bytes;
}

// What a process that ran out of memory leaves on standard error: the
// library's message alone, bar a warning line that a sanitizer may print
// first.  For EXPECT_EXIT.
inline constexpr const char *oom_message = "(^|\n)Formwick Library out of memory\n$";

// A copy of a text in a block of exactly its size, so that the sanitizer
// catches a read past its NUL.  Writable, for the scanners.  Bytes counted
// by a length want Guarded: the NUL added here is one more byte to read.
class Exact {
 public:
  explicit Exact(const char *text) : Exact(text, strlen(text)) {}
  Exact(const char *bytes, size_t length) : block_(static_cast<char *>(malloc(length + 1))) {
    memcpy(block_, bytes, length);
    block_[length] = '\0';
  }
  Exact(Exact &&other) noexcept : block_(other.block_) { other.block_ = nullptr; }
  Exact(const Exact &) = delete;
  Exact &operator=(const Exact &) = delete;
  ~Exact() { free(block_); }
  char *get() const { return block_; }

 private:
  char *block_;
};

// A copy of bytes that ends where an inaccessible page begins, so that a
// read past the last byte faults, with or without a sanitizer.
class Guarded {
 public:
  Guarded(const char *bytes, size_t length) {
    size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    size_ = (length + page - 1) / page * page + page;
    void *map = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (map == MAP_FAILED) abort();
    map_ = static_cast<char *>(map);
    char *guard = map_ + size_ - page;
    if (mprotect(guard, page, PROT_NONE) != 0) abort();
    data_ = guard - length;
    if (length != 0) memcpy(data_, bytes, length);
  }
  Guarded(const Guarded &) = delete;
  Guarded &operator=(const Guarded &) = delete;
  ~Guarded() { munmap(map_, size_); }
  const char *get() const { return data_; }

 private:
  char *map_;
  size_t size_;
  char *data_;
};

}  // namespace formwick::test

#endif
