// SPDX-License-Identifier: MIT
// Reading one request from a named source within limits: the state of a
// gathering call, and CGI_read_request, which every gathering operation
// shares.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "internal.h"

namespace formwick {
namespace {

// The stream buffer of a source read through a function.  Larger than
// stdio's default, since a body is read in runs out of it.
constexpr size_t source_buffer_size = 64 * 1024;

// Limits as the reading compares them: "no limit" is the largest count.
int64_t normalised(int64_t limit) {
  // A negative limit means no limit and becomes the largest count, so every later comparison lets
  // any amount through without a separate case: -1 becomes INT64_MAX, while 0 stays 0 and refuses
  // everything.
  return limit < 0 ? INT64_MAX : limit;
}

// Adapts the source's read function to the stream cookie interface: any negative result becomes
// -1, the stream's error, and 0 is passed on as end of input.
ssize_t read_source(void *cookie, char *buffer, size_t size) {
  const auto *source = static_cast<const CGI_source *>(cookie);
  long got = source->read(source->context, buffer, size);
  return got < 0 ? -1 : static_cast<ssize_t>(got);
}

// This thread's gathering in progress, innermost first.
thread_local reading *in_progress = nullptr;

}  // namespace

// With no source, the environment stays null, so variable() falls back to getenv.
reading::reading() noexcept : reading(nullptr, nullptr) {}

// Every limit starts at INT64_MAX and is replaced only by what limits gives. A read function is
// preferred over a body stream when a source has both.
reading::reading(const CGI_source *source, const CGI_limits *limits) noexcept {
  for (int64_t &each : limit_)
    each = INT64_MAX;
  if (limits != nullptr) {
    limit_[CGI_LIMIT_BODY_BYTES] = normalised(limits->body_bytes);
    limit_[CGI_LIMIT_FORM_BYTES] = normalised(limits->form_bytes);
    limit_[CGI_LIMIT_PARTS] = normalised(limits->parts);
    limit_[CGI_LIMIT_FILES] = normalised(limits->files);
    limit_[CGI_LIMIT_VARIABLES] = normalised(limits->variables);
    limit_[CGI_LIMIT_FILE_BYTES] = normalised(limits->file_bytes);
    limit_[CGI_LIMIT_VALUE_BYTES] = normalised(limits->value_bytes);
    limit_[CGI_LIMIT_HEADER_BYTES] = normalised(limits->header_bytes);
  }
  // The body allowance counts down from the body limit; outcome() derives the bytes read from the
  // difference.
  body_left_ = limit_[CGI_LIMIT_BODY_BYTES];
  if (source != nullptr) {
    environment_ = source->environment;
    if (source->read != nullptr) {
      // The stream readers take whole runs out of a stdio buffer; a stream
      // over the function gives them one.
      cookie_io_functions_t io{read_source, nullptr, nullptr, nullptr};
      // The cookie is only read through as const in read_source; the stream belongs to this
      // reading and is closed by the destructor.
      owned_in_ = fopencookie(const_cast<CGI_source *>(source), "r", io);
      if (owned_in_ == nullptr) out_of_memory();
      // The buffer is set before any read, as setvbuf requires.
      setvbuf(owned_in_, nullptr, _IOFBF, source_buffer_size);
      in_ = owned_in_;
    } else if (source->body != nullptr) {
      in_ = source->body;
    }
  }
  // Pushes this reading onto the thread's stack; the destructor pops it, so readings must end in
  // the reverse order of their construction, as automatic objects do.
  outer_ = in_progress;
  in_progress = this;
}

reading::~reading() {
  in_progress = outer_;
  if (owned_in_ != nullptr) fclose(owned_in_);
  free(made_);
}

// An entry matches only when the name is followed by "=", so "NAME" never matches "NAMES=x"; the
// first matching entry wins.
const char *reading::variable(const char *name) const noexcept {
  if (environment_ == nullptr) return getenv(name);
  size_t length = strlen(name);
  for (const char *const *entry = environment_; *entry != nullptr; entry++) {
    if (strncmp(*entry, name, length) == 0 && (*entry)[length] == '=') return *entry + length + 1;
  }
  return nullptr;
}

// Only the first limit hit is kept. It always returns false, so a caller can return stop(...)
// directly.
bool reading::stop(CGI_limit limit) noexcept {
  if (hit_ == CGI_LIMIT_NONE) hit_ = limit;
  complete_ = false;
  return false;
}

bool reading::room_for(int64_t values) noexcept {
  // Subtracting keeps the test from overflowing when the limit is INT64_MAX. With a limit of 1000
  // and 1000 variables held, 0 < 1 refuses the next one.
  if (limit_[CGI_LIMIT_VARIABLES] - variables_ < values) return stop(CGI_LIMIT_VARIABLES);
  return true;
}

bool reading::add(varlist *&list, const char *name, const char *value, bool text) noexcept {
  return add(list, name, strlen(name), value, strlen(value), text);
}

bool reading::add(varlist *&list, const char *name, size_t name_len, const char *value,
                  size_t value_len, bool text) noexcept {
  // Once stopped, every further add is refused; the value length is checked only for text values.
  if (stopped() || !room_for(1)) return false;
  if (text && value_len > static_cast<uint64_t>(limit_[CGI_LIMIT_VALUE_BYTES])) {
    return stop(CGI_LIMIT_VALUE_BYTES);
  }
  list = add_var(list, name, name_len, value, value_len);
  variables_++;
  return true;
}

bool reading::count_part() noexcept {
  // The count rises even for a refused item: with a limit of 20, the 21st call stops.
  return ++parts_ <= limit_[CGI_LIMIT_PARTS] || stop(CGI_LIMIT_PARTS);
}

bool reading::count_file() noexcept {
  return ++files_ <= limit_[CGI_LIMIT_FILES] || stop(CGI_LIMIT_FILES);
}

// A snapshot that a reader spends from; settle() must then hand it back so the remaining body is
// committed.
allowance reading::allow(CGI_limit item_limit) const noexcept {
  allowance allowed;
  allowed.body = body_left_;
  allowed.item = limit_[item_limit];
  return allowed;
}

// Whatever body is left is stored even when a limit was reached, so outcome() counts the bytes
// that were consumed.
bool reading::settle(const allowance &used, CGI_limit item_limit) noexcept {
  body_left_ = used.body;
  switch (used.reached) {
    case allowance::none:
      return true;
    case allowance::body_limit:
      return stop(CGI_LIMIT_BODY_BYTES);
    case allowance::item_limit:
      return stop(item_limit);
  }
  return true;
}

bool reading::take_body(int64_t announced) noexcept {
  // The announced size is refused before any of it is read.
  if (announced > body_left_) return stop(CGI_LIMIT_BODY_BYTES);
  if (announced > limit_[CGI_LIMIT_FORM_BYTES]) return stop(CGI_LIMIT_FORM_BYTES);
  return true;
}

void reading::made(const char *path) noexcept {
  if (made_count_ == made_capacity_) {
    // Capacity grows 8, 16, 32 and so on.
    size_t capacity = made_capacity_ == 0 ? 8 : 2 * made_capacity_;
    void *grown = realloc(made_, capacity * sizeof *made_);
    // The file is still `writing`, so the exit removes it too.
    if (grown == nullptr) out_of_memory();
    made_ = static_cast<const char **>(grown);
    made_capacity_ = capacity;
  }
  made_[made_count_++] = path;
  writing_ = nullptr;
}

// The path array itself stays allocated until the destructor; resetting the count makes a second
// call remove nothing twice.
void reading::remove_made() noexcept {
  if (writing_ != nullptr) unlink(writing_);
  writing_ = nullptr;
  for (size_t i = 0; i < made_count_; i++)
    unlink(made_[i]);
  made_count_ = 0;
}

// Removes the files of every reading on this thread, from the innermost outward.
void reading::remove_all_in_progress() noexcept {
  for (reading *r = in_progress; r != nullptr; r = r->outer_)
    r->remove_made();
}

void reading::write_failed(int error) noexcept {
  // Keeps the first error, and a zero error becomes EIO so that a failure never reads as success.
  if (write_error_ == 0) write_error_ = error != 0 ? error : EIO;
}

CGI_outcome reading::outcome() const noexcept {
  CGI_outcome result{};
  result.limit = hit_;
  result.body_complete = complete_ ? 1 : 0;
  result.write_error = write_error_;
  // With a body limit of 8 MiB and 300 bytes spent, left is 8 MiB - 300, giving 300; this also
  // holds when there is no limit.
  result.body_bytes = limit_[CGI_LIMIT_BODY_BYTES] - body_left_;
  return result;
}

}  // namespace formwick

using namespace formwick;

CGI_limits CGI_default_limits() noexcept {
  CGI_limits limits;
  limits.body_bytes = 8 * 1024 * 1024;
  limits.form_bytes = 500000;
  limits.parts = 1000;
  limits.files = 20;
  limits.variables = 1000;
  limits.file_bytes = 2 * 1024 * 1024;
  limits.value_bytes = 500000;
  limits.header_bytes = 8190;
  return limits;
}

const char *CGI_describe_limit(CGI_limit limit) noexcept {
  switch (limit) {
    case CGI_LIMIT_NONE:
      return "no limit reached";
    case CGI_LIMIT_BODY_BYTES:
      return "body too large";
    case CGI_LIMIT_FORM_BYTES:
      return "URL-encoded body too large";
    case CGI_LIMIT_PARTS:
      return "too many parts";
    case CGI_LIMIT_FILES:
      return "too many files";
    case CGI_LIMIT_VARIABLES:
      return "too many variables";
    case CGI_LIMIT_FILE_BYTES:
      return "file too large";
    case CGI_LIMIT_VALUE_BYTES:
      return "text value too large";
    case CGI_LIMIT_HEADER_BYTES:
      return "header line too long";
  }
  // Values outside the enumeration fall through to here.
  return "unknown limit";
}

varlist *CGI_read_request(const CGI_source *source, const char *tmpl, const CGI_limits *limits,
                          CGI_outcome *outcome) noexcept {
  // Cookies, then the query, then the body are gathered in that order, each adding to the list so
  // far.
  reading r(source, limits);
  varlist *list = gather_cookie(r, nullptr);
  list = gather_query(r, list);
  list = gather_post(r, list, tmpl);
  if (r.stopped()) {
    // Nothing of a refused request is handed out, so nothing of it may stay.
    r.remove_made();
    CGI_free_varlist(list);
    list = nullptr;
  }
  // The outcome is filled in even when the list was dropped.
  if (outcome != nullptr) *outcome = r.outcome();
  return list;
}
