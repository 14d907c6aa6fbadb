// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <string>

#include "request.h"
#include "support.h"

#ifndef FORMWICK_FIXTURES
#error "FORMWICK_FIXTURES must name the fixture directory"
#endif

namespace formwick::test {
namespace {

using namespace std::string_literals;

// The bare media type. The cases below show it matched in any case, optionally followed by blanks
// and a semicolon with parameters.
const char *const urlencoded = "application/x-www-form-urlencoded";

// One request, the pairs it should add (listed per name as lookup gives them), and the bytes that
// must stay unread.
struct GatherCase {
  const char *label;
  Request request;
  Pairs added;
  // The default "" means every byte of the body must be consumed.
  const char *rest = "";  // left on standard input
};

void PrintTo(const GatherCase &c, std::ostream *os) {
  *os << c.label;
}

// with takes cookie header, query string, content type, content length and body, in that order.
// Cookie values are neither percent-decoded nor plus-decoded, and their quotes are stripped; an
// empty name or an open quote stops the cookies but keeps the pairs before it. The length is read
// as a leading number, so "7xyz" reads seven bytes and "  +3" reads three. A zero, negative,
// non-numeric or absent length reads nothing. A body shorter than its length adds nothing from the
// body, yet the cookie and query pairs stay.
const GatherCase gather_cases[] = {
    {"nothing at all", with(nullptr, nullptr, nullptr, nullptr, "a=1"), {}, "a=1"},
    {"cookies", with("a=1; b=2", nullptr, nullptr, nullptr), {{"a", "1"}, {"b", "2"}}},
    {"cookies are not decoded", with("c=%41+b", nullptr, nullptr, nullptr), {{"c", "%41+b"}}},
    {"quoted cookie",
     with("q=\"x y\"; r='1;2'", nullptr, nullptr, nullptr),
     {{"q", "x y"}, {"r", "1;2"}}},
    {"empty cookie name ends the cookies",
     with("a=1; =2; c=3", nullptr, nullptr, nullptr),
     {{"a", "1"}}},
    {"unterminated cookie quote ends the cookies",
     with("a=1; b='open; c=3", nullptr, nullptr, nullptr),
     {{"a", "1"}}},
    {"empty cookie header", with("", nullptr, nullptr, nullptr), {}},
    {"query string", with(nullptr, "a=1&b=%20", nullptr, nullptr), {{"a", "1"}, {"b", " "}}},
    {"url-encoded body",
     with(nullptr, nullptr, urlencoded, "7", "a=1&b=2"),
     {{"a", "1"}, {"b", "2"}}},
    {"media type in any case",
     with(nullptr, nullptr, "Application/X-WWW-Form-Urlencoded", "3", "a=1"),
     {{"a", "1"}}},
    // What jQuery and Chromium's fetch of URLSearchParams send.
    {"media type with a parameter",
     with(nullptr, nullptr, "application/x-www-form-urlencoded;charset=UTF-8", "3", "a=1"),
     {{"a", "1"}}},
    {"media type, blanks, then parameters",
     with(nullptr, nullptr, "application/x-www-form-urlencoded \t; charset=utf-8; x=y", "3", "a=1"),
     {{"a", "1"}}},
    {"media type and a bare semicolon",
     with(nullptr, nullptr, "APPLICATION/x-www-form-urlencoded;", "3", "a=1"),
     {{"a", "1"}}},
    // Anything else is another media type and is left unread.
    {"media type followed by more letters",
     with(nullptr, nullptr, "application/x-www-form-urlencodedx", "3", "a=1"),
     {},
     "a=1"},
    {"media type followed by blanks alone",
     with(nullptr, nullptr, "application/x-www-form-urlencoded ", "3", "a=1"),
     {},
     "a=1"},
    {"media type followed by a comma",
     with(nullptr, nullptr, "application/x-www-form-urlencoded, text/plain", "3", "a=1"),
     {},
     "a=1"},
    {"media type after blanks",
     with(nullptr, nullptr, " application/x-www-form-urlencoded", "3", "a=1"),
     {},
     "a=1"},
    {"length 0", with(nullptr, nullptr, urlencoded, "0", "a=1"), {}, "a=1"},
    {"length -1", with(nullptr, nullptr, urlencoded, "-1", "a=1"), {}, "a=1"},
    {"length abc", with(nullptr, nullptr, urlencoded, "abc", "a=1"), {}, "a=1"},
    {"no length", with(nullptr, nullptr, urlencoded, nullptr, "a=1"), {}, "a=1"},
    {"length 7xyz reads 7 bytes",
     with(nullptr, nullptr, urlencoded, "7xyz", "a=1&b=2&c=3"),
     {{"a", "1"}, {"b", "2"}},
     "&c=3"},
    {"length with blanks and a sign",
     with(nullptr, nullptr, urlencoded, "  +3", "a=1&b=2"),
     {{"a", "1"}},
     "&b=2"},
    {"only the announced bytes are read",
     with(nullptr, nullptr, urlencoded, "3", "a=1&b=2"),
     {{"a", "1"}},
     "&b=2"},
    {"a short body adds nothing, other sources stay",
     with("c=1", "q=2", urlencoded, "50", "a=1&b=2"),
     {{"c", "1"}, {"q", "2"}},
     ""},
    {"a length beyond 32 bits counts as the largest",
     with("c=1", nullptr, urlencoded, "99999999999", "a=1"),
     {{"c", "1"}},
     ""},
    {"a NUL in the body ends the text",
     with(nullptr, nullptr, urlencoded, "7", "a=1\0b=2"s),
     {{"a", "1"}}},
    {"other body types are not read", with(nullptr, nullptr, "text/plain", "3", "a=1"), {}, "a=1"},
    {"sources in order cookies, query, body",
     with("n=cookie", "n=query&m=q", urlencoded, "6", "n=body"),
     {{"n", "cookie"}, {"n", "query"}, {"n", "body"}, {"m", "q"}}},
    {"a query-string path is not an upload",
     with("up=/tmp/uploaded-ABCDEF", "up=/tmp/uploaded-ABCDEF&up=x.jpg", nullptr, nullptr),
     {{"up", "/tmp/uploaded-ABCDEF"}, {"up", "/tmp/uploaded-ABCDEF"}, {"up", "x.jpg"}}},
    {"multipart after cookies and query",
     with(
         "up=cookie", "up=query", "multipart/form-data; boundary=b", nullptr,
         "--b\r\nContent-Disposition: form-data; name=up; filename=f.jpg\r\n\r\nJPEG\r\n"
         "--b\r\nContent-Disposition: form-data; name=up\r\n\r\n/tmp/uploaded-XYZXYZ\r\n--b--\r\n"),
     {{"up", "cookie"},
      {"up", "query"},
      {"up", "file:JPEG"},
      {"up", "f.jpg"},
      {"up", "/tmp/uploaded-XYZXYZ"}}},
};

// Runs every table case through the tests below.
class Gather : public ::testing::TestWithParam<GatherCase> {};

TEST_P(Gather, AddsEachSourceInOrder) {
  const GatherCase &c = GetParam();
  Gathered got = gather_all(c.request);
  // Names are listed in the order first seen, each with all its values in order. So m follows
  // every n in the ordering case, even though the query added it before the body.
  EXPECT_EQ(got.pairs, c.added);
  EXPECT_EQ(got.rest, c.rest);
}

// An explicit source, without limits, reads exactly what the process's own
// request gives; a stream is left where the process's standard input is.
TEST_P(Gather, ExplicitSourceReadsTheSame) {
  const GatherCase &c = GetParam();
  // Both kinds of source are given with no limits; no temporary files may be left behind.
  Gathered from_stream = read_from_source(c.request, Body::stream, nullptr, nullptr);
  EXPECT_EQ(from_stream.pairs, c.added);
  EXPECT_EQ(from_stream.rest, c.rest);
  EXPECT_TRUE(from_stream.strays.empty());
  // A function source has no stream position to compare, so only the pairs and the stray files are
  // checked.
  Gathered from_function = read_from_source(c.request, Body::function, nullptr, nullptr);
  EXPECT_EQ(from_function.pairs, c.added);
  EXPECT_TRUE(from_function.strays.empty());
}

INSTANTIATE_TEST_SUITE_P(Table, Gather, ::testing::ValuesIn(gather_cases));

// With no cookie, query or body, the result is null rather than an empty list.
TEST(GatherAll, NothingToGatherGivesNull) {
  UploadDir dir;
  unsetenv("HTTP_COOKIE");
  unsetenv("QUERY_STRING");
  unsetenv("CONTENT_TYPE");
  unsetenv("CONTENT_LENGTH");
  EXPECT_EQ(CGI_get_all(dir.file_template()), nullptr);
}

// Reading must leave HTTP_COOKIE as it was, quotes included. A second read into the same list
// appends the same pairs again, grouped per name.
TEST(GatherCookie, LeavesTheEnvironmentAlone) {
  setenv("HTTP_COOKIE", "a=1; b='2'", 1);
  ListGuard g;
  g.list = CGI_get_cookie(nullptr);
  EXPECT_STREQ(getenv("HTTP_COOKIE"), "a=1; b='2'");
  // Reading again adds the same values again.
  g.list = CGI_get_cookie(g.list);
  EXPECT_EQ(pairs_of(g.list), (Pairs{{"a", "1"}, {"a", "1"}, {"b", "2"}, {"b", "2"}}));
}

// The first call reads the three bytes; the second finds standard input empty and adds nothing to
// the list.
TEST(GatherPost, SecondReadFindsTheBodyConsumed) {
  Request request = with(nullptr, nullptr, urlencoded, "3", "a=1");
  Gathered got = run_request(request, Feed::file, [](const char *tmpl) {
    varlist *list = CGI_get_post(nullptr, tmpl);
    return CGI_get_post(list, tmpl);
  });
  EXPECT_EQ(got.pairs, (Pairs{{"a", "1"}}));
}

// For "up", value 0 comes from the query string, value 1 is the uploaded file's path, and value 2
// is its file name. Only index 1 is an upload. An index out of range, a negative index, an absent
// name and a null list all give 0.
TEST(GatherUploads, MarksOnlyTheMultipartReadersFiles) {
  setenv("QUERY_STRING", "up=/tmp/uploaded-ABCDEF", 1);
  unsetenv("HTTP_COOKIE");
  setenv("CONTENT_TYPE", "multipart/form-data; boundary=b", 1);
  Stdin in("--b\r\nContent-Disposition: form-data; name=up; filename=f\r\n\r\nF\r\n--b--\r\n",
           Feed::file);
  UploadDir dir;
  ListGuard g;
  g.list = CGI_get_all(dir.file_template());
  ASSERT_NE(g.list, nullptr);
  EXPECT_EQ(CGI_is_upload(g.list, "up", 0), 0);  // from the query string
  EXPECT_EQ(CGI_is_upload(g.list, "up", 1), 1);
  EXPECT_EQ(CGI_is_upload(g.list, "up", 2), 0);  // the file name
  EXPECT_EQ(CGI_is_upload(g.list, "up", 3), 0);
  EXPECT_EQ(CGI_is_upload(g.list, "up", -1), 0);
  EXPECT_EQ(CGI_is_upload(g.list, "absent", 0), 0);
  EXPECT_EQ(CGI_is_upload(nullptr, "up", 0), 0);
  // Starts a walk so that the null name below means "up", the name the walk stands on.
  CGI_first_name(g.list);
  EXPECT_EQ(CGI_is_upload(g.list, nullptr, 1), 1);  // the name of the walk
  // A value added by hand is never an upload, whatever it says.
  g.list = CGI_add_var(g.list, "up", CGI_lookup_all(g.list, "up")[1]);
  EXPECT_EQ(CGI_is_upload(g.list, "up", 3), 0);
}

// What curl -F sends, byte for byte: text fields, a binary file holding NUL,
// CR, LF and CR LF "--" followed by a prefix of the delimiter, and a text
// file of CR LF lines.
TEST(GatherRealClients, CurlUploadComesThroughWhole) {
  const std::string fixtures = FORMWICK_FIXTURES;
  std::string type = read_file(fixtures + "/curl-upload.type");
  // Reads once from a file and once trickled through a pipe, so the result cannot depend on how
  // the reads split the body.
  for (Feed feed : {Feed::file, Feed::trickle}) {
    Request request;
    // The request keeps only this pointer, so type must outlive it.
    request.type = type.c_str();
    request.body = read_file(fixtures + "/curl-upload.body");
    Gathered got = gather_all(request, feed);
    // Each file appears as "file:" plus its content, followed by a separate value holding the file
    // name as sent, directory part included.
    EXPECT_EQ(got.pairs, (Pairs{{"name", "Ann Example"},
                                {"email", "ann@example.org"},
                                {"description", "A \"quoted\" description"},
                                {"uploadfield", "file:" + read_file(fixtures + "/binary.bin")},
                                {"uploadfield", "photos/binary.bin"},
                                {"notes", "file:" + read_file(fixtures + "/lines.txt")},
                                {"notes", "lines.txt"}}));
    EXPECT_EQ(got.rest, "");
    EXPECT_TRUE(got.strays.empty());
  }
}

// What a browser (Chromium 156) sends for a FormData post: UTF-8 text, a
// text value with a CR LF line break, a file name with escaped quotes, and an
// empty file input, which adds nothing.
TEST(GatherRealClients, BrowserUploadComesThroughWhole) {
  const std::string fixtures = FORMWICK_FIXTURES;
  std::string type = read_file(fixtures + "/browser-upload.type");
  Request request;
  request.type = type.c_str();
  request.body = read_file(fixtures + "/browser-upload.body");
  Gathered got = gather_all(request, Feed::trickle);
  // The browser sends the quotes of the file name as %22, and the reader keeps them undecoded.
  EXPECT_EQ(got.pairs, (Pairs{{"name", "Ann \xc3\x89xample"},
                              {"email", "ann@example.org"},
                              {"description", "Line one\r\nLine two; \"quoted\" & <b>"},
                              {"uploadfield", "file:" + read_file(fixtures + "/binary.bin")},
                              {"uploadfield", "photos/caf\xc3\xa9 %221%22.jpg"}}));
  EXPECT_EQ(got.rest, "");
  EXPECT_TRUE(got.strays.empty());
}

}  // namespace
}  // namespace formwick::test
