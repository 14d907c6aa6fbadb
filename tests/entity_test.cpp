// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>

#include "formwick.h"
#include "support.h"

namespace formwick::test {
namespace {

// A text and the encoding expected for it, both as C strings, so a case holds no NUL byte inside
// its text.
struct EntityCase {
  const char *text;
  const char *encoded;
};

// Googletest prints a failing parameter with this, and escaped keeps control and high bytes
// readable.
void PrintTo(const EntityCase &c, std::ostream *os) {
  *os << escaped(c.text);
}

// Only the bytes double quote, ampersand, apostrophe, less-than, greater-than, LF and CR are
// replaced. An existing reference is encoded again, so "&amp;" becomes "&amp;amp;". Other control
// bytes, DEL and high bytes, including whole UTF-8 sequences, pass through unchanged.
const EntityCase entity_cases[] = {
    {"", ""},
    {"plain text, nothing to do.", "plain text, nothing to do."},
    {"&amp;", "&amp;amp;"},  // references are not recognised
    {"&#39;", "&amp;#39;"},
    {"a\r\nb", "a&#13;&#10;b"},
    {"\t/=;#\x01\x7f\x80\xff", "\t/=;#\x01\x7f\x80\xff"},
    {"\xc3\xa9t\xc3\xa9 \xe2\x82\xac", "\xc3\xa9t\xc3\xa9 \xe2\x82\xac"},
    {"<a href=\"x?a=1&b=2\">O'Neil</a>",
     "&lt;a href=&quot;x?a=1&amp;b=2&quot;&gt;O&#39;Neil&lt;/a&gt;"},
    {"\"\"''<<>>&&\n\r", "&quot;&quot;&#39;&#39;&lt;&lt;&gt;&gt;&amp;&amp;&#10;&#13;"},
    {"x<", "x&lt;"},
    {">", "&gt;"},
};

class Entity : public ::testing::TestWithParam<EntityCase> {};

TEST_P(Entity, ReplacesTheSevenBytes) {
  const EntityCase &c = GetParam();
  Exact text(c.text);
  char *block = CGI_encode_entity(text.get());
  ASSERT_NE(block, nullptr);
  // The result must be a new block even when nothing changes, as in the empty and plain-text
  // cases.
  EXPECT_NE(block, text.get());
  EXPECT_EQ(take(block), c.encoded);
}

INSTANTIATE_TEST_SUITE_P(Codec, Entity, ::testing::ValuesIn(entity_cases));

TEST(EntityBytes, EveryByteValueMatchesTheReferenceTable) {
  const std::map<int, std::string> references = {
      {'\n', "&#10;"}, {'\r', "&#13;"}, {'"', "&quot;"}, {'&', "&amp;"},
      {'\'', "&#39;"}, {'<', "&lt;"},   {'>', "&gt;"},
  };
  std::string all, expected;
  // Starts at 1: a NUL would end the C string handed to the encoder.
  for (int byte = 1; byte < 256; byte++) {
    all += static_cast<char>(byte);
    auto found = references.find(byte);
    expected += found != references.end() ? found->second : std::string(1, static_cast<char>(byte));
  }
  // Twice over, so that bytes meet both the bulk of the block and its end.
  all += all;
  // Doubled alongside the input so that each expected byte stays paired with its source byte.
  expected += expected;
  Exact text(all.data(), all.size());
  EXPECT_EQ(take(CGI_encode_entity(text.get())), expected);
}

// A null text gives a null result rather than ending the process.
TEST(EntityBytes, NullTextGivesNull) {
  EXPECT_EQ(CGI_encode_entity(nullptr), nullptr);
}

// 357913942 double quotes take 2147483652 bytes encoded, beyond what a
// 32-bit size holds.  The text is built in the child only.
TEST(EntityOverflow, SizeBeyondInt32IsRefused) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child must end through the library's out-of-memory path with status 1. _Exit(4) runs only
  // if the call returned, and that status fails the test.
  EXPECT_EXIT(
      {
        std::string text(357913942, '"');
        CGI_encode_entity(text.c_str());
        std::_Exit(4);
      },
      ::testing::ExitedWithCode(1), oom_message);
}

}  // namespace
}  // namespace formwick::test
