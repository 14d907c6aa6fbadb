// SPDX-License-Identifier: MIT
// The multipart/form-data reader (RFC 7578 over the framing of RFC 2046,
// section 5.1.1), reading standard input:
//
//   body      = "--" boundary CRLF *( part delimiter ) "--" CRLF
//   part      = *( header CRLF ) CRLF content
//   delimiter = CRLF "--" boundary <rest of line>
//
// A part is named by the "name" parameter of its "Content-Disposition:
// form-data" header; a "filename" parameter makes it a file part, whose
// content goes to a new temporary file.  No preamble is accepted.  The first
// framing error ends the reading quietly; what was added stays.  Nothing
// after the closing line is read.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "internal.h"

namespace formwick {
namespace {

constexpr char multipart_type[] = "multipart/form-data;";
constexpr size_t multipart_type_length = sizeof multipart_type - 1;
constexpr size_t temporary_buffer_size = 256 * 1024;

// The working buffers of one call, each released once at the end.
struct reader {
  strbuf *type = nullptr;  // the content type's parameters, then the delimiter
  strbuf *line = nullptr;
  strbuf *name = nullptr;
  strbuf *filename = nullptr;
  strbuf *value = nullptr;
  char *path = nullptr;        // the temporary file's name, made from the template
  char *out_buffer = nullptr;  // the temporary file's stream buffer

  ~reader() {
    free(type);
    free(line);
    free(name);
    free(filename);
    free(value);
    free(path);
    free(out_buffer);
  }
};

// The delimiter, built in place over the copy of the content type's
// parameters; null when the first parameter is not the boundary.
//
// The four bytes before the boundary's value always belong to its parameter
// ("boundary", the "=" and possibly a quote), so CR LF "--" fits there.
char *find_delimiter(char *parameters) {
  attrpair pair{};
  if (scanattr(parameters, &pair) == nullptr || !equal_nocase(pair.name, "boundary")) {
    return nullptr;
  }
  char *delimiter = pair.value - 4;
  memcpy(delimiter, "\r\n--", 4);
  return delimiter;
}

// The parameters of a "Content-Disposition: form-data" header: the first
// "name" and the first "filename" of the part count.
void take_parameters(char *at, reader &r, const char *&name, const char *&filename) {
  attrpair pair{};
  while ((at = scanattr(at, &pair)) != nullptr) {
    if (name == nullptr && equal_nocase(pair.name, "name")) {
      r.name = savestr(r.name, pair.value);
      name = r.name->text;
    } else if (filename == nullptr && equal_nocase(pair.name, "filename")) {
      r.filename = savestr(r.filename, pair.value);
      filename = r.filename->text;
    }
  }
}

// A new temporary file from the template, open for writing; null when none
// could be made (the reading learns why).  A file that was created but could
// not be opened as a stream is removed again: nothing would ever find it.
FILE *make_temporary(reading &rd, const char *tmpl, reader &r) {
  if (r.path == nullptr) r.path = static_cast<char *>(mymalloc(strlen(tmpl) + 1));
  strcpy(r.path, tmpl);
  int fd = mkstemp(r.path);
  if (fd < 0) {
    rd.write_failed(errno);
    return nullptr;
  }
  rd.writing(r.path);
  FILE *out = fdopen(fd, "wb");
  if (out == nullptr) {
    rd.write_failed(errno);
    close(fd);
    unlink(r.path);
    rd.writing(nullptr);
    return nullptr;
  }
  // Uploads are large and written in runs: a larger buffer saves most of the
  // write calls at a small, fixed cost in memory.
  if (r.out_buffer == nullptr) r.out_buffer = static_cast<char *>(mymalloc(temporary_buffer_size));
  setvbuf(out, r.out_buffer, _IOFBF, temporary_buffer_size);
  return out;
}

// Copies a file part's content to a temporary file and adds its two values:
// the file's path, marked as an upload of this list, then the file name as
// the browser sent it.  A file whose content was cut off by the end of input,
// by a limit, or could not be written whole, is removed and adds nothing: it
// must never pass for a complete upload.
varlist *read_file_part(reading &rd, varlist *list, const char *delimiter, const char *tmpl,
                        reader &r, const char *name, const char *filename) {
  FILE *out = nullptr;
  if (filename[0] != '\0') {
    // Room for both values is made sure of before the file costs anything.
    if (!rd.count_file()) return list;
    if (tmpl != nullptr) {
      if (!rd.room_for(2)) return list;
      out = make_temporary(rd, tmpl, r);
    }
  }
  allowance allowed = rd.allow(CGI_LIMIT_FILE_BYTES);
  copyvalue(delimiter, rd.in(), copy_to_file, nullptr, out, allowed);
  bool read_whole = rd.settle(allowed, CGI_LIMIT_FILE_BYTES);
  if (out == nullptr) return list;

  int error = 0;
  bool whole = read_whole && !feof(rd.in()) && !ferror(rd.in());
  if (ferror(out)) error = errno;
  if (fclose(out) != 0 && error == 0) error = errno;
  if (error != 0) {
    rd.write_failed(error);
    whole = false;
  }
  // A limit that refuses the path refuses the file with it.
  if (!whole || !rd.add(list, name, r.path, false)) {
    unlink(r.path);
    rd.writing(nullptr);
    return list;
  }
  varvalue *cell = findvar(list, name)->last;
  cell->upload = 1;
  rd.made(cell->value);
  rd.add(list, name, filename);
  return list;
}

}  // namespace

varlist *read_multipart(varlist *list, const char *tmpl) noexcept {
  reading r;
  return read_multipart(r, list, tmpl);
}

varlist *read_multipart(reading &rd, varlist *list, const char *tmpl) noexcept {
  const char *content_type = rd.variable("CONTENT_TYPE");
  if (content_type == nullptr || !prefix_nocase(content_type, multipart_type)) return list;
  // From here on only the closing delimiter makes the body complete.
  rd.cut_off();

  reader r;
  r.type = savestr(r.type, content_type + multipart_type_length);
  const char *delimiter = find_delimiter(r.type->text);
  if (delimiter == nullptr) return list;
  // The opening line is the delimiter without its CR LF, then CR LF.
  const char *opening = delimiter + 2;
  const size_t opening_length = strlen(opening);
  FILE *in = rd.in();

  // Every line of the framing is held to the header limit.
  auto next_line = [&]() {
    allowance allowed = rd.allow(CGI_LIMIT_HEADER_BYTES);
    r.line = readline(r.line, in, allowed);
    return rd.settle(allowed, CGI_LIMIT_HEADER_BYTES) && r.line != nullptr;
  };

  if (!next_line() || strncmp(r.line->text, opening, opening_length) != 0 ||
      r.line->text[opening_length] != '\r' || r.line->text[opening_length + 1] != '\n') {
    return list;
  }

  for (;;) {
    const char *name = nullptr;
    const char *filename = nullptr;
    attrpair header{};
    char *parameters;
    for (;;) {
      if (!next_line()) return list;
      if ((parameters = scanheader(r.line->text, &header)) == nullptr) break;
      if (equal_nocase(header.name, "Content-Disposition") &&
          equal_nocase(header.value, "form-data")) {
        take_parameters(parameters, r, name, filename);
      }
    }
    if (name == nullptr || r.line->text[0] != '\r' || r.line->text[1] != '\n') return list;
    if (!rd.count_part()) return list;

    if (filename != nullptr) {
      list = read_file_part(rd, list, delimiter, tmpl, r, name, filename);
    } else {
      allowance allowed = rd.allow(CGI_LIMIT_VALUE_BYTES);
      r.value = copyvalue(delimiter, in, copy_to_buffer, r.value, nullptr, allowed);
      if (rd.settle(allowed, CGI_LIMIT_VALUE_BYTES)) rd.add(list, name, r.value->text);
    }
    if (rd.stopped()) return list;

    // The rest of the delimiter's line: "--" CR LF closes the body, and so
    // does "--" at the very end of the input.  At end of input the next
    // header read ends the reading.
    if (!next_line()) return list;
    if (strncmp(r.line->text, "--\r\n", 4) == 0 || strcmp(r.line->text, "--") == 0) {
      rd.complete();
      return list;
    }
  }
}

}  // namespace formwick
