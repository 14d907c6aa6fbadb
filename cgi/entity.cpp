// SPDX-License-Identifier: MIT
// Escaping text for HTML: the five markup bytes and the two line breaks
// become character references, every other byte is copied, so that UTF-8
// sequences pass whole.  References already in the text are escaped again;
// nothing is recognised.
#include <cstdint>
#include <cstring>

#include "byteform.h"
#include "internal.h"

namespace formwick {
namespace {

// Each byte's replacement, padded to eight bytes: the longest is six.
constexpr byteform<8> entity_form = [] {
  byteform<8> form{};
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
  int64_t encoded = entity_form.count(in, length);
  char *block = static_cast<char *>(mymalloc(size32(encoded + 1)));
  // Most texts hold nothing to replace.
  if (static_cast<size_t>(encoded) == length) {
    memcpy(block, text, length + 1);
    return block;
  }
  entity_form.write(in, length, block);
  return block;
}
