// The upload handler: gathers the request, copies the uploaded file from its
// temporary file into the image directory and answers in plain text.
#include "upload.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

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
// No line end: the success text follows on the same line.
constexpr char permissions_text[] = "Error setting permissions";
constexpr char stored_text[] = "File uploaded successfully\r\n\r\n";
constexpr char summary_title[] = "Summary Informations:\r\n";
constexpr char summary_format[] =
    "Your Name: %s\r\nYour email: %s\r\nImage Description: %s\r\nUploaded Filename: %s\r\n";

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

void put(std::string_view text) {
  fwrite(text.data(), 1, text.size(), stdout);
}

void put_picture() {
  for (std::string_view line : picture) {
    put(line);
    put("\r\n");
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

// The size of an open file in bytes, with the position back at its start;
// -1 when it cannot be determined.
off_t size_of(int fd) {
  off_t size = lseek(fd, 0, SEEK_END);
  if (size < 0 || lseek(fd, 0, SEEK_SET) != 0) return -1;
  return size;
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

// A web server that streams the request body ends the program with SIGTERM
// when its client goes away.  Caught, the signal only interrupts the read
// that waits for the rest of the body: the library then finds the upload cut
// off and removes its temporary file, and the program answers and ends as
// for any incomplete upload, instead of dying with the file left in /tmp.
void end_input_on_termination() {
  struct sigaction action {};
  action.sa_handler = [](int) {};
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: the pending read must fail
  sigaction(SIGTERM, &action, nullptr);
}

struct form_fields {
  const char *const *name;
  const char *const *email;
  const char *const *description;
};

// Stores the temporary file's content as the final component of sent_name
// inside image_dir and writes the answer.  The temporary file is the
// caller's to close and delete.
void store(const char *image_dir, const char *sent_name, int temp, size_t size, char *block,
           const form_fields &fields) {
  const char *slash = strrchr(sent_name, '/');
  const char *final_name = slash != nullptr ? slash + 1 : sent_name;
  // "." and ".." name the directory itself and its parent.  Any other name
  // that starts with a dot (".htaccess", ".user.ini") would be read by the
  // web server as configuration for the whole image directory.
  if (final_name[0] == '\0' || final_name[0] == '.') {
    put(refused_text);
    return;
  }

  size_t dir_length = strlen(image_dir);
  size_t name_length = strlen(final_name);
  char *destination = static_cast<char *>(malloc(dir_length + name_length + 1));
  if (destination == nullptr) {
    put(no_memory_text);
    return;
  }
  memcpy(destination, image_dir, dir_length);
  memcpy(destination + dir_length, final_name, name_length + 1);

  if (exists(destination)) {
    put(refused_text);
    free(destination);
    return;
  }

  // Created exclusively and never through a symbolic link, so an existing
  // file is not overwritten even when another request created it a moment
  // ago.  The mode given here only narrows under the umask, so the file is
  // never readable by others, not even before fchmod sets it exactly.
  int fd = open(destination, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, stored_mode);
  if (fd < 0) {
    put(cannot_create_text);
    free(destination);
    return;
  }
  bool permissions_set = fchmod(fd, stored_mode) == 0;
  bool written = copy_content(temp, fd, size, block);
  bool closed = close(fd) == 0;
  if (!written || !closed) {
    // A partial image (a full disk) must not stay behind looking stored.
    unlink(destination);
    put(write_failed_text);
    free(destination);
    return;
  }
  free(destination);

  if (!permissions_set) put(permissions_text);
  validateEmail(first_or_empty(fields.email));
  put(stored_text);
  put(summary_title);
  printf(summary_format, first_or_empty(fields.name), first_or_empty(fields.email),
         first_or_empty(fields.description), sent_name);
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
  put(response_header);
  end_input_on_termination();

  varlist *list = CGI_get_all(temp_template);
  const char *const *upload = CGI_lookup_all(list, "uploadfield");
  form_fields fields;
  fields.name = CGI_lookup_all(list, "name");
  fields.email = CGI_lookup_all(list, "email");
  fields.description = CGI_lookup_all(list, "description");

  if (upload == nullptr || upload[1] == nullptr) {
    put_picture();
    put(no_upload_text);
    CGI_free_varlist(list);
    return 0;
  }
  const char *temp_path = upload[0];
  const char *sent_name = upload[1];

  // Only a file that this request's multipart reader made may be copied and
  // deleted.  A cookie, the query string or a text field can carry any path
  // of the template's form: another request's upload, or a link that a local
  // user planted.
  int temp = -1;
  if (has_template_form(temp_path) && CGI_is_upload(list, "uploadfield", 0) != 0) {
    temp = open_temporary(temp_path);
  }
  if (temp < 0) {
    put(cannot_open_text);
    CGI_free_varlist(list);
    return 0;
  }

  off_t size = size_of(temp);
  if (size < 0) {
    // Without a size no buffer can be known to hold the content.
    close(temp);
    put(cannot_open_text);
    CGI_free_varlist(list);
    return 0;
  }
  // An upload is taken only when a block for the whole of it can be had; one
  // too large is answered "Memoru Error", as it always has been.  The copy
  // normally runs in the kernel and never touches the block, so the block
  // costs address space, not memory.
  char *block = static_cast<char *>(malloc(static_cast<size_t>(size) + 1));
  if (block == nullptr) {
    close(temp);
    put(no_memory_text);
    CGI_free_varlist(list);
    return 0;
  }

  store(image_dir, sent_name, temp, static_cast<size_t>(size), block, fields);

  close(temp);
  free(block);
  unlink(temp_path);
  CGI_free_varlist(list);
  return 0;
}
