// SPDX-License-Identifier: MIT
// The uploads of a list: which values are temporary files that its reader
// made, and their removal.
#include <unistd.h>

#include <cstddef>

#include "internal.h"

namespace formwick {
namespace {

// The cell that holds a value text of the list.
varvalue *cell_of(const char *value) {
  return reinterpret_cast<varvalue *>(const_cast<char *>(value) - offsetof(varvalue, value));
}

}  // namespace
}  // namespace formwick

using namespace formwick;

int CGI_is_upload(varlist *list, const char *name, int index) noexcept {
  if (index < 0) return 0;
  varlist *node = findvar(list, name);
  if (node == nullptr || index >= node->count) return 0;
  // The name's array reaches any value at once, so that asking for each
  // value in turn does not walk the chain again from its start every time.
  return cell_of(values_of(list, node)[index])->upload;
}

int CGI_remove_uploads(varlist *list) noexcept {
  int removed = 0;
  for (varlist *node = list; node != nullptr; node = node->next) {
    for (varvalue *cell = node->first; cell != nullptr; cell = cell->next) {
      if (cell->upload == 0) continue;
      cell->upload = 0;
      if (unlink(cell->value) == 0) removed++;
    }
  }
  return removed;
}
