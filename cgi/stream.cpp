// The stream readers under the multipart reader: a line at a time, and a
// part's body up to its delimiter.
//
// Both leave the stream exactly behind the last byte they consumed, so that
// whatever follows (the next part, or bytes after the body) stays readable
// by the caller.  Where the C library shows its stream buffer, they take
// whole runs of bytes out of it at once, advancing the read position just as
// getc would; elsewhere they read one getc at a time.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "internal.h"

namespace formwick {
namespace {

// The bytes the stream has buffered and not yet handed out.
struct pending {
  const char *begin, *end;
};

#if defined(__GLIBC__)
constexpr bool stream_buffer_visible = true;
pending buffered(FILE *in) {
  return {in->_IO_read_ptr, in->_IO_read_end};
}
void consume_to(FILE *in, const char *position) {
  in->_IO_read_ptr = const_cast<char *>(position);
}
#else
constexpr bool stream_buffer_visible = false;
pending buffered(FILE *) {
  return {nullptr, nullptr};
}
void consume_to(FILE *, const char *) {}
#endif

// Where copied bytes go: the buffer in text mode, the output stream (or
// nowhere) in byte mode.
struct sink {
  int mode;
  strbuf *buffer;
  FILE *out;
  int32_t length = 0;

  void byte(int value) {
    if (mode == 0) {
      buffer = savechar(buffer, length++, value);
    } else if (out != nullptr) {
      putc_unlocked(value, out);
    }
  }
  void run(const char *bytes, size_t count) {
    if (mode == 0) {
      buffer = saverun(buffer, length, bytes, count);
      length += static_cast<int32_t>(count);  // saverun refused anything larger
    } else if (out != nullptr) {
      fwrite_unlocked(bytes, 1, count, out);
    }
  }
};

template <bool Bulk>
strbuf *readline_in(strbuf *buffer, FILE *in) {
  int32_t count = 0;
  for (;;) {
    if constexpr (Bulk) {
      pending p = buffered(in);
      if (p.begin < p.end) {
        const auto *lf = static_cast<const char *>(memchr(p.begin, '\n', p.end - p.begin));
        const char *stop = lf != nullptr ? lf + 1 : p.end;
        buffer = saverun(buffer, count, p.begin, stop - p.begin);
        count += static_cast<int32_t>(stop - p.begin);
        consume_to(in, stop);
        if (lf != nullptr) break;
        continue;
      }
    }
    int byte = getc_unlocked(in);
    if (byte == EOF) break;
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
template <bool Bulk>
strbuf *copyvalue_in(const char *delimiter, FILE *in, int mode, strbuf *buffer, FILE *out) {
  const auto *delim = reinterpret_cast<const unsigned char *>(delimiter);
  sink to{mode, buffer, out};
  int32_t matched = 0;
  for (;;) {
    if constexpr (Bulk) {
      // Nothing held back: every byte before the next possible start of the
      // delimiter is body, and goes out as one run.
      pending p = buffered(in);
      if (matched == 0 && p.begin < p.end) {
        const auto *start = static_cast<const char *>(memchr(p.begin, delim[0], p.end - p.begin));
        const char *stop = start != nullptr ? start : p.end;
        if (stop > p.begin) {
          to.run(p.begin, stop - p.begin);
          consume_to(in, stop);
        }
        if (start == nullptr) continue;
      }
    }
    int byte = getc_unlocked(in);
    if (byte == EOF) break;
    if (matched > 0 && byte != delim[matched]) {
      to.run(delimiter, matched);
      matched = 0;
    }
    if (byte == delim[matched]) {
      if (delim[++matched] == '\0') break;
    } else {
      to.byte(byte);
    }
  }
  // Bytes still held back at end of input are dropped: the part was cut off.
  if (mode != 0) return nullptr;
  return savechar(to.buffer, to.length, '\0');
}

}  // namespace

strbuf *readline(strbuf *buffer, FILE *in) noexcept {
  return readline_in<stream_buffer_visible>(buffer, in);
}

strbuf *copyvalue(const char *delimiter, FILE *in, int mode, strbuf *buffer, FILE *out) noexcept {
  return copyvalue_in<stream_buffer_visible>(delimiter, in, mode, buffer, out);
}

strbuf *readline_bytewise(strbuf *buffer, FILE *in) noexcept {
  return readline_in<false>(buffer, in);
}

strbuf *copyvalue_bytewise(const char *delimiter, FILE *in, int mode, strbuf *buffer,
                           FILE *out) noexcept {
  return copyvalue_in<false>(delimiter, in, mode, buffer, out);
}

}  // namespace formwick
