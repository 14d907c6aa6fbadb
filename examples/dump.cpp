// SPDX-License-Identifier: MIT
// A CGI program that shows every variable of its request as an HTML page:
// one table per source (cookies, query string, body), each gathered into a
// list of its own.  An uploaded file is shown by the name the browser sent
// and the size of its temporary file.  The program that gathers a request
// owns the temporary files it is given: the body's list owns its uploads,
// which go with it.  The same page as dump.c prints, through the C++
// interface.
#include <sys/stat.h>

#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "formwick.hpp"

namespace {

// Anything that came from the request may hold markup.  Texts from a list
// end in a NUL, so data() can go to the C interface as it is.
std::string html(std::string_view list_text) {
  return formwick::encode_entity(list_text.data());
}

void put_table(const char *title, const formwick::var_list &list) {
  std::cout << "<h2>" << title << "</h2>\n<table>\n"
            << "<tr><th>name</th><th>value</th><th>upload size</th></tr>\n";
  for (formwick::variable var : list) {
    std::vector<std::string_view> values(var.values().begin(), var.values().end());
    for (size_t i = 0; i < values.size(); i++) {
      std::cout << "<tr><td>" << html(var.name()) << "</td><td>";
      // An upload is two values: the temporary file, then the file name the
      // browser sent.  Only is_upload tells a real one from a text that
      // looks like a path.
      if (var.is_upload(i) && i + 1 < values.size()) {
        const char *path = values[i].data();
        struct stat st;
        long long size = stat(path, &st) == 0 ? static_cast<long long>(st.st_size) : -1;
        std::cout << html(values[i + 1]) << "</td><td>" << size;
        i++;
      } else {
        std::cout << html(values[i]) << "</td><td>";
      }
      std::cout << "</td></tr>\n";
    }
  }
  std::cout << "</table>\n";
}

}  // namespace

int main() {
  // Uploads are spooled under TMPDIR when the server sets it.
  const char *dir = std::getenv("TMPDIR");
  std::string tmpl = std::string(dir != nullptr && dir[0] != '\0' ? dir : "/tmp") + "/dump-XXXXXX";

  // The header goes first, so that even a request the library cannot finish
  // gets a valid answer.
  std::cout << "Content-Type: text/html; charset=utf-8\r\n\r\n";
  formwick::var_list cookies, query, body;
  cookies.get_cookie();
  query.get_query();
  body.get_post(tmpl).own_uploads();

  std::cout << "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\">"
            << "<title>Request variables</title></head>\n"
            << "<body>\n<h1>Request variables</h1>\n";
  put_table("Cookies", cookies);
  put_table("Query string", query);
  put_table("Body", body);
  std::cout << "</body></html>\n";
}
