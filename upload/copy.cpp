// SPDX-License-Identifier: MIT
#include "copy.h"

#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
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

namespace {

// Errors with which link() says that this pair of names cannot share an
// inode (another file system, one without hard links, a link count at its
// maximum), where a copy still can be made.
bool link_unavailable(int error) {
  return error == EXDEV || error == EPERM || error == EMLINK || error == ENOTSUP ||
         error == EOPNOTSUPP;
}

placed copy_into_place(int temp, const char *destination, size_t size, char *block, mode_t mode) {
  // The mode given here only narrows under the umask, so the file is never
  // readable by others, not even before fchmod sets it exactly.
  int fd = open(destination, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return {placed::cannot_create, false, errno};
  bool mode_set = fchmod(fd, mode) == 0;
  int mode_error = mode_set ? 0 : errno;
  bool written = copy_content(temp, fd, size, block);
  int error = errno;
  bool closed = close(fd) == 0;
  if (written && !closed) error = errno;
  if (!written || !closed) {
    // A partial image (a full disk) must not stay behind looking stored.
    unlink(destination);
    return {placed::write_failed, mode_set, error};
  }
  return {placed::stored, mode_set, mode_error};
}

}  // namespace

placed place_file(int temp, const char *temp_path, const char *destination, size_t size,
                  char *block, mode_t mode, placing how) noexcept {
  if (how == placing::link_or_copy) {
    if (link(temp_path, destination) == 0) {
      // One inode under two names: its mode is set through the open
      // temporary file, which is the very file stored.
      bool mode_set = fchmod(temp, mode) == 0;
      return {placed::stored, mode_set, mode_set ? 0 : errno};
    }
    if (!link_unavailable(errno)) return {placed::cannot_create, false, errno};
  }
  return copy_into_place(temp, destination, size, block, mode);
}
