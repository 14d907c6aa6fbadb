// SPDX-License-Identifier: MIT
// Running out of memory ends the process with the library's message and
// exit status 1.  These tests make the allocator fail for real, in a child
// process, rather than pretending that it did.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "internal.h"
#include "support.h"

#if defined(__SANITIZE_ADDRESS__)
#define FORMWICK_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define FORMWICK_ASAN 1
#endif
#endif

namespace formwick::test {
namespace {

#ifndef FORMWICK_ASAN
// Caps the address space at 1 GiB: room for the process as it stands, and
// less than the requests below, which then fail.
void cap_address_space() {
  rlimit limit{};
  getrlimit(RLIMIT_AS, &limit);
  limit.rlim_cur = 1ull << 30;
  setrlimit(RLIMIT_AS, &limit);
}
#endif

class OutOfMemory : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(OutOfMemory, MymallocEndsTheProcessWhenTheAllocatorFails) {
  // A request no allocator can satisfy.
  EXPECT_EXIT(mymalloc(SIZE_MAX / 2), ::testing::ExitedWithCode(1), oom_message);
}

TEST_F(OutOfMemory, UnderALoweredAddressSpaceLimit) {
#ifdef FORMWICK_ASAN
  GTEST_SKIP() << "the address sanitizer reserves the address space up front";
#else
  EXPECT_EXIT(
      {
        cap_address_space();
        mymalloc(size_t{2} << 30);
      },
      ::testing::ExitedWithCode(1), oom_message);
  EXPECT_EXIT(
      {
        cap_address_space();
        strbuf *b = sb_get(nullptr, 1 << 20);
        b = sb_get(b, 1 << 30);  // the reallocation fails
      },
      ::testing::ExitedWithCode(1), oom_message);
  EXPECT_EXIT(
      {
        cap_address_space();
        varlist *list = nullptr;
        std::string name(64 << 10, 'n');
        for (int i = 0;; i++) {
          name[0] = static_cast<char>('a' + i % 26);
          name[1] = static_cast<char>('a' + i / 26 % 26);
          name[2] = static_cast<char>('a' + i / 676 % 26);
          list = CGI_add_var(list, name.c_str(), name.c_str());
        }
      },
      ::testing::ExitedWithCode(1), oom_message);
#endif
}

// A URL-encoded body costs memory for the bytes that arrive, not for the
// length it announces: under an address space of 1 GiB, a body that claims
// 2 GiB and sends a few bytes is read (and, being short, adds nothing), while
// one that really sends more than memory holds still ends the process.
TEST_F(OutOfMemory, UrlEncodedBodyCostsWhatArrives) {
#ifdef FORMWICK_ASAN
  GTEST_SKIP() << "the address sanitizer reserves the address space up front";
#else
  auto post = [](const char *length, size_t bytes) {
    cap_address_space();
    setenv("CONTENT_TYPE", "application/x-www-form-urlencoded", 1);
    setenv("CONTENT_LENGTH", length, 1);
    // The body is made as it is read, so that only the library holds it.
    CGI_source source{};
    source.context = &bytes;
    source.read = [](void *left, char *buffer, size_t size) -> long {
      size_t count = std::min(size, *static_cast<size_t *>(left));
      memset(buffer, 'a', count);
      *static_cast<size_t *>(left) -= count;
      return static_cast<long>(count);
    };
    CGI_outcome outcome{};
    varlist *list = CGI_read_request(&source, nullptr, nullptr, &outcome);
    fputs(list == nullptr && outcome.body_complete == 0 ? "short" : "?", stderr);
    exit(0);
  };
  EXPECT_EXIT(post("2147483647", 10), ::testing::ExitedWithCode(0), "^short$");
  EXPECT_EXIT(post("99999999999", 100000), ::testing::ExitedWithCode(0), "^short$");
  EXPECT_EXIT(post("2147483647", size_t{1} << 30), ::testing::ExitedWithCode(1), oom_message);
#endif
}

// A capacity beyond 2^30 cannot be represented; such a need is refused like
// an exhausted allocator, before any arithmetic on it can overflow.
TEST_F(OutOfMemory, BufferNeedBeyondTheLargestCapacity) {
  EXPECT_EXIT(sb_get(nullptr, (1 << 30) + 1), ::testing::ExitedWithCode(1), oom_message);
  EXPECT_EXIT(sb_get(nullptr, INT32_MAX), ::testing::ExitedWithCode(1), oom_message);
  EXPECT_EXIT(savechar(nullptr, 1 << 30, 'x'), ::testing::ExitedWithCode(1), oom_message);
  EXPECT_EXIT(savechar(nullptr, INT32_MAX, 'x'), ::testing::ExitedWithCode(1), oom_message);
  EXPECT_EXIT(
      {
        // A text of exactly 2^30 bytes needs 2^30 + 1 with its NUL.
        size_t length = size_t{1} << 30;
        char *text = static_cast<char *>(malloc(length + 1));
        memset(text, 'x', length);
        text[length] = '\0';
        savestr(nullptr, text);
      },
      ::testing::ExitedWithCode(1), oom_message);
}

}  // namespace
}  // namespace formwick::test
