// SPDX-License-Identifier: MIT
// The upload handler: gathers the request, puts the uploaded file from its
// temporary file into the image directory and answers in plain text.  One
// program serves both ways a web server runs it: as a CGI program, once per
// request, or as a FastCGI worker, one request after another.
#include "upload.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string_view>

#include <fcgiapp.h>

#include "copy.h"
#include "formwick.h"

namespace {

// Every path begins with this header, written before the request is read so
// that even a process the library ends (out of memory) sends a valid
// response.
constexpr char response_header[] = "Content-type: text/plain\r\n\r\n";
static_assert(sizeof response_header - 1 == 28);

// Uploaded files are spooled to temporary files made from this template, and
// only a path of its form is ever opened or deleted.
constexpr char temp_template[] = "/tmp/uploaded-XXXXXX";
constexpr std::string_view temp_prefix = "/tmp/uploaded-";
constexpr size_t temp_suffix_length = 6;

// Stored files are for the web server's user alone.
constexpr mode_t stored_mode = 0600;

constexpr char no_upload_text[] = "you gotta be kidding me, right?\r\n";
constexpr char cannot_open_text[] = "Unable to open file\r\n";
constexpr char no_memory_text[] = "Memoru Error\r\n";
constexpr char refused_text[] = "Error uploading file, maybe the file already exists?\r\n";
constexpr char cannot_create_text[] = "Cannot copy destination file, probably the file exists?\r\n";
constexpr char write_failed_text[] = "Error writing destination file, nothing was stored\r\n";
constexpr char temporary_failed_text[] = "Error writing temporary file, nothing was stored\r\n";
// A request over one of the program's limits: the limit's description goes
// between the two.
constexpr char refused_request_text[] = "Request refused (";
constexpr char refused_request_end[] = "), nothing was stored\r\n";
// No line end: the success text follows on the same line.
constexpr char permissions_text[] = "Error setting permissions";
constexpr char stored_text[] = "File uploaded successfully\r\n\r\n";
constexpr char summary_title[] = "Summary Informations:\r\n";
// The summary: each label is followed by its value and CR LF.
constexpr std::string_view summary_labels[] = {
    "Your Name: ", "Your email: ", "Image Description: ", "Uploaded Filename: "};

// The answer to a request without an upload, before no_upload_text.  Each
// line is followed by CR LF.
constexpr std::string_view picture[] = {
    R"( / ___  ___ \)",   R"(/ / @ \/ @ \ \)", R"(\ \___/\___/ /\)", R"( \____\/____/||)",
    R"( /     /\\\\\//)", R"( |     |\\\\\\)", R"(  \      \\\\\\)", R"(   \______/\\\\)",
    R"(    _||_||_)",     R"(     -- --)",
};

constexpr size_t picture_size() {
  size_t size = 0;
  for (std::string_view line : picture)
    size += line.size() + 2;
  return size;
}
static_assert(picture_size() == 157);

// Where an answer goes: the buffered standard output of a CGI process, or
// the output stream of a FastCGI request.
class output {
 public:
  explicit output(FILE *stream) noexcept : stream_(stream) {}
  explicit output(FCGX_Stream *stream) noexcept : fastcgi_(stream) {}
  void put(std::string_view text) const noexcept {
    if (fastcgi_ != nullptr) {
      FCGX_PutStr(text.data(), static_cast<int>(text.size()), fastcgi_);
    } else {
      fwrite(text.data(), 1, text.size(), stream_);
    }
  }

 private:
  FILE *stream_ = nullptr;
  FCGX_Stream *fastcgi_ = nullptr;
};

void put_picture(const output &out) {
  for (std::string_view line : picture) {
    out.put(line);
    out.put("\r\n");
  }
}

// The first value of a field, or "" when it has none: the summary prints an
// empty text rather than hand a null to printf.
const char *first_or_empty(const char *const *values) {
  return values != nullptr && values[0] != nullptr ? values[0] : "";
}

// "/tmp/uploaded-" followed by exactly six characters, none of them "/".
bool has_template_form(const char *path) {
  std::string_view text(path);
  if (text.size() != temp_prefix.size() + temp_suffix_length) return false;
  if (text.substr(0, temp_prefix.size()) != temp_prefix) return false;
  return text.substr(temp_prefix.size()).find('/') == std::string_view::npos;
}

// Opens the temporary file for reading; -1 when it cannot be.  A symbolic
// link put in its place is not followed.
int open_temporary(const char *path) {
  return open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
}

// The size of a regular file open at its start, in bytes; -1 when it
// cannot be determined.
off_t size_of(int fd) {
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return -1;
  return info.st_size;
}

// Whether the name can be opened for reading, that is, a file of that name
// exists.  Without O_NONBLOCK a FIFO planted under the name would hold the
// program here for good.
bool exists(const char *path) {
  int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  close(fd);
  return true;
}

// What the program accepts: the form's one file, as large as the web server
// lets through, and three short text fields.  A site's cookies and the
// query string come through the same reading, so the variables leave room
// for them; the server bounds their size already.
CGI_limits form_limits() {
  CGI_limits limits = CGI_default_limits();
  limits.body_bytes = CGI_UNLIMITED;
  limits.file_bytes = CGI_UNLIMITED;
  limits.form_bytes = 64 * 1024;
  limits.parts = 16;
  limits.files = 1;
  limits.variables = 256;
  limits.value_bytes = 64 * 1024;
  limits.header_bytes = 8190;
  return limits;
}

// Set before the handler of SIGTERM is: what standard input becomes then.
int termination_input = -1;

// A web server ends the program with SIGTERM when its client goes away, and
// a client that went away also closes the pipe the answer goes to.
//  - SIGTERM swaps standard input for /dev/null.  A CGI process's read under
//    way fails and every later one finds the end of input at once, so the
//    library finds the body cut off and the program cleans up and ends
//    promptly, instead of waiting on input that may never come or dying
//    with files left.  A worker's standard input is its listening socket:
//    the request under way is finished and no other is accepted.
//  - SIGPIPE is ignored: a write to a reader that is gone fails instead of
//    ending the program before its cleanup; the exit status stays 0.
void prepare_signals() {
  signal(SIGPIPE, SIG_IGN);
  termination_input = open("/dev/null", O_RDONLY | O_CLOEXEC);
  struct sigaction action {};
  action.sa_handler = [](int) {
    if (termination_input >= 0) dup2(termination_input, STDIN_FILENO);
  };
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: the pending read must fail
  sigaction(SIGTERM, &action, nullptr);
}

// One line on standard error, which the web server writes to its error log:
// what failed and the system's reason.  Nothing from the request appears but
// the stored name.
void log_failure(const char *what, const char *path, int error) {
  if (path != nullptr) {
    fprintf(stderr, "upload.cgi: %s %s: %s\n", what, path, strerror(error));
  } else {
    fprintf(stderr, "upload.cgi: %s: %s\n", what, strerror(error));
  }
}

struct form_fields {
  const char *const *name;
  const char *const *email;
  const char *const *description;
};

// How storing ended; each has its answer.
enum class stored_as {
  stored,
  stored_without_mode,
  unreadable,
  refused,
  cannot_create,
  write_failed,
  no_memory
};

// Whether the name holds a control byte: shown in a terminal or a log it
// could rewrite what the reader sees.
bool has_control_byte(const char *name) {
  for (const auto *at = reinterpret_cast<const unsigned char *>(name); *at != '\0'; at++) {
    if (*at < 0x20 || *at == 0x7f) return true;
  }
  return false;
}

// Stores the temporary file's content as the final component of sent_name
// inside image_dir.  The temporary file is the caller's to close and delete.
stored_as store(const char *image_dir, const char *sent_name, int temp, const char *temp_path,
                size_t size, char *block) {
  const char *slash = strrchr(sent_name, '/');
  const char *final_name = slash != nullptr ? slash + 1 : sent_name;
  // "." and ".." name the directory itself and its parent.  Any other name
  // that starts with a dot (".htaccess", ".user.ini") would be read by the
  // web server as configuration for the whole image directory.  A name no
  // file system takes is no more usable.
  if (final_name[0] == '\0' || final_name[0] == '.' || has_control_byte(sent_name) ||
      strlen(final_name) > NAME_MAX) {
    return stored_as::refused;
  }

  size_t dir_length = strlen(image_dir);
  size_t name_length = strlen(final_name);
  char *destination = static_cast<char *>(malloc(dir_length + name_length + 1));
  if (destination == nullptr) return stored_as::no_memory;
  memcpy(destination, image_dir, dir_length);
  memcpy(destination + dir_length, final_name, name_length + 1);

  // Never over an existing file nor through a symbolic link, even when
  // another request made the name a moment ago.  A name found taken is
  // refused as existing when it can be opened, and as one that cannot be
  // created otherwise (a dangling link, a file this process may not read):
  // the answers a look before the attempt would give, without a look on
  // every request.
  placed result = place_file(temp, temp_path, destination, size, block, stored_mode);
  stored_as answer = result.mode_set ? stored_as::stored : stored_as::stored_without_mode;
  switch (result.result) {
    case placed::cannot_create:
      answer = stored_as::cannot_create;
      if (result.error == ENAMETOOLONG || (result.error == EEXIST && exists(destination))) {
        answer = stored_as::refused;
      } else if (result.error != EEXIST) {
        log_failure("cannot create", destination, result.error);
      }
      break;
    case placed::write_failed:
      log_failure("cannot write", destination, result.error);
      answer = stored_as::write_failed;
      break;
    case placed::stored:
      if (!result.mode_set) log_failure("cannot set the permissions of", destination, result.error);
      break;
  }
  free(destination);
  return answer;
}

// Takes the upload from its open temporary file: only when its size is
// known and a block for the whole of it can be had, as it always has been
// (one too large is answered "Memoru Error").  Linking or the kernel's copy
// never touch the block, so the block costs address space, not memory.
stored_as take_upload(const char *image_dir, const char *sent_name, int temp,
                      const char *temp_path) {
  // Without a size no buffer can be known to hold the content.
  off_t size = size_of(temp);
  if (size < 0) return stored_as::unreadable;
  char *block = static_cast<char *>(malloc(static_cast<size_t>(size) + 1));
  if (block == nullptr) {
    log_failure("no memory for an upload", nullptr, ENOMEM);
    return stored_as::no_memory;
  }
  stored_as result = store(image_dir, sent_name, temp, temp_path, static_cast<size_t>(size), block);
  free(block);
  return result;
}

// The index of the upload among the values of uploadfield: the first value
// that this request's reader spooled and that the browser's file name
// follows; -1 when there is none.
int find_upload(varlist *list, const char *const *values) {
  for (int i = 0; values[i] != nullptr && values[i + 1] != nullptr; i++) {
    if (CGI_is_upload(list, "uploadfield", i) != 0) return i;
  }
  return -1;
}

// The answer to a request without a usable upload.
void put_no_upload(const output &out) {
  put_picture(out);
  out.put(no_upload_text);
}

// Ends a request: every temporary file its reading made is removed, before
// anything more is written, so that no failure to write stops it; then the
// list is released.
void finish(varlist *list) {
  CGI_remove_uploads(list);
  CGI_free_varlist(list);
}

// Serves one request, read from source (null: the process's own), with its
// answer to out; outcome receives how the reading ended.
void serve_request(const char *image_dir, const CGI_source *source, const output &out,
                   CGI_outcome &outcome) {
  out.put(response_header);

  CGI_limits limits = form_limits();
  varlist *list = CGI_read_request(source, temp_template, &limits, &outcome);
  if (outcome.limit != CGI_LIMIT_NONE) {
    // The library has removed what the request made.
    out.put(refused_request_text);
    out.put(CGI_describe_limit(outcome.limit));
    out.put(refused_request_end);
    return;
  }
  if (outcome.write_error != 0) {
    log_failure("cannot write a temporary file", nullptr, outcome.write_error);
    finish(list);
    out.put(temporary_failed_text);
    return;
  }

  const char *const *upload = CGI_lookup_all(list, "uploadfield");
  form_fields fields;
  fields.name = CGI_lookup_all(list, "name");
  fields.email = CGI_lookup_all(list, "email");
  fields.description = CGI_lookup_all(list, "description");

  if (upload == nullptr || upload[1] == nullptr) {
    finish(list);
    put_no_upload(out);
    return;
  }

  // Only a file that this request's multipart reader made may be copied and
  // deleted.  A cookie, the query string or a text field can carry any path
  // of the template's form (another request's upload, or a link that a
  // local user planted), and may stand before the real upload.
  int index = find_upload(list, upload);
  // An upload is stored only from a body that arrived whole: one that the
  // server cut off (a body over its limit, a client gone) is answered as
  // an upload that never arrived.
  if (index >= 0 && outcome.body_complete == 0) {
    finish(list);
    put_no_upload(out);
    return;
  }
  int temp = -1;
  if (index >= 0 && has_template_form(upload[index])) temp = open_temporary(upload[index]);
  if (temp < 0) {
    finish(list);
    out.put(cannot_open_text);
    return;
  }
  const char *temp_path = upload[index];
  const char *sent_name = upload[index + 1];
  stored_as result = take_upload(image_dir, sent_name, temp, temp_path);
  close(temp);
  // The summary needs the field values, which live in the list; the files
  // go first all the same.
  CGI_remove_uploads(list);

  switch (result) {
    case stored_as::unreadable:
      out.put(cannot_open_text);
      break;
    case stored_as::refused:
      out.put(refused_text);
      break;
    case stored_as::cannot_create:
      out.put(cannot_create_text);
      break;
    case stored_as::write_failed:
      out.put(write_failed_text);
      break;
    case stored_as::no_memory:
      out.put(no_memory_text);
      break;
    case stored_as::stored_without_mode:
      out.put(permissions_text);
      [[fallthrough]];
    case stored_as::stored: {
      validateEmail(first_or_empty(fields.email));
      out.put(stored_text);
      out.put(summary_title);
      const char *values[] = {first_or_empty(fields.name), first_or_empty(fields.email),
                              first_or_empty(fields.description), sent_name};
      for (size_t i = 0; i < std::size(values); i++) {
        out.put(summary_labels[i]);
        out.put(values[i]);
        out.put("\r\n");
      }
      break;
    }
  }
  CGI_free_varlist(list);
}

// A FastCGI request's body, for the library's reading.
long read_fastcgi(void *stream, char *buffer, size_t size) {
  int want = size > INT_MAX ? INT_MAX : static_cast<int>(size);
  return FCGX_GetStr(buffer, want, static_cast<FCGX_Stream *>(stream));
}

// Serves FastCGI requests from the listening socket on standard input, one
// after another, until the socket is gone (SIGTERM swaps it for /dev/null).
// Each request is read from its own environment and stream; nothing of it
// stays for the next but the memory its list gave back.
int serve_fastcgi(const char *image_dir) {
  if (FCGX_Init() != 0) return 1;
  FCGX_Request request;
  // SIGTERM fails the accept that waits for the next request.
  if (FCGX_InitRequest(&request, STDIN_FILENO, FCGI_FAIL_ACCEPT_ON_INTR) != 0) return 1;
  while (FCGX_Accept_r(&request) >= 0) {
    CGI_source source{};
    source.environment = request.envp;
    source.read = read_fastcgi;
    source.context = request.in;
    CGI_outcome outcome{};
    serve_request(image_dir, &source, output(request.out), outcome);
    FCGX_Finish_r(&request);
  }
  FCGX_Free(&request, 1);
  return 0;
}

// Reads and drops what is left of the announced body once the answer is
// out.  A server may pass the body through a socket (Apache's mod_cgid
// does), and a socket closed with bytes unread is reset: the server then
// reads a reset instead of the answer, and a request refused early reaches
// its client as an empty reply.  The server's own size limit bounds the
// wait; SIGTERM ends it, since standard input then reads /dev/null.
void discard_rest_of_body(int64_t read) {
  const char *length_text = getenv("CONTENT_LENGTH");
  if (length_text == nullptr || *length_text < '0' || *length_text > '9') return;
  char *end = nullptr;
  errno = 0;
  long long announced = strtoll(length_text, &end, 10);
  if (errno != 0 || *end != '\0' || announced <= read) return;
  fflush(stdout);
  static char dropped[16 * 1024];
  for (long long left = announced - read; left > 0;) {
    size_t want =
        left < static_cast<long long>(sizeof dropped) ? static_cast<size_t>(left) : sizeof dropped;
    size_t got = fread(dropped, 1, want, stdin);
    if (got == 0) break;
    left -= static_cast<long long>(got);
  }
}

}  // namespace

int validateEmail(const char *address) noexcept {
  if (address == nullptr) return 0;
  char *copy = strdup(address);
  if (copy == nullptr) return 0;
  char *rest = nullptr;
  strtok_r(copy, "@", &rest);
  // The domain is not checked yet: every address is accepted.
  const char *domain = strtok_r(nullptr, "@", &rest);
  static_cast<void>(domain);
  free(copy);
  return 0;
}

int serve_upload(const char *image_dir) noexcept {
  prepare_signals();
  // A listening socket as standard input is the FastCGI convention: the
  // way spawn-fcgi and a systemd socket unit start a worker.
  if (!FCGX_IsCGI()) return serve_fastcgi(image_dir);
  // The body comes through a pipe, which stdio would read 4 KiB at a time:
  // a large upload then costs a read call per 4 KiB.
  static char body_buffer[64 * 1024];
  setvbuf(stdin, body_buffer, _IOFBF, sizeof body_buffer);
  CGI_outcome outcome{};
  serve_request(image_dir, nullptr, output(stdout), outcome);
  discard_rest_of_body(outcome.body_bytes);
  return 0;
}
