// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <random>
#include <string>

#include "formwick.h"
#include "support.h"

namespace formwick::test {
namespace {

// Encodes bytes placed just before a page that faults, so that a read past
// their end shows.
std::optional<std::string> encode(const std::string &bytes) {
  Guarded in(bytes.data(), bytes.size());
  return take(CGI_encode_hex(in.get(), static_cast<int32_t>(bytes.size())));
}

// The decoded bytes as the count gives them, after checking the NUL behind
// them; nullopt for a null result, which must leave the count alone.
std::optional<std::string> decode(const char *text) {
  Exact in(text);
  int32_t count = -7;
  auto *block = static_cast<char *>(CGI_decode_hex(in.get(), &count));
  if (block == nullptr) {
    EXPECT_EQ(count, -7) << escaped(text);
    return std::nullopt;
  }
  EXPECT_GE(count, 0);
  EXPECT_EQ(block[count], '\0') << escaped(text);
  std::string bytes(block, static_cast<size_t>(count));
  free(block);
  return bytes;
}

// ---- RFC 4648, section 10 (base16) -------------------------------------------

struct VectorCase {
  const char *bytes;
  const char *encoded;
};

void PrintTo(const VectorCase &c, std::ostream *os) {
  *os << escaped(c.bytes);
}

const VectorCase rfc_vectors[] = {
    {"f", "66"},          {"fo", "666F"},          {"foo", "666F6F"},
    {"foob", "666F6F62"}, {"fooba", "666F6F6261"}, {"foobar", "666F6F626172"},
};

class HexVector : public ::testing::TestWithParam<VectorCase> {};

TEST_P(HexVector, EncodesAndDecodesEitherCase) {
  const VectorCase &c = GetParam();
  EXPECT_EQ(encode(c.bytes), c.encoded);
  EXPECT_EQ(decode(c.encoded), c.bytes);
  std::string lower = c.encoded;
  for (char &d : lower)
    d = d >= 'A' && d <= 'F' ? static_cast<char>(d - 'A' + 'a') : d;
  EXPECT_EQ(decode(lower.c_str()), c.bytes);
}

INSTANTIATE_TEST_SUITE_P(CodecRfc4648, HexVector, ::testing::ValuesIn(rfc_vectors));

TEST(HexEmpty, NothingEncodesToNullEmptyTextDecodesToNul) {
  const char bytes[] = "x";
  EXPECT_EQ(CGI_encode_hex(bytes, 0), nullptr);
  EXPECT_EQ(decode(""), "");
}

TEST(HexEncode, EveryByteValueMatchesPrintf) {
  std::string all, expected;
  for (int byte = 0; byte < 256; byte++) {
    all += static_cast<char>(byte);
    char digits[3];
    snprintf(digits, sizeof digits, "%02X", byte);
    expected += digits;
  }
  EXPECT_EQ(encode(all), expected);
  EXPECT_EQ(encode(std::string("\0\xff", 2)), "00FF");
}

TEST(HexEncode, NullInputs) {
  const char bytes[] = "abc";
  EXPECT_EQ(CGI_encode_hex(nullptr, 3), nullptr);
  EXPECT_EQ(CGI_encode_hex(bytes, -1), nullptr);
  EXPECT_EQ(CGI_encode_hex(bytes, INT32_MIN), nullptr);
  int32_t count = 42;
  EXPECT_EQ(CGI_decode_hex(nullptr, &count), nullptr);
  EXPECT_EQ(count, 42);
}

// ---- Strict decoding -----------------------------------------------------------

struct DecodeCase {
  const char *text;
  std::optional<std::string> bytes;
};

void PrintTo(const DecodeCase &c, std::ostream *os) {
  *os << escaped(c.text);
}

const DecodeCase decode_cases[] = {
    {"aB", "\xab"},
    {"00", std::string(1, '\0')},
    {"0a0A", "\x0a\x0a"},
    {"0123456789abcdefABCDEF", "\x01\x23\x45\x67\x89\xab\xcd\xef\xab\xcd\xef"},
    {"0", std::nullopt},
    {"414", std::nullopt},
    {"0x41", std::nullopt},
    {"4G", std::nullopt},
    {"G4", std::nullopt},
    {"41 ", std::nullopt},
    {"41 42 ", std::nullopt},
    {"41\r\n", std::nullopt},
    {"4142434445zz", std::nullopt},  // a late failure releases the block
    {"\xc1\xc1", std::nullopt},
    {"\xef\xbc\x91\xef\xbc\x92", std::nullopt},  // full-width digits
};

class HexDecode : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(HexDecode, TakesOnlyPairsOfDigits) {
  const DecodeCase &c = GetParam();
  EXPECT_EQ(decode(c.text), c.bytes);
}

INSTANTIATE_TEST_SUITE_P(Codec, HexDecode, ::testing::ValuesIn(decode_cases));

TEST(HexRoundTrip, RandomBytes) {
  std::mt19937 rng(16);
  for (size_t length = 1; length <= 1000; length += length < 20 ? 1 : 131) {
    std::string bytes = random_bytes(rng, length);
    std::optional<std::string> text = encode(bytes);
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(text->size(), 2 * length);
    EXPECT_EQ(decode(text->c_str()), bytes);
  }
}

// From 2^30 bytes on, the digits and their NUL take more than INT32_MAX
// bytes.  Refused before a byte is read: the buffer behind the pointer is
// small.
TEST(HexOverflow, EncodedSizeBeyondInt32IsRefused) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  char small[16] = {};
  EXPECT_EXIT(CGI_encode_hex(small, INT32_MAX), ::testing::ExitedWithCode(1), oom_message);
  EXPECT_EXIT(CGI_encode_hex(small, int32_t{1} << 30), ::testing::ExitedWithCode(1), oom_message);
}

}  // namespace
}  // namespace formwick::test
