// SPDX-License-Identifier: MIT
// Reading a request within limits: which limit stops which request, what a
// refused request leaves (nothing), how the outcome describes the reading,
// and the removal of a list's uploads.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <string>
#include <thread>

#include "internal.h"
#include "request.h"
#include "support.h"

namespace formwick::test {
namespace {

using namespace std::string_literals;

// Every multipart body here uses the boundary "b", so each part opens with "--b" and the body ends
// with closing, "--b--".
const char *const urlencoded = "application/x-www-form-urlencoded";
const char *const multipart = "multipart/form-data; boundary=b";

// The part's lines end in CR LF. text_part("a", "1") is 50 bytes: "--b" and CR LF (5), the 38-byte
// header line and its CR LF (40), the blank line (2), then "1" and CR LF (3).
std::string text_part(const std::string &name, const std::string &value) {
  return "--b\r\nContent-Disposition: form-data; name=" + name + "\r\n\r\n" + value + "\r\n";
}

// The file name goes unquoted after "filename=". Its length is what a value_bytes limit is held
// against: "a-long-name.jpg" is 15 bytes.
std::string file_part(const std::string &name, const std::string &file, const std::string &bytes) {
  return "--b\r\nContent-Disposition: form-data; name=" + name + "; filename=" + file + "\r\n\r\n" +
         bytes + "\r\n";
}

const std::string closing = "--b--\r\n";

// One CGI_UNLIMITED per field of CGI_limits, in the order they are declared, so that a case can
// lower a single limit and leave the rest out of the way.
CGI_limits unlimited() {
  return {CGI_UNLIMITED, CGI_UNLIMITED, CGI_UNLIMITED, CGI_UNLIMITED,
          CGI_UNLIMITED, CGI_UNLIMITED, CGI_UNLIMITED, CGI_UNLIMITED};
}

// A request that one limit set to `fits` just lets through, and one less
// refuses.
struct LimitCase {
  const char *label;
  Request request;
  // The limit a case sets, as a pointer to member; the test writes it through limits.*c.field.
  int64_t CGI_limits::*field;
  // The smallest value of that limit that still lets the request through whole; one less must
  // refuse it.
  int64_t fits;
  CGI_limit refused_by;
};

void PrintTo(const LimitCase &c, std::ostream *os) {
  *os << c.label;
}

// The first three bodies stay for the whole run, so their sizes can serve as exact body_bytes
// limits in the table.
const std::string three_parts =
    text_part("a", "1") + text_part("b", "2") + text_part("c", "3") + closing;
const std::string two_files =
    file_part("f", "x.jpg", "XXXX") + file_part("g", "y.jpg", "YYYYYY") + closing;
const std::string one_file = file_part("f", "x.jpg", "0123456789") + closing;

// The counts follow from the bodies. The sources add together: cookie c=1, query q=1 and the
// body's a and b make 4 variables. A cookie and one upload make 3, so the upload counts twice.
// "--b" followed by 60 spaces and CR LF leaves 62 bytes after the delimiter.
const LimitCase limit_cases[] = {
    {"whole multipart body", with(nullptr, nullptr, multipart, nullptr, three_parts),
     &CGI_limits::body_bytes, static_cast<int64_t>(three_parts.size()), CGI_LIMIT_BODY_BYTES},
    {"url-encoded body against the body limit", with(nullptr, nullptr, urlencoded, "7", "a=1&b=2"),
     &CGI_limits::body_bytes, 7, CGI_LIMIT_BODY_BYTES},
    {"url-encoded body against its own limit", with(nullptr, nullptr, urlencoded, "7", "a=1&b=2"),
     &CGI_limits::form_bytes, 7, CGI_LIMIT_FORM_BYTES},
    {"parts", with(nullptr, nullptr, multipart, nullptr, three_parts), &CGI_limits::parts, 3,
     CGI_LIMIT_PARTS},
    {"files", with(nullptr, nullptr, multipart, nullptr, two_files), &CGI_limits::files, 2,
     CGI_LIMIT_FILES},
    {"variables of the query string", with(nullptr, "a=1&b=2&a=3", nullptr, nullptr),
     &CGI_limits::variables, 3, CGI_LIMIT_VARIABLES},
    {"variables of every source together", with("c=1", "q=1", urlencoded, "7", "a=1&b=2"),
     &CGI_limits::variables, 4, CGI_LIMIT_VARIABLES},
    {"an upload counts as two variables", with("c=1", nullptr, multipart, nullptr, one_file),
     &CGI_limits::variables, 3, CGI_LIMIT_VARIABLES},
    {"bytes of one file", with(nullptr, nullptr, multipart, nullptr, one_file),
     &CGI_limits::file_bytes, 10, CGI_LIMIT_FILE_BYTES},
    {"a file name sent with an upload",
     with(nullptr, nullptr, multipart, nullptr,
          file_part("f", "a-long-name.jpg", "0123") + closing),
     &CGI_limits::value_bytes, 15, CGI_LIMIT_VALUE_BYTES},
    {"bytes of a text part",
     with(nullptr, nullptr, multipart, nullptr, text_part("a", "hello") + closing),
     &CGI_limits::value_bytes, 5, CGI_LIMIT_VALUE_BYTES},
    {"a query value counts decoded", with(nullptr, "a=%41%42%43", nullptr, nullptr),
     &CGI_limits::value_bytes, 3, CGI_LIMIT_VALUE_BYTES},
    {"a cookie value", with("a=12345; b=1", nullptr, nullptr, nullptr), &CGI_limits::value_bytes, 5,
     CGI_LIMIT_VALUE_BYTES},
    {"a part header line",
     with(nullptr, nullptr, multipart, nullptr,
          "--b\r\nContent-Disposition: form-data; name=a\r\n\r\n1\r\n--b--\r\n"),
     &CGI_limits::header_bytes, 40, CGI_LIMIT_HEADER_BYTES},
    {"the rest of a delimiter's line",
     with(nullptr, nullptr, multipart, nullptr,
          text_part("a", "1") + "--b" + std::string(60, ' ') + "\r\n" +
              "Content-Disposition: form-data; name=z\r\n\r\n2\r\n--b--\r\n"),
     &CGI_limits::header_bytes, 62, CGI_LIMIT_HEADER_BYTES},
};

class Limits : public ::testing::TestWithParam<LimitCase> {};

// The same request is read twice, first with the limit at exactly fits and then one below it.
TEST_P(Limits, RefuseOneBeyondAndKeepNothing) {
  const LimitCase &c = GetParam();
  CGI_limits limits = unlimited();
  limits.*c.field = c.fits;
  CGI_outcome outcome{};
  // Read from a stream, the request must finish whole with no limit reached. Its pairs must match
  // CGI_get_all's, which is given no limits.
  Gathered fits = read_from_source(c.request, Body::stream, &limits, &outcome);
  EXPECT_EQ(outcome.limit, CGI_LIMIT_NONE);
  EXPECT_EQ(outcome.body_complete, 1);
  EXPECT_EQ(fits.pairs, gather_all(c.request).pairs);

  // One below the fitting value must stop both kinds of source with the expected limit and leave
  // the body incomplete.
  limits.*c.field = c.fits - 1;
  for (Body kind : {Body::stream, Body::function}) {
    outcome = CGI_outcome{};
    Gathered refused = read_from_source(c.request, kind, &limits, &outcome);
    EXPECT_EQ(outcome.limit, c.refused_by);
    EXPECT_EQ(outcome.body_complete, 0);
    // A refused request hands out nothing and leaves no file behind.
    EXPECT_TRUE(refused.pairs.empty());
    EXPECT_TRUE(refused.strays.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Table, Limits, ::testing::ValuesIn(limit_cases));

TEST(Limits, DefaultsAreThePeersAndEachHasAName) {
  CGI_limits d = CGI_default_limits();
  // 8 << 20 is 8388608 bytes. Further down, 2 << 20 is 2097152.
  EXPECT_EQ(d.body_bytes, 8 << 20);
  EXPECT_EQ(d.form_bytes, 500000);
  EXPECT_EQ(d.parts, 1000);
  EXPECT_EQ(d.files, 20);
  EXPECT_EQ(d.variables, 1000);
  EXPECT_EQ(d.file_bytes, 2 << 20);
  EXPECT_EQ(d.value_bytes, 500000);
  EXPECT_EQ(d.header_bytes, 8190);
  EXPECT_STREQ(CGI_describe_limit(CGI_LIMIT_FILES), "too many files");
  EXPECT_STREQ(CGI_describe_limit(CGI_LIMIT_HEADER_BYTES), "header line too long");
  // A value outside the enumeration still gets a string.
  EXPECT_STREQ(CGI_describe_limit(static_cast<CGI_limit>(99)), "unknown limit");
}

// A limit stops the reading where it is reached: the file already spooled is
// removed, and no byte beyond the stopping point is consumed.
TEST(Limits, StopTheReadingWhereReached) {
  // The first file part, its closing delimiter cut off, followed by a second file part. With files
  // set to 1, the second file trips the limit.
  std::string body = one_file.substr(0, one_file.size() - closing.size()) +
                     file_part("g", "y.jpg", "second") + closing;
  CGI_limits limits = unlimited();
  limits.files = 1;
  CGI_outcome outcome{};
  Gathered got = read_from_source(with(nullptr, nullptr, multipart, nullptr, body), Body::stream,
                                  &limits, &outcome);
  EXPECT_EQ(outcome.limit, CGI_LIMIT_FILES);
  EXPECT_TRUE(got.strays.empty());
  // The reading stops just after the blank line that ends g's headers. The second file's bytes and
  // the closing delimiter stay unread in the stream.
  EXPECT_EQ(got.rest, "second\r\n" + closing);
}

// ---- The outcome -----------------------------------------------------------

struct OutcomeCase {
  const char *label;
  Request request;
  int complete;
  int64_t body_bytes;
};

void PrintTo(const OutcomeCase &c, std::ostream *os) {
  *os << c.label;
}

// 57 bytes: the 50 of text_part("a", "1") and the 7 of closing.
const std::string whole = text_part("a", "1") + closing;

// Each body_bytes counts only the bytes taken from the body. A CONTENT_LENGTH of 3 stops "a=1&b=2"
// after "a=1". A length of 9 over a 3-byte body leaves the body incomplete. Text after the closing
// line, or a preamble after its first 10-byte line, is never counted. Without a boundary, nothing
// is read at all.
const OutcomeCase outcome_cases[] = {
    {"no body", with("a=1", "b=2", nullptr, nullptr, "ignored"), 1, 0},
    {"a body of another type is not read", with(nullptr, nullptr, "text/plain", "3", "a=1"), 1, 0},
    {"url-encoded, whole", with(nullptr, nullptr, urlencoded, "3", "a=1&b=2"), 1, 3},
    {"url-encoded, shorter than announced", with(nullptr, nullptr, urlencoded, "9", "a=1"), 0, 3},
    {"multipart, whole", with(nullptr, nullptr, multipart, nullptr, whole), 1,
     static_cast<int64_t>(whole.size())},
    {"multipart, bytes after the closing line stay",
     with(nullptr, nullptr, multipart, nullptr, whole + "epilogue"), 1,
     static_cast<int64_t>(whole.size())},
    {"multipart, closing delimiter at the very end without CR LF",
     with(nullptr, nullptr, multipart, nullptr, text_part("a", "1") + "--b--"), 1,
     static_cast<int64_t>(whole.size() - 2)},
    {"multipart, cut off in a part",
     with(nullptr, nullptr, multipart, nullptr,
          "--b\r\n"
          "Content-Disposition: form-data; name=a\r\n\r\nhal"),
     0, 50},
    {"multipart, no closing delimiter",
     with(nullptr, nullptr, multipart, nullptr, text_part("a", "1")), 0,
     static_cast<int64_t>(text_part("a", "1").size())},
    {"multipart, a preamble breaks the framing",
     with(nullptr, nullptr, multipart, nullptr, "preamble\r\n" + whole), 0, 10},
    {"multipart without a boundary",
     with(nullptr, nullptr, "multipart/form-data; x=1", nullptr, whole), 0, 0},
};

class Outcome : public ::testing::TestWithParam<OutcomeCase> {};

TEST_P(Outcome, SaysWhetherTheBodyWasReadToItsEnd) {
  const OutcomeCase &c = GetParam();
  CGI_outcome outcome{};
  // With no limits passed, none may be reported. Completeness and the byte count must come out as
  // the row gives them.
  Gathered got = read_from_source(c.request, Body::stream, nullptr, &outcome);
  EXPECT_EQ(outcome.limit, CGI_LIMIT_NONE);
  EXPECT_EQ(outcome.body_complete, c.complete);
  EXPECT_EQ(outcome.body_bytes, c.body_bytes);
  EXPECT_EQ(outcome.write_error, 0);
  // The outcome only describes: the list is what the gathering gives.
  EXPECT_EQ(got.pairs, gather_all(c.request).pairs);
}

INSTANTIATE_TEST_SUITE_P(Table, Outcome, ::testing::ValuesIn(outcome_cases));

// A temporary file that cannot be made is reported, adds nothing, and the
// reading goes on to the parts after it.
TEST(Outcome, ReportsATemporaryFileThatCouldNotBeMade) {
  // An upload followed by an ordinary text part, so the test can show that the reading goes past
  // the failed file.
  std::string body =
      one_file.substr(0, one_file.size() - closing.size()) + text_part("after", "yes") + closing;
  std::string environment_type = "CONTENT_TYPE="s + multipart;
  const char *environment[] = {environment_type.c_str(), nullptr};
  FILE *in = fmemopen(body.data(), body.size(), "rb");
  CGI_source source{};
  source.environment = environment;
  source.body = in;
  CGI_outcome outcome{};
  // The template's directory does not exist, so making the file fails with ENOENT. Only the upload
  // is dropped; "after" is still gathered.
  ListGuard guard{CGI_read_request(&source, "/nonexistent-dir/uploaded-XXXXXX", nullptr, &outcome)};
  fclose(in);
  EXPECT_EQ(outcome.write_error, ENOENT);
  EXPECT_EQ(outcome.limit, CGI_LIMIT_NONE);
  EXPECT_EQ(outcome.body_complete, 1);
  EXPECT_EQ(pairs_of(guard.list), (Pairs{{"after", "yes"}}));
}

// ---- Uploads ----------------------------------------------------------------

TEST(RemoveUploads, RemovesOnlyTheReadersFilesAndOnlyOnce) {
  UploadDir dir;
  // A file named like an upload and placed in the same directory. The query hands its path in as
  // f's value, but the reader never made it.
  std::string planted = dir.path() + "/uploaded-PLANTD";
  FILE *f = fopen(planted.c_str(), "wb");
  fclose(f);
  std::string query = "f=" + planted;
  std::string environment_query = "QUERY_STRING=" + query;
  std::string environment_type = "CONTENT_TYPE="s + multipart;
  const char *environment[] = {environment_query.c_str(), environment_type.c_str(), nullptr};
  std::string body = two_files;
  FILE *in = fmemopen(body.data(), body.size(), "rb");
  CGI_source source{};
  source.environment = environment;
  source.body = in;
  ListGuard guard{CGI_read_request(&source, dir.file_template(), nullptr, nullptr)};
  fclose(in);
  // The planted file plus the two uploads of two_files.
  ASSERT_EQ(dir.files().size(), 3u);

  // Only the two files the reader spooled are removed. The query value that names the planted file
  // is left alone.
  EXPECT_EQ(CGI_remove_uploads(guard.list), 2);
  EXPECT_EQ(dir.files(), std::vector<std::string>{"uploaded-PLANTD"});
  // The marks are gone with the files: a file made since under the same name
  // is not the list's.
  EXPECT_EQ(CGI_is_upload(guard.list, "f", 1), 0);
  // A second call finds no marks left and removes nothing. A null list also gives 0.
  EXPECT_EQ(CGI_remove_uploads(guard.list), 0);
  EXPECT_EQ(CGI_remove_uploads(nullptr), 0);
  EXPECT_EQ(pairs_of(guard.list).size(), 5u);  // the values themselves stay
}

// Asked for value after value, CGI_is_upload answers as a walk along the
// chain would, for a name with many values and for the walk's current name.
TEST(IsUpload, AnswersEveryIndexOfALongChain) {
  // 300 values under the single name v. Each third one, i % 3 == 0, is a file, so index 0 is an
  // upload.
  std::string body;
  for (int i = 0; i < 300; i++)
    body += i % 3 == 0 ? file_part("v", "f" + std::to_string(i), "x") : text_part("v", "t");
  body += closing;
  Request request = with(nullptr, nullptr, multipart, nullptr, body);
  run_request(request, Feed::file, [](const char *tmpl) {
    varlist *list = CGI_get_all(tmpl);
    // Sets the walk's current name, so that a null name passed to CGI_is_upload below stands for
    // v.
    CGI_first_name(list);
    int index = 0;
    for (varvalue *cell = list->first; cell != nullptr; cell = cell->next, index++) {
      EXPECT_EQ(CGI_is_upload(list, "v", index), cell->upload) << index;
      EXPECT_EQ(CGI_is_upload(list, nullptr, index), cell->upload) << index;
    }
    // The index one past v's last value answers 0.
    EXPECT_EQ(CGI_is_upload(list, "v", index), 0);
    CGI_add_var(list, "v", "late");
    // A value added later by CGI_add_var is never marked as an upload, even at the index that is
    // now taken.
    EXPECT_EQ(CGI_is_upload(list, "v", index), 0);
    EXPECT_EQ(CGI_is_upload(list, "v", 0), 1);
    return list;
  });
}

// Reads a multipart request whose input makes the allocator fail once
// fail_at bytes have been handed out.
void read_until_memory_fails(const std::string &body, size_t fail_at, const char *tmpl) {
  // The read state: the body, the next byte to hand out, and the offset from which memory must
  // fail.
  struct Failing {
    const std::string *body;
    size_t at;
    size_t fail_at;
  } state{&body, 0, fail_at};
  std::string type = "CONTENT_TYPE="s + multipart;
  const char *environment[] = {type.c_str(), nullptr};
  CGI_source source{};
  source.environment = environment;
  source.context = &state;
  // The read function ignores the buffer size and hands out one byte per call. Once at reaches
  // fail_at, it asks mymalloc for SIZE_MAX / 2, which EXPECT_EXIT below expects to end the process
  // with code 1 and oom_message.
  source.read = [](void *context, char *buffer, size_t) -> long {
    auto *s = static_cast<Failing *>(context);
    if (s->at >= s->fail_at) mymalloc(SIZE_MAX / 2);
    buffer[0] = (*s->body)[s->at++];
    return 1;
  };
  CGI_read_request(&source, tmpl, nullptr, nullptr);
}

// Running out of memory in the middle of a request removes the files that
// its gathering had made, the one being written included.
TEST(OutOfMemoryCleanup, RemovesTheGatheringsFiles) {
  // Forked, not run again from the start: a child that ran the test body
  // again would make a directory of its own and die before removing it.
  GTEST_FLAG_SET(death_test_style, "fast");
  UploadDir dir;
  std::string body = one_file.substr(0, one_file.size() - closing.size()) +
                     file_part("g", "y.jpg", std::string(100, 'y')) + closing;
  // The body ends with 100 'y' bytes, then CR LF and closing (9 bytes). So 40 bytes from the end
  // falls among the y bytes, while the second file is being written and the first is already
  // spooled.
  size_t inside_second_file = body.size() - 40;
  EXPECT_EXIT(read_until_memory_fails(body, inside_second_file, dir.file_template()),
              ::testing::ExitedWithCode(1), oom_message);
  // The child made both files, and the parent sees the directory empty after it exits.
  EXPECT_TRUE(dir.files().empty());
}

// Two requests read at once on two threads, each from its own source,
// share nothing.
TEST(Threads, TwoRequestsAtOnceShareNothing) {
  UploadDir dir;
  // Each thread builds 200 uploads of 1000 bytes under its own field name and reads them 5 bytes
  // at a time through BodyReader.
  auto read_one = [&](const std::string &field, Pairs *out) {
    std::string body;
    for (int i = 0; i < 200; i++)
      body += file_part(field, field + std::to_string(i), std::string(1000, 'z'));
    body += closing;
    std::string type = "CONTENT_TYPE="s + multipart;
    const char *environment[] = {type.c_str(), nullptr};
    BodyReader reader{&body};
    CGI_source source{};
    source.environment = environment;
    source.read = BodyReader::read;
    source.context = &reader;
    // The default allows 20 files, so the limit is raised to exactly 200 for all 200 uploads to
    // fit.
    CGI_limits limits = CGI_default_limits();
    limits.files = 200;
    CGI_outcome outcome{};
    varlist *list = CGI_read_request(&source, dir.file_template(), &limits, &outcome);
    *out = pairs_of(list);
    EXPECT_EQ(outcome.limit, CGI_LIMIT_NONE);
    // Each list removes only its own 200 files. Both threads make their files from the same
    // template in one directory.
    EXPECT_EQ(CGI_remove_uploads(list), 200);
    CGI_free_varlist(list);
  };
  Pairs left, right;
  std::thread a(read_one, "left", &left), b(read_one, "right", &right);
  a.join();
  b.join();
  // An upload gives two pairs, so 200 uploads give 400. Every pair must carry its own thread's
  // name, with none borrowed from the other request.
  ASSERT_EQ(left.size(), 400u);
  ASSERT_EQ(right.size(), 400u);
  for (size_t i = 0; i < 400; i++) {
    EXPECT_EQ(left[i].first, "left");
    EXPECT_EQ(right[i].first, "right");
  }
  // After both removals, neither thread has left a file behind.
  EXPECT_TRUE(dir.files().empty());
}

}  // namespace
}  // namespace formwick::test
