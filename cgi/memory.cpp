// SPDX-License-Identifier: MIT
// The library's allocation routine and its one diagnostic.
#include <cstdio>
#include <cstdlib>

#include "internal.h"

namespace formwick {

void out_of_memory() noexcept {
  // The caller of the gathering in progress never receives its temporary
  // files, so no one else could remove them.  This needs no memory either.
  reading::remove_all_in_progress();
  // Standard error is unbuffered, so this needs no memory of its own.
  fputs("Formwick Library out of memory\n", stderr);
  exit(1);
}

void *mymalloc(size_t size) noexcept {
  // malloc(0) may legitimately return null; a caller asking for nothing
  // still gets a block it can release.
  void *block = malloc(size != 0 ? size : 1);
  if (block == nullptr) out_of_memory();
  return block;
}

}  // namespace formwick
