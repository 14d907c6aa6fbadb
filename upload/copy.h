// SPDX-License-Identifier: MIT
// Putting the uploaded file in place in the image directory: linked when the
// temporary file and the image directory share a file system, copied
// otherwise.
#ifndef FORMWICK_UPLOAD_COPY_H
#define FORMWICK_UPLOAD_COPY_H

#include <sys/types.h>

#include <cstddef>

// Copies size bytes from the file open for reading at from (read from its
// current position) to to.  The kernel moves them from file to file without
// copying them through this process's memory, which a large image feels
// most; where it cannot for this pair of files, they go through block, which
// has room for size bytes.  A file that turns out shorter than size is
// copied as far as it goes.  Returns false when the copy failed (a full
// disk, an error reading); what was written by then stays for the caller to
// remove.
bool copy_content(int from, int to, size_t size, char *block) noexcept;

// How a file was placed.
struct placed {
  enum status { stored, cannot_create, write_failed };
  status result;
  bool mode_set;  // the stored file has exactly the mode asked for
  int error;      // errno of the failure, or of setting the mode
};

// Whether place_file may link.  Tests force the copy to hold both ways.
enum class placing { link_or_copy, copy_only };

// Makes destination, a name that must not exist yet, hold the temporary
// file's content (temp, open for reading at its start, named temp_path;
// size bytes), with mode.  Linked into place where the two names share a
// file system: link() fails on an existing name exactly as an exclusive
// create does and never follows a symbolic link there.  Elsewhere created
// exclusively, without following a link, and copied (through block when the
// kernel cannot copy).  A partly written destination is removed.  The
// temporary name is the caller's to remove.
placed place_file(int temp, const char *temp_path, const char *destination, size_t size,
                  char *block, mode_t mode, placing how = placing::link_or_copy) noexcept;

#endif  // FORMWICK_UPLOAD_COPY_H
