// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "internal.h"
#include "support.h"

namespace formwick::test {
namespace {

// Copies the null-terminated array that CGI_lookup_all returns into strings; a null array becomes
// the single entry "<null>", so a test can tell a missing name from one that has values.
std::vector<std::string> all_of(varlist *list, const char *name) {
  std::vector<std::string> out;
  const char *const *values = CGI_lookup_all(list, name);
  if (values == nullptr) return {"<null>"};
  for (; *values != nullptr; values++)
    out.emplace_back(*values);
  return out;
}

// Collects every name by CGI_first_name and then CGI_next_name until null; since the walk starts
// over with CGI_first_name, this resets any walk under way and leaves the list's walk ended.
std::vector<std::string> walk(varlist *list) {
  std::vector<std::string> names;
  for (const char *n = CGI_first_name(list); n != nullptr; n = CGI_next_name(list)) {
    names.emplace_back(n);
  }
  return names;
}

// Checks the invariants that every list must keep, whatever built it.
void expect_well_formed(const varlist *head) {
  // Remembers the final node so that the head's tail can be compared with it once the loop is
  // done.
  const varlist *last = nullptr;
  for (const varlist *node = head; node != nullptr; node = node->next) {
    // Only the head carries tail, cursor and index; every later node must leave all three null.
    if (node != head) {
      EXPECT_EQ(node->tail, nullptr);
      EXPECT_EQ(node->cursor, nullptr);
      EXPECT_EQ(node->index, nullptr);
    }
    int32_t cells = 0;
    const varvalue *final = nullptr;
    // Counting the cells checks that count and last agree with the actual chain of values, for
    // example three adds of one name give count 3 and last on the third cell.
    for (const varvalue *cell = node->first; cell != nullptr; cell = cell->next) {
      cells++;
      final = cell;
    }
    EXPECT_EQ(cells, node->count) << node->name;
    EXPECT_EQ(final, node->last) << node->name;
    last = node;
  }
  // An empty list has no head, so there is no tail to check.
  if (head != nullptr) {
    EXPECT_EQ(head->tail, last);
  }
}

// A repeated name keeps the one node of its first arrival: "a" stays before "b" and holds "1" then
// "3", while CGI_lookup gives only the first value.
TEST(VarList, KeepsNamesInFirstArrivalAndValuesInArrival) {
  ListGuard g;
  g.list = CGI_add_var(g.list, "a", "1");
  g.list = CGI_add_var(g.list, "b", "2");
  g.list = CGI_add_var(g.list, "a", "3");
  expect_well_formed(g.list);
  EXPECT_EQ(walk(g.list), (std::vector<std::string>{"a", "b"}));
  EXPECT_STREQ(CGI_lookup(g.list, "a"), "1");
  EXPECT_EQ(all_of(g.list, "a"), (std::vector<std::string>{"1", "3"}));
  EXPECT_EQ(all_of(g.list, "b"), (std::vector<std::string>{"2"}));
  EXPECT_EQ(CGI_lookup(g.list, "c"), nullptr);
  EXPECT_EQ(CGI_lookup_all(g.list, "c"), nullptr);
}

// Names must match in full and with case: "nam" does not find "name", "NAME" finds nothing, and
// the empty name is stored and found like any other.
TEST(VarList, NamesAreComparedInFullWithCase) {
  ListGuard g;
  g.list = CGI_add_var(g.list, "Name", "upper");
  g.list = CGI_add_var(g.list, "name", "lower");
  g.list = CGI_add_var(g.list, "", "");
  g.list = CGI_add_var(g.list, "nam", "prefix");
  EXPECT_STREQ(CGI_lookup(g.list, "Name"), "upper");
  EXPECT_STREQ(CGI_lookup(g.list, "name"), "lower");
  EXPECT_STREQ(CGI_lookup(g.list, "nam"), "prefix");
  EXPECT_STREQ(CGI_lookup(g.list, ""), "");
  EXPECT_EQ(CGI_lookup(g.list, "NAME"), nullptr);
  EXPECT_EQ(CGI_lookup(g.list, "names"), nullptr);
}

TEST(VarList, CopiesWhatItIsGiven) {
  ListGuard g;
  char name[] = "key", value[] = "value";
  g.list = CGI_add_var(g.list, name, value);
  // Changing the caller's buffers after the add must not change what the list returns, so
  // CGI_add_var keeps copies of both strings.
  name[0] = value[0] = 'X';
  EXPECT_STREQ(CGI_lookup(g.list, "key"), "value");
}

// A null name or value returns the list it was given, null included, and adds nothing.
TEST(VarList, NullNameOrValueChangesNothing) {
  EXPECT_EQ(CGI_add_var(nullptr, nullptr, "v"), nullptr);
  EXPECT_EQ(CGI_add_var(nullptr, "n", nullptr), nullptr);

  ListGuard g;
  g.list = CGI_add_var(g.list, "a", "1");
  g.list = CGI_add_var(g.list, "b", "2");
  ASSERT_STREQ(CGI_first_name(g.list), "a");
  EXPECT_EQ(CGI_add_var(g.list, nullptr, "x"), g.list);
  EXPECT_EQ(CGI_add_var(g.list, "a", nullptr), g.list);
  // The refused additions left the walk where it was.
  EXPECT_STREQ(CGI_next_name(g.list), "b");
  EXPECT_EQ(pairs_of(g.list), (Pairs{{"a", "1"}, {"b", "2"}}));
}

TEST(VarList, EmptyListGivesNullEverywhere) {
  EXPECT_EQ(CGI_lookup(nullptr, "a"), nullptr);
  EXPECT_EQ(CGI_lookup(nullptr, nullptr), nullptr);
  EXPECT_EQ(CGI_lookup_all(nullptr, "a"), nullptr);
  EXPECT_EQ(CGI_first_name(nullptr), nullptr);
  EXPECT_EQ(CGI_next_name(nullptr), nullptr);
  EXPECT_EQ(findvar(nullptr, "a"), nullptr);
  // Freeing a null list must return without effect.
  CGI_free_varlist(nullptr);
}

// A null name in a lookup means the name the walk currently stands on; before a walk starts and
// after it ends there is none, so both lookups give null.
TEST(VarList, WalkStatesAndNullNameLookups) {
  ListGuard g;
  g.list = CGI_add_var(g.list, "a", "1");
  g.list = CGI_add_var(g.list, "b", "2");
  g.list = CGI_add_var(g.list, "b", "3");

  // Idle before any walk.
  EXPECT_EQ(CGI_next_name(g.list), nullptr);
  EXPECT_EQ(CGI_lookup(g.list, nullptr), nullptr);
  EXPECT_EQ(CGI_lookup_all(g.list, nullptr), nullptr);

  EXPECT_STREQ(CGI_first_name(g.list), "a");
  EXPECT_STREQ(CGI_lookup(g.list, nullptr), "1");
  EXPECT_STREQ(CGI_next_name(g.list), "b");
  EXPECT_STREQ(CGI_lookup(g.list, nullptr), "2");
  // With the walk on "b", a null name gives all of its values, "2" then "3".
  EXPECT_EQ(all_of(g.list, nullptr), (std::vector<std::string>{"2", "3"}));
  EXPECT_EQ(CGI_next_name(g.list), nullptr);
  EXPECT_EQ(CGI_next_name(g.list), nullptr);
  EXPECT_EQ(CGI_lookup(g.list, nullptr), nullptr);

  // A new walk may start at any time; any addition ends it.
  EXPECT_STREQ(CGI_first_name(g.list), "a");
  // Even an addition to an existing name ends the walk, so CGI_next_name and a null-name lookup
  // both give null afterwards.
  g.list = CGI_add_var(g.list, "a", "again");
  EXPECT_EQ(CGI_next_name(g.list), nullptr);
  EXPECT_EQ(CGI_lookup(g.list, nullptr), nullptr);
  EXPECT_STREQ(CGI_first_name(g.list), "a");
  g.list = CGI_add_var(g.list, "c", "new");
  EXPECT_EQ(CGI_next_name(g.list), nullptr);
}

TEST(VarList, LookupAllArrayLivesUntilItsNameGrows) {
  ListGuard g;
  g.list = CGI_add_var(g.list, "a", "1");
  g.list = CGI_add_var(g.list, "b", "x");
  // CGI_lookup_all builds the array once and keeps it in the node's all_values; a second call
  // returns the same pointer.
  const char *const *first = CGI_lookup_all(g.list, "a");
  EXPECT_EQ(CGI_lookup_all(g.list, "a"), first);
  g.list = CGI_add_var(g.list, "b", "y");  // another name: array stays
  EXPECT_EQ(CGI_lookup_all(g.list, "a"), first);
  EXPECT_EQ(findvar(g.list, "a")->all_values, first);

  // A new value for "a" drops its cached array, and the next lookup builds one holding both
  // values.
  g.list = CGI_add_var(g.list, "a", "2");
  EXPECT_EQ(findvar(g.list, "a")->all_values, nullptr);
  EXPECT_EQ(all_of(g.list, "a"), (std::vector<std::string>{"1", "2"}));
}

// Past a few names the list finds names through its index; it must behave
// exactly like the plain walk, whatever the names.
TEST(VarList, ManyNamesBehaveLikeFew) {
  ListGuard g;
  Pairs expected;
  // Each of the 5000 names gets one value per round, so each ends with "0", "1", "2" in that
  // order.
  const int names = 5000;
  for (int round = 0; round < 3; round++) {
    for (int i = 0; i < names; i++) {
      // One name in three starts with "x" and the rest with "n", so the index sees names of two
      // shapes.
      std::string name = (i % 3 == 0 ? "x" : "n") + std::to_string(i);
      std::string value = std::to_string(round);
      g.list = CGI_add_var(g.list, name.c_str(), value.c_str());
    }
  }
  for (int i = 0; i < names; i++) {
    std::string name = (i % 3 == 0 ? "x" : "n") + std::to_string(i);
    for (int round = 0; round < 3; round++)
      expected.emplace_back(name, std::to_string(round));
  }
  // At this many names the head must have built its index.
  EXPECT_NE(g.list->index, nullptr);
  expect_well_formed(g.list);
  EXPECT_EQ(pairs_of(g.list), expected);
  // "x3" is the fourth name added (x0, n1, n2, x3), so its node is the fourth in the chain.
  EXPECT_EQ(findvar(g.list, "x3"), g.list->next->next->next);
  // A lookup gives the first value, which came from round 0; "n5000" was never added.
  EXPECT_EQ(CGI_lookup(g.list, "n4999"), std::string("0"));
  EXPECT_EQ(CGI_lookup(g.list, "n5000"), nullptr);
  EXPECT_EQ(all_of(g.list, "x0"), (std::vector<std::string>{"0", "1", "2"}));
  EXPECT_EQ(walk(g.list).size(), size_t{names});
}

// A name added again at once, a few names later or long after, and names
// looked up between additions, present or not: the index holds its newest
// names back for a moment and grows many times on the way, and through all
// of it each name keeps one node, with every value in order.
TEST(VarList, IndexAgreesWithAModelWhateverTheOrder) {
  ListGuard g;
  // A fixed seed makes every run add the same sequence.
  std::mt19937 rng(11);
  std::vector<std::string> names;  // in first arrival
  std::map<std::string, std::vector<std::string>> values;
  for (int step = 0; step < 60000; step++) {
    std::string name;
    // Pick 0, or an empty list, adds a new name; pick 1 repeats one of the twenty newest names;
    // picks 2 and 3 repeat any earlier name.
    size_t pick = rng() % 4;
    if (names.empty() || pick == 0) {
      name = "n" + std::to_string(names.size());
      names.push_back(name);
    } else if (pick == 1) {
      name = names[names.size() - 1 - rng() % std::min<size_t>(names.size(), 20)];
    } else {
      name = names[rng() % names.size()];
    }
    std::string value = std::to_string(step);
    g.list = CGI_add_var(g.list, name.c_str(), value.c_str());
    values[name].push_back(value);
    // Every seventh step probes a name that may be up to ten past the newest, so absent names are
    // looked up too; a present one must give its first value.
    if (step % 7 == 0) {
      std::string probe = "n" + std::to_string(rng() % (names.size() + 10));
      auto found = values.find(probe);
      const char *got = CGI_lookup(g.list, probe.c_str());
      if (found == values.end()) {
        ASSERT_EQ(got, nullptr) << probe;
      } else {
        ASSERT_NE(got, nullptr) << probe;
        ASSERT_EQ(got, found->second.front()) << probe;
      }
    }
  }
  Pairs expected;
  // The model expects names in first-arrival order, each with its values in the order they were
  // added.
  for (const std::string &name : names) {
    for (const std::string &value : values[name])
      expected.emplace_back(name, value);
  }
  EXPECT_NE(g.list->index, nullptr);
  expect_well_formed(g.list);
  EXPECT_EQ(pairs_of(g.list), expected);
  EXPECT_EQ(walk(g.list), names);
}

TEST(VarList, FreesHundredsOfThousandsOfNamesOnASmallStack) {
  varlist *list = nullptr;
  // 300000 distinct names give a list deep enough that any per-name stack use in the release would
  // show.
  for (int i = 0; i < 300000; i++) {
    list = CGI_add_var(list, std::to_string(i).c_str(), "");
  }
  // A release that recursed along the names would overflow this stack.
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // The release runs on a thread with only 256 KiB of stack.
  pthread_attr_setstacksize(&attr, 256 * 1024);
  pthread_t thread;
  ASSERT_EQ(pthread_create(
                &thread, &attr,
                [](void *arg) -> void * {
                  CGI_free_varlist(static_cast<varlist *>(arg));
                  return nullptr;
                },
                list),
            0);
  // Joining waits until the whole list has been released before the test ends.
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

}  // namespace
}  // namespace formwick::test
