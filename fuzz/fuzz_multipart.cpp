// A whole request as a web server hands it over, taken from the fuzz input:
// four lines give CONTENT_TYPE, HTTP_COOKIE, QUERY_STRING and CONTENT_LENGTH,
// and the rest is the body on standard input (an in-memory stream).  Uploads
// go to a private directory, which must hold exactly the files the list
// names as uploads once the request is gathered.
#include <dirent.h>
#include <unistd.h>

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
  setenv("CONTENT_TYPE", take_line(at, end).c_str(), 1);
  setenv("HTTP_COOKIE", take_line(at, end).c_str(), 1);
  setenv("QUERY_STRING", take_line(at, end).c_str(), 1);
  setenv("CONTENT_LENGTH", take_line(at, end).c_str(), 1);

  std::string body(at, end);
  FILE *saved = stdin;
  stdin = fmemopen(body.data(), body.size(), "rb");
  varlist *list = CGI_get_all(file_template.c_str());
  fclose(stdin);
  stdin = saved;

  std::set<std::string> uploads;
  for (varlist *node = list; node != nullptr; node = node->next) {
    int index = 0;
    for (varvalue *cell = node->first; cell != nullptr; cell = cell->next, index++) {
      if (CGI_is_upload(list, node->name, index) != cell->upload) abort();
      if (cell->upload && !uploads.insert(cell->value).second) abort();
    }
  }
  if (files_in_directory() != uploads) abort();
  for (const auto &path : uploads)
    unlink(path.c_str());
  CGI_free_varlist(list);
  return 0;
}
