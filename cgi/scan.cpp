// SPDX-License-Identifier: MIT
// Attribute and header scanners.  They cut a writable text in place by
// writing NULs into it and hand back pointers into it; nothing is allocated
// or copied, and nothing is decoded.
//
//   attribute = *blank name "=" ( quote *byte same-quote [";"] | *plain )
//   header    = alnum *byte ":" *blank *valuebyte
//
// A quote is ", ' or `, with no escape inside.  An unquoted attribute value
// ends at ";", a blank or a line end; a header value at ";" or a line end.
#include "internal.h"

namespace formwick {
namespace {

bool blank(char c) {
  return c == ' ' || c == '\t';
}
bool quote(char c) {
  return c == '"' || c == '\'' || c == '`';
}
bool line_end(char c) {
  return c == '\r' || c == '\n';
}
bool ascii_alnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

}  // namespace

char *scanspaces(char *text) noexcept {
  while (blank(*text))
    text++;
  return text;
}

char *scanattr(char *text, attrpair *pair) noexcept {
  char *p = scanspaces(text);
  pair->name = p;
  // The name runs to the "="; blanks and ";" before it belong to it.
  while (*p != '\0' && *p != '=')
    p++;
  if (*p == '\0' || p == pair->name) return nullptr;
  *p++ = '\0';

  if (quote(*p)) {
    char closing = *p++;
    pair->value = p;
    while (*p != '\0' && *p != closing)
      p++;
    if (*p == '\0') return nullptr;  // unterminated
    *p++ = '\0';
    if (*p == ';') p++;
    return p;
  }

  pair->value = p;
  while (*p != '\0' && *p != ';' && !blank(*p) && !line_end(*p))
    p++;
  if (*p == '\0') return p;
  *p = '\0';
  return p + 1;
}

char *scanheader(char *text, attrpair *pair) noexcept {
  // An empty line, a folded continuation and anything else that does not
  // start like a field name is no header.
  if (!ascii_alnum(*text)) return nullptr;
  char *p = text;
  pair->name = p;
  while (*p != '\0' && *p != ':')
    p++;
  if (*p == '\0') return nullptr;
  *p = '\0';
  p = scanspaces(p + 1);
  pair->value = p;
  // Blanks do not end a header value: "v  ;p" keeps "v  ".
  while (*p != '\0' && *p != ';' && !line_end(*p))
    p++;
  if (*p == '\0') return p;
  *p = '\0';
  return p + 1;
}

}  // namespace formwick
