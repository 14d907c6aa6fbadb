/* SPDX-License-Identifier: MIT */
// Internal routines of the formwick library, shared between its source files
// and its tests.  Nothing here is exported from the library.
#ifndef FORMWICK_INTERNAL_H
#define FORMWICK_INTERNAL_H

#include <cstddef>
#include <climits>
#include <cstdint>
#include <cstdio>

#include "formwick.h"

namespace formwick {

// ---- Memory --------------------------------------------------------------

// Writes the out-of-memory message to standard error and ends the process
// with exit status 1.  The library's only diagnostic.
[[noreturn]] void out_of_memory() noexcept;

// malloc that never returns null: an allocator failure ends the process.
void *mymalloc(size_t size) noexcept;

// At least size bytes for a large structure of a list (its storage blocks,
// its name index), aligned and marked for huge pages where the system
// allows them.  *length receives the usable length, size rounded up;
// release with free().
constexpr size_t large_size = size_t{2} << 20;
void *map_large(size_t size, size_t *length) noexcept;

// Sizes are counted in 32 bits, as the interface counts them: a result whose
// size (its NUL included) goes beyond that is refused like an allocation that
// failed, before anything is written.  Returns size, which then fits.
inline int32_t size32(int64_t size) noexcept {
  if (size > INT32_MAX) out_of_memory();
  return static_cast<int32_t>(size);
}

// ---- Bytes ---------------------------------------------------------------

// Byte classes go by table: <ctype.h> would follow the locale, and no byte
// of 128 or more is a digit or a letter here.
struct hexdigits {
  signed char value[256];
  constexpr hexdigits() : value() {
    for (int i = 0; i < 256; i++)
      value[i] = -1;
    for (int i = 0; i < 10; i++)
      value['0' + i] = static_cast<signed char>(i);
    for (int i = 0; i < 6; i++) {
      value['A' + i] = static_cast<signed char>(10 + i);
      value['a' + i] = static_cast<signed char>(10 + i);
    }
  }
};
inline constexpr hexdigits hex_table;

// The value of one hexadecimal digit in either case, or -1 for any other
// byte (EOF and every byte of 128 or more included).
inline int hex(int byte) noexcept {
  return byte >= 0 && byte <= 255 ? hex_table.value[byte] : -1;
}

inline char ascii_lower(char c) noexcept {
  return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c;
}

// Whether text begins with prefix, ASCII letter case aside (locale-free,
// unlike strncasecmp).
inline bool prefix_nocase(const char *text, const char *prefix) noexcept {
  for (; *prefix != '\0'; text++, prefix++) {
    if (ascii_lower(*text) != ascii_lower(*prefix)) return false;
  }
  return true;
}

// Whether a and b are the same text, ASCII letter case aside.
inline bool equal_nocase(const char *a, const char *b) noexcept {
  for (; ascii_lower(*a) == ascii_lower(*b); a++, b++) {
    if (*a == '\0') return true;
  }
  return false;
}

// ---- Variable list -------------------------------------------------------

// The node of name, or for a null name the node of the current walk; null
// when there is none.
varlist *findvar(varlist *list, const char *name) noexcept;

// CGI_add_var for a name and a value whose lengths the caller knows:
// name[name_len] and value[value_len] are their NULs.
varlist *add_var(varlist *list, const char *name, size_t name_len, const char *value,
                 size_t value_len) noexcept;
// Tells list that at most count more values are on their way (a reader that
// has counted its pairs), so that its index can grow to the size they will
// need in one step.  Nothing else changes.
void expect_values(varlist *list, size_t count) noexcept;

// The CGI_lookup_all array of a node of list (the head), built when it is
// missing.
const char *const *values_of(varlist *list, varlist *node) noexcept;

// The name index a list builds once it holds more names than a short walk
// can search cheaply.  Keyed with a random key per list, so that no fixed
// set of names can be made to collide.
struct nameindex;
// expected, here and below, is how many names the list is expected to hold
// in the end: the table is made large enough for them at once, instead of
// doubling on the way.
nameindex *index_build(varlist *head, size_t expected) noexcept;
// The node of name (len bytes), or null; *hash receives the name's hash for
// a following index_add.
varlist *index_find(const nameindex *index, const char *name, size_t len, uint64_t *hash) noexcept;
// Adds a node that index_find did not find, doubling the table when it is
// full.  A caller that knows what to expect grows a full table itself.
void index_add(nameindex *index, varlist *node, uint64_t hash) noexcept;
bool index_full(const nameindex *index) noexcept;
void index_grow(nameindex *index, size_t expected) noexcept;
void index_free(nameindex *index) noexcept;

// Number of names from which a list keeps an index.
constexpr int index_threshold = 8;

// ---- Scanners ------------------------------------------------------------

// Two pointers into a writable text that scanattr or scanheader cut in place.
struct attrpair {
  char *name;
  char *value;
};

// The first position at or after text that is not a blank (space or tab).
char *scanspaces(char *text) noexcept;

// Takes one attribute, name "=" value, off the front of text, writing NULs
// into it.  Returns where the next attribute may start, or null when none
// could be taken.
char *scanattr(char *text, attrpair *pair) noexcept;

// Splits one header line, name ":" value, writing NULs into it.  Returns
// the position just after the value (where parameters start), or null when
// the line is not a header.
char *scanheader(char *text, attrpair *pair) noexcept;

// ---- String buffers ------------------------------------------------------

// A growable byte buffer in one block.  capacity is 128 times a power of
// two; the holder keeps its own length.
struct strbuf {
  int32_t capacity;
  char text[];
};

// The largest capacity a buffer can have; a need beyond it ends the process
// like an exhausted allocator.
constexpr int32_t strbuf_max_capacity = int32_t{1} << 30;

// Allocates or resizes buffer to the smallest capacity of 128, 256, ... not
// below need.  The block may move: the holder stores the result.
strbuf *sb_get(strbuf *buffer, int32_t need) noexcept;
// Stores the low 8 bits of byte at index, growing the buffer first.
strbuf *savechar(strbuf *buffer, int32_t index, int byte) noexcept;
// Stores a copy of text and its NUL from index 0.
strbuf *savestr(strbuf *buffer, const char *text) noexcept;
// Stores length bytes from bytes at index onwards, growing the buffer first.
strbuf *saverun(strbuf *buffer, int32_t index, const char *bytes, size_t length) noexcept;

// ---- Stream readers -------------------------------------------------------

// How far one call of a stream reader may read.  body: bytes of the body
// that may still be consumed, counted down as they are; item: bytes the line
// or value being read may hold.  A reader that would need more stops and
// says which ran out in `reached`; its result is then incomplete.
struct allowance {
  enum reason { none, body_limit, item_limit };
  int64_t body = INT64_MAX;
  int64_t item = INT64_MAX;
  reason reached = none;
};

// Reads one line, up to and including its LF, into buffer and closes it with
// a NUL.  At end of input before any byte, releases buffer and returns null.
strbuf *readline(strbuf *buffer, FILE *in) noexcept;
strbuf *readline(strbuf *buffer, FILE *in, allowance &allowed) noexcept;

// Copies bytes from in up to the first occurrence of delimiter, which is
// consumed and not copied.  copy_to_buffer: into buffer from index 0, closed
// with a NUL, and returns the buffer.  copy_to_file: to out (dropped when
// out is null), and returns null.
constexpr int copy_to_buffer = 0;
constexpr int copy_to_file = 1;
strbuf *copyvalue(const char *delimiter, FILE *in, int mode, strbuf *buffer, FILE *out) noexcept;
strbuf *copyvalue(const char *delimiter, FILE *in, int mode, strbuf *buffer, FILE *out,
                  allowance &allowed) noexcept;

// The same readers, one getc at a time: what the readers fall back to where
// the C library does not show its stream buffer.  Kept callable so that tests
// can hold both ways of reading against each other.
strbuf *readline_bytewise(strbuf *buffer, FILE *in) noexcept;
strbuf *readline_bytewise(strbuf *buffer, FILE *in, allowance &allowed) noexcept;
strbuf *copyvalue_bytewise(const char *delimiter, FILE *in, int mode, strbuf *buffer,
                           FILE *out) noexcept;
strbuf *copyvalue_bytewise(const char *delimiter, FILE *in, int mode, strbuf *buffer, FILE *out,
                           allowance &allowed) noexcept;

// ---- One request being read ----------------------------------------------

// The state of one gathering call, from its start to its return: where the
// request comes from, what its limits leave, how it is going, and the
// temporary files it has made.  Nothing of it outlives the call.
//
// While it lives, a reading is this thread's gathering in progress, so that
// running out of memory, which ends the process from deep inside any
// allocation, can first remove the files the caller would never receive.
class reading {
 public:
  // Reads the process's own request (environment and standard input) with
  // no limits, as the gathering operations do.
  reading() noexcept;
  // Reads source (null: the process's own) within limits (null: none).
  reading(const CGI_source *source, const CGI_limits *limits) noexcept;
  ~reading();
  reading(const reading &) = delete;
  reading &operator=(const reading &) = delete;

  // The request's variable name, or null when it has none.
  const char *variable(const char *name) const noexcept;
  FILE *in() const noexcept { return in_; }

  // Whether a limit has stopped the reading.
  bool stopped() const noexcept { return hit_ != CGI_LIMIT_NONE; }
  CGI_limit hit() const noexcept { return hit_; }
  // Stops the reading because of limit; returns false, for the callers'
  // `return stop(...)`.
  bool stop(CGI_limit limit) noexcept;

  // Adds a value through CGI_add_var unless the variables or the value
  // limit refuse it; false when the reading stops.  A value the library
  // made (an upload's path) is not request text and is not measured.  An
  // upload's two values are asked for together, with room_for(2), before
  // its file is made.
  bool add(varlist *&list, const char *name, const char *value, bool text = true) noexcept;
  // The same with the lengths known, as add_var takes them.
  bool add(varlist *&list, const char *name, size_t name_len, const char *value, size_t value_len,
           bool text = true) noexcept;
  bool room_for(int64_t values) noexcept;
  // Counts a part, and a part with a file, against their limits.
  bool count_part() noexcept;
  bool count_file() noexcept;

  // An allowance for reading one item of at most item_limit bytes (its kind
  // names the limit), and taking back what is left of it; settle is false
  // when the reading stops.
  allowance allow(CGI_limit item_limit) const noexcept;
  bool settle(const allowance &used, CGI_limit item_limit) noexcept;
  // Accounts for body bytes read outside the stream readers.
  bool take_body(int64_t announced) noexcept;
  void consumed(int64_t bytes) noexcept { body_left_ -= bytes; }

  // The temporary file being written, removed should the process end before
  // it is finished; then recorded as made once its value is in the list.
  void writing(const char *path) noexcept { writing_ = path; }
  void made(const char *path) noexcept;
  // Removes every temporary file made so far and forgets them.
  void remove_made() noexcept;
  // Called by the out-of-memory exit: removes the files of every gathering
  // in progress on this thread.
  static void remove_all_in_progress() noexcept;

  // Whether the body has been read to its end: true until a reader meets a
  // body it must finish, then again once it has.
  void cut_off() noexcept { complete_ = false; }
  void complete() noexcept { complete_ = true; }
  void write_failed(int error) noexcept;
  // How the reading ended.
  CGI_outcome outcome() const noexcept;

 private:
  FILE *in_ = stdin;
  FILE *owned_in_ = nullptr;  // a stream over the source's read function
  const char *const *environment_ = nullptr;
  // Each limit by its CGI_limit, INT64_MAX where none applies.
  int64_t limit_[CGI_LIMIT_HEADER_BYTES + 1];
  int64_t body_left_ = INT64_MAX;
  int64_t parts_ = 0, files_ = 0, variables_ = 0;
  CGI_limit hit_ = CGI_LIMIT_NONE;
  bool complete_ = true;
  int write_error_ = 0;
  const char *writing_ = nullptr;
  const char **made_ = nullptr;  // texts of the list's upload values
  size_t made_count_ = 0, made_capacity_ = 0;
  reading *outer_ = nullptr;
};

// The gathering steps, each reading its source of r into list.  They add
// nothing once r has stopped.
varlist *gather_cookie(reading &r, varlist *list) noexcept;
varlist *gather_query(reading &r, varlist *list) noexcept;
varlist *gather_post(reading &r, varlist *list, const char *tmpl) noexcept;

// CGI_decode_query, with each pair added through r when r is not null.
varlist *decode_query(reading *r, varlist *list, const char *query) noexcept;
// The same, decoding each pair over its own text (length bytes before its
// NUL): query is overwritten.
varlist *decode_query_in_place(reading *r, varlist *list, char *query, size_t length) noexcept;

// Reads a multipart/form-data body from r's input when its CONTENT_TYPE
// announces one, adding its fields to list.  The first form reads the
// process's own request.
varlist *read_multipart(varlist *list, const char *tmpl) noexcept;
varlist *read_multipart(reading &r, varlist *list, const char *tmpl) noexcept;

// ---- Encoders ------------------------------------------------------------

// The length of text URL-encoded with keep, the NUL not counted; -1 when it
// does not fit in 32 bits.
int32_t urlcount(const char *text, const char *keep) noexcept;
// Writes text URL-encoded with keep at out, then a NUL; returns the NUL's
// position.  out must have room for urlcount(text, keep) + 1 bytes.
char *urlencode(const char *text, char *out, const char *keep) noexcept;

// The base64 alphabet, each symbol at its 6-bit value, and a NUL.
extern const char b64encode[65];
// For each byte, its 6-bit value as a base64 symbol, or b64skip.
extern const unsigned char b64decode[256];
constexpr unsigned char b64skip = 100;

}  // namespace formwick

#endif  // FORMWICK_INTERNAL_H
