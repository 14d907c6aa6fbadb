// SPDX-License-Identifier: MIT
// The stream readers take runs of bytes out of the stream's buffer where they
// can see it, and read one getc at a time where they cannot.  Both ways must
// give the same values and leave the stream at the same place, whatever the
// input and however the stream's buffer splits it.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "internal.h"

namespace formwick::test {
namespace {

const char delimiter[] = "\r\n--xyz";

// Input made of the bytes that matter to the readers, pieces of the
// delimiter, and now and then the whole of it.
std::string random_input(std::mt19937 &random) {
  static const std::string pieces[] = {"\r",       "\n",      "-",    "x",
                                       "y",        "z",       "\r\n", "\r\n--",
                                       "\r\n--xy", delimiter, "abc",  std::string(1, '\0')};
  std::string input;
  size_t count = random() % 60;
  for (size_t i = 0; i < count; i++) {
    if (random() % 4 == 0) {
      input += static_cast<char>(random() % 256);
    } else {
      input += pieces[random() % std::size(pieces)];
    }
  }
  return input;
}

using Readline = strbuf *(*)(strbuf *, FILE *);
using Copyvalue = strbuf *(*)(const char *, FILE *, int, strbuf *, FILE *);

// Reads the whole input as the multipart reader would: a line, a value in
// text mode, a line, a value in byte mode, and so on, logging each result.
std::vector<std::string> read_all(const std::string &input, size_t stream_buffer,
                                  Readline readline_with, Copyvalue copyvalue_with) {
  std::vector<std::string> log;
  std::string data = input;
  FILE *in = fmemopen(data.data(), data.size(), "rb");
  std::vector<char> buffer(stream_buffer);
  setvbuf(in, buffer.data(), _IOFBF, buffer.size());
  strbuf *line = nullptr, *value = nullptr;
  for (int step = 0; !feof(in); step++) {
    switch (step % 3) {
      case 0:
        line = readline_with(line, in);
        log.push_back(line == nullptr ? "<eof>" : "line:" + std::string(line->text));
        break;
      case 1: {
        value = copyvalue_with(delimiter, in, copy_to_buffer, value, nullptr);
        log.push_back("text:" + std::string(value->text));
        break;
      }
      case 2: {
        FILE *out = tmpfile();
        copyvalue_with(delimiter, in, copy_to_file, nullptr, out);
        std::string bytes(static_cast<size_t>(ftell(out)), '\0');
        rewind(out);
        bytes.resize(fread(bytes.data(), 1, bytes.size(), out));
        fclose(out);
        log.push_back("bytes:" + bytes);
        break;
      }
    }
    log.push_back("at:" + std::to_string(ftell(in)));
  }
  free(line);
  free(value);
  fclose(in);
  return log;
}

TEST(StreamReaders, BulkAndBytewiseReadingAgree) {
  std::mt19937 random(2026);
  for (int round = 0; round < 2000; round++) {
    std::string input = random_input(random);
    size_t stream_buffer = 1 + random() % 16;
    auto bytewise = read_all(input, stream_buffer, readline_bytewise, copyvalue_bytewise);
    auto bulk = read_all(input, stream_buffer, readline, copyvalue);
    ASSERT_EQ(bulk, bytewise) << "round " << round << " buffer " << stream_buffer;
  }
}

}  // namespace
}  // namespace formwick::test
