// The variable list: one node per distinct name in order of first arrival,
// each with its values in order of arrival.  Nodes and value cells are single
// allocations with their text inline, and nothing is ever unlinked, so a text
// handed out stays valid until the list is released.
#include <cstdlib>
#include <cstring>

#include "internal.h"

namespace formwick {
namespace {

// The first byte decides for most names; only then compare in full.
bool same_name(const varlist *node, const char *name) {
  return node->name[0] == name[0] && strcmp(node->name, name) == 0;
}

varvalue *make_value(const char *value) {
  size_t len = strlen(value);
  auto *cell = static_cast<varvalue *>(mymalloc(sizeof(varvalue) + len + 1));
  cell->next = nullptr;
  cell->upload = 0;
  memcpy(cell->value, value, len + 1);
  return cell;
}

varlist *make_node(const char *name, size_t len, varvalue *cell) {
  auto *node = static_cast<varlist *>(mymalloc(sizeof(varlist) + len + 1));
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
  if (head->index != nullptr) return index_find(head->index, name, len, hash);
  for (varlist *node = head; node != nullptr; node = node->next) {
    if (same_name(node, name)) return node;
    ++*walked;
  }
  return nullptr;
}

}  // namespace

varlist *findvar(varlist *list, const char *name) noexcept {
  if (list == nullptr) return nullptr;
  if (name == nullptr) return list->cursor;
  uint64_t hash;
  int walked;
  return lookup(list, name, strlen(name), &hash, &walked);
}

}  // namespace formwick

using namespace formwick;

varlist *CGI_add_var(varlist *list, const char *name, const char *value) noexcept {
  if (name == nullptr || value == nullptr) return list;
  varvalue *cell = make_value(value);
  size_t len = strlen(name);
  if (list == nullptr) {
    list = make_node(name, len, cell);
    list->tail = list;
    return list;
  }

  uint64_t hash = 0;
  int walked = 0;
  varlist *node = lookup(list, name, len, &hash, &walked);
  if (node == nullptr) {
    node = make_node(name, len, cell);
    list->tail->next = node;
    list->tail = node;
    if (list->index != nullptr) {
      list->index = index_add(list->index, node, hash);
    } else if (walked + 1 >= index_threshold) {
      list->index = index_build(list);
    }
  } else {
    node->last->next = cell;
    node->count++;
    node->last = cell;
    if (node->all_values != nullptr) {
      free(node->all_values);
      node->all_values = nullptr;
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
  if (node == nullptr) return nullptr;
  if (node->all_values == nullptr) {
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
  index_free(list->index);
  // A loop, not recursion: a large body can hold hundreds of thousands of
  // names.
  varlist *node = list;
  while (node != nullptr) {
    varlist *next = node->next;
    free(node->all_values);
    varvalue *cell = node->first;
    while (cell != nullptr) {
      varvalue *following = cell->next;
      free(cell);
      cell = following;
    }
    free(node);
    node = next;
  }
}
