// SPDX-License-Identifier: MIT
// URL encoding of form data (application/x-www-form-urlencoded) and the
// query strings built from it, in the form that CGI_decode_query reads.
// Decoding is in urldecode.cpp.
//
// Every encoder measures all of its texts first, allocates one block of that
// size and writes into it in one pass.  Sizes are counted in 32 bits, as in
// the rest of the library: input whose result would need a larger block is
// refused like an allocation that failed, before anything is written.
#include <cstdarg>
#include <cstdint>
#include <cstring>

#include "byteform.h"
#include "internal.h"

namespace formwick {
namespace {

// What every byte becomes for one call.  Built once per call, since the keep
// set applies to every text of the call.  Codes are at most three bytes.
using urlform = byteform<4>;

// The form without a keep set.  Only the 62 letters and digits pass; a byte
// of 128 or more is never a letter here, whatever the locale says.
constexpr urlform plain_form = [] {
  constexpr char digits[] = "0123456789ABCDEF";
  urlform form{};
  for (int byte = 0; byte < 256; byte++) {
    bool alnum = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                 (byte >= '0' && byte <= '9');
    char *code = form.code[byte];
    if (alnum) {
      form.width[byte] = 1;
      code[0] = static_cast<char>(byte);
    } else if (byte == ' ') {
      form.width[byte] = 1;
      code[0] = '+';
    } else {
      form.width[byte] = 3;
      code[0] = '%';
      code[1] = digits[byte >> 4];
      code[2] = digits[byte & 15];
    }
  }
  return form;
}();

// The keep set is applied after the fixed classes, so a kept byte passes
// even where the plain form would change it: a kept space stays a space.
void make_form(urlform *form, const char *keep) {
  *form = plain_form;
  if (keep == nullptr) return;
  for (const auto *k = reinterpret_cast<const unsigned char *>(keep); *k != '\0'; k++) {
    form->width[*k] = 1;
    form->code[*k][0] = static_cast<char>(*k);
  }
}

// The text's length is taken first (a fast scan), so that the loops of the
// form need no test for the NUL.
int64_t count(const char *text, const urlform &form) {
  return form.count(reinterpret_cast<const unsigned char *>(text), strlen(text));
}

// Writes text's encoded form and a NUL at out; returns the NUL's position.
char *encode(const char *text, char *out, const urlform &form) {
  return form.write(reinterpret_cast<const unsigned char *>(text), strlen(text), out);
}

// A block for a result of size bytes, its NUL included.
char *result_block(int64_t size) {
  return static_cast<char *>(mymalloc(size32(size)));
}

}  // namespace

int32_t urlcount(const char *text, const char *keep) noexcept {
  urlform form;
  make_form(&form, keep);
  int64_t total = count(text, form);
  return total <= INT32_MAX ? static_cast<int32_t>(total) : -1;
}

char *urlencode(const char *text, char *out, const char *keep) noexcept {
  urlform form;
  make_form(&form, keep);
  return encode(text, out, form);
}

}  // namespace formwick

using namespace formwick;

char *CGI_encode_url(const char *text, const char *keep) noexcept {
  if (text == nullptr) return nullptr;
  urlform form;
  make_form(&form, keep);
  char *block = result_block(count(text, form) + 1);
  encode(text, block, form);
  return block;
}

char *CGI_encode_query(const char *keep, ...) noexcept {
  urlform form;
  make_form(&form, keep);

  va_list texts;
  va_start(texts, keep);
  va_list again;
  va_copy(again, texts);

  // Each text takes one more byte for the "=" or "&" behind it, or the NUL.
  // The sum is checked at every step, so it cannot overflow however many
  // texts there are.
  int64_t size = 0;
  while (const char *text = va_arg(texts, const char *))
    size = size32(size + count(text, form) + 1);
  va_end(texts);
  if (size == 0) {
    va_end(again);
    return nullptr;
  }

  char *block = result_block(size);
  char *out = block;
  for (;;) {
    const char *name = va_arg(again, const char *);
    if (name == nullptr) break;
    const char *value = va_arg(again, const char *);
    if (value == nullptr) break;  // a name without a value is left out
    if (out != block) *out++ = '&';
    out = encode(name, out, form);
    *out++ = '=';
    out = encode(value, out, form);
  }
  va_end(again);
  *out = '\0';
  return block;
}

char *CGI_encode_varlist(varlist *list, const char *keep) noexcept {
  if (list == nullptr) return nullptr;
  urlform form;
  make_form(&form, keep);

  // The name is written once per value, so it is counted once per value;
  // every pair adds the "=" and the "&" or NUL behind it.  The sum is checked
  // at every step, as above.
  int64_t size = 0;
  for (const varlist *node = list; node != nullptr; node = node->next) {
    int64_t name = count(node->name, form);
    for (const varvalue *cell = node->first; cell != nullptr; cell = cell->next)
      size = size32(size + name + count(cell->value, form) + 2);
  }

  char *block = result_block(size);
  char *out = block;
  for (const varlist *node = list; node != nullptr; node = node->next) {
    for (const varvalue *cell = node->first; cell != nullptr; cell = cell->next) {
      if (out != block) *out++ = '&';
      out = encode(node->name, out, form);
      *out++ = '=';
      out = encode(cell->value, out, form);
    }
  }
  *out = '\0';
  return block;
}
