// SPDX-License-Identifier: MIT
// The variable list: one node per distinct name in order of first arrival,
// each with its values in order of arrival.  Nothing is ever unlinked, so a
// text handed out stays valid until the list is released.
//
// Nodes and value cells, each with its text inline, are carved out of large
// blocks that the head's bookkeeping owns and releases with the list: a
// request of a hundred thousand names costs a few dozen allocations, not two
// hundred thousand, and touches its memory in order.
#include <cstdlib>
#include <cstring>

#include "internal.h"

namespace {

// A block of the list's storage; its bytes follow the header.
struct block {
  block *next;
  size_t size;
  alignas(void *) unsigned char bytes[];
};

}  // namespace

// The head's bookkeeping, opaque outside this file: the list's storage and,
// once the list is large, its name index.
struct varindex {
  block *blocks = nullptr;  // the current block first
  size_t used = 0;          // bytes taken from the current block
  formwick::nameindex *names = nullptr;
  size_t arrays = 0;           // CGI_lookup_all arrays alive, the only memory outside
  size_t nodes = 0;            // names held
  size_t values = 0;           // values held
  size_t expected_values = 0;  // what a reader said the values would reach
};

namespace formwick {
namespace {

// Blocks grow from the first size to the largest as the list does: a small
// request stays small, a large one takes few blocks.
constexpr size_t first_block_size = 1024;
// The largest blocks fill a huge page each, header included.
constexpr size_t largest_block_size = large_size - sizeof(block);

// Nodes and cells hold pointers and 32-bit counts: pointer alignment is all
// they need.
constexpr size_t alignment = alignof(void *);
static_assert(alignof(varlist) <= alignment && alignof(varvalue) <= alignment);

size_t aligned(size_t size) {
  return (size + alignment - 1) & ~(alignment - 1);
}

// A block of huge-page size or more goes in huge pages (map_large), and
// keeps whatever the rounding up gave it as room.
block *new_block(size_t size) {
  if (sizeof(block) + size >= large_size) {
    size_t length;
    auto *b = static_cast<block *>(map_large(sizeof(block) + size, &length));
    b->size = length - sizeof(block);
    return b;
  }
  auto *b = static_cast<block *>(mymalloc(sizeof(block) + size));
  b->size = size;
  return b;
}

// size bytes of the list's storage, aligned for a node or a cell.
void *carve(varindex *store, size_t size) {
  size = aligned(size);
  block *current = store->blocks;
  if (current != nullptr && current->size - store->used >= size) {
    void *at = current->bytes + store->used;
    store->used += size;
    return at;
  }
  size_t next_size = current == nullptr ? first_block_size : 2 * current->size;
  if (next_size > largest_block_size) next_size = largest_block_size;
  if (size > next_size / 4) {
    // A large text gets a block of its own, kept behind the current one so
    // that the current block's room is not lost.
    block *own = new_block(size);
    if (current == nullptr) {
      own->next = nullptr;
      store->blocks = own;
      store->used = size;
    } else {
      own->next = current->next;
      current->next = own;
    }
    return own->bytes;
  }
  block *fresh = new_block(next_size);
  fresh->next = current;
  store->blocks = fresh;
  store->used = size;
  return fresh->bytes;
}

// The first byte decides for most names; only then compare in full.
bool same_name(const varlist *node, const char *name) {
  return node->name[0] == name[0] && strcmp(node->name, name) == 0;
}

varvalue *make_value(varindex *store, const char *value, size_t len) {
  auto *cell = static_cast<varvalue *>(carve(store, sizeof(varvalue) + len + 1));
  cell->next = nullptr;
  cell->upload = 0;
  memcpy(cell->value, value, len + 1);
  return cell;
}

varlist *make_node(varindex *store, const char *name, size_t len, varvalue *cell) {
  auto *node = static_cast<varlist *>(carve(store, sizeof(varlist) + len + 1));
  node->next = nullptr;
  node->tail = nullptr;
  node->cursor = nullptr;
  node->count = 1;
  node->first = cell;
  node->last = cell;
  node->all_values = nullptr;
  node->index = nullptr;
  memcpy(node->name, name, len + 1);
  return node;
}

// Looks name up, counting the names passed on a walk of an unindexed list
// so that the caller knows when the list has grown enough for an index.
varlist *lookup(varlist *head, const char *name, size_t len, uint64_t *hash, int *walked) {
  *walked = 0;
  if (head->index->names != nullptr) return index_find(head->index->names, name, len, hash);
  for (varlist *node = head; node != nullptr; node = node->next) {
    if (same_name(node, name)) return node;
    ++*walked;
  }
  return nullptr;
}

// Values a list holds before it trusts their share of new names.
constexpr size_t values_to_judge_by = 256;

// How many names the list will hold, as far as it can tell: those it has,
// and for the values a reader said are coming, as many new names as the
// values so far brought.  A body of distinct names is expected whole; one
// that repeats a few names expects few more.
size_t expected_names(const varindex *store) {
  if (store->expected_values <= store->values || store->values < values_to_judge_by) {
    return store->nodes;
  }
  double ahead = static_cast<double>(store->expected_values - store->values);
  double share = static_cast<double>(store->nodes) / static_cast<double>(store->values);
  return store->nodes + static_cast<size_t>(ahead * share);
}

}  // namespace

void expect_values(varlist *list, size_t count) noexcept {
  if (list != nullptr) list->index->expected_values = list->index->values + count;
}

varlist *findvar(varlist *list, const char *name) noexcept {
  if (list == nullptr) return nullptr;
  if (name == nullptr) return list->cursor;
  uint64_t hash;
  int walked;
  return lookup(list, name, strlen(name), &hash, &walked);
}

const char *const *values_of(varlist *list, varlist *node) noexcept {
  if (node->all_values == nullptr) {
    list->index->arrays++;
    size_t count = static_cast<uint32_t>(node->count);
    auto **values = static_cast<const char **>(mymalloc((count + 1) * sizeof(const char *)));
    size_t filled = 0;
    for (varvalue *cell = node->first; cell != nullptr && filled < count; cell = cell->next) {
      values[filled++] = cell->value;
    }
    values[filled] = nullptr;
    node->all_values = values;
  }
  return node->all_values;
}

}  // namespace formwick

using namespace formwick;

varlist *CGI_add_var(varlist *list, const char *name, const char *value) noexcept {
  if (name == nullptr || value == nullptr) return list;
  return add_var(list, name, strlen(name), value, strlen(value));
}

varlist *formwick::add_var(varlist *list, const char *name, size_t len, const char *value,
                           size_t value_len) noexcept {
  if (list == nullptr) {
    auto *store = static_cast<varindex *>(mymalloc(sizeof(varindex)));
    *store = varindex{};
    store->nodes = 1;
    store->values = 1;
    varvalue *cell = make_value(store, value, value_len);
    list = make_node(store, name, len, cell);
    list->tail = list;
    list->index = store;
    return list;
  }

  uint64_t hash = 0;
  int walked = 0;
  varlist *node = lookup(list, name, len, &hash, &walked);
  varindex *store = list->index;
  varvalue *cell = make_value(store, value, value_len);
  store->values++;
  if (node == nullptr) {
    node = make_node(store, name, len, cell);
    list->tail->next = node;
    list->tail = node;
    store->nodes++;
    if (store->names != nullptr) {
      if (index_full(store->names)) index_grow(store->names, expected_names(store));
      index_add(store->names, node, hash);
    } else if (walked + 1 >= index_threshold) {
      store->names = index_build(list, expected_names(store));
    }
  } else {
    node->last->next = cell;
    node->count++;
    node->last = cell;
    if (node->all_values != nullptr) {
      free(node->all_values);
      node->all_values = nullptr;
      store->arrays--;
    }
  }
  list->cursor = nullptr;
  return list;
}

const char *CGI_lookup(varlist *list, const char *name) noexcept {
  varlist *node = findvar(list, name);
  return node != nullptr ? node->first->value : nullptr;
}

const char *const *CGI_lookup_all(varlist *list, const char *name) noexcept {
  varlist *node = findvar(list, name);
  return node != nullptr ? values_of(list, node) : nullptr;
}

const char *CGI_first_name(varlist *list) noexcept {
  if (list == nullptr) return nullptr;
  list->cursor = list;
  return list->name;
}

const char *CGI_next_name(varlist *list) noexcept {
  if (list == nullptr || list->cursor == nullptr) return nullptr;
  list->cursor = list->cursor->next;
  return list->cursor != nullptr ? list->cursor->name : nullptr;
}

void CGI_free_varlist(varlist *list) noexcept {
  if (list == nullptr) return;
  varindex *store = list->index;
  // Only the lookup arrays live outside the storage; the walk that finds
  // them stops at the last, and a list that handed out none is not walked
  // at all (a large one spans megabytes).  A loop, not recursion: a large
  // body can hold hundreds of thousands of names.
  for (varlist *node = list; node != nullptr && store->arrays != 0; node = node->next) {
    if (node->all_values != nullptr) {
      free(node->all_values);
      store->arrays--;
    }
  }
  index_free(store->names);
  for (block *b = store->blocks; b != nullptr;) {
    block *next = b->next;
    free(b);
    b = next;
  }
  free(store);
}
