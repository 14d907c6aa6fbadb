// SPDX-License-Identifier: MIT
// Decoding URL-encoded text: "+" becomes a space, and "%" followed by two
// hexadecimal digits in either case becomes the byte they give; every other
// byte is copied, a "%" without two digits behind it included.  A decoded
// byte is never read again: "%2541" gives "%41".
//
// A wide step decodes 64 bytes at a time for as long as enough text lies
// ahead, and the byte-at-a-time loop decides every byte that is left.  The
// wide step is built only where SSE2 is (__SSE2__: every x86-64); elsewhere
// that loop decodes the whole text.  The wide step is written for GCC and
// Clang: it uses `#pragma GCC unroll` and `__builtin_ctzll`.
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "internal.h"

namespace formwick {
namespace {

// How the byte-at-a-time loop copies a byte: "+" becomes a space, and the
// two bytes that need a closer look (the NUL and "%") are marked.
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

// The wide step takes the text in blocks of 64 bytes, one bit of a 64-bit
// mask for each, and moves 16 bytes (one SSE2 register) at a time.
constexpr size_t block_size = 64;
constexpr size_t lane = 16;
// An escape may start at a block's last byte, and its two digits then lie in
// the next block: a block is read with the two bytes behind it.
constexpr size_t block_reach = block_size + 2;
// A block's last copy starts behind its last escape, so at most block_reach
// bytes into the block, and moves a whole block.  That is how far the copies
// reach into what the block became, and, as the result never runs ahead of
// the text, how much text must lie ahead of a block for its loads and stores
// to stay inside the text and the result's block.
constexpr size_t copy_reach = block_reach + block_size;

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

inline __m128i load16(const unsigned char *from) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i *>(from));
}

inline void copy16(char *to, const unsigned char *from) {
  _mm_storeu_si128(reinterpret_cast<__m128i *>(to), load16(from));
}

// What the block of text at in becomes, each byte on its own, written to
// become: the decoded byte at a "%" that starts an escape, a space for "+",
// the byte itself otherwise.  Returns the escapes' positions as a bit mask.
// Reads block_reach bytes.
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
  for (size_t at = 0; at < block_size; at += lane) {
    __m128i bytes = load16(in + at);
    __m128i hex1, hex2;
    __m128i high = hex_digits(load16(in + at + 1), &hex1);
    __m128i low = hex_digits(load16(in + at + 2), &hex2);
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

// Decodes the text from in up to copy_reach bytes before end, a block at a
// time, and moves in and out past what it did; in stays at a byte that is
// not part of an escape, so that the byte-at-a-time loop can carry on from
// there.
//
// Each block is first turned into what its bytes become, and then the
// digits behind each escape's "%" are left out by copying the runs between
// them with 16-byte moves.  Those moves write past the run and the next run
// overwrites the surplus.  The result's block holds one byte for every byte
// of the text and the NUL, so with copy_reach bytes of text ahead every
// store stays inside it.
void decode_wide(const unsigned char *&in, const unsigned char *end, char *&out) {
  // A block's bytes as they become, and room behind them for its last copy.
  alignas(lane) unsigned char become[copy_reach] = {};
  size_t skip = 0;  // digits at the block's start, of an escape before it
  while (end - in >= static_cast<ptrdiff_t>(copy_reach)) {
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
      for (size_t more = from; more <= at; more += lane)
        copy16(out + (static_cast<ptrdiff_t>(more) + lag), become + more);
      lag -= 2;
      from = at + 3;
    }
    // The rest of the block; the digits of an escape at its end reach into
    // the next one.
    out += static_cast<ptrdiff_t>(from) + lag;
    for (size_t done = 0; done < block_size; done += lane)
      copy16(out + done, become + from + done);
    out += from < block_size ? block_size - from : 0;
    skip = from > block_size ? from - block_size : 0;
    in += block_size;
  }
  in += skip;
}

#endif

}  // namespace
}  // namespace formwick

using namespace formwick;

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
