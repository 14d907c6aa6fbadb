// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal.h"
#include "support.h"

namespace formwick::test {
namespace {

// One call's result as strings: the pair's name and value and the text at the returned pointer,
// copied at once because later calls write terminators into the same text.
struct Taken {
  std::string name, value, rest;  // rest: the text at the returned position
  bool operator==(const Taken &) const = default;
};

// Lets gtest print a Taken when a comparison fails, with its fields split by bars.
std::ostream &operator<<(std::ostream &os, const Taken &t) {
  return os << "{" << t.name << "|" << t.value << "|" << t.rest << "}";
}

struct AttrCase {
  const char *text;
  std::vector<Taken> taken;  // what successive calls give before the null
};

// Names each parameterized row by its input, escaped so that blanks and control bytes stay
// visible.
void PrintTo(const AttrCase &c, std::ostream *os) {
  *os << escaped(c.text);
}

// A bare value stops at ';', space, tab or '\r', and only blanks before the next name are skipped,
// so in "a=1 ;b=2" the second name is ";b". A quoted value may hold ';' and blanks, and a ';'
// right after its closing quote is dropped. An unclosed or mismatched quote, an empty name or a
// missing '=' ends the walk with null.
const AttrCase attr_cases[] = {
    {"a=1; b=2", {{"a", "1", " b=2"}, {"b", "2", ""}}},
    {"a=1 ;b=2", {{"a", "1", ";b=2"}, {";b", "2", ""}}},
    {"a = b", {{"a ", "", "b"}}},
    {"a=", {{"a", "", ""}}},
    {"x; y=1", {{"x; y", "1", ""}}},
    {"a=b=c", {{"a", "b=c", ""}}},
    {"=1", {}},
    {"abc", {}},
    {"", {}},
    {"  \t a=1\tb=2", {{"a", "1", "b=2"}, {"b", "2", ""}}},
    {"a=1\r\nb=2", {{"a", "1", "\nb=2"}, {"\nb", "2", ""}}},
    {"f='a;b c'; g=2", {{"f", "a;b c", " g=2"}, {"g", "2", ""}}},
    {"f=\"a;b c\"; g=2", {{"f", "a;b c", " g=2"}, {"g", "2", ""}}},
    {"f=`a'\"b`", {{"f", "a'\"b", ""}}},
    {"f='a' ;g=2", {{"f", "a", " ;g=2"}, {";g", "2", ""}}},
    {"k='v'w=1", {{"k", "v", "w=1"}, {"w", "1", ""}}},
    {"k=''", {{"k", "", ""}}},
    {"k='v", {}},
    {"k='v\"", {}},
    {"a=1; =2; c=3", {{"a", "1", " =2; c=3"}}},
};

class Attr : public ::testing::TestWithParam<AttrCase> {};

// Each call starts where the previous one returned, as a caller walking a parameter list would.
TEST_P(Attr, TakesAttributesUntilNull) {
  const AttrCase &c = GetParam();
  // A writable copy of exactly the input's size, since scanattr writes NULs into the text and a
  // read past its end must be caught.
  Exact text(c.text);
  std::vector<Taken> taken;
  char *at = text.get();
  attrpair pair{};
  while ((at = scanattr(at, &pair)) != nullptr) {
    taken.push_back({pair.name, pair.value, at});
    // No row yields more than two pairs, so a scanner that never returns null fails here instead
    // of looping forever.
    ASSERT_LE(taken.size(), 10u);
  }
  EXPECT_EQ(taken, c.taken) << '"' << c.text << '"';
}

INSTANTIATE_TEST_SUITE_P(Table, Attr, ::testing::ValuesIn(attr_cases));

// What a failing call leaves: where the pair points and what the text holds.
TEST(AttrFailure, LeavesThePairAndTextAsDocumented) {
  {
    Exact text("  abc");
    attrpair pair{nullptr, nullptr};
    EXPECT_EQ(scanattr(text.get(), &pair), nullptr);
    // The two blanks are skipped and the name is set before the missing '=' is found.
    EXPECT_EQ(pair.name, text.get() + 2);
    EXPECT_EQ(pair.value, nullptr);
    EXPECT_STREQ(text.get(), "  abc");
  }
  {
    Exact text("=1");
    attrpair pair{nullptr, nullptr};
    EXPECT_EQ(scanattr(text.get(), &pair), nullptr);
    EXPECT_EQ(pair.name, text.get());
    EXPECT_STREQ(text.get(), "=1");
  }
  {
    Exact text("k='v");
    attrpair pair{nullptr, nullptr};
    EXPECT_EQ(scanattr(text.get(), &pair), nullptr);
    EXPECT_STREQ(pair.name, "k");
    EXPECT_STREQ(pair.value, "v");
    // Compared by length because the '=' has become a NUL, where a string comparison would stop.
    EXPECT_EQ(std::string(text.get(), 4), std::string("k\0'v", 4));
  }
}

TEST(Spaces, SkipsBlanksOnly) {
  // Space and tab are skipped but '\r' is not, so the scan stops at index 3.
  Exact text(" \t \r x");
  EXPECT_EQ(scanspaces(text.get()), text.get() + 3);
  Exact empty("");
  EXPECT_EQ(scanspaces(empty.get()), empty.get());
}

struct HeaderCase {
  const char *line;
  bool header;
  Taken taken;
};

void PrintTo(const HeaderCase &c, std::ostream *os) {
  *os << escaped(c.line);
}

// The name is all text before the colon, blanks included; the value starts after the blanks
// following the colon and runs to ';', '\r' or '\n', keeping trailing blanks. A line starting with
// a blank, '-' or a byte above ASCII, or without a colon, is refused.
const HeaderCase header_cases[] = {
    {"Content-Disposition: form-data; name='f'\r\n",
     true,
     {"Content-Disposition", "form-data", " name='f'\r\n"}},
    {"X:   v  ;p", true, {"X", "v  ", "p"}},
    {"A:b:c", true, {"A", "b:c", ""}},
    {"X:", true, {"X", "", ""}},
    {"Name : v", true, {"Name ", "v", ""}},
    {"Content-Type: image/png\r\n", true, {"Content-Type", "image/png", "\n"}},
    {"9:\t x y\n", true, {"9", "x y", ""}},
    {"\r\n", false, {}},
    {" X: y", false, {}},
    {"-X: y", false, {}},
    {"\xc3X: y", false, {}},
    {"", false, {}},
    {"no colon here\r\n", false, {}},
};

class Header : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(Header, SplitsOneLine) {
  const HeaderCase &c = GetParam();
  Exact text(c.line);
  attrpair pair{nullptr, nullptr};
  char *rest = scanheader(text.get(), &pair);
  if (!c.header) {
    EXPECT_EQ(rest, nullptr);
    EXPECT_STREQ(text.get(), c.line);  // a refused line is left alone
    return;
  }
  ASSERT_NE(rest, nullptr);
  // The extra parentheses keep the braced initializer's commas from splitting the macro's
  // arguments.
  EXPECT_EQ((Taken{pair.name, pair.value, rest}), c.taken);
}

INSTANTIATE_TEST_SUITE_P(Table, Header, ::testing::ValuesIn(header_cases));

TEST(HeaderFailure, NotAHeaderLeavesThePairUntouched) {
  char sentinel[] = "s";
  attrpair pair{sentinel, sentinel};
  // Refused at its first byte, the call leaves both fields as they were.
  Exact blank_start(" X: y");
  EXPECT_EQ(scanheader(blank_start.get(), &pair), nullptr);
  EXPECT_EQ(pair.name, sentinel);
  EXPECT_EQ(pair.value, sentinel);

  // Refused for lacking a colon, the call has already pointed the name at the line.
  Exact no_colon("abc");
  EXPECT_EQ(scanheader(no_colon.get(), &pair), nullptr);
  EXPECT_EQ(pair.name, no_colon.get());
  EXPECT_EQ(pair.value, sentinel);
}

// A header's parameters are taken with scanattr from where scanheader stops.
TEST(HeaderThenAttrs, ReadsAContentDisposition) {
  // The header stops after the ';', and each quoted value keeps its blanks; the last rest, "\r\n",
  // holds no further pair.
  Exact text("Content-Disposition: form-data; name=\"up\"; filename=\"a b.jpg\"\r\n");
  attrpair pair{};
  char *at = scanheader(text.get(), &pair);
  ASSERT_NE(at, nullptr);
  std::vector<Taken> params;
  while ((at = scanattr(at, &pair)) != nullptr)
    params.push_back({pair.name, pair.value, at});
  EXPECT_EQ(params, (std::vector<Taken>{{"name", "up", " filename=\"a b.jpg\"\r\n"},
                                        {"filename", "a b.jpg", "\r\n"}}));
}

}  // namespace
}  // namespace formwick::test
