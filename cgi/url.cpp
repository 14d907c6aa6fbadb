// SPDX-License-Identifier: MIT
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

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

#if defined(__SSE2__)

// For 16 bytes, the value of each that is a hexadecimal digit (0 for any
// other byte) and a mask of the digits.  Digits are told apart on the byte
// itself and letters on the byte with bit 5 set: that folds "A"-"F" onto
// "a"-"f" and no other byte onto them.  Bytes are compared unsigned by way of
// the unsigned minimum, which SSE2 has.
inline __m128i hex_digits(__m128i bytes, __m128i *is_hex) {
  __m128i digit = _mm_sub_epi8(bytes, _mm_set1_epi8('0'));
  __m128i is_digit = _mm_cmpeq_epi8(_mm_min_epu8(digit, _mm_set1_epi8(9)), digit);
  __m128i letter = _mm_sub_epi8(_mm_or_si128(bytes, _mm_set1_epi8(0x20)), _mm_set1_epi8('a'));
  __m128i is_letter = _mm_cmpeq_epi8(_mm_min_epu8(letter, _mm_set1_epi8(5)), letter);
  *is_hex = _mm_or_si128(is_digit, is_letter);
  return _mm_or_si128(_mm_and_si128(digit, is_digit),
                      _mm_and_si128(_mm_add_epi8(letter, _mm_set1_epi8(10)), is_letter));
}

inline void copy16(char *to, const unsigned char *from) {
  _mm_storeu_si128(reinterpret_cast<__m128i *>(to),
                   _mm_loadu_si128(reinterpret_cast<const __m128i *>(from)));
}

// What the 64 bytes at in become, each on its own, written to become: the
// decoded byte at a "%" that starts an escape, a space for "+", the byte
// itself otherwise.  Returns the escapes' positions as a bit mask.  Reads
// 66 bytes.
//
// A "%" is never one of the two digits of an escape before it, so every "%"
// is met and the escapes are exactly the "%" followed by two digits: which
// bytes start escapes can be told for all of them at once.
inline uint64_t become_block(const unsigned char *in, unsigned char *become) {
  const __m128i percent = _mm_set1_epi8('%');
  const __m128i plus = _mm_set1_epi8('+');
  const __m128i plus_to_space = _mm_set1_epi8('+' ^ ' ');
  uint64_t escapes = 0;
#pragma GCC unroll 4
  for (int at = 0; at < 64; at += 16) {
    __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + at));
    __m128i hex1, hex2;
    __m128i high =
        hex_digits(_mm_loadu_si128(reinterpret_cast<const __m128i *>(in + at + 1)), &hex1);
    __m128i low =
        hex_digits(_mm_loadu_si128(reinterpret_cast<const __m128i *>(in + at + 2)), &hex2);
    __m128i escape = _mm_and_si128(_mm_cmpeq_epi8(bytes, percent), _mm_and_si128(hex1, hex2));
    // high is below 16 in every byte, so shifting 16-bit lanes moves no bit
    // into the neighbouring byte.
    __m128i decoded = _mm_or_si128(_mm_slli_epi16(high, 4), low);
    __m128i copied =
        _mm_xor_si128(bytes, _mm_and_si128(_mm_cmpeq_epi8(bytes, plus), plus_to_space));
    __m128i result = _mm_xor_si128(copied, _mm_and_si128(_mm_xor_si128(copied, decoded), escape));
    _mm_store_si128(reinterpret_cast<__m128i *>(become + at), result);
    escapes |= uint64_t{static_cast<uint16_t>(_mm_movemask_epi8(escape))} << at;
  }
  return escapes;
}

// Decodes the text from in up to near end, 64 bytes at a time, and moves in
// and out past what it did; in stays at a byte that is not part of an
// escape, so that the bytewise loop can carry on from there.
//
// Each block is first turned into what its bytes become, and then the
// digits behind each escape's "%" are left out by copying the runs between
// them with 16-byte moves.  Those moves write past the run and the next run
// overwrites the surplus; 144 bytes of text are kept ahead, so that every
// load stays inside the text and every store inside the block, which holds
// one byte for every byte of the text and the NUL.
void decode_wide(const unsigned char *&in, const unsigned char *end, char *&out) {
  // A block's bytes as they become, and room behind them for the last run's
  // 64-byte copy.
  alignas(16) unsigned char become[144] = {};
  size_t skip = 0;  // digits at the block's start, of an escape before it
  while (end - in >= 144) {
    uint64_t left = become_block(in, become);
    // Each run reaches from behind the previous escape's digits up to and
    // including the next decoded byte.  The byte at from in become lands
    // at out + from + lag: every escape moves what follows back by two.
    size_t from = skip;
    ptrdiff_t lag = -static_cast<ptrdiff_t>(skip);
    while (left != 0) {
      size_t at = static_cast<unsigned>(__builtin_ctzll(left));
      left &= left - 1;
      // Most runs are short where escapes are dense: one move covers them.
      for (size_t more = from; more <= at; more += 16)
        copy16(out + (static_cast<ptrdiff_t>(more) + lag), become + more);
      lag -= 2;
      from = at + 3;
    }
    // The rest of the block; the digits of an escape at its end reach into
    // the next one.
    out += static_cast<ptrdiff_t>(from) + lag;
    for (size_t done = 0; done < 64; done += 16)
      copy16(out + done, become + from + done);
    out += from < 64 ? 64 - from : 0;
    skip = from > 64 ? from - 64 : 0;
    in += 64;
  }
  in += skip;
}

#endif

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
  size_t length = strlen(text);
  char *block = static_cast<char *>(mymalloc(length + 1));
  char *out = block;
  const auto *in = reinterpret_cast<const unsigned char *>(text);
#if defined(__SSE2__)
  decode_wide(in, in + length, out);
#endif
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
