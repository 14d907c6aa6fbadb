// URL encoding of form data (application/x-www-form-urlencoded) and the
// query strings built from it, in the form that CGI_decode_query reads.
//
// Every encoder measures all of its texts first, allocates one block of that
// size and writes into it in one pass.  Sizes are counted in 32 bits, as in
// the rest of the library: input whose result would need a larger block is
// refused like an allocation that failed, before anything is written.
#include <cstdarg>
#include <cstdint>
#include <cstring>

#include "internal.h"

namespace formwick {
namespace {

// What every byte becomes for one call: its encoded form in the first
// `width` bytes of `code`.  Built once per call, since the keep set applies
// to every text of the call.
struct urlform {
  unsigned char width[256];
  char code[256][4];
};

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

// The text's length is taken first (a fast scan), so that the loops below
// need no test for the NUL.
int64_t count(const char *text, const urlform &form) {
  const auto *in = reinterpret_cast<const unsigned char *>(text);
  size_t length = strlen(text);
  int64_t total = 0;
  size_t i = 0;
  for (; i + 4 <= length; i += 4) {
    total +=
        form.width[in[i]] + form.width[in[i + 1]] + form.width[in[i + 2]] + form.width[in[i + 3]];
  }
  for (; i < length; i++)
    total += form.width[in[i]];
  return total;
}

int32_t count32(const char *text, const urlform &form) {
  int64_t total = count(text, form);
  return total <= INT32_MAX ? static_cast<int32_t>(total) : -1;
}

// Writes text's encoded form and a NUL at out; returns the NUL's position.
// Every byte takes at least one byte of the room that out is known to have,
// so while four or more bytes of the text remain, a byte can store its
// whole four-byte code and advance by its width: the surplus lands inside
// the text's own share and is overwritten by what follows.  That spares a
// branch on the byte's class.  The last bytes get exact writes.
char *encode(const char *text, char *out, const urlform &form) {
  const auto *in = reinterpret_cast<const unsigned char *>(text);
  size_t length = strlen(text);
  size_t i = 0;
  for (; i + 4 <= length; i++) {
    // Byte and width are read before the store, which goes through a char
    // pointer and so may alias anything: read after it, they would wait.
    unsigned byte = in[i];
    unsigned width = form.width[byte];
    memcpy(out, form.code[byte], 4);
    out += width;
  }
  for (; i < length; i++) {
    unsigned byte = in[i];
    unsigned width = form.width[byte];
    const char *code = form.code[byte];
    out[0] = code[0];
    if (width == 3) {
      out[1] = code[1];
      out[2] = code[2];
    }
    out += width;
  }
  *out = '\0';
  return out;
}

// A block for a result of size bytes, its NUL included.
char *result_block(int64_t size) {
  if (size > INT32_MAX) out_of_memory();
  return static_cast<char *>(mymalloc(static_cast<size_t>(size)));
}

// How the decoder copies a byte: "+" becomes a space, and the two bytes
// that need a closer look (the NUL and "%") are marked.
constexpr struct decodeform {
  unsigned char copy[256];
  bool stop[256];
  constexpr decodeform() : copy(), stop() {
    for (int byte = 0; byte < 256; byte++)
      copy[byte] = static_cast<unsigned char>(byte);
    copy[static_cast<unsigned char>('+')] = ' ';
    stop[0] = true;
    stop[static_cast<unsigned char>('%')] = true;
  }
} decode_form;

}  // namespace

int32_t urlcount(const char *text, const char *keep) noexcept {
  urlform form;
  make_form(&form, keep);
  return count32(text, form);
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
  int32_t length = count32(text, form);
  if (length < 0) out_of_memory();
  int64_t size = int64_t{length} + 1;
  char *block = result_block(size);
  encode(text, block, form);
  return block;
}

char *CGI_decode_url(const char *text) noexcept {
  if (text == nullptr) return nullptr;
  // A decoded text is never longer than its input.
  char *block = static_cast<char *>(mymalloc(strlen(text) + 1));
  char *out = block;
  const auto *in = reinterpret_cast<const unsigned char *>(text);
  for (;;) {
    unsigned byte;
    while (!decode_form.stop[byte = *in++]) {
      *out++ = static_cast<char>(decode_form.copy[byte]);
    }
    if (byte == '\0') break;
    // The second digit is looked at only when the first is one, so a "%"
    // just before the NUL never reads past it.
    int high = hex_table.value[in[0]];
    int low = high >= 0 ? hex_table.value[in[1]] : -1;
    if (low >= 0) {
      *out++ = static_cast<char>(high * 16 + low);
      in += 2;
    } else {
      *out++ = '%';
    }
  }
  *out = '\0';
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
  while (const char *text = va_arg(texts, const char *)) {
    int32_t length = count32(text, form);
    size += int64_t{length} + 1;
    if (length < 0 || size > INT32_MAX) out_of_memory();
  }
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
  // every pair adds the "=" and the "&" or NUL behind it.
  int64_t size = 0;
  for (const varlist *node = list; node != nullptr; node = node->next) {
    int32_t name = count32(node->name, form);
    if (name < 0) out_of_memory();
    for (const varvalue *cell = node->first; cell != nullptr; cell = cell->next) {
      int32_t value = count32(cell->value, form);
      size += int64_t{name} + value + 2;
      if (value < 0 || size > INT32_MAX) out_of_memory();
    }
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
