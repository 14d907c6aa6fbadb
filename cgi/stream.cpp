// The stream readers under the multipart reader: a line at a time, and a
// part's body up to its delimiter.
//
// Both leave the stream exactly behind the last byte they consumed, so that
// whatever follows (the next part, or bytes after the body) stays readable.
#include <cstdio>
#include <cstdlib>

#include "internal.h"

namespace formwick {

strbuf *readline(strbuf *buffer, FILE *in) noexcept {
  int32_t count = 0;
  int byte;
  while ((byte = getc_unlocked(in)) != EOF) {
    buffer = savechar(buffer, count++, byte);
    if (byte == '\n') break;
  }
  if (count == 0) {
    free(buffer);
    return nullptr;
  }
  return savechar(buffer, count, '\0');
}

// The delimiter is CR LF "--" boundary.  Bytes that may be its start are held
// back until they either complete it or turn out to be body.  After a
// mismatch only the current byte is compared again, with the delimiter's
// first byte: as CR occurs nowhere else in the delimiter, no occurrence can
// start inside the bytes that were held back.
strbuf *copyvalue(const char *delimiter, FILE *in, int mode, strbuf *buffer, FILE *out) noexcept {
  const auto *delim = reinterpret_cast<const unsigned char *>(delimiter);
  int32_t emitted = 0;
  auto emit = [&](int byte) {
    if (mode == 0) {
      buffer = savechar(buffer, emitted++, byte);
    } else if (out != nullptr) {
      putc_unlocked(byte, out);
    }
  };

  int32_t matched = 0;
  int byte;
  while ((byte = getc_unlocked(in)) != EOF) {
    if (matched > 0 && byte != delim[matched]) {
      for (int32_t i = 0; i < matched; i++)
        emit(delim[i]);
      matched = 0;
    }
    if (byte == delim[matched]) {
      if (delim[++matched] == '\0') break;
    } else {
      emit(byte);
    }
  }
  // Bytes still held back at end of input are dropped: they were not body
  // for certain, and the part is cut off anyway.
  if (mode != 0) return nullptr;
  return savechar(buffer, emitted, '\0');
}

}  // namespace formwick
