/* SPDX-License-Identifier: MIT */
// The table-driven encoder that URL encoding and HTML escaping share: every
// byte becomes a fixed text of its own, looked up, never decided by branches.
// The encoders measure a text first, allocate once and then write.
#ifndef FORMWICK_BYTEFORM_H
#define FORMWICK_BYTEFORM_H

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace formwick {

// What every byte becomes: the first width[byte] bytes of code[byte].  Each
// code is padded to Room bytes, so that the writer can store a whole one at
// once; Room is above every width.
template <size_t Room>
struct byteform {
  unsigned char width[256];
  char code[256][Room];

  // The encoded length of the length bytes at in, the NUL not counted.
  int64_t count(const unsigned char *in, size_t length) const noexcept {
    int64_t total = 0;
    size_t i = 0;
    for (; i + 4 <= length; i += 4)
      total += width[in[i]] + width[in[i + 1]] + width[in[i + 2]] + width[in[i + 3]];
    for (; i < length; i++)
      total += width[in[i]];
    return total;
  }

  // Writes the encoded form of the length bytes at in, then a NUL, at out,
  // which has room for count(in, length) + 1 bytes; returns the NUL's
  // position.
  //
  // Every byte takes at least one byte of that room, so while Room or more
  // bytes of the text remain, a byte can store its whole padded code and
  // advance by its width: the surplus lands inside the text's own share and
  // is overwritten by what follows.  That spares a branch on the byte's
  // class.  The last bytes get exact writes.
  char *write(const unsigned char *in, size_t length, char *out) const noexcept {
    size_t i = 0;
    for (; i + Room <= length; i++) {
      // Byte and width are read before the store, which goes through a char
      // pointer and so may alias anything: read after it, they would wait.
      unsigned byte = in[i];
      unsigned w = width[byte];
      memcpy(out, code[byte], Room);
      out += w;
    }
    for (; i < length; i++) {
      const char *c = code[in[i]];
      unsigned w = width[in[i]];
      for (unsigned k = 0; k < w; k++)
        out[k] = c[k];
      out += w;
    }
    *out = '\0';
    return out;
  }
};

}  // namespace formwick

#endif  // FORMWICK_BYTEFORM_H
