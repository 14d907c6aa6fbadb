// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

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

// Large queries whose shapes mislead the list about the names to come: it
// sizes its index from the pairs it has counted and the share of new names
// so far.  Whether it expects too many, too few or the right number, every
// name keeps one node with its values in order, and every lookup finds it.
struct LargeQuery {
  const char *shape;
  std::vector<std::string> names;  // one per pair, in order
};

void PrintTo(const LargeQuery &c, std::ostream *os) {
  *os << c.shape;
}

std::vector<std::string> numbered(const char *prefix, int from, int count) {
  std::vector<std::string> names;
  for (int i = from; i < from + count; i++)
    names.push_back(prefix + std::to_string(i));
  return names;
}

std::vector<std::string> joined(std::vector<std::string> a, const std::vector<std::string> &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::vector<std::string> repeated(const std::vector<std::string> &names, int times) {
  std::vector<std::string> out;
  for (int t = 0; t < times; t++)
    out.insert(out.end(), names.begin(), names.end());
  return out;
}

const LargeQuery large_queries[] = {
    {"distinct names", numbered("field", 0, 40000)},
    {"distinct names, then one name over and over",
     joined(numbered("n", 0, 2000), repeated({"n0"}, 60000))},
    {"a few names over and over, then distinct names",
     joined(repeated(numbered("n", 0, 10), 3000), numbered("m", 0, 30000))},
    {"a new name every fourth pair",
     [] {
       std::vector<std::string> names;
       for (int i = 0; i < 40000; i++)
         names.push_back(i % 4 == 0 ? "new" + std::to_string(i) : "old" + std::to_string(i % 7));
       return names;
     }()},
    {"short names, more than one in every 16 bytes", numbered("", 0, 50000)},
};

class QueryLarge : public ::testing::TestWithParam<LargeQuery> {};

TEST_P(QueryLarge, EachNameOneNodeWithItsValuesInOrder) {
  const LargeQuery &c = GetParam();
  std::string query;
  std::vector<std::string> order;
  std::map<std::string, std::vector<std::string>> values;
  for (size_t i = 0; i < c.names.size(); i++) {
    std::string value = std::to_string(i);
    query += (i == 0 ? "" : "&") + c.names[i] + "=" + value;
    auto &list = values[c.names[i]];
    if (list.empty()) order.push_back(c.names[i]);
    list.push_back(value);
  }
  ListGuard g;
  g.list = CGI_decode_query(nullptr, query.c_str());
  Pairs expected;
  for (const std::string &name : order) {
    for (const std::string &value : values[name])
      expected.emplace_back(name, value);
  }
  EXPECT_EQ(pairs_of(g.list), expected);
  for (const std::string &name : order) {
    const char *first = CGI_lookup(g.list, name.c_str());
    ASSERT_NE(first, nullptr) << name;
    ASSERT_EQ(first, values[name].front()) << name;
  }
  EXPECT_EQ(CGI_lookup(g.list, "absent"), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Table, QueryLarge, ::testing::ValuesIn(large_queries));

}  // namespace
}  // namespace formwick::test
