/* SPDX-License-Identifier: MIT */
// Runs the library's gathering the way a web server drives a CGI program: the
// request's environment variables set, its body on standard input (from a
// file, or through a pipe in tiny writes), uploads spooled into a private
// directory that each request checks is left clean.
#ifndef FORMWICK_TESTS_REQUEST_H
#define FORMWICK_TESTS_REQUEST_H

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "formwick.h"
#include "support.h"

namespace formwick::test {

// How the body reaches standard input.
enum class Feed { file, trickle };

struct Request {
  const char *cookie = nullptr;  // HTTP_COOKIE, unset when null
  const char *query = nullptr;   // QUERY_STRING
  const char *type = nullptr;    // CONTENT_TYPE
  const char *length = nullptr;  // CONTENT_LENGTH
  std::string body;
};

struct Gathered {
  // Every pair; the value of an upload reads "file:" and the file's bytes.
  Pairs pairs;
  // What the gathering left unread on standard input.
  std::string rest;
  // Names of files left in the upload directory besides the uploads.
  std::vector<std::string> strays;
};

// A request of these variables (null: unset) and body.
inline Request with(const char *cookie, const char *query, const char *type, const char *length,
                    std::string body = "") {
  Request r;
  r.cookie = cookie;
  r.query = query;
  r.type = type;
  r.length = length;
  r.body = std::move(body);
  return r;
}

inline std::string read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

inline void set_or_unset(const char *name, const char *value) {
  if (value != nullptr) {
    setenv(name, value, 1);
  } else {
    unsetenv(name);
  }
}

// A private directory for temporary files, removed with its contents.
class UploadDir {
 public:
  UploadDir() {
    char tmpl[] = "/tmp/formwick-test-XXXXXX";
    path_ = mkdtemp(tmpl);
    file_template_ = path_ + "/uploaded-XXXXXX";
  }
  ~UploadDir() {
    for (const auto &name : files())
      unlink((path_ + "/" + name).c_str());
    rmdir(path_.c_str());
  }
  const char *file_template() const { return file_template_.c_str(); }
  const std::string &path() const { return path_; }
  std::vector<std::string> files() const {
    std::vector<std::string> names;
    if (DIR *dir = opendir(path_.c_str())) {
      while (dirent *entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
      }
      closedir(dir);
    }
    return names;
  }

 private:
  std::string path_, file_template_;
};

// Points standard input at body.  The trickle feed writes it through a pipe
// a byte or two at a time, so that the readers meet every split point.
class Stdin {
 public:
  Stdin(const std::string &body, Feed feed) {
    if (feed == Feed::file) {
      FILE *f = tmpfile();
      fwrite(body.data(), 1, body.size(), f);
      fflush(f);
      reopen(fileno(f));
      fclose(f);
      return;
    }
    int fds[2];
    if (pipe(fds) != 0) abort();
    writer_ = std::thread([fd = fds[1], body] {
      for (size_t at = 0; at < body.size();) {
        size_t chunk = (at % 3 == 0) ? 2 : 1;
        ssize_t n = write(fd, body.data() + at, std::min(chunk, body.size() - at));
        if (n <= 0) break;
        at += static_cast<size_t>(n);
      }
      close(fd);
    });
    reopen(fds[0]);
    close(fds[0]);
  }
  ~Stdin() {
    // Drain what was left so that the writer can finish.
    rest();
    if (writer_.joinable()) writer_.join();
  }
  std::string rest() {
    std::string out;
    char chunk[4096];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, stdin)) > 0)
      out.append(chunk, n);
    return out;
  }

 private:
  static void reopen(int fd) {
    std::string path = "/proc/self/fd/" + std::to_string(fd);
    if (freopen(path.c_str(), "rb", stdin) == nullptr) abort();
  }
  std::thread writer_;
};

// Gathers a request with `gather` and returns what it added, the bytes of
// each upload in place of its path.  Checks along the way that every upload
// path was made from the template, that CGI_is_upload marks exactly those,
// and that no other file was left behind.
inline Gathered run_request(const Request &request, Feed feed,
                            const std::function<varlist *(const char *tmpl)> &gather) {
  UploadDir dir;
  set_or_unset("HTTP_COOKIE", request.cookie);
  set_or_unset("QUERY_STRING", request.query);
  set_or_unset("CONTENT_TYPE", request.type);
  set_or_unset("CONTENT_LENGTH", request.length);
  Stdin in(request.body, feed);

  varlist *list = gather(dir.file_template());
  Gathered result;
  std::vector<std::string> uploads;
  for (varlist *node = list; node != nullptr; node = node->next) {
    int index = 0;
    for (varvalue *cell = node->first; cell != nullptr; cell = cell->next, index++) {
      EXPECT_EQ(CGI_is_upload(list, node->name, index), cell->upload);
      if (!cell->upload) {
        result.pairs.emplace_back(node->name, cell->value);
        continue;
      }
      std::string path = cell->value;
      EXPECT_EQ(path.rfind(dir.path() + "/uploaded-", 0), 0u) << path;
      result.pairs.emplace_back(node->name, "file:" + read_file(path));
      uploads.push_back(path.substr(dir.path().size() + 1));
    }
  }
  for (const auto &name : dir.files()) {
    if (std::find(uploads.begin(), uploads.end(), name) == uploads.end()) {
      result.strays.push_back(name);
    }
  }
  CGI_free_varlist(list);
  result.rest = in.rest();
  return result;
}

// Where an explicit source's body comes from.
enum class Body { stream, function };

// The body handed out a few bytes at a time, as a socket may.
struct BodyReader {
  const std::string *body;
  size_t at = 0;
  static long read(void *context, char *buffer, size_t size) {
    auto *reader = static_cast<BodyReader *>(context);
    size_t count = std::min({size, reader->body->size() - reader->at, size_t{5}});
    memcpy(buffer, reader->body->data() + reader->at, count);
    reader->at += count;
    return static_cast<long>(count);
  }
};

// Reads a request with CGI_read_request from an explicit source: its
// variables as an environment array (the process's own are unset, so that
// only the array can supply them) and its body from a stream or a read
// function.  Checks as run_request does, and that a refused request leaves
// no file; rest is what a stream still holds.
inline Gathered read_from_source(const Request &request, Body kind, const CGI_limits *limits,
                                 CGI_outcome *outcome) {
  for (const char *name : {"HTTP_COOKIE", "QUERY_STRING", "CONTENT_TYPE", "CONTENT_LENGTH"})
    unsetenv(name);
  std::vector<std::string> entries;
  auto entry = [&](const char *name, const char *value) {
    if (value != nullptr) entries.push_back(std::string(name) + "=" + value);
  };
  entry("HTTP_COOKIE", request.cookie);
  entry("QUERY_STRING", request.query);
  entry("CONTENT_TYPE", request.type);
  entry("CONTENT_LENGTH", request.length);
  std::vector<const char *> environment;
  for (const auto &e : entries)
    environment.push_back(e.c_str());
  environment.push_back(nullptr);

  std::string body = request.body;
  BodyReader reader{&body};
  CGI_source source{};
  source.environment = environment.data();
  FILE *stream = nullptr;
  if (kind == Body::stream) {
    stream = fmemopen(body.data(), body.size(), "rb");
    source.body = stream;
  } else {
    source.read = BodyReader::read;
    source.context = &reader;
  }
  Gathered result = run_request(request, Feed::file, [&](const char *tmpl) {
    return CGI_read_request(&source, tmpl, limits, outcome);
  });
  // Standard input carried the body too, and must not have been touched.
  EXPECT_EQ(result.rest, request.body);
  result.rest.clear();
  if (stream != nullptr) {
    char chunk[4096];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, stream)) > 0)
      result.rest.append(chunk, n);
    fclose(stream);
  }
  return result;
}

inline Gathered gather_all(const Request &request, Feed feed = Feed::file) {
  return run_request(request, feed, [](const char *tmpl) { return CGI_get_all(tmpl); });
}

}  // namespace formwick::test

#endif
