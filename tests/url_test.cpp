// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "internal.h"
#include "reference.h"
#include "support.h"

namespace formwick::test {
namespace {

// How a byte is written without a keep set, worked out apart from the
// library: letters and digits of ASCII as they are, a space as "+", every
// other byte through printf's upper-case hex.
std::string reference_form(unsigned char byte) {
  if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9'))
    return std::string(1, static_cast<char>(byte));
  if (byte == ' ') return "+";
  char code[4];
  snprintf(code, sizeof code, "%%%02X", byte);
  return code;
}

// ---- Encoding a text -------------------------------------------------------

struct EncodeCase {
  const char *text;
  const char *keep;
  const char *encoded;
};

void PrintTo(const EncodeCase &c, std::ostream *os) {
  *os << escaped(c.text) << " keep " << (c.keep != nullptr ? escaped(c.keep) : "null");
}

const EncodeCase encode_cases[] = {
    {"", nullptr, ""},
    {"AZaz09", nullptr, "AZaz09"},
    {"a b  c", nullptr, "a+b++c"},
    {"-_.~*", nullptr, "%2D%5F%2E%7E%2A"},
    {"+%&=", nullptr, "%2B%25%26%3D"},
    {"\xe9\n\xff\x01\x7f\x80", nullptr, "%E9%0A%FF%01%7F%80"},
    {"a b-c", "", "a+b%2Dc"},
    {"a b", " ", "a b"},  // the keep set comes before the space rule
    {"-_.~*", "*~.-_", "-_.~*"},
    {"-_.", "..", "%2D%5F."},
    {"a+b%c&d=e f", "= &%+", "a+b%c&d=e f"},
    {"\xc3\xa9t\xc3\xa9!", "\xa9\xc3", "\xc3\xa9t\xc3\xa9%21"},
    {"\xc3\xa9", "\xa9", "%C3\xa9"},
    {"/a/b?c=d e", "/?", "/a/b?c%3Dd+e"},
    {"J\xc3\xb6rg M\xc3\xbcller <jm@example.org>, 100% sure", nullptr,
     "J%C3%B6rg+M%C3%BCller+%3Cjm%40example%2Eorg%3E%2C+100%25+sure"},
};

class UrlEncode : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(UrlEncode, WritesEachByteByTheRule) {
  const EncodeCase &c = GetParam();
  Exact text(c.text);
  Exact keep(c.keep != nullptr ? c.keep : "");
  const char *k = c.keep != nullptr ? keep.get() : nullptr;
  EXPECT_EQ(take(CGI_encode_url(text.get(), k)), c.encoded);

  // The internal pair the encoders are built from: the count is exact, and
  // the writer fills a block of that size plus the NUL and points at the NUL.
  int32_t count = urlcount(text.get(), k);
  ASSERT_EQ(count, static_cast<int32_t>(strlen(c.encoded)));
  char *block = static_cast<char *>(malloc(static_cast<size_t>(count) + 1));
  EXPECT_EQ(urlencode(text.get(), block, k), block + count);
  EXPECT_STREQ(block, c.encoded);
  free(block);
}

INSTANTIATE_TEST_SUITE_P(Codec, UrlEncode, ::testing::ValuesIn(encode_cases));

TEST(UrlEncodeBytes, EveryByteValueMatchesTheReference) {
  std::string all, expected;
  for (int byte = 1; byte < 256; byte++) {
    all += static_cast<char>(byte);
    expected += reference_form(static_cast<unsigned char>(byte));
  }
  Exact text(all.data(), all.size());
  EXPECT_EQ(take(CGI_encode_url(text.get(), nullptr)), expected);
  // With every byte in the keep set, nothing changes.
  EXPECT_EQ(take(CGI_encode_url(text.get(), text.get())), all);
}

TEST(UrlEncodeBytes, NullTextGivesNull) {
  EXPECT_EQ(CGI_encode_url(nullptr, nullptr), nullptr);
  EXPECT_EQ(CGI_encode_url(nullptr, "x"), nullptr);
  EXPECT_EQ(CGI_decode_url(nullptr), nullptr);
}

// ---- Decoding ----------------------------------------------------------------

struct DecodeCase {
  const char *text;
  std::string decoded;  // may hold a zero byte
};

void PrintTo(const DecodeCase &c, std::ostream *os) {
  *os << escaped(c.text);
}

const DecodeCase decode_cases[] = {
    {"", ""},
    {"abc", "abc"},
    {"a+b++", "a b  "},
    {"%41%62", "Ab"},
    {"%e9%E9%eA", "\xe9\xe9\xea"},
    {"%FF%80%7f", "\xff\x80\x7f"},
    {"%", "%"},
    {"a%", "a%"},
    {"%4", "%4"},
    {"%4g", "%4g"},
    {"%g4", "%g4"},
    {"%+", "% "},
    {"%%41", "%A"},
    {"%%%", "%%%"},
    {"%2B", "+"},  // a decoded byte is never read again
    {"%2541", "%41"},
    {"a%00b", std::string("a\0b", 3)},
    {"\xc3\xa9+%C3%A9", "\xc3\xa9 \xc3\xa9"},
};

class UrlDecode : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(UrlDecode, DecodesEscapesAndPlus) {
  const DecodeCase &c = GetParam();
  Exact text(c.text);
  char *block = CGI_decode_url(text.get());
  ASSERT_NE(block, nullptr);
  // The decoded bytes and the NUL behind them, also past a decoded zero.
  EXPECT_EQ(std::string(block, c.decoded.size() + 1), c.decoded + '\0');
  free(block);
}

INSTANTIATE_TEST_SUITE_P(Codec, UrlDecode, ::testing::ValuesIn(decode_cases));

// Long texts dense with escapes, broken escapes, "%" runs and "+", so that
// escapes fall on every position of the decoder's blocks and across their
// edges; each must decode as the byte-at-a-time reading does.
TEST(UrlDecodeLong, AgreesWithTheReferenceReading) {
  std::mt19937 rng(3986);
  const std::string pools[] = {"%%%+aF09g ", "%4142+zZ", "%%%%%%%%0",
                               "abcdefgh%2", "%aF",      "%%/09:@AFG`afg\x80\xff"};
  for (int round = 0; round < 3000; round++) {
    const std::string &pool = pools[round % std::size(pools)];
    std::uniform_int_distribution<size_t> pick(0, pool.size() - 1);
    size_t length = std::uniform_int_distribution<size_t>(0, 700)(rng);
    std::string original(length, '\0');
    for (char &c : original)
      c = pool[pick(rng)];
    // Now and then a stretch with nothing to decode, so that long runs
    // between escapes come up too.
    if (round % 7 == 0 && length > 40) original.replace(length / 3, 40, std::string(40, 'x'));
    Exact text(original.data(), original.size());
    // Compared with the NUL behind it, and past any "%00" in the text; the
    // block holds as many bytes as the text, so this reads inside it.
    std::string expected = reference::url_decode(original) + '\0';
    char *block = CGI_decode_url(text.get());
    ASSERT_NE(block, nullptr);
    std::string decoded(block, expected.size());
    free(block);
    ASSERT_EQ(decoded, expected) << escaped(original);
  }
}

TEST(UrlRoundTrip, DecodingUndoesEncoding) {
  std::mt19937 rng(20240607);
  // A keep set without "+" and "%" keeps the encoding reversible.
  for (const char *keep : {static_cast<const char *>(nullptr), "-_.~ /\x80\xff"}) {
    for (size_t length : {1, 2, 3, 4, 5, 7, 8, 63, 64, 65, 1000}) {
      std::string original = random_bytes(rng, length, 1);
      Exact text(original.data(), original.size());
      char *encoded = CGI_encode_url(text.get(), keep);
      ASSERT_NE(encoded, nullptr);
      EXPECT_EQ(take(CGI_decode_url(encoded)), original) << "length " << length;
      free(encoded);
    }
  }
}

// ---- Query strings -----------------------------------------------------------

TEST(UrlQuery, NullOnlyWithoutAnyText) {
  EXPECT_EQ(take(CGI_encode_query(nullptr, nullptr)), std::nullopt);
  EXPECT_EQ(take(CGI_encode_query("x", nullptr)), std::nullopt);
  // A lone name is counted but has no pair to write.
  EXPECT_EQ(take(CGI_encode_query(nullptr, "name", nullptr)), "");
  EXPECT_EQ(take(CGI_encode_query(nullptr, "", nullptr)), "");
}

TEST(UrlQuery, WritesCompletePairs) {
  EXPECT_EQ(take(CGI_encode_query(nullptr, "", "", nullptr)), "=");
  EXPECT_EQ(take(CGI_encode_query(nullptr, "", "", "", "", nullptr)), "=&=");
  EXPECT_EQ(take(CGI_encode_query(nullptr, "a", "1", "b", nullptr)), "a=1");
  EXPECT_EQ(take(CGI_encode_query(nullptr, "a b", "x&y=z", "c", "", nullptr)), "a+b=x%26y%3Dz&c=");
  // One keep set for names and values alike.
  EXPECT_EQ(take(CGI_encode_query("/ ", "p/q r", "s t/", "u v", "w", nullptr)), "p/q r=s t/&u v=w");
  EXPECT_EQ(take(CGI_encode_query("", "a.b", "c.d", nullptr)), "a%2Eb=c%2Ed");
}

// The calls end in a pointer after the null on purpose, which the header's
// sentinel check rightly warns of.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat"
#if defined(__clang__)
#pragma GCC diagnostic ignored "-Wsentinel"
#endif
TEST(UrlQuery, ReadsNoPointerAfterTheNull) {
  // Read as a text, this pointer would fault.
  const char *poison = reinterpret_cast<const char *>(uintptr_t{1});
  EXPECT_EQ(take(CGI_encode_query(nullptr, "a", "1", nullptr, poison)), "a=1");
  EXPECT_EQ(take(CGI_encode_query(nullptr, "a", nullptr, poison)), "");
  EXPECT_EQ(take(CGI_encode_query(nullptr, nullptr, poison)), std::nullopt);
}
#pragma GCC diagnostic pop

// Long random texts: the query equals its pieces encoded one by one, and
// the query parser reads the pairs back.
TEST(UrlQuery, AgreesWithTheTextEncoderAndTheParser) {
  std::mt19937 rng(7);
  std::vector<std::string> texts;
  for (size_t length : {1, 40, 3, 1000, 17, 2})
    texts.push_back(random_bytes(rng, length, 1));
  std::vector<Exact> exact;
  exact.reserve(texts.size());
  for (const std::string &t : texts)
    exact.emplace_back(t.data(), t.size());

  for (const char *keep : {static_cast<const char *>(nullptr), "-. /"}) {
    std::string expected;
    for (size_t i = 0; i < texts.size(); i++) {
      expected += i == 0 ? "" : i % 2 == 1 ? "=" : "&";
      expected += *take(CGI_encode_url(exact[i].get(), keep));
    }
    char *query = CGI_encode_query(keep, exact[0].get(), exact[1].get(), exact[2].get(),
                                   exact[3].get(), exact[4].get(), exact[5].get(), nullptr);
    ASSERT_NE(query, nullptr);
    EXPECT_EQ(query, expected);
    ListGuard g;
    g.list = CGI_decode_query(nullptr, query);
    free(query);
    EXPECT_EQ(pairs_of(g.list),
              (Pairs{{texts[0], texts[1]}, {texts[2], texts[3]}, {texts[4], texts[5]}}));
  }
}

// ---- Variable lists ----------------------------------------------------------

TEST(UrlVarlist, EmptyListGivesNull) {
  EXPECT_EQ(CGI_encode_varlist(nullptr, nullptr), nullptr);
  EXPECT_EQ(CGI_encode_varlist(nullptr, "abc"), nullptr);
}

TEST(UrlVarlist, ValuesOfANameStandTogether) {
  ListGuard g;
  g.list = CGI_add_var(g.list, "a", "1");
  g.list = CGI_add_var(g.list, "b", "2");
  g.list = CGI_add_var(g.list, "a", "3");
  g.list = CGI_add_var(g.list, "c d", "");
  g.list = CGI_add_var(g.list, "", "e.f");
  EXPECT_EQ(take(CGI_encode_varlist(g.list, nullptr)), "a=1&a=3&b=2&c+d=&=e%2Ef");
  EXPECT_EQ(take(CGI_encode_varlist(g.list, ". ")), "a=1&a=3&b=2&c d=&=e.f");
}

TEST(UrlVarlist, LeavesTheWalkWhereItWas) {
  ListGuard g;
  for (const char *name : {"x", "y", "z"})
    g.list = CGI_add_var(g.list, name, name);
  ASSERT_STREQ(CGI_first_name(g.list), "x");
  ASSERT_STREQ(CGI_next_name(g.list), "y");
  varlist *cursor = g.list->cursor;
  EXPECT_EQ(take(CGI_encode_varlist(g.list, nullptr)), "x=x&y=y&z=z");
  EXPECT_EQ(g.list->cursor, cursor);
  EXPECT_STREQ(CGI_next_name(g.list), "z");
}

// A list large enough to be indexed, with random names and values: the
// parser reads back exactly the list's pairs.
TEST(UrlVarlist, TheParserReadsTheListBack) {
  std::mt19937 rng(99);
  ListGuard g;
  std::uniform_int_distribution<int> pick(0, 29), length(0, 60);
  std::vector<std::string> names;
  for (int i = 0; i < 30; i++)
    names.push_back(std::to_string(i) + random_bytes(rng, i % 7, 1));
  for (int i = 0; i < 200; i++) {
    g.list =
        CGI_add_var(g.list, names[pick(rng)].c_str(), random_bytes(rng, length(rng), 1).c_str());
  }
  char *query = CGI_encode_varlist(g.list, nullptr);
  ASSERT_NE(query, nullptr);
  ListGuard back;
  back.list = CGI_decode_query(nullptr, query);
  free(query);
  EXPECT_EQ(pairs_of(back.list), pairs_of(g.list));
}

// ---- Sizes beyond 32 bits ------------------------------------------------------

class UrlOverflow : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// 715827882 escaped bytes and one letter encode to exactly INT32_MAX bytes,
// which the count still holds; one more letter does not fit.  The text is
// built in the child only.
TEST_F(UrlOverflow, CountBeyondInt32IsRefused) {
  EXPECT_EXIT(
      {
        std::string text;
        text.reserve(715827884);
        text.assign(715827882, '\x01');
        text += 'a';
        if (urlcount(text.c_str(), nullptr) != INT32_MAX) std::_Exit(2);
        text += 'a';
        CGI_encode_url(text.c_str(), nullptr);
        std::_Exit(4);
      },
      ::testing::ExitedWithCode(1), oom_message);
}

// Sixteen texts of 100000000 bytes, each escaped to 300000000 and followed
// by its "=" or "&", come to 4800000016 bytes, more than 2^32: a 32-bit sum
// would wrap to a small positive size and the writer would overrun it.
TEST_F(UrlOverflow, QuerySumBeyondInt32IsRefused) {
  EXPECT_EXIT(
      {
        std::string big(100000000, '\x01');
        const char *t = big.c_str();
        CGI_encode_query(nullptr, t, t, t, t, t, t, t, t, t, t, t, t, t, t, t, t, nullptr);
        std::_Exit(4);
      },
      ::testing::ExitedWithCode(1), oom_message);
}

TEST_F(UrlOverflow, VarlistSumBeyondInt32IsRefused) {
  EXPECT_EXIT(
      {
        varlist *list = nullptr;
        {
          std::string big(100000000, '\x01');
          for (int i = 0; i < 8; i++)
            list = CGI_add_var(list, big.c_str(), "v");
        }
        CGI_encode_varlist(list, nullptr);
        std::_Exit(4);
      },
      ::testing::ExitedWithCode(1), oom_message);
}

}  // namespace
}  // namespace formwick::test
