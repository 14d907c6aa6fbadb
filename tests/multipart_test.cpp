// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <random>
#include <string>

#include "internal.h"
#include "request.h"
#include "support.h"

namespace formwick::test {
namespace {

using namespace std::string_literals;

// Part headers ending in the blank line, so the value follows directly.
const std::string part_a = "Content-Disposition: form-data; name=a\r\n\r\n";
const std::string part_b = "Content-Disposition: form-data; name=b\r\n\r\n";

// A multipart request as content type and body, with the pairs and the leftover input expected
// from read_multipart alone.
struct MultipartCase {
  const char *label;
  const char *type;
  std::string body;
  Pairs added = {};
  // nullptr marks cases where the place reading stops is not pinned down, such as a preamble.
  const char *rest = "";  // what stays on standard input; nullptr: not checked
};

void PrintTo(const MultipartCase &c, std::ostream *os) {
  *os << c.label;
}

// The boundary must be the first parameter after the semicolon, with no blank around its equals
// sign, and may be quoted. Lines ending in LF alone, a header line without a colon, a folded line,
// a blank before the semicolon or another disposition stop the reading. What was read before
// stays. A file is added as "file:" plus its content, then its file name. An empty file name skips
// the part. A text value ends at its first NUL.
const MultipartCase multipart_cases[] = {
    {.label = "two text parts",
     .type = "multipart/form-data; boundary=xyz",
     .body = "--xyz\r\n" + part_a + "hello\r\n--xyz\r\n" + part_b + "\r\n--xyz--\r\n",
     .added = {{"a", "hello"}, {"b", ""}}},
    {.label = "media type and parameter in any case",
     .type = "MULTIPART/FORM-DATA;BOUNDARY=xyz",
     .body = "--xyz\r\n" + part_a + "1\r\n--xyz--\r\n",
     .added = {{"a", "1"}}},
    {.label = "charset before the boundary reads nothing",
     .type = "multipart/form-data; charset=utf-8; boundary=xyz",
     .body = "--xyz\r\n" + part_a + "1\r\n--xyz--\r\n",
     .rest = "--xyz\r\nContent-Disposition: form-data; name=a\r\n\r\n1\r\n--xyz--\r\n"},
    {.label = "no semicolon after the media type",
     .type = "multipart/form-data boundary=xyz",
     .body = "--xyz\r\n",
     .rest = "--xyz\r\n"},
    {.label = "blank before the boundary's equals sign",
     .type = "multipart/form-data; boundary = xyz",
     .body = "--xyz\r\n",
     .rest = "--xyz\r\n"},
    {.label = "not multipart", .type = "text/plain", .body = "--xyz\r\n", .rest = "--xyz\r\n"},
    {.label = "quoted boundary with a blank",
     .type = "multipart/form-data; boundary='a b'",
     .body = "--a b\r\n" + part_a + "v\r\n--a b--\r\n",
     .added = {{"a", "v"}}},
    {.label = "double-quoted boundary, later parameters ignored",
     .type = "multipart/form-data; boundary=\"q\"; charset=x",
     .body = "--q\r\n" + part_a + "v\r\n--q--\r\n",
     .added = {{"a", "v"}}},
    {.label = "file part: path then the name as sent",
     .type = "multipart/form-data; boundary=xyz",
     .body = "--xyz\r\nContent-Disposition: form-data; name=up; filename=photos/cat.jpg\r\n"
             "Content-Type: image/jpeg\r\n\r\n"
             "\x00\r\n\xff--xy\r\n-\r\r\n\x00"s
             "\r\n--xyz--\r\n",
     .added = {{"up", "file:\x00\r\n\xff--xy\r\n-\r\r\n\x00"s}, {"up", "photos/cat.jpg"}}},
    {.label = "empty file name adds nothing, the next part is read",
     .type = "multipart/form-data; boundary=xyz",
     .body = "--xyz\r\nContent-Disposition: form-data; name=up; filename=\"\"\r\n\r\n"
             "ignored\r\n--xyz\r\n" +
             part_a + "after\r\n--xyz--\r\n",
     .added = {{"a", "after"}}},
    {.label = "empty uploaded file",
     .type = "multipart/form-data; boundary=xyz",
     .body = "--xyz\r\nContent-Disposition: form-data; name=up; filename=empty.txt\r\n\r\n"
             "\r\n--xyz--\r\n",
     .added = {{"up", "file:"}, {"up", "empty.txt"}}},
    {.label = "text value ends at a NUL",
     .type = "multipart/form-data; boundary=xyz",
     .body = "--xyz\r\n" + part_a +
             "ab\x00"
             "cd\r\n--xyz--\r\n"s,
     .added = {{"a", "ab"}}},
    {.label = "near-delimiters stay in the value",
     .type = "multipart/form-data; boundary=xyz",
     .body = "--xyz\r\n" + part_a + "a\r\n--xyq\r\n--x\r\n-\n--xyz\r--xyz\r\n--xyz--\r\n",
     .added = {{"a", "a\r\n--xyq\r\n--x\r\n-\n--xyz\r--xyz"}}},
    {.label = "CR before the delimiter",
     .type = "multipart/form-data; boundary=xyz",
     .body = "--xyz\r\n" + part_a + "a\r\r\n--xyz--\r\n",
     .added = {{"a", "a\r"}}},
    {.label = "end of input drops held-back bytes, text still added",
     .type = "multipart/form-data; boundary=xyz",
     .body = "--xyz\r\n" + part_a + "val\r\n--xy",
     .added = {{"a", "val"}}},
    {.label = "rest of the delimiter's line is passed over",
     .type = "multipart/form-data; boundary=xyz",
     .body = "--xyz\r\n" + part_a + "1\r\n--xyzabc\r\n" + part_b + "2\r\n--xyz--\r\n",
     .added = {{"a", "1"}, {"b", "2"}}},
    {.label = "closing line without CR LF at the end",
     .type = "multipart/form-data; boundary=xyz",
     .body = "--xyz\r\n" + part_a + "1\r\n--xyz--",
     .added = {{"a", "1"}}},
    {.label = "blanks after a delimiter between parts",
     .type = "multipart/form-data; boundary=xyz",
     .body = "--xyz\r\n" + part_a + "1\r\n--xyz  \r\n" + part_b + "2\r\n--xyz--\r\n",
     .added = {{"a", "1"}, {"b", "2"}}},
    {.label = "blanks after the opening line",
     .type = "multipart/form-data; boundary=xyz",
     .body = "--xyz  \r\n" + part_a + "1\r\n--xyz--\r\n",
     .rest = nullptr},
    {.label = "first name and filename win across headers",
     .type = "multipart/form-data; boundary=xyz",
     .body = "--xyz\r\nContent-Disposition: form-data; name=first\r\n"
             "content-disposition: FORM-DATA; NAME=second; FileName=f.txt; filename=g.txt\r\n\r\n"
             "data\r\n--xyz--\r\n",
     .added = {{"first", "file:data"}, {"first", "f.txt"}}},
    {.label = "quoted parameters keep their semicolons and blanks",
     .type = "multipart/form-data; boundary=xyz",
     .body = "--xyz\r\nContent-Disposition: form-data; name=\"a b\"; filename=`x;y z.jpg`\r\n\r\n"
             "d\r\n--xyz--\r\n",
     .added = {{"a b", "file:d"}, {"a b", "x;y z.jpg"}}},
    {.label = "blank before the semicolon: no name, reading stops",
     .type = "multipart/form-data; boundary=xyz",
     .body = "--xyz\r\n" + part_a +
             "kept\r\n--xyz\r\nContent-Disposition: form-data ; name=b\r\n\r\n" +
             "lost\r\n--xyz--\r\n",
     .added = {{"a", "kept"}},
     .rest = "lost\r\n--xyz--\r\n"},
    {.label = "other disposition: no name",
     .type = "multipart/form-data; boundary=xyz",
     .body = "--xyz\r\nContent-Disposition: attachment; name=a\r\n\r\nv\r\n--xyz--\r\n",
     .rest = "v\r\n--xyz--\r\n"},
    {.label = "unterminated quote: no name",
     .type = "multipart/form-data; boundary=xyz",
     .body = "--xyz\r\nContent-Disposition: form-data; name='a\r\n\r\nv\r\n--xyz--\r\n",
     .rest = "v\r\n--xyz--\r\n"},
    {.label = "empty name",
     .type = "multipart/form-data; boundary=xyz",
     .body = "--xyz\r\nContent-Disposition: form-data; name=\"\"\r\n\r\nv\r\n--xyz--\r\n",
     .added = {{"", "v"}}},
    {.label = "header line without colon ends the reading",
     .type = "multipart/form-data; boundary=xyz",
     .body = "--xyz\r\n" + part_a +
             "1\r\n--xyz\r\nContent-Disposition: form-data; name=b\r\nbogus\r\n\r\n" +
             "2\r\n--xyz--\r\n",
     .added = {{"a", "1"}},
     .rest = "\r\n2\r\n--xyz--\r\n"},
    {.label = "folded header line ends the reading",
     .type = "multipart/form-data; boundary=xyz",
     .body = "--xyz\r\nContent-Disposition: form-data; name=b\r\n more\r\n\r\n2\r\n--xyz--\r\n",
     .rest = "\r\n2\r\n--xyz--\r\n"},
    {.label = "end of input among the headers",
     .type = "multipart/form-data; boundary=xyz",
     .body = "--xyz\r\n" + part_a + "1\r\n--xyz\r\nContent-Disposition: form-data; name=b\r\n",
     .added = {{"a", "1"}}},
    {.label = "lines ending in LF alone",
     .type = "multipart/form-data; boundary=xyz",
     .body = "--xyz\nContent-Disposition: form-data; name=a\n\n1\n--xyz--\n",
     .rest = "Content-Disposition: form-data; name=a\n\n1\n--xyz--\n"},
    {.label = "preamble",
     .type = "multipart/form-data; boundary=xyz",
     .body = "preamble\r\n--xyz\r\n" + part_a + "1\r\n--xyz--\r\n",
     .rest = nullptr},
    {.label = "empty body", .type = "multipart/form-data; boundary=xyz", .body = ""},
    {.label = "bytes after the closing line stay unread",
     .type = "multipart/form-data; boundary=xyz",
     .body = "--xyz\r\n" + part_a + "1\r\n--xyz--\r\ntrailing\r\n--xyz\r\n",
     .added = {{"a", "1"}},
     .rest = "trailing\r\n--xyz\r\n"},
    {.label = "empty boundary",
     .type = "multipart/form-data; boundary=",
     .body = "--\r\n" + part_a + "1\r\n----\r\n",
     .added = {{"a", "1"}}},
    {.label = "file cut off by the end of input is dropped, earlier parts stay",
     .type = "multipart/form-data; boundary=xyz",
     .body = "--xyz\r\n" + part_a + "1\r\n--xyz\r\n" +
             "Content-Disposition: form-data; name=up; filename=cut.bin\r\n\r\npartial\r\n--xy",
     .added = {{"a", "1"}}},
    {.label = "a later file part and a repeated name",
     .type = "multipart/form-data; boundary=xyz",
     .body = "--xyz\r\n" + part_a + "1\r\n--xyz\r\n" +
             "Content-Disposition: form-data; name=a; filename=f\r\n\r\nF\r\n--xyz\r\n" + part_a +
             "3\r\n--xyz--\r\n",
     .added = {{"a", "1"}, {"a", "file:F"}, {"a", "f"}, {"a", "3"}}},
};

// Each case is paired with a feed, so it runs once from a file and once through a pipe.
class Multipart : public ::testing::TestWithParam<std::tuple<MultipartCase, Feed>> {};

TEST_P(Multipart, AddsThePartsAndStopsWhereItShould) {
  const auto &[c, feed] = GetParam();
  Request request;
  request.type = c.type;
  request.body = c.body;
  // The lambda receives the template for temporary files and reads the body as multipart only.
  Gathered got =
      run_request(request, feed, [](const char *tmpl) { return read_multipart(nullptr, tmpl); });
  EXPECT_EQ(got.pairs, c.added);
  if (c.rest != nullptr) {
    EXPECT_EQ(got.rest, c.rest);
  }
  // The message is built only when the check fails, so front is never called on an empty list.
  EXPECT_TRUE(got.strays.empty()) << "left behind: " << got.strays.front();
}

INSTANTIATE_TEST_SUITE_P(Table, Multipart,
                         ::testing::Combine(::testing::ValuesIn(multipart_cases),
                                            ::testing::Values(Feed::file, Feed::trickle)));

// With no template, the file content is read and thrown away and adds no pair. The text part after
// it is still read.
TEST(MultipartFiles, WithoutATemplateFilesAreReadAndDropped) {
  Request request;
  request.type = "multipart/form-data; boundary=b";
  request.body =
      "--b\r\nContent-Disposition: form-data; name=f; filename=x\r\n\r\ndata\r\n--b\r\n" + part_a +
      "after\r\n--b--\r\n";
  Gathered got = run_request(request, Feed::file,
                             [](const char *) { return read_multipart(nullptr, nullptr); });
  EXPECT_EQ(got.pairs, (Pairs{{"a", "after"}}));
  EXPECT_TRUE(got.strays.empty());
}

// A template in a directory that does not exist makes the temporary file fail; only the file part
// is lost.
TEST(MultipartFiles, TemporaryFileThatCannotBeMadeDropsOnlyThatPart) {
  Request request;
  request.type = "multipart/form-data; boundary=b";
  request.body =
      "--b\r\nContent-Disposition: form-data; name=f; filename=x\r\n\r\ndata\r\n--b\r\n" + part_a +
      "after\r\n--b--\r\n";
  Gathered got = run_request(request, Feed::file, [](const char *) {
    return read_multipart(nullptr, "/nonexistent-formwick-dir/up-XXXXXX");
  });
  EXPECT_EQ(got.pairs, (Pairs{{"a", "after"}}));
}

// Delimiter look-alikes at every offset of a file's content, and a content
// that ends at every point of a near-delimiter: the bytes must come through
// exactly, whatever the split.
TEST(MultipartFiles, ContentWithNearDelimitersAtEveryOffset) {
  const std::string boundary = "----formwick7MA4YWxkTrZu0gW";
  std::mt19937 random(7);
  // The delimiter as it appears before every boundary after the first: CR LF, two dashes, then the
  // boundary.
  const std::string delimiter = "\r\n--" + boundary;
  // Every proper prefix of the delimiter, from empty to one byte short, so none completes it.
  for (size_t cut = 0; cut < delimiter.size(); cut++) {
    // Offsets from 0 up to either side of 64, so the look-alikes fall at varied places in the
    // content.
    for (size_t offset : {0, 1, 2, 5, 63, 64, 65}) {
      std::string content;
      for (size_t i = 0; i < offset; i++)
        content += static_cast<char>(1 + random() % 255);
      content += delimiter.substr(0, cut);
      // The byte between the two prefixes is either X or a CR, which could start a real delimiter.
      content += static_cast<char>(random() % 2 ? 'X' : '\r');
      content += delimiter.substr(0, cut);
      Request request;
      std::string type = "multipart/form-data; boundary=" + boundary;
      request.type = type.c_str();
      // The same content goes first as a file and then as a text part, so both paths must return
      // it exactly.
      request.body = "--" + boundary +
                     "\r\nContent-Disposition: form-data; name=f; filename=a\r\n\r\n" + content +
                     delimiter + "\r\n" + part_a + content + delimiter + "--\r\n";
      Gathered got = gather_all(request);
      ASSERT_EQ(got.pairs, (Pairs{{"f", "file:" + content}, {"f", "a"}, {"a", content}}))
          << "cut " << cut << " offset " << offset;
    }
  }
}

// A full disk: writing the temporary file fails part-way.  The file must not
// pass for a complete upload, and must not stay behind.
int gather_with_small_file_limit() {
  // Ignoring SIGXFSZ turns a write past the limit into a failed write instead of a killed process.
  signal(SIGXFSZ, SIG_IGN);
  rlimit limit{};
  // Files may grow to 4096 bytes, far below the 100000-byte upload.
  limit.rlim_cur = limit.rlim_max = 4096;
  setrlimit(RLIMIT_FSIZE, &limit);
  Request request;
  request.type = "multipart/form-data; boundary=b";
  request.body = "--b\r\nContent-Disposition: form-data; name=f; filename=big\r\n\r\n" +
                 std::string(100000, 'x') + "\r\n--b\r\n" + part_a + "after\r\n--b--\r\n";
  // Through a pipe: the limit would cut a body held in a file as well.
  Gathered got = gather_all(request, Feed::trickle);
  // Returns 0 only if the file part was dropped, the later text part was still added and no file
  // stayed behind, and 2 otherwise.
  return got.pairs == Pairs{{"a", "after"}} && got.strays.empty() ? 0 : 2;
}

TEST(MultipartFiles, FailedWriteDropsTheFile) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Runs in a child so that the file size limit and the signal setting do not reach the test
  // process.
  EXPECT_EXIT(exit(gather_with_small_file_limit()), ::testing::ExitedWithCode(0), "");
}

// A line longer than any buffer can hold ends like an exhausted allocator,
// not in an overflow: standard input here is an endless line of NUL bytes.
TEST(MultipartLimits, EndlessLineIsRefusedAsOutOfMemory) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child ends with status 1 and the library's message. Exit 3 marks a failed freopen and exit
  // 4 a read that returned, and both fail the test.
  EXPECT_EXIT(
      {
        setenv("CONTENT_TYPE", "multipart/form-data; boundary=x", 1);
        if (freopen("/dev/zero", "rb", stdin) == nullptr) exit(3);
        read_multipart(nullptr, nullptr);
        exit(4);
      },
      ::testing::ExitedWithCode(1), oom_message);
}

}  // namespace
}  // namespace formwick::test
