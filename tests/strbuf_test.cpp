// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "internal.h"

namespace formwick::test {
namespace {

// Frees whatever block the last reassignment left, since savechar and savestr may return a
// different one.
struct BufferGuard {
  strbuf *buffer = nullptr;
  ~BufferGuard() { free(buffer); }
};

TEST(StrBuf, CapacityIsTheSmallestPowerOfTwoFrom128ThatFits) {
  const struct {
    // A request of 129 is just past 128 and doubles to 256, and 1000 rounds up to 1024.
    int32_t need, capacity;
  } rows[] = {{0, 128},     {1, 128},     {128, 128},        {129, 256},
              {1000, 1024}, {1024, 1024}, {1 << 30, 1 << 30}};
  for (const auto &row : rows) {
    strbuf *b = sb_get(nullptr, row.need);
    EXPECT_EQ(b->capacity, row.capacity) << "need " << row.need;
    free(b);
  }
}

TEST(StrBuf, SavecharGrowsOnlyPastTheEnd) {
  BufferGuard g;
  // Index 0 on no buffer gives the minimum capacity, and indices up to 127 then fit without
  // growing.
  g.buffer = savechar(g.buffer, 0, 'a');
  EXPECT_EQ(g.buffer->capacity, 128);
  for (int32_t i = 1; i < 128; i++)
    g.buffer = savechar(g.buffer, i, 'a' + i % 26);
  EXPECT_EQ(g.buffer->capacity, 128);
  g.buffer = savechar(g.buffer, 128, 0x1ff);  // low 8 bits only
  // Index 128 needs 129 bytes, so the capacity doubles, and the loop below checks that earlier
  // bytes were carried over.
  EXPECT_EQ(g.buffer->capacity, 256);
  for (int32_t i = 0; i < 128; i++)
    ASSERT_EQ(g.buffer->text[i], 'a' + i % 26) << i;
  EXPECT_EQ(static_cast<unsigned char>(g.buffer->text[128]), 0xff);
}

TEST(StrBuf, SavecharFarAheadOnANullBuffer) {
  BufferGuard g;
  // Index 1001 bytes long rounds up to 1024 although nothing was written before it.
  g.buffer = savechar(nullptr, 1000, 'z');
  EXPECT_EQ(g.buffer->capacity, 1024);
  EXPECT_EQ(g.buffer->text[1000], 'z');
}

TEST(StrBuf, SavestrSizesForTheTextAndItsNul) {
  const struct {
    size_t length;
    int32_t capacity;
  } rows[] = {{0, 128}, {127, 128}, {128, 256}, {300, 512}};
  for (const auto &row : rows) {
    std::string text(row.length, 'q');
    strbuf *b = savestr(nullptr, text.c_str());
    EXPECT_EQ(b->capacity, row.capacity) << row.length;
    EXPECT_EQ(std::string(b->text), text);
    free(b);
  }
}

TEST(StrBuf, SavestrReusesABlockThatFits) {
  BufferGuard g;
  g.buffer = savestr(nullptr, std::string(200, 'x').c_str());
  strbuf *before = g.buffer;
  // The 200-letter text left a 256-byte block, and "short" with its NUL fits in it, so the same
  // pointer comes back.
  g.buffer = savestr(g.buffer, "short");
  EXPECT_EQ(g.buffer, before);
  EXPECT_EQ(g.buffer->capacity, 256);
  EXPECT_STREQ(g.buffer->text, "short");
}

}  // namespace
}  // namespace formwick::test
