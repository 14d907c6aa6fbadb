// SPDX-License-Identifier: MIT
// The application/x-www-form-urlencoded reader.
//
//   query = pair *( "&" pair )
//   pair  = name [ "=" value ]     "+" is a space, "%" HEX HEX one byte
//
// Only "&", "=", "+", "%" and the closing NUL act, and only as they stand in
// the input: a byte produced by an escape is never a separator.  Malformed
// input is read as far as it goes: a "%" without two digits is itself, "="
// before any name byte is dropped, and empty pairs add nothing.
#include <cstdlib>
#include <cstring>

#include "internal.h"

namespace formwick {
namespace {

// Adds one pair, through the reading when there is one; false when the
// reading stops.  name[name_len] and value[value_len] are NULs.
bool add_pair(reading *r, varlist *&list, const char *name, size_t name_len, const char *value,
              size_t value_len) {
  if (r != nullptr) return r->add(list, name, name_len, value, value_len);
  list = add_var(list, name, name_len, value, value_len);
  return true;
}

constexpr size_t no_nul = SIZE_MAX;

// The bytes that act; every other byte is copied as it stands.
constexpr struct actingbytes {
  bool acts[256];
  constexpr actingbytes() : acts() {
    const char bytes[] = "&=+%";  // and its NUL
    for (char byte : bytes)
      acts[static_cast<unsigned char>(byte)] = true;
  }
} acting;

// How many names a query of length bytes may bring, to size the list's
// index by: its pairs, but no more than one name for every 16 bytes, so
// that the index never takes much more memory than the text it indexes,
// however the pairs repeat their names.
size_t expected_pairs(const char *query, size_t length) {
  size_t pairs = 1;
  for (size_t i = 0; i < length; i++)
    pairs += query[i] == '&';
  size_t most = length / 16 + 1;
  return pairs < most ? pairs : most;
}

// Decodes query's pairs into pair, one at a time, each from pair's start.
// A decoded pair is never longer than its raw text, so every byte is
// written where a byte already read stood, and pair may be query itself.
varlist *decode_pairs(reading *r, varlist *list, const char *query, size_t length, char *pair) {
  // Told to the list with the first pair, so that a large body's index
  // grows to its size in one step instead of doubling a dozen times.
  size_t pairs_ahead = expected_pairs(query, length);
  bool told = false;
  size_t written = 0;
  size_t value = 0;  // where the value starts once the name is split off
  bool named = false;
  // Names and values are texts: a "%00" ends one where it stands, so each
  // is as long as the bytes before its first NUL.
  size_t nul = no_nul;  // the first NUL of the name or value being decoded
  size_t name_len = 0;
  const auto *in = reinterpret_cast<const unsigned char *>(query);
  for (;;) {
    int byte = *in++;
    switch (byte) {
      case '\0':
      case '&': {
        pair[written] = '\0';
        size_t end = nul != no_nul ? nul : written;
        bool going = true;
        if (named) {
          going = add_pair(r, list, pair, name_len, pair + value, end - value);
        } else if (written > 0) {
          going = add_pair(r, list, pair, end, pair + written, 0);  // the empty value
        }
        if (pairs_ahead > 0) pairs_ahead--;
        if (!told && list != nullptr) {
          expect_values(list, pairs_ahead);
          told = true;
        }
        if (byte == '\0' || !going) {
          // What the text did not bring is not expected any more.
          expect_values(list, 0);
          return list;
        }
        written = 0;
        named = false;
        nul = no_nul;
        break;
      }
      case '+':
        pair[written++] = ' ';
        break;
      case '%': {
        // The second digit is looked at only when the first is one, so a
        // "%" at the end never reads past the NUL.
        int high = hex(in[0]);
        int low = high >= 0 ? hex(in[1]) : -1;
        if (low >= 0) {
          if (high == 0 && low == 0 && nul == no_nul) nul = written;
          pair[written++] = static_cast<char>(high * 16 + low);
          in += 2;
        } else {
          pair[written++] = '%';
        }
        break;
      }
      case '=':
        if (named) {
          pair[written++] = '=';
        } else if (written > 0) {
          name_len = nul != no_nul ? nul : written;
          nul = no_nul;
          pair[written++] = '\0';
          value = written;
          named = true;
        }
        break;
      default:
        // Most bytes are copied: the rest of their run is taken here.
        pair[written++] = static_cast<char>(byte);
        while (!acting.acts[*in])
          pair[written++] = static_cast<char>(*in++);
    }
  }
}

}  // namespace

varlist *decode_query(reading *r, varlist *list, const char *query) noexcept {
  if (query == nullptr) return list;
  size_t length = strlen(query);
  char *pair = static_cast<char *>(mymalloc(length + 1));
  list = decode_pairs(r, list, query, length, pair);
  free(pair);
  return list;
}

varlist *decode_query_in_place(reading *r, varlist *list, char *query, size_t length) noexcept {
  return decode_pairs(r, list, query, length, query);
}

}  // namespace formwick

varlist *CGI_decode_query(varlist *list, const char *query) noexcept {
  return formwick::decode_query(nullptr, list, query);
}
