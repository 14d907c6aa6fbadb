#include "copy.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <random>
#include <string>

#include "support.h"

namespace formwick::test {
namespace {

// A file of its own, gone from the directory as soon as it is made, so that
// nothing is left behind whichever way a test ends.
class AnonymousFile {
 public:
  AnonymousFile() {
    char path[] = "/tmp/formwick-copy-XXXXXX";
    fd_ = mkstemp(path);
    if (fd_ >= 0) unlink(path);
  }
  AnonymousFile(const AnonymousFile &) = delete;
  AnonymousFile &operator=(const AnonymousFile &) = delete;
  ~AnonymousFile() {
    if (fd_ >= 0) close(fd_);
  }
  int fd() const { return fd_; }

  std::string contents() const {
    std::string bytes;
    char chunk[65536];
    off_t at = 0;
    for (ssize_t got; (got = pread(fd_, chunk, sizeof chunk, at)) > 0; at += got)
      bytes.append(chunk, static_cast<size_t>(got));
    return bytes;
  }

 private:
  int fd_ = -1;
};

struct CopyCase {
  const char *name;
  size_t file_bytes;  // what the temporary file holds
  size_t size;        // the size the caller was told
  bool append;        // a destination opened for appending, which the kernel's copy refuses
};

void PrintTo(const CopyCase &c, std::ostream *os) {
  *os << c.name;
}

const CopyCase copy_cases[] = {
    {"kernel copy", 3 << 20, 3 << 20, false},
    {"plain copy", 3 << 20, 3 << 20, true},
    {"empty file, kernel", 0, 0, false},
    {"empty file, plain", 0, 0, true},
    {"file shorter than its size, kernel", 1000, 5000, false},
    {"file shorter than its size, plain", 1000, 5000, true},
};

class Copy : public ::testing::TestWithParam<CopyCase> {};

// Every byte arrives, CR, LF and NUL included, whichever way it is copied,
// and a file that shrank is copied as far as it goes.
TEST_P(Copy, CopiesTheBytesTheFileHolds) {
  const CopyCase &c = GetParam();
  std::mt19937 rng(static_cast<unsigned>(c.file_bytes + c.append));
  const std::string bytes = random_bytes(rng, c.file_bytes);
  AnonymousFile from, to;
  ASSERT_GE(from.fd(), 0);
  ASSERT_GE(to.fd(), 0);
  ASSERT_EQ(write(from.fd(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  ASSERT_EQ(lseek(from.fd(), 0, SEEK_SET), 0);
  if (c.append) {
    ASSERT_EQ(fcntl(to.fd(), F_SETFL, O_APPEND), 0);
  }

  std::string block(c.size + 1, '\0');
  EXPECT_TRUE(copy_content(from.fd(), to.fd(), c.size, block.data()));
  EXPECT_TRUE(to.contents() == bytes)
      << "copied " << to.contents().size() << " of " << bytes.size() << " bytes";
}

INSTANTIATE_TEST_SUITE_P(Upload, Copy, ::testing::ValuesIn(copy_cases));

// A destination that cannot take the bytes (a full disk) fails the copy,
// both ways.
TEST(CopyFailure, FullDestinationIsReported) {
  std::mt19937 rng(28);
  const std::string bytes = random_bytes(rng, 100000);
  for (int flags : {O_WRONLY, O_WRONLY | O_APPEND}) {
    AnonymousFile from;
    ASSERT_GE(from.fd(), 0);
    ASSERT_EQ(write(from.fd(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ASSERT_EQ(lseek(from.fd(), 0, SEEK_SET), 0);
    int full = open("/dev/full", flags | O_CLOEXEC);
    if (full < 0) GTEST_SKIP() << "no /dev/full here";
    std::string block(bytes.size() + 1, '\0');
    EXPECT_FALSE(copy_content(from.fd(), full, bytes.size(), block.data()))
        << (flags & O_APPEND ? "plain copy" : "kernel copy");
    close(full);
  }
}

}  // namespace
}  // namespace formwick::test
