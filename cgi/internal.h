// Internal routines of the formwick library, shared between its source files
// and its tests.  Nothing here is exported from the library.
#ifndef FORMWICK_INTERNAL_H
#define FORMWICK_INTERNAL_H

#include <cstddef>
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

// The name index a list builds once it holds more names than a short walk
// can search cheaply.  Keyed with a random key per list, so that no fixed
// set of names can be made to collide.
varindex *index_build(varlist *head) noexcept;
// The node of name (len bytes), or null; *hash receives the name's hash for
// a following index_add.
varlist *index_find(const varindex *index, const char *name, size_t len, uint64_t *hash) noexcept;
// Adds a node that index_find did not find; returns the index, which may
// have moved.
varindex *index_add(varindex *index, varlist *node, uint64_t hash) noexcept;
void index_free(varindex *index) noexcept;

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

// ---- Stream readers and the multipart reader -------------------------------

// Reads one line, up to and including its LF, into buffer and closes it with
// a NUL.  At end of input before any byte, releases buffer and returns null.
strbuf *readline(strbuf *buffer, FILE *in) noexcept;

// Copies bytes from in up to the first occurrence of delimiter, which is
// consumed and not copied.  mode 0: into buffer from index 0, closed with a
// NUL, and returns the buffer.  Otherwise: to out (dropped when out is
// null), and returns null.
strbuf *copyvalue(const char *delimiter, FILE *in, int mode, strbuf *buffer, FILE *out) noexcept;

// The same readers, one getc at a time: what the readers fall back to where
// the C library does not show its stream buffer.  Kept callable so that tests
// can hold both ways of reading against each other.
strbuf *readline_bytewise(strbuf *buffer, FILE *in) noexcept;
strbuf *copyvalue_bytewise(const char *delimiter, FILE *in, int mode, strbuf *buffer,
                           FILE *out) noexcept;

// Reads a multipart/form-data body from standard input when CONTENT_TYPE
// announces one, adding its fields to list.
varlist *read_multipart(varlist *list, const char *tmpl) noexcept;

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
