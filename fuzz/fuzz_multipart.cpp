// SPDX-License-Identifier: MIT
// A whole request as a web server hands it over, taken from the fuzz input:
// four lines give CONTENT_TYPE, HTTP_COOKIE, QUERY_STRING and CONTENT_LENGTH,
// and the rest is the body.  Most inputs are gathered as a CGI program's
// own request (environment and standard input, an in-memory stream); the
// others are read from an explicit source (an environment array and a read
// function) within small limits drawn from the input.  Uploads go to a
// private directory, which must hold exactly the files the list names as
// uploads once the request is gathered, and nothing when a limit refused it.
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "formwick.h"

namespace {

std::string directory;
std::string file_template;

std::string take_line(const char *&at, const char *end) {
  const char *lf = static_cast<const char *>(memchr(at, '\n', end - at));
  const char *stop = lf != nullptr ? lf : end;
  std::string line(at, stop);
  at = lf != nullptr ? lf + 1 : end;
  return line.substr(0, strnlen(line.c_str(), line.size()));
}

std::set<std::string> files_in_directory() {
  std::set<std::string> names;
  DIR *dir = opendir(directory.c_str());
  while (dirent *entry = readdir(dir)) {
    if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0) {
      names.insert(directory + "/" + entry->d_name);
    }
  }
  closedir(dir);
  return names;
}

// The body handed out a few bytes at a time, as a socket may.
struct body_reader {
  const std::string *body;
  size_t at = 0;
};

long read_body(void *context, char *buffer, size_t size) {
  auto *reader = static_cast<body_reader *>(context);
  size_t left = reader->body->size() - reader->at;
  size_t count = std::min({size, left, size_t{7}});
  memcpy(buffer, reader->body->data() + reader->at, count);
  reader->at += count;
  return static_cast<long>(count);
}

// Limits small enough for short inputs to reach every one of them.
CGI_limits small_limits(size_t seed) {
  CGI_limits limits;
  limits.body_bytes = static_cast<int64_t>(seed % 509) - 1;
  limits.form_bytes = static_cast<int64_t>(seed % 257) - 1;
  limits.parts = static_cast<int64_t>(seed % 5) - 1;
  limits.files = static_cast<int64_t>(seed % 3) - 1;
  limits.variables = static_cast<int64_t>(seed % 11) - 1;
  limits.file_bytes = static_cast<int64_t>(seed % 131) - 1;
  limits.value_bytes = static_cast<int64_t>(seed % 67) - 1;
  limits.header_bytes = static_cast<int64_t>(seed % 97) - 1;
  return limits;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  char tmpl[] = "/tmp/formwick-fuzz-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) abort();
  directory = tmpl;
  file_template = directory + "/uploaded-XXXXXX";
  // Every input removes its own uploads, so the directory is empty at exit.
  atexit([] { rmdir(directory.c_str()); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const char *at = reinterpret_cast<const char *>(data);
  const char *end = at + size;
  std::string lines[4];
  for (auto &line : lines)
    line = take_line(at, end);
  std::string body(at, end);

  varlist *list = nullptr;
  if (size % 3 != 0) {
    setenv("CONTENT_TYPE", lines[0].c_str(), 1);
    setenv("HTTP_COOKIE", lines[1].c_str(), 1);
    setenv("QUERY_STRING", lines[2].c_str(), 1);
    setenv("CONTENT_LENGTH", lines[3].c_str(), 1);
    FILE *saved = stdin;
    stdin = fmemopen(body.data(), body.size(), "rb");
    list = CGI_get_all(file_template.c_str());
    fclose(stdin);
    stdin = saved;
  } else {
    std::string entries[4] = {"CONTENT_TYPE=" + lines[0], "HTTP_COOKIE=" + lines[1],
                              "QUERY_STRING=" + lines[2], "CONTENT_LENGTH=" + lines[3]};
    const char *environment[5] = {entries[0].c_str(), entries[1].c_str(), entries[2].c_str(),
                                  entries[3].c_str(), nullptr};
    body_reader reader{&body};
    CGI_source source{};
    source.environment = environment;
    source.read = read_body;
    source.context = &reader;
    CGI_limits limits = small_limits(size / 3);
    CGI_outcome outcome{};
    list = CGI_read_request(&source, file_template.c_str(), &limits, &outcome);
    // A refused request keeps nothing.
    if (outcome.limit != CGI_LIMIT_NONE && list != nullptr) abort();
    if (outcome.limit != CGI_LIMIT_NONE && outcome.body_complete) abort();
    if (outcome.body_bytes < 0 || static_cast<size_t>(outcome.body_bytes) > body.size()) abort();
  }

  std::set<std::string> uploads;
  for (varlist *node = list; node != nullptr; node = node->next) {
    int index = 0;
    for (varvalue *cell = node->first; cell != nullptr; cell = cell->next, index++) {
      if (CGI_is_upload(list, node->name, index) != cell->upload) abort();
      if (cell->upload && !uploads.insert(cell->value).second) abort();
    }
  }
  if (files_in_directory() != uploads) abort();
  if (CGI_remove_uploads(list) != static_cast<int>(uploads.size())) abort();
  if (!files_in_directory().empty()) abort();
  CGI_free_varlist(list);
  return 0;
}
