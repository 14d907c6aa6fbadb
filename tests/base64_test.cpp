#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <random>
#include <string>

#include "internal.h"
#include "support.h"

namespace formwick::test {
namespace {

// The RFC 4648 alphabet (its Table 1), each symbol at its value.
constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::optional<std::string> take(char *block) {
  if (block == nullptr) return std::nullopt;
  std::string text(block);
  free(block);
  return text;
}

std::optional<std::string> encode(const std::string &bytes) {
  Exact in(bytes.data(), bytes.size());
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

std::string random_bytes(std::mt19937 &rng, size_t count) {
  std::uniform_int_distribution<int> byte(0, 255);
  std::string bytes(count, '\0');
  for (char &c : bytes)
    c = static_cast<char>(byte(rng));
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

// ---- Sizes beyond 32 bits --------------------------------------------------

// From 1610612733 bytes on, the text and its NUL take more than INT32_MAX
// bytes.  Refused before a byte is read: the buffer behind the pointer is
// small.  With 32-bit arithmetic both sizes would wrap to small blocks.
TEST(Base64Overflow, EncodedSizeBeyondInt32IsRefused) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const char *oom = "(^|\n)Formwick Library out of memory\n$";
  char small[16] = {};
  EXPECT_EXIT(CGI_encode_base64(small, INT32_MAX), ::testing::ExitedWithCode(1), oom);
  EXPECT_EXIT(CGI_encode_base64(small, 1610612733), ::testing::ExitedWithCode(1), oom);
}

}  // namespace
}  // namespace formwick::test
