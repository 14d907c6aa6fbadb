// Gathering a CGI request: the cookies, the query string and the body, as
// the web server hands them over in the environment and on standard input.
// Nothing here parses; each source goes to its reader.
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "internal.h"

using namespace formwick;

namespace {

// CONTENT_LENGTH as atoi reads it, except that a number beyond the 32-bit
// range counts as the nearest limit instead of being undefined.
int32_t content_length(const char *text) {
  long value = strtol(text, nullptr, 10);
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(value);
}

}  // namespace

varlist *CGI_get_cookie(varlist *list) noexcept {
  const char *cookie = getenv("HTTP_COOKIE");
  if (cookie == nullptr) return list;
  // The scanner cuts the text it reads; the environment's own stays intact.
  size_t length = strlen(cookie);
  char *copy = static_cast<char *>(mymalloc(length + 1));
  memcpy(copy, cookie, length + 1);
  attrpair pair{};
  for (char *at = copy; (at = scanattr(at, &pair)) != nullptr;) {
    list = CGI_add_var(list, pair.name, pair.value);
  }
  free(copy);
  return list;
}

varlist *CGI_get_query(varlist *list) noexcept {
  return CGI_decode_query(list, getenv("QUERY_STRING"));
}

varlist *CGI_get_post(varlist *list, const char *tmpl) noexcept {
  const char *type = getenv("CONTENT_TYPE");
  const char *length_text = getenv("CONTENT_LENGTH");
  if (type == nullptr || !equal_nocase(type, "application/x-www-form-urlencoded") ||
      length_text == nullptr) {
    return read_multipart(list, tmpl);
  }
  int32_t length = content_length(length_text);
  if (length <= 0) return read_multipart(list, tmpl);

  // Held whole, exactly as announced.  A body that arrives shorter is cut off
  // and contributes nothing, not even its complete pairs.
  size_t size = static_cast<size_t>(length);
  char *body = static_cast<char *>(mymalloc(size + 1));
  if (fread(body, 1, size, stdin) == size) {
    body[size] = '\0';
    list = CGI_decode_query(list, body);
  }
  free(body);
  return list;
}

varlist *CGI_get_all(const char *tmpl) noexcept {
  varlist *list = CGI_get_cookie(nullptr);
  list = CGI_get_query(list);
  return CGI_get_post(list, tmpl);
}

int CGI_is_upload(varlist *list, const char *name, int index) noexcept {
  if (index < 0) return 0;
  varlist *node = findvar(list, name);
  if (node == nullptr) return 0;
  varvalue *cell = node->first;
  for (int i = 0; cell != nullptr && i < index; i++)
    cell = cell->next;
  return cell != nullptr && cell->upload;
}
