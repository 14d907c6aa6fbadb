// SPDX-License-Identifier: MIT
// The C++ interface, compiled as C++17: ownership of lists, lookups and walks
// held against the C interface they wrap, gathering, and the codecs with
// bytes that a NUL-terminated text could not carry.
#include "formwick.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "request.h"
#include "support.h"

#if __cplusplus != 201703L
#error "this test shows that formwick.hpp works in C++17: compile it as such"
#endif

namespace formwick::test {
namespace {

using namespace std::literals;

static_assert(!std::is_copy_constructible_v<var_list> && !std::is_copy_assignable_v<var_list>);
static_assert(std::is_nothrow_move_constructible_v<var_list> &&
              std::is_nothrow_move_assignable_v<var_list>);
// A view carries no promise of a NUL behind it, so it is no text for C.
static_assert(!std::is_convertible_v<std::string_view, ctext>);

std::vector<std::string> strings(value_range values) {
  return std::vector<std::string>(values.begin(), values.end());
}

// Every value of name as the C interface gives it.
std::vector<std::string> c_values(varlist *list, const char *name) {
  std::vector<std::string> out;
  if (const char *const *all = CGI_lookup_all(list, name)) {
    for (; *all != nullptr; all++)
      out.emplace_back(*all);
  }
  return out;
}

std::vector<std::byte> bytes_of(std::string_view text) {
  const auto *first = reinterpret_cast<const std::byte *>(text.data());
  return std::vector<std::byte>(first, first + text.size());
}

var_list sample() {
  var_list list;
  list.add("a", "1").add("b", "").decode_query("a=2&c=%3Cx%3E&a=3");
  return list;
}

// ---- Ownership -------------------------------------------------------------

TEST(CxxApiOwnership, MovesLeaveTheSourceEmpty) {
  var_list first = sample();
  varlist *head = first.get();
  var_list second(std::move(first));
  EXPECT_TRUE(first.empty());
  EXPECT_EQ(first.get(), nullptr);
  EXPECT_EQ(second.get(), head);

  // Assigning releases the list held before (the leak checker would tell).
  var_list third;
  third.add("old", "x");
  third = std::move(second);
  EXPECT_TRUE(second.empty());
  EXPECT_EQ(third.get(), head);
  EXPECT_EQ(third.lookup("c"), "<x>");

  var_list &same = third;
  third = std::move(same);
  EXPECT_EQ(third.get(), head);

  // A moved-from list is an empty list, fit for use.
  first.add("n", "v");
  EXPECT_EQ(first.lookup("n"), "v");
}

TEST(CxxApiOwnership, ReleaseAndAdoptHandTheHeadOver) {
  var_list list = sample();
  varlist *raw = list.release();
  EXPECT_TRUE(list.empty());
  raw = CGI_add_var(raw, "d", "4");

  var_list adopted(raw);
  EXPECT_EQ(adopted.lookup("d"), "4");
  adopted.reset(CGI_add_var(nullptr, "e", "5"));
  EXPECT_EQ(adopted.lookup("a"), std::nullopt);
  EXPECT_EQ(adopted.lookup("e"), "5");
  adopted.reset(adopted.get());  // the same head is kept, not released
  EXPECT_EQ(adopted.lookup("e"), "5");
  adopted.reset();
  EXPECT_TRUE(adopted.empty());
}

TEST(CxxApiOwnership, ViewsOutliveAMoveAndLaterAdditions) {
  var_list list = sample();
  std::string_view first = *list.lookup("a");
  value_range values = list.lookup_all("a");
  var_list moved(std::move(list));
  // Enough new names that the list builds its index and grows it.
  for (int i = 0; i < 200; i++)
    moved.add(std::to_string(i), "x");
  moved.add("a", "4");
  EXPECT_EQ(first, "1");
  EXPECT_EQ(strings(values), (std::vector<std::string>{"1", "2", "3", "4"}));
}

// ---- Lookups ---------------------------------------------------------------

TEST(CxxApiLookup, AbsentNamesAndEmptyLists) {
  var_list empty;
  EXPECT_EQ(empty.lookup("a"), std::nullopt);
  EXPECT_TRUE(empty.lookup_all("a").empty());
  EXPECT_FALSE(empty.is_upload("a", 0));

  var_list list = sample();
  EXPECT_EQ(list.lookup("absent"), std::nullopt);
  EXPECT_TRUE(list.lookup_all("absent").empty());
  EXPECT_EQ(list.lookup("A"), std::nullopt);  // case matters
  // An empty value is a value, not an absent name.
  EXPECT_EQ(list.lookup("b"), ""sv);
  EXPECT_EQ(strings(list.lookup_all("b")), std::vector<std::string>{""});
}

TEST(CxxApiLookup, AgreesWithTheCInterface) {
  var_list list = sample();
  for (int i = 0; i < 50; i++)
    list.add("n" + std::to_string(i % 20), std::to_string(i));
  for (const char *name : {"a", "b", "c", "n0", "n7", "n19"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(list.lookup(name), std::string_view(CGI_lookup(list.get(), name)));
    EXPECT_EQ(strings(list.lookup_all(std::string(name))), c_values(list.get(), name));
  }
  EXPECT_EQ(strings(list.lookup_all("a")), (std::vector<std::string>{"1", "2", "3"}));
  // Names handed out end in a NUL, as the C interface promises.
  EXPECT_EQ(list.lookup("c")->data()[3], '\0');
}

// ---- Walking the names -----------------------------------------------------

TEST(CxxApiWalk, MeetsTheNamesInTheOrderOfTheCWalk) {
  var_list list = sample();
  for (int i = 0; i < 30; i++)
    list.add("n" + std::to_string(i), std::to_string(i));
  list.add("b", "again");

  std::vector<std::string> c_names;
  for (const char *name = CGI_first_name(list.get()); name; name = CGI_next_name(list.get()))
    c_names.emplace_back(name);

  std::vector<std::string> names;
  for (variable var : list) {
    names.emplace_back(var.name());
    SCOPED_TRACE(names.back());
    EXPECT_EQ(strings(var.values()), c_values(list.get(), names.back().c_str()));
    EXPECT_EQ(var.size(), c_values(list.get(), names.back().c_str()).size());
    EXPECT_EQ(var.value(), *var.values().begin());
  }
  EXPECT_EQ(names, c_names);
  EXPECT_EQ(std::distance(list.begin(), list.end()), 33);
}

TEST(CxxApiWalk, LeavesTheCWalkWhereItWas) {
  var_list list = sample();
  ASSERT_STREQ(CGI_first_name(list.get()), "a");
  ASSERT_STREQ(CGI_next_name(list.get()), "b");
  std::vector<std::string_view> names;
  for (variable var : list)
    names.push_back(var.name());
  EXPECT_EQ(names, (std::vector<std::string_view>{"a", "b", "c"}));
  EXPECT_STREQ(CGI_lookup(list.get(), nullptr), "");  // still on "b"
  EXPECT_STREQ(CGI_next_name(list.get()), "c");
}

TEST(CxxApiWalk, EmptyListHasNoNames) {
  var_list list;
  EXPECT_TRUE(list.begin() == list.end());
}

// ---- Gathering a request ---------------------------------------------------

const char multipart_body[] =
    "--b\r\nContent-Disposition: form-data; name=up; filename=f.jpg\r\n\r\nJPEG\r\n"
    "--b\r\nContent-Disposition: form-data; name=t\r\n\r\ntext\r\n--b--\r\n";

Request upload_request() {
  Request r;
  r.cookie = "up=/tmp/uploaded-ABCDEF";
  r.query = "up=q&t=%3C";
  r.type = "multipart/form-data; boundary=b";
  r.body = multipart_body;
  return r;
}

TEST(CxxApiGather, GetAllTakesEverySourceAndMarksUploads) {
  Gathered got = run_request(upload_request(), Feed::file, [](const char *tmpl) {
    var_list list = get_all(std::string(tmpl));
    const bool expected[] = {false, false, true, false};  // cookie, query, file, file name
    for (size_t i = 0; i < std::size(expected); i++) {
      EXPECT_EQ(list.is_upload("up", i), expected[i]) << i;
    }
    EXPECT_FALSE(list.is_upload("up", 4));
    EXPECT_FALSE(list.is_upload("up", size_t{1} << 40));
    EXPECT_FALSE(list.is_upload("absent", 0));
    for (variable var : list) {
      for (size_t i = 0; i < var.size() + 1; i++) {
        EXPECT_EQ(var.is_upload(i), list.is_upload(std::string(var.name()), i));
      }
    }
    // The checks of run_request see the list as the C interface left it.
    return list.release();
  });
  EXPECT_EQ(got.pairs, (Pairs{{"up", "/tmp/uploaded-ABCDEF"},
                              {"up", "q"},
                              {"up", "file:JPEG"},
                              {"up", "f.jpg"},
                              {"t", "<"},
                              {"t", "text"}}));
  EXPECT_TRUE(got.strays.empty());
}

TEST(CxxApiGather, EachSourceOnItsOwn) {
  // Taken in the reverse of the usual order, so that a member reading the
  // wrong source shows.
  Gathered got = run_request(upload_request(), Feed::file, [](const char *tmpl) {
    var_list list;
    list.get_post(tmpl).get_query().get_cookie();
    return list.release();
  });
  EXPECT_EQ(got.pairs, (Pairs{{"up", "file:JPEG"},
                              {"up", "f.jpg"},
                              {"up", "q"},
                              {"up", "/tmp/uploaded-ABCDEF"},
                              {"t", "text"},
                              {"t", "<"}}));
}

TEST(CxxApiGather, NothingToGatherIsAnEmptyList) {
  Gathered got = run_request(Request{}, Feed::file, [](const char *tmpl) {
    var_list list = get_all(tmpl);
    EXPECT_TRUE(list.empty());
    return list.release();
  });
  EXPECT_TRUE(got.pairs.empty());
}

// A list from read_request owns its uploads: they go when it goes, and
// moving the list moves them along; release() hands them to the caller.
TEST(CxxApiGather, ReadRequestOwnsItsUploads) {
  UploadDir dir;
  Request r = upload_request();
  set_or_unset("HTTP_COOKIE", r.cookie);
  set_or_unset("QUERY_STRING", r.query);
  set_or_unset("CONTENT_TYPE", r.type);
  set_or_unset("CONTENT_LENGTH", r.length);
  auto read = [&] {
    Stdin in(r.body, Feed::file);
    return read_request(nullptr, dir.file_template(), nullptr);
  };
  {
    request got = read();
    EXPECT_EQ(got.outcome.body_complete, 1);
    EXPECT_TRUE(got.variables.owns_uploads());
    var_list moved = std::move(got.variables);
    EXPECT_FALSE(got.variables.owns_uploads());
    EXPECT_EQ(dir.files().size(), 1u);
  }
  EXPECT_TRUE(dir.files().empty());

  varlist *raw = read().variables.release();
  EXPECT_EQ(dir.files().size(), 1u);
  var_list adopted(raw);
  EXPECT_FALSE(adopted.owns_uploads());
  EXPECT_EQ(adopted.remove_uploads(), 1u);
  EXPECT_TRUE(dir.files().empty());

  // A refused request: nothing kept, and the limit named.
  CGI_limits limits = default_limits();
  limits.files = 0;
  Stdin in(r.body, Feed::file);
  request refused = read_request(nullptr, dir.file_template(), &limits);
  EXPECT_TRUE(refused.variables.empty());
  EXPECT_EQ(describe(refused.outcome.limit), "too many files");
  EXPECT_TRUE(dir.files().empty());
}

// ---- Codecs ----------------------------------------------------------------

struct UrlCase {
  const char *text;
  const char *keep;
  const char *encoded;
};

TEST(CxxApiCodec, UrlRoundTrips) {
  const UrlCase cases[] = {
      {"", nullptr, ""},
      {"a b&c=d", nullptr, "a+b%26c%3Dd"},
      {"caf\xc3\xa9 \x01\x7f\xff", nullptr, "caf%C3%A9+%01%7F%FF"},
      {"a-b_c.d/e", "-_./", "a-b_c.d/e"},
      {"100%", "", "100%25"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(escaped(c.text));
    std::string encoded = encode_url(c.text, c.keep);
    EXPECT_EQ(encoded, c.encoded);
    EXPECT_EQ(decode_url(encoded), c.text);
  }
  // The C texts end at a NUL, both ways.
  EXPECT_EQ(encode_url("a\0b"s), "a");
  EXPECT_EQ(decode_url("a%00b"), "a");
}

TEST(CxxApiCodec, EntitiesAndQueries) {
  EXPECT_EQ(
      encode_entity("<script>alert('x&y')</script>\r\n\"caf\xc3\xa9\""),
      "&lt;script&gt;alert(&#39;x&amp;y&#39;)&lt;/script&gt;&#13;&#10;&quot;caf\xc3\xa9&quot;");
  var_list list = sample();
  EXPECT_EQ(encode_query(list), "a=1&a=2&a=3&b=&c=%3Cx%3E");
  EXPECT_EQ(encode_query(list, "<>"), "a=1&a=2&a=3&b=&c=<x>");
  // Encoding the list leaves its C walk alone, as the C operation promises.
  CGI_first_name(list.get());
  encode_query(list);
  EXPECT_STREQ(CGI_next_name(list.get()), "b");
}

TEST(CxxApiCodec, NullInputsGiveEmptyResults) {
  EXPECT_EQ(encode_url(nullptr), "");
  EXPECT_EQ(decode_url(nullptr), "");
  EXPECT_EQ(encode_entity(nullptr), "");
  EXPECT_EQ(encode_query(var_list()), "");
  EXPECT_EQ(encode_base64(nullptr, 0), "");
  EXPECT_EQ(encode_base64(std::vector<std::byte>()), "");
  EXPECT_EQ(encode_hex(""), "");
  EXPECT_TRUE(decode_base64(nullptr).empty());
  EXPECT_EQ(decode_hex(nullptr), std::nullopt);
}

struct BytesCase {
  std::string bytes;
  const char *base64;
  const char *hex;
};

TEST(CxxApiCodec, BytesRoundTripWithNulAndHighBytes) {
  const BytesCase cases[] = {
      {"\0"s, "AA==", "00"},
      {"\0\xff"s, "AP8=", "00FF"},
      {"\0\xff\x10"s, "AP8Q", "00FF10"},
      {"a\0b\x80"s, "YQBigA==", "61006280"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(escaped(c.bytes));
    std::vector<std::byte> bytes = bytes_of(c.bytes);
    EXPECT_EQ(encode_base64(bytes), c.base64);
    EXPECT_EQ(encode_base64(std::string_view(c.bytes)), c.base64);
    EXPECT_EQ(encode_hex(bytes), c.hex);
    EXPECT_EQ(encode_hex(c.bytes.data(), c.bytes.size()), c.hex);
    EXPECT_EQ(decode_base64(c.base64), bytes);
    EXPECT_EQ(decode_hex(c.hex), bytes);
  }

  // Every byte value, at every length that ends a base64 group differently.
  std::string all(256, '\0');
  for (int i = 0; i < 256; i++)
    all[i] = static_cast<char>(i);
  for (size_t length : {size_t{1}, size_t{2}, size_t{3}, size_t{255}, size_t{256}}) {
    std::vector<std::byte> bytes = bytes_of(std::string_view(all).substr(256 - length));
    EXPECT_EQ(decode_base64(encode_base64(bytes)), bytes) << length;
    EXPECT_EQ(decode_hex(encode_hex(bytes)), bytes) << length;
  }
}

TEST(CxxApiCodec, DecodersReadAsTheCOnesDo) {
  // Base64 is lenient: what lies outside the alphabet is skipped.
  EXPECT_EQ(decode_base64("YQ\r\nBi gA"), bytes_of("a\0b\x80"s));
  EXPECT_TRUE(decode_base64("").empty());
  // Hex is strict: nothing at all for a text it cannot read whole.
  for (const char *bad : {"0", "0G", "0 ", " 0", "\xc3\xa9", "-1", "0x"}) {
    EXPECT_EQ(decode_hex(bad), std::nullopt) << escaped(bad);
  }
  EXPECT_EQ(decode_hex("0aFf"), bytes_of("\x0a\xff"));
  std::optional<std::vector<std::byte>> empty = decode_hex("");
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());
}

TEST(CxxApiCodec, MoreBytesThanTheCInterfaceCountsEndTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The count is refused before a byte is read, so a small block serves.
  const char block[1] = {};
  const size_t too_many = size_t{INT32_MAX} + 1;
  EXPECT_EXIT(encode_base64(block, too_many), ::testing::ExitedWithCode(1), oom_message);
  EXPECT_EXIT(encode_hex(block, too_many), ::testing::ExitedWithCode(1), oom_message);
  // A count that would wrap to a small 32-bit one must not pass either.
  EXPECT_EXIT(encode_hex(block, (size_t{1} << 32) + 1), ::testing::ExitedWithCode(1), oom_message);
}

}  // namespace
}  // namespace formwick::test
