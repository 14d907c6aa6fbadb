// SPDX-License-Identifier: MIT
// The stream readers under the multipart reader: a line at a time, and a
// part's body up to its delimiter.
//
// Both leave the stream exactly behind the last byte they consumed, so that
// whatever follows (the next part, or bytes after the body) stays readable
// by the caller.  Where the C library shows its stream buffer, they take
// whole runs of bytes out of it at once, advancing the read position just as
// getc would; elsewhere they read one getc at a time.
#include <algorithm>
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
// nowhere) in byte mode.  `room` is what the value may still take; a byte
// beyond it is refused and the copy stops.
struct sink {
  int mode;
  strbuf *buffer;
  FILE *out;
  int64_t room;
  int32_t length = 0;

  bool byte(int value) {
    if (room < 1) return false;
    room--;
    if (mode == copy_to_buffer) {
      buffer = savechar(buffer, length++, value);
    } else if (out != nullptr) {
      putc_unlocked(value, out);
    }
    return true;
  }
  bool run(const char *bytes, size_t count) {
    if (static_cast<uint64_t>(room) < count) return false;
    room -= static_cast<int64_t>(count);
    if (mode == copy_to_buffer) {
      buffer = saverun(buffer, length, bytes, count);
      length += static_cast<int32_t>(count);  // saverun refused anything larger
    } else if (out != nullptr) {
      fwrite_unlocked(bytes, 1, count, out);
    }
    return true;
  }
};

// Bytes a run may take: what is buffered, but no more than the body allows.
size_t within(const pending &p, int64_t body) {
  size_t available = static_cast<size_t>(p.end - p.begin);
  return static_cast<uint64_t>(body) < available ? static_cast<size_t>(body) : available;
}

template <bool Bulk>
strbuf *readline_in(strbuf *buffer, FILE *in, allowance &allowed) {
  int32_t count = 0;
  for (;;) {
    // The line may not outgrow its item allowance, nor the body its own.
    if (allowed.body <= 0 || count >= allowed.item) {
      allowed.reached = allowed.body <= 0 ? allowance::body_limit : allowance::item_limit;
      break;
    }
    if constexpr (Bulk) {
      pending p = buffered(in);
      if (p.begin < p.end) {
        size_t take = within(p, std::min(allowed.body, allowed.item - count));
        const auto *lf = static_cast<const char *>(memchr(p.begin, '\n', take));
        const char *stop = lf != nullptr ? lf + 1 : p.begin + take;
        buffer = saverun(buffer, count, p.begin, stop - p.begin);
        count += static_cast<int32_t>(stop - p.begin);
        allowed.body -= stop - p.begin;
        consume_to(in, stop);
        if (lf != nullptr) break;
        continue;
      }
    }
    int byte = getc_unlocked(in);
    if (byte == EOF) break;
    allowed.body--;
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
strbuf *copyvalue_in(const char *delimiter, FILE *in, int mode, strbuf *buffer, FILE *out,
                     allowance &allowed) {
  const auto *delim = reinterpret_cast<const unsigned char *>(delimiter);
  sink to{mode, buffer, out, allowed.item};
  int32_t matched = 0;
  for (;;) {
    if (allowed.body <= 0) {
      allowed.reached = allowance::body_limit;
      break;
    }
    if constexpr (Bulk) {
      // Nothing held back: every byte before the next possible start of the
      // delimiter is body, and goes out as one run.
      pending p = buffered(in);
      if (matched == 0 && p.begin < p.end) {
        size_t take = within(p, allowed.body);
        const auto *start = static_cast<const char *>(memchr(p.begin, delim[0], take));
        const char *stop = start != nullptr ? start : p.begin + take;
        if (stop > p.begin) {
          if (!to.run(p.begin, stop - p.begin)) {
            allowed.reached = allowance::item_limit;
            break;
          }
          allowed.body -= stop - p.begin;
          consume_to(in, stop);
        }
        if (start == nullptr) continue;
      }
    }
    int byte = getc_unlocked(in);
    if (byte == EOF) break;
    allowed.body--;
    if (matched > 0 && byte != delim[matched]) {
      if (!to.run(delimiter, matched)) {
        allowed.reached = allowance::item_limit;
        break;
      }
      matched = 0;
    }
    if (byte == delim[matched]) {
      if (delim[++matched] == '\0') break;
    } else if (!to.byte(byte)) {
      allowed.reached = allowance::item_limit;
      break;
    }
  }
  // Bytes still held back at end of input are dropped: the part was cut off.
  if (mode == copy_to_file) return nullptr;
  return savechar(to.buffer, to.length, '\0');
}

}  // namespace

strbuf *readline(strbuf *buffer, FILE *in, allowance &allowed) noexcept {
  return readline_in<stream_buffer_visible>(buffer, in, allowed);
}

strbuf *copyvalue(const char *delimiter, FILE *in, int mode, strbuf *buffer, FILE *out,
                  allowance &allowed) noexcept {
  return copyvalue_in<stream_buffer_visible>(delimiter, in, mode, buffer, out, allowed);
}

strbuf *readline_bytewise(strbuf *buffer, FILE *in, allowance &allowed) noexcept {
  return readline_in<false>(buffer, in, allowed);
}

strbuf *copyvalue_bytewise(const char *delimiter, FILE *in, int mode, strbuf *buffer, FILE *out,
                           allowance &allowed) noexcept {
  return copyvalue_in<false>(delimiter, in, mode, buffer, out, allowed);
}

strbuf *readline(strbuf *buffer, FILE *in) noexcept {
  allowance unlimited;
  return readline(buffer, in, unlimited);
}

strbuf *copyvalue(const char *delimiter, FILE *in, int mode, strbuf *buffer, FILE *out) noexcept {
  allowance unlimited;
  return copyvalue(delimiter, in, mode, buffer, out, unlimited);
}

strbuf *readline_bytewise(strbuf *buffer, FILE *in) noexcept {
  allowance unlimited;
  return readline_bytewise(buffer, in, unlimited);
}

strbuf *copyvalue_bytewise(const char *delimiter, FILE *in, int mode, strbuf *buffer,
                           FILE *out) noexcept {
  allowance unlimited;
  return copyvalue_bytewise(delimiter, in, mode, buffer, out, unlimited);
}

}  // namespace formwick
