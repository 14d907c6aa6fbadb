// SPDX-License-Identifier: MIT
// Base64 with the standard alphabet of RFC 4648 (section 4): padded with
// "=", never broken into lines.
//
// Decoding is lenient: every byte outside the alphabet is skipped wherever
// it stands, "=" included, so padding ends nothing and symbols behind it
// continue the current group; line breaks and the symbols of the URL-safe
// alphabet ("-", "_") are skipped alike.  A single symbol left over at the
// end holds less than a byte and is dropped.
//
// Both directions move whole words where they can: the encoder writes eight
// symbols at once, and the decoder takes whole groups of four symbols while
// they hold nothing to skip, then decides the bytes it could not take whole
// one at a time.  Words are assembled with __builtin_bswap64, which ties the
// file to GCC and Clang.
#include <bit>
#include <cstdint>
#include <cstring>

#include "internal.h"

namespace formwick {

// Both tables are constant expressions so that the wide tables below can be
// built from them when compiling.
constexpr char b64encode[65] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

namespace {
constexpr unsigned char x = b64skip;
}

// clang-format off
constexpr unsigned char b64decode[256] = {
    x, x, x, x, x, x, x, x, x, x, x, x, x, x, x, x,
    x, x, x, x, x, x, x, x, x, x, x, x, x, x, x, x,
    x, x, x, x, x, x, x, x, x, x, x, 62, x, x, x, 63,
    52, 53, 54, 55, 56, 57, 58, 59, 60, 61, x, x, x, x, x, x,
    x, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14,
    15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, x, x, x, x, x,
    x, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40,
    41, 42, 43, 44, 45, 46, 47, 48, 49, 50, 51, x, x, x, x, x,
    x, x, x, x, x, x, x, x, x, x, x, x, x, x, x, x,
    x, x, x, x, x, x, x, x, x, x, x, x, x, x, x, x,
    x, x, x, x, x, x, x, x, x, x, x, x, x, x, x, x,
    x, x, x, x, x, x, x, x, x, x, x, x, x, x, x, x,
    x, x, x, x, x, x, x, x, x, x, x, x, x, x, x, x,
    x, x, x, x, x, x, x, x, x, x, x, x, x, x, x, x,
    x, x, x, x, x, x, x, x, x, x, x, x, x, x, x, x,
    x, x, x, x, x, x, x, x, x, x, x, x, x, x, x, x,
};
// clang-format on

namespace {

// The wide steps below move whole words; what they store must come out in
// text order whatever the byte order of the machine, so the tables are laid
// out for it and words are assembled accordingly.
constexpr bool little = std::endian::native == std::endian::little;
static_assert(little || std::endian::native == std::endian::big);

// Eight bytes with the first in the most significant place.
inline uint64_t load_big64(const unsigned char *p) {
  uint64_t word;
  memcpy(&word, p, 8);
  if constexpr (little) word = __builtin_bswap64(word);
  return word;
}

inline void store64(void *p, uint64_t word) {
  memcpy(p, &word, 8);
}

inline void store32(void *p, uint32_t word) {
  memcpy(p, &word, 4);
}

// The two symbols of every 12 bits, as a 16-bit word that stores them in
// text order: one lookup instead of two, in 8 KiB that stay in cache.
struct symbol_pairs {
  uint16_t pair[4096];
  constexpr symbol_pairs() : pair() {
    for (unsigned bits = 0; bits < 4096; bits++) {
      auto first = static_cast<unsigned char>(b64encode[bits >> 6]);
      auto second = static_cast<unsigned char>(b64encode[bits & 63]);
      pair[bits] = static_cast<uint16_t>(little ? first | second << 8 : first << 8 | second);
    }
  }
};
constexpr symbol_pairs pairs;

// Eight symbols for the six bytes at the top of word, in text order.
inline uint64_t eight_symbols(uint64_t word) {
  uint64_t a = pairs.pair[word >> 52], b = pairs.pair[word >> 40 & 0xfff];
  uint64_t c = pairs.pair[word >> 28 & 0xfff], d = pairs.pair[word >> 16 & 0xfff];
  return little ? a | b << 16 | c << 32 | d << 48 : a << 48 | b << 32 | c << 16 | d;
}

// The four bytes b0 b1 b2 b3, in this order in memory, as a 32-bit word.
constexpr uint32_t in_memory(uint32_t b0, uint32_t b1, uint32_t b2, uint32_t b3) {
  return little ? b0 | b1 << 8 | b2 << 16 | b3 << 24 : b0 << 24 | b1 << 16 | b2 << 8 | b3;
}

// For each byte as the k-th symbol of a group of four, its six bits at
// their place among the group's three bytes, laid out as stored: OR-ing the
// four entries of a group gives its three bytes in memory order, and any
// byte outside the alphabet marks the fourth byte.  That spares the shifts
// of assembling the group and the test of each symbol apart.
constexpr uint32_t bad_group = in_memory(0, 0, 0, 0xff);
struct group_tables {
  uint32_t at[4][256];
  constexpr group_tables() : at() {
    for (int k = 0; k < 4; k++) {
      for (int byte = 0; byte < 256; byte++) {
        uint32_t value = b64decode[byte];
        uint32_t bits = value << (18 - 6 * k);
        at[k][byte] =
            value == b64skip ? bad_group : in_memory(bits >> 16, bits >> 8 & 0xff, bits & 0xff, 0);
      }
    }
  }
};
constexpr group_tables groups;

inline uint32_t group(const unsigned char *in) {
  return groups.at[0][in[0]] | groups.at[1][in[1]] | groups.at[2][in[2]] | groups.at[3][in[3]];
}

// The six bytes of two good groups in memory order, and two zero bytes.
inline uint64_t join(uint64_t first, uint64_t second) {
  return little ? first | second << 24 : first << 32 | second << 8;
}

// The group that the byte-at-a-time decoding is gathering.
struct group_begun {
  uint32_t bits = 0;  // its symbols, from bit 23 down
  int taken = 0;      // how many bits of it are filled

  // Adds a symbol's six bits; a whole group goes out as three bytes.
  // Returns where the next byte goes.
  unsigned char *add(uint32_t symbol, unsigned char *out) {
    bits |= symbol << (18 - taken);
    taken += 6;
    if (taken < 24) return out;
    out[0] = static_cast<unsigned char>(bits >> 16);
    out[1] = static_cast<unsigned char>(bits >> 8);
    out[2] = static_cast<unsigned char>(bits);
    bits = 0;
    taken = 0;
    return out + 3;
  }

  // At the end of the text: two leftover symbols hold one byte, three hold
  // two.
  unsigned char *finish(unsigned char *out) const {
    if (taken >= 12) *out++ = static_cast<unsigned char>(bits >> 16);
    if (taken >= 18) *out++ = static_cast<unsigned char>(bits >> 8);
    return out;
  }
};

// The wide step of the decoder: takes whole groups of four symbols that hold
// nothing to skip, sixteen bytes at a time and then four, and moves in and
// out past them.  Stops at the first group with a byte to skip, or at the
// last one that is not whole.
//
// The wide stores write up to two bytes beyond the groups' bytes, later
// overwritten.  They stay inside the block: with n bytes of text still
// ahead, at most (count - n) * 3 / 4 bytes are written, and the block has
// floor(count * 3 / 4) + 3; n >= 16 leaves room for 14 bytes, n >= 4 for 4.
inline void take_whole_groups(const unsigned char *&in, const unsigned char *end,
                              unsigned char *&out) {
  while (end - in >= 16) {
    uint32_t g0 = group(in), g1 = group(in + 4), g2 = group(in + 8), g3 = group(in + 12);
    if (((g0 | g1 | g2 | g3) & bad_group) != 0) {
      // The good groups ahead of the first bad one are kept.
      int good = (g0 & bad_group) != 0   ? 0
                 : (g1 & bad_group) != 0 ? 1
                 : (g2 & bad_group) != 0 ? 2
                                         : 3;
      store64(out, join(g0, g1));
      store32(out + 6, g2);
      out += 3 * good;
      in += 4 * good;
      return;
    }
    store64(out, join(g0, g1));
    store64(out + 6, join(g2, g3));
    out += 12;
    in += 16;
  }
  while (end - in >= 4) {
    uint32_t g = group(in);
    if ((g & bad_group) != 0) return;
    store32(out, g);
    out += 3;
    in += 4;
  }
}

}  // namespace

}  // namespace formwick

using namespace formwick;

char *CGI_encode_base64(const void *bytes, int32_t length) noexcept {
  if (bytes == nullptr || length <= 0) return nullptr;
  // Four symbols for every started group of three bytes and the NUL fit in
  // length * 4 / 3 + 4, which is worked out in 64 bits: length * 4 alone
  // would overflow 32 bits long before the result does.
  char *block = static_cast<char *>(mymalloc(size32(int64_t{length} * 4 / 3 + 4)));

  const auto *in = static_cast<const unsigned char *>(bytes);
  const unsigned char *end = in + length;
  const unsigned char *whole = in + length / 3 * 3;
  char *out = block;
  // Six bytes give eight symbols, stored as one word.  Each load takes
  // eight bytes for its six, so a step needs two more bytes than it
  // encodes; its stores hold only symbols of whole groups and so stay
  // inside the result.  Two steps at a time keep their loads ahead of the
  // stores, which the compiler may not reorder (the result may alias).
  for (size_t steps = length >= 14 ? (length - 2) / 12 : 0; steps != 0; steps--) {
    uint64_t first = load_big64(in), second = load_big64(in + 6);
    store64(out, eight_symbols(first));
    store64(out + 8, eight_symbols(second));
    in += 12;
    out += 16;
  }
  if (end - in >= 8) {
    store64(out, eight_symbols(load_big64(in)));
    in += 6;
    out += 8;
  }
  for (; in != whole; in += 3) {
    uint32_t group = uint32_t{in[0]} << 16 | uint32_t{in[1]} << 8 | in[2];
    out[0] = b64encode[group >> 18];
    out[1] = b64encode[group >> 12 & 63];
    out[2] = b64encode[group >> 6 & 63];
    out[3] = b64encode[group & 63];
    out += 4;
  }
  if (length % 3 != 0) {
    // One byte left gives two symbols and "==", two give three and "=".
    bool two = length % 3 == 2;
    uint32_t group = uint32_t{in[0]} << 16 | (two ? uint32_t{in[1]} << 8 : 0);
    out[0] = b64encode[group >> 18];
    out[1] = b64encode[group >> 12 & 63];
    out[2] = two ? b64encode[group >> 6 & 63] : '=';
    out[3] = '=';
    out += 4;
  }
  *out = '\0';
  return block;
}

void *CGI_decode_base64(const char *text, int32_t *length) noexcept {
  if (text == nullptr) return nullptr;
  // The block's size depends on the text's length, so that comes first.
  size_t count = strlen(text);
  // Three bytes for every four bytes of text, and room for the NUL, as
  // count * 3 / 4 + 3 without forming count * 3.  The decoded count must fit
  // the 32-bit out-parameter.
  uint64_t size = uint64_t{count / 4 * 3} + count % 4 * 3 / 4 + 3;
  auto *block = static_cast<unsigned char *>(mymalloc(size32(static_cast<int64_t>(size))));

  const auto *in = reinterpret_cast<const unsigned char *>(text);
  const unsigned char *end = in + count;
  unsigned char *out = block;
  group_begun begun;
  while (in != end) {
    // Between groups: whole groups at once, as far as the text allows.
    take_whole_groups(in, end, out);
    // Then byte by byte, every byte decided on its own, up to the next
    // boundary between groups that a symbol follows.  Bytes to skip come in
    // runs, such as line breaks: the wide step resumes behind the run.
    while (in != end) {
      uint32_t symbol = b64decode[*in++];
      if (symbol != b64skip) out = begun.add(symbol, out);
      if (begun.taken == 0 && in != end && b64decode[*in] != b64skip) break;
    }
  }
  out = begun.finish(out);
  *out = '\0';
  if (length != nullptr) *length = static_cast<int32_t>(out - block);
  return block;
}
