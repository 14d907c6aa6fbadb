#include "copy.h"

#include <sys/sendfile.h>
#include <unistd.h>

#include <cerrno>

namespace {

bool write_all(int fd, const char *bytes, size_t length) {
  while (length > 0) {
    ssize_t written = write(fd, bytes, length);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes += written;
    length -= static_cast<size_t>(written);
  }
  return true;
}

// Reads up to length bytes; fewer only at the end of the file or on an
// error.  Returns the count read.
size_t read_all(int fd, char *bytes, size_t length) {
  size_t done = 0;
  while (done < length) {
    ssize_t got = read(fd, bytes + done, length - done);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += static_cast<size_t>(got);
  }
  return done;
}

}  // namespace

bool copy_content(int from, int to, size_t size, char *block) noexcept {
  size_t left = size;
  while (left > 0) {
    ssize_t sent = sendfile(to, from, nullptr, left);
    if (sent > 0) {
      left -= static_cast<size_t>(sent);
    } else if (sent == 0) {
      return true;
    } else if (errno == EINTR) {
      continue;
    } else if ((errno == EINVAL || errno == ENOSYS) && left == size) {
      // Refused before a byte moved (a destination opened for appending,
      // a file system without the kernel's copy): the plain way.
      return write_all(to, block, read_all(from, block, size));
    } else {
      return false;
    }
  }
  return true;
}
