// Copying the uploaded file from its temporary file into the image
// directory.
#ifndef FORMWICK_UPLOAD_COPY_H
#define FORMWICK_UPLOAD_COPY_H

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

#endif  // FORMWICK_UPLOAD_COPY_H
