// SPDX-License-Identifier: MIT
// Escaping text for HTML: the five markup bytes and the two line breaks
// become character references, every other byte is copied, so that UTF-8
// sequences pass whole.  References already in the text are escaped again;
// nothing is recognised.
#include <cstdint>
#include <cstring>

#include "internal.h"

namespace formwick {
namespace {

// Each byte's replacement, padded to eight bytes so that the writer can
// store a whole entry at once.
struct entityform {
  unsigned char width[256];
  char code[256][8];
};

constexpr entityform entity_form = [] {
  entityform form{};
  for (int byte = 0; byte < 256; byte++) {
    form.width[byte] = 1;
    form.code[byte][0] = static_cast<char>(byte);
  }
  const struct {
    unsigned char byte;
    const char *reference;
  } replaced[] = {{'\n', "&#10;"}, {'\r', "&#13;"}, {'"', "&quot;"}, {'&', "&amp;"},
                  {'\'', "&#39;"}, {'<', "&lt;"},   {'>', "&gt;"}};
  for (const auto &r : replaced) {
    int length = 0;
    while (r.reference[length] != '\0') {
      form.code[r.byte][length] = r.reference[length];
      length++;
    }
    form.width[r.byte] = static_cast<unsigned char>(length);
  }
  return form;
}();

}  // namespace
}  // namespace formwick

using namespace formwick;

char *CGI_encode_entity(const char *text) noexcept {
  if (text == nullptr) return nullptr;
  const auto *in = reinterpret_cast<const unsigned char *>(text);
  size_t length = strlen(text);
  int64_t encoded = 0;
  size_t i = 0;
  for (; i + 4 <= length; i += 4) {
    encoded += entity_form.width[in[i]] + entity_form.width[in[i + 1]] +
               entity_form.width[in[i + 2]] + entity_form.width[in[i + 3]];
  }
  for (; i < length; i++)
    encoded += entity_form.width[in[i]];
  // The size is counted in 32 bits like every size in the library; a larger
  // result is refused like an allocation that failed.
  if (encoded >= INT32_MAX) out_of_memory();
  size_t size = static_cast<size_t>(encoded) + 1;
  char *block = static_cast<char *>(mymalloc(size));

  // Most texts hold nothing to replace.
  if (static_cast<size_t>(encoded) == length) {
    memcpy(block, text, size);
    return block;
  }

  // Every byte takes at least one byte of the block, so while eight or more
  // bytes of the text remain, a byte can store its whole entry and advance
  // by its width; the surplus is overwritten by what follows.
  char *out = block;
  for (i = 0; i + 8 <= length; i++) {
    unsigned byte = in[i];
    unsigned width = entity_form.width[byte];
    memcpy(out, entity_form.code[byte], 8);
    out += width;
  }
  for (; i < length; i++) {
    unsigned byte = in[i];
    unsigned width = entity_form.width[byte];
    memcpy(out, entity_form.code[byte], width);
    out += width;
  }
  *out = '\0';
  return block;
}
