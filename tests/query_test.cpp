// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include "formwick.h"
#include "support.h"

namespace formwick::test {
namespace {

struct QueryCase {
  const char *query;
  Pairs added;
};

void PrintTo(const QueryCase &c, std::ostream *os) {
  *os << escaped(c.query);
}

// Each row: a query text and the pairs it adds to an empty list, in order.
const QueryCase query_cases[] = {
    {"a=1&b=2", {{"a", "1"}, {"b", "2"}}},
    {"a=1&a=2", {{"a", "1"}, {"a", "2"}}},
    {"abc", {{"abc", ""}}},
    {"a=", {{"a", ""}}},
    {"a=b=c", {{"a", "b=c"}}},
    {"=abc", {{"abc", ""}}},
    {"==x", {{"x", ""}}},
    {"=a=b", {{"a", "b"}}},
    {"=", {}},
    {"&&", {}},
    {"", {}},
    {"a=1&", {{"a", "1"}}},
    {"a=1&&b=2", {{"a", "1"}, {"b", "2"}}},
    {"a=1;b=2", {{"a", "1;b=2"}}},
    {"+=+", {{" ", " "}}},
    {"%zz=1", {{"%zz", "1"}}},
    {"a%3Db=c", {{"a=b", "c"}}},
    {"%26=%3d", {{"&", "="}}},
    {"%41=%62", {{"A", "b"}}},
    {"a=%4", {{"a", "%4"}}},
    {"a=%", {{"a", "%"}}},
    {"a=%%41", {{"a", "%A"}}},
    {"a=%4%41", {{"a", "%4A"}}},
    {"a=%2B%25", {{"a", "+%"}}},  // decoded bytes are never read again
    {"a=x%00y", {{"a", "x"}}},
    {"%00=v", {{"", "v"}}},
    {"%00", {{"", ""}}},
    {"a%00b=c", {{"a", "c"}}},
    // A name cut short by its NUL is the same name as the whole one.
    {"a%00b=c%00d&a=e&a%00=f", {{"a", "c"}, {"a", "e"}, {"a", "f"}}},
    {"%e9=%FF", {{"\xe9", "\xff"}}},
    {"\xc3\xa9=\x01", {{"\xc3\xa9", "\x01"}}},
    {"b=1&a=2&b=3", {{"b", "1"}, {"b", "3"}, {"a", "2"}}},
};

class Query : public ::testing::TestWithParam<QueryCase> {};

TEST_P(Query, AddsThePairsInOrder) {
  const QueryCase &c = GetParam();
  ListGuard g;
  Exact text(c.query);
  g.list = CGI_decode_query(nullptr, text.get());
  EXPECT_EQ(pairs_of(g.list), c.added) << '"' << c.query << '"';
}

INSTANTIATE_TEST_SUITE_P(Table, Query, ::testing::ValuesIn(query_cases));

TEST(QueryList, NullQueryReturnsTheListPassedIn) {
  EXPECT_EQ(CGI_decode_query(nullptr, nullptr), nullptr);
  ListGuard g;
  g.list = CGI_add_var(nullptr, "a", "1");
  EXPECT_EQ(CGI_decode_query(g.list, nullptr), g.list);
  EXPECT_EQ(CGI_decode_query(g.list, "&&="), g.list);
  EXPECT_EQ(pairs_of(g.list), (Pairs{{"a", "1"}}));
}

TEST(QueryList, ValuesLineUpBehindEarlierOnes) {
  ListGuard g;
  g.list = CGI_add_var(nullptr, "a", "cookie");
  g.list = CGI_decode_query(g.list, "b=q&a=query");
  EXPECT_EQ(pairs_of(g.list), (Pairs{{"a", "cookie"}, {"a", "query"}, {"b", "q"}}));
}

}  // namespace
}  // namespace formwick::test
