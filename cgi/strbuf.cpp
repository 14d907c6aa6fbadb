// SPDX-License-Identifier: MIT
// Growable byte buffers in one block that carries its own capacity.
//
// The capacity is a signed 32-bit count that doubles from 128, so it ends at
// 2^30; a need beyond that is refused as the allocator's failure is, before
// any arithmetic on it could overflow.
#include <cstdlib>
#include <cstring>

#include "internal.h"

namespace formwick {
namespace {

// Takes the need in a wider type so that index + 1 and length + 1 cannot
// wrap on the way to the check.
strbuf *grow(strbuf *buffer, int64_t need) {
  if (need > strbuf_max_capacity) out_of_memory();
  return sb_get(buffer, static_cast<int32_t>(need));
}

}  // namespace

strbuf *sb_get(strbuf *buffer, int32_t need) noexcept {
  int32_t capacity = 128;
  while (capacity < need) {
    if (capacity == strbuf_max_capacity) out_of_memory();
    capacity *= 2;
  }
  size_t size = sizeof(strbuf) + static_cast<size_t>(capacity);
  if (buffer == nullptr) {
    buffer = static_cast<strbuf *>(mymalloc(size));
  } else {
    buffer = static_cast<strbuf *>(realloc(buffer, size));
    if (buffer == nullptr) out_of_memory();
  }
  buffer->capacity = capacity;
  return buffer;
}

strbuf *savechar(strbuf *buffer, int32_t index, int byte) noexcept {
  if (buffer == nullptr || index >= buffer->capacity) {
    buffer = grow(buffer, int64_t{index} + 1);
  }
  buffer->text[index] = static_cast<char>(byte);
  return buffer;
}

strbuf *savestr(strbuf *buffer, const char *text) noexcept {
  size_t length = strlen(text);
  if (buffer == nullptr || length >= static_cast<size_t>(buffer->capacity)) {
    if (length >= static_cast<size_t>(strbuf_max_capacity)) out_of_memory();
    buffer = grow(buffer, static_cast<int64_t>(length) + 1);
  }
  memcpy(buffer->text, text, length + 1);
  return buffer;
}

strbuf *saverun(strbuf *buffer, int32_t index, const char *bytes, size_t length) noexcept {
  int64_t need = int64_t{index} + static_cast<int64_t>(length);
  if (length > static_cast<size_t>(strbuf_max_capacity)) out_of_memory();
  if (buffer == nullptr || need > buffer->capacity) buffer = grow(buffer, need);
  memcpy(buffer->text + index, bytes, length);
  return buffer;
}

}  // namespace formwick
