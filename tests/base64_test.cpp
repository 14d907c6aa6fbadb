// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <random>
#include <string>

#include "internal.h"
#include "reference.h"
#include "support.h"

namespace formwick::test {
namespace {

constexpr auto &alphabet = reference::base64_alphabet;

// Encodes bytes placed just before a page that faults, so that a read past
// their end shows.
std::optional<std::string> encode(const std::string &bytes) {
  Guarded in(bytes.data(), bytes.size());
  return take(CGI_encode_base64(in.get(), static_cast<int32_t>(bytes.size())));
}

// Decodes text (which may hold a NUL of its own), checks the NUL behind the
// bytes and returns the bytes as the count gives them.
std::string decode(const std::string &text) {
  Exact in(text.data(), text.size());
  int32_t count = -7;
  auto *block = static_cast<char *>(CGI_decode_base64(in.get(), &count));
  if (block == nullptr || count < 0) {
    ADD_FAILURE() << "no result for " << escaped(text);
    free(block);
    return {};
  }
  EXPECT_EQ(block[count], '\0') << escaped(text);
  std::string bytes(block, static_cast<size_t>(count));
  free(block);
  return bytes;
}

// ---- RFC 4648, section 10 --------------------------------------------------

struct VectorCase {
  const char *bytes;
  const char *encoded;
};

void PrintTo(const VectorCase &c, std::ostream *os) {
  *os << escaped(c.bytes);
}

const VectorCase rfc_vectors[] = {
    {"f", "Zg=="},        {"fo", "Zm8="},        {"foo", "Zm9v"},
    {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
};

class Base64Vector : public ::testing::TestWithParam<VectorCase> {};

TEST_P(Base64Vector, EncodesAndDecodes) {
  const VectorCase &c = GetParam();
  EXPECT_EQ(encode(c.bytes), c.encoded);
  EXPECT_EQ(decode(c.encoded), c.bytes);
}

INSTANTIATE_TEST_SUITE_P(CodecRfc4648, Base64Vector, ::testing::ValuesIn(rfc_vectors));

// The empty vector: no text comes out of nothing, but the empty text
// decodes to a block holding only the NUL.
TEST(Base64Empty, NothingEncodesToNullEmptyTextDecodesToNul) {
  const char bytes[] = "x";
  EXPECT_EQ(CGI_encode_base64(bytes, 0), nullptr);
  EXPECT_EQ(decode(""), "");
}

TEST(Base64Tables, FollowTheAlphabet) {
  EXPECT_STREQ(b64encode, alphabet);
  for (int byte = 0; byte < 256; byte++) {
    const char *at = byte != 0 ? strchr(alphabet, byte) : nullptr;
    int expected = at != nullptr ? static_cast<int>(at - alphabet) : b64skip;
    EXPECT_EQ(b64decode[byte], expected) << "byte " << byte;
  }
}

// ---- Lenient decoding ------------------------------------------------------

struct DecodeCase {
  std::string text;  // may hold a NUL, which ends it
  std::string bytes;
};

void PrintTo(const DecodeCase &c, std::ostream *os) {
  *os << escaped(c.text);
}

const DecodeCase decode_cases[] = {
    {"====", ""},
    {"\r\n", ""},
    {" \t=\x80\xff", ""},
    {"Z", ""},  // a single symbol holds no whole byte
    {"Zg", "f"},
    {"Zm8", "fo"},
    {"Zm9vY", "foo"},
    {"Zm9vYm", "foob"},
    {"Zm9vYmE", "fooba"},
    {"QQ==QQ==", "A\x04\x10"},  // "=" ends nothing
    {"QQQQ", "A\x04\x10"},
    {"Zg==Zg==", "\x66\x06\x60"},
    {"Zm9v\r\nYmFy\r\n", "foobar"},
    {" Z m 9 v ", "foo"},
    {"-_Zm_9v-", "foo"},  // the URL-safe symbols are not this alphabet's
    {"\xc3\xa9Zm\xff"
     "9v",
     "foo"},
    {std::string("Zm9v\0YmFy", 9), "foo"},
    {"////", "\xff\xff\xff"},
    {"++++", "\xfb\xef\xbe"},
    {"AAAA", std::string(3, '\0')},
    {"AAAAAA==", std::string(4, '\0')},
};

class Base64Decode : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(Base64Decode, SkipsEveryOtherByte) {
  const DecodeCase &c = GetParam();
  EXPECT_EQ(decode(c.text), c.bytes);
}

INSTANTIATE_TEST_SUITE_P(Codec, Base64Decode, ::testing::ValuesIn(decode_cases));

TEST(Base64Null, NullInputs) {
  const char bytes[] = "abc";
  EXPECT_EQ(CGI_encode_base64(nullptr, 3), nullptr);
  EXPECT_EQ(CGI_encode_base64(bytes, -1), nullptr);
  EXPECT_EQ(CGI_encode_base64(bytes, INT32_MIN), nullptr);
  int32_t count = 42;
  EXPECT_EQ(CGI_decode_base64(nullptr, &count), nullptr);
  EXPECT_EQ(count, 42);
  void *block = CGI_decode_base64("Zm9v", nullptr);
  ASSERT_NE(block, nullptr);
  EXPECT_STREQ(static_cast<char *>(block), "foo");
  free(block);
}

// ---- Round trips -----------------------------------------------------------

// Random bytes of every residue modulo 3: the text has the standard length
// and form, decodes back, and still decodes back when bytes outside the
// alphabet are strewn through it.
TEST(Base64RoundTrip, RandomBytes) {
  std::mt19937 rng(4648);
  const std::string junk = "=\r\n \t-_.\x80\xff";
  std::uniform_int_distribution<size_t> pick_junk(0, junk.size() - 1);
  for (size_t length = 1; length <= 1000; length += length < 70 ? 1 : 97) {
    std::string bytes = random_bytes(rng, length);
    std::optional<std::string> text = encode(bytes);
    ASSERT_TRUE(text.has_value());
    ASSERT_EQ(text->size(), (length + 2) / 3 * 4);
    size_t pad = (3 - length % 3) % 3;
    EXPECT_EQ(text->substr(0, text->size() - pad).find_first_not_of(alphabet), std::string::npos);
    EXPECT_EQ(text->substr(text->size() - pad), std::string(pad, '=')) << *text;
    EXPECT_EQ(decode(*text), bytes) << "length " << length;

    std::string strewn;
    std::uniform_int_distribution<int> gap(0, 9);
    for (char c : *text) {
      if (gap(rng) == 0) strewn += junk[pick_junk(rng)];
      strewn += c;
    }
    EXPECT_EQ(decode(strewn), bytes) << escaped(strewn);
  }
}

// Lines of 76 symbols, as mail carries base64, decode like the unbroken text.
TEST(Base64RoundTrip, LineBrokenText) {
  std::mt19937 rng(76);
  std::string bytes = random_bytes(rng, 3000);
  std::string text = *encode(bytes);
  std::string lines;
  for (size_t at = 0; at < text.size(); at += 76)
    lines += text.substr(at, 76) + "\r\n";
  EXPECT_EQ(decode(lines), bytes);
}

// Texts of symbols with bytes to skip strewn at every density, from none to
// most, and in runs: every group position of the decoder's wide steps, and
// every way out of them, must give what the reference gives.
TEST(Base64DecodeLong, AgreesWithTheReferenceReading) {
  std::mt19937 rng(1987);
  const std::string junk = "=\r\n \t-_.\x80\xff";
  std::uniform_int_distribution<size_t> pick_symbol(0, 63), pick_junk(0, junk.size() - 1);
  for (int round = 0; round < 3000; round++) {
    size_t length = std::uniform_int_distribution<size_t>(0, 300)(rng);
    int density = round % 5 == 0 ? 0 : 1 << (round % 7);  // one in density bytes is junk
    std::string text;
    while (text.size() < length) {
      if (density != 0 && std::uniform_int_distribution<int>(0, density)(rng) == 0) {
        text.append(std::uniform_int_distribution<size_t>(1, 3)(rng), junk[pick_junk(rng)]);
      } else {
        text += alphabet[pick_symbol(rng)];
      }
    }
    ASSERT_EQ(decode(text), reference::base64_decode(text)) << escaped(text);
  }
}

// Encoding is checked against the symbols written one group at a time, for
// every length up to a few wide steps; encode() places each input just
// before a page that faults, so that a load past its end shows.
TEST(Base64EncodeLong, AgreesWithTheReferenceWriting) {
  std::mt19937 rng(2045);
  std::string pool = random_bytes(rng, 400);
  for (size_t offset = 0; offset < 3; offset++) {
    for (size_t length = 1; length <= 200; length++) {
      std::string bytes = pool.substr(offset, length);
      std::string expected;
      for (size_t at = 0; at < length; at += 3) {
        uint32_t group = 0;
        size_t have = std::min<size_t>(3, length - at);
        for (size_t k = 0; k < 3; k++)
          group = group << 8 | (k < have ? static_cast<unsigned char>(bytes[at + k]) : 0);
        for (size_t k = 0; k < 4; k++)
          expected += k <= have ? alphabet[group >> (18 - 6 * k) & 63] : '=';
      }
      ASSERT_EQ(encode(bytes), expected) << "offset " << offset << " length " << length;
    }
  }
}

// ---- Sizes beyond 32 bits --------------------------------------------------

// From 1610612733 bytes on, the text and its NUL take more than INT32_MAX
// bytes.  Refused before a byte is read: the buffer behind the pointer is
// small.  With 32-bit arithmetic both sizes would wrap to small blocks.
TEST(Base64Overflow, EncodedSizeBeyondInt32IsRefused) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  char small[16] = {};
  EXPECT_EXIT(CGI_encode_base64(small, INT32_MAX), ::testing::ExitedWithCode(1), oom_message);
  EXPECT_EXIT(CGI_encode_base64(small, 1610612733), ::testing::ExitedWithCode(1), oom_message);
}

}  // namespace
}  // namespace formwick::test
