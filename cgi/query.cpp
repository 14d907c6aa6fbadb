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

}  // namespace

varlist *decode_query(reading *r, varlist *list, const char *query) noexcept {
  if (query == nullptr) return list;
  // A decoded pair is never longer than its raw text, so one block of the
  // input's length serves every pair, each decoded from its start.
  char *pair = static_cast<char *>(mymalloc(strlen(query) + 1));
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
        if (byte == '\0' || !going) {
          free(pair);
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
        pair[written++] = static_cast<char>(byte);
    }
  }
}

}  // namespace formwick

varlist *CGI_decode_query(varlist *list, const char *query) noexcept {
  return formwick::decode_query(nullptr, list, query);
}
