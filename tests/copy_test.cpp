// SPDX-License-Identifier: MIT
#include "copy.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>

#include "request.h"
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

// Placing the upload: linked where the temporary file and the destination
// share a file system, copied when told to (as across two).  Either way the
// stored file holds the bytes with mode 0600, an existing name or a symbolic
// link at the destination is refused and left as it was, and the temporary
// file stays for its owner to remove.
class Place : public ::testing::TestWithParam<placing> {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/formwick-place-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
    temp_path_ = dir_ + "/uploaded-ABCDEF";
    temp_ = open(temp_path_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    ASSERT_GE(temp_, 0);
    ASSERT_EQ(write(temp_, bytes_.data(), bytes_.size()), static_cast<ssize_t>(bytes_.size()));
    ASSERT_EQ(lseek(temp_, 0, SEEK_SET), 0);
  }
  void TearDown() override {
    if (temp_ >= 0) close(temp_);
    for (const char *name :
         {"/uploaded-ABCDEF", "/photo.jpg", "/taken.jpg", "/link.jpg", "/target"})
      unlink((dir_ + name).c_str());
    rmdir(dir_.c_str());
  }
  placed place(const std::string &name) {
    block_.assign(bytes_.size() + 1, '\0');
    return place_file(temp_, temp_path_.c_str(), (dir_ + "/" + name).c_str(), bytes_.size(),
                      block_.data(), 0600, GetParam());
  }

  const std::string bytes_ = "JPEG\r\n\0bytes" + std::string(100000, 'x');
  std::string dir_, temp_path_, block_;
  int temp_ = -1;
};

TEST_P(Place, StoresTheBytesWithItsMode) {
  mode_t mask = umask(0077);  // the mode is set exactly, not left to the umask
  placed got = place("photo.jpg");
  umask(mask);
  EXPECT_EQ(got.result, placed::stored);
  EXPECT_TRUE(got.mode_set);
  struct stat st {};
  ASSERT_EQ(stat((dir_ + "/photo.jpg").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  // One inode under two names when linked, two files when copied.
  EXPECT_EQ(st.st_nlink, GetParam() == placing::link_or_copy ? 2u : 1u);
  EXPECT_TRUE(read_file(dir_ + "/photo.jpg") == bytes_);
  EXPECT_EQ(access(temp_path_.c_str(), F_OK), 0);
}

TEST_P(Place, RefusesAnExistingNameOrLink) {
  { std::ofstream(dir_ + "/taken.jpg") << "old"; }
  placed taken = place("taken.jpg");
  EXPECT_EQ(taken.result, placed::cannot_create);
  EXPECT_EQ(taken.error, EEXIST);
  EXPECT_EQ(read_file(dir_ + "/taken.jpg"), "old");

  ASSERT_EQ(symlink((dir_ + "/target").c_str(), (dir_ + "/link.jpg").c_str()), 0);
  placed link = place("link.jpg");
  EXPECT_EQ(link.result, placed::cannot_create);
  EXPECT_EQ(access((dir_ + "/target").c_str(), F_OK), -1);  // nothing written through it
}

TEST_P(Place, MissingDirectoryIsACreateFailure) {
  placed got = place("missing/photo.jpg");
  EXPECT_EQ(got.result, placed::cannot_create);
  EXPECT_EQ(got.error, ENOENT);
}

INSTANTIATE_TEST_SUITE_P(Upload, Place,
                         ::testing::Values(placing::link_or_copy, placing::copy_only),
                         [](const ::testing::TestParamInfo<placing> &info) {
                           return info.param == placing::link_or_copy ? "Linked" : "Copied";
                         });

}  // namespace
}  // namespace formwick::test
