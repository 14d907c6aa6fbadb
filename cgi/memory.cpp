// SPDX-License-Identifier: MIT
// The library's allocation routine and its one diagnostic.
#include <sys/mman.h>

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

// A list of a hundred thousand names touches some 15 MiB: in 4 KiB pages
// that is thousands of page faults and TLB misses, which cost more than
// building the list.  A block aligned to the huge-page size and marked for
// huge pages takes a fault per 2 MiB instead.  Where huge pages are off,
// madvise does nothing.  The blocks come from malloc all the same, so that
// a leak checker still sees into them and finds what they hold.
void *map_large(size_t size, size_t *length) noexcept {
  size_t whole = (size + large_size - 1) & ~(large_size - 1);
  void *block = aligned_alloc(large_size, whole);
  if (block == nullptr) out_of_memory();
  madvise(block, whole, MADV_HUGEPAGE);
  *length = whole;
  return block;
}

}  // namespace formwick
