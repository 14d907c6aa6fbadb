// SPDX-License-Identifier: MIT
// Gathering a CGI request: the cookies, the query string and the body, as
// the web server hands them over in the environment and on standard input,
// or as a caller's source gives them.  Nothing here parses; each source goes
// to its reader.
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "internal.h"

namespace formwick {
namespace {

// A URL-encoded body's block starts this large and doubles as the body
// arrives, so that what a request costs follows what it sends, not what
// its CONTENT_LENGTH claims.
constexpr size_t first_block_size = 16 * 1024;

// CONTENT_LENGTH as atoi reads it, except that a number beyond the 32-bit
// range counts as the nearest limit instead of being undefined.
int32_t content_length(const char *text) {
  long value = strtol(text, nullptr, 10);
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(value);
}

// Reads up to size bytes of in into a block with room for a NUL after them;
// *got receives the count, fewer than size only at the end of input or on a
// read error.
char *read_announced(FILE *in, size_t size, size_t *got) {
  size_t capacity = size < first_block_size ? size : first_block_size;
  char *block = static_cast<char *>(mymalloc(capacity + 1));
  size_t have = 0;
  for (;;) {
    have += fread(block + have, 1, capacity - have, in);
    if (have < capacity || capacity == size) break;
    capacity = capacity <= size / 2 ? 2 * capacity : size;
    void *grown = realloc(block, capacity + 1);
    if (grown == nullptr) out_of_memory();
    block = static_cast<char *>(grown);
  }
  *got = have;
  return block;
}

// media-type = "application/x-www-form-urlencoded" [*( SP / HTAB ) ";" parameters]
// Case aside.  Browsers and script libraries add "; charset=UTF-8"; the
// parameters say nothing the decoder needs, since names and values are bytes.
bool names_urlencoded(const char *type) noexcept {
  static constexpr char media[] = "application/x-www-form-urlencoded";
  if (type == nullptr || !prefix_nocase(type, media)) return false;
  const char *rest = type + sizeof media - 1;
  if (*rest == '\0') return true;
  while (*rest == ' ' || *rest == '\t')
    ++rest;
  return *rest == ';';
}

}  // namespace

varlist *gather_cookie(reading &r, varlist *list) noexcept {
  const char *cookie = r.variable("HTTP_COOKIE");
  if (cookie == nullptr || r.stopped()) return list;
  // The scanner cuts the text it reads; the environment's own stays intact.
  size_t length = strlen(cookie);
  char *copy = static_cast<char *>(mymalloc(length + 1));
  memcpy(copy, cookie, length + 1);
  attrpair pair{};
  for (char *at = copy; (at = scanattr(at, &pair)) != nullptr;) {
    if (!r.add(list, pair.name, pair.value)) break;
  }
  free(copy);
  return list;
}

varlist *gather_query(reading &r, varlist *list) noexcept {
  if (r.stopped()) return list;
  return decode_query(&r, list, r.variable("QUERY_STRING"));
}

varlist *gather_post(reading &r, varlist *list, const char *tmpl) noexcept {
  if (r.stopped()) return list;
  const char *length_text = r.variable("CONTENT_LENGTH");
  if (!names_urlencoded(r.variable("CONTENT_TYPE")) || length_text == nullptr) {
    return read_multipart(r, list, tmpl);
  }
  int32_t length = content_length(length_text);
  if (length <= 0) return read_multipart(r, list, tmpl);
  if (!r.take_body(length)) return list;

  // Held whole, up to its announced length.  A body that arrives shorter is
  // cut off and contributes nothing, not even its complete pairs.
  size_t size = static_cast<size_t>(length);
  size_t got = 0;
  char *body = read_announced(r.in(), size, &got);
  r.consumed(static_cast<int64_t>(got));
  if (got == size) {
    body[size] = '\0';
    list = decode_query_in_place(&r, list, body, size);
  } else {
    r.cut_off();
  }
  free(body);
  return list;
}

}  // namespace formwick

using namespace formwick;

varlist *CGI_get_cookie(varlist *list) noexcept {
  reading r;
  return gather_cookie(r, list);
}

varlist *CGI_get_query(varlist *list) noexcept {
  reading r;
  return gather_query(r, list);
}

varlist *CGI_get_post(varlist *list, const char *tmpl) noexcept {
  reading r;
  return gather_post(r, list, tmpl);
}

varlist *CGI_get_all(const char *tmpl) noexcept {
  return CGI_read_request(nullptr, tmpl, nullptr, nullptr);
}
