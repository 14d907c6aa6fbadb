// SPDX-License-Identifier: MIT
// consumer.c again, through the C++ interface.
#include <formwick.hpp>

#include <cstdio>
#include <string>

int main() {
  formwick::var_list list;
  list.decode_query("colour=red&colour=dark+blue&size=10");
  std::string colours;
  // lookup_all gives views into the list, copied to strings for encode_url.
  for (std::string_view colour : list.lookup_all("colour")) {
    colours += formwick::encode_url(std::string(colour));
    colours += ' ';
  }
  // Prints the size, then each colour URL-encoded; substr drops the last trailing blank.
  std::printf("%s %s\n", std::string(list.lookup("size").value_or("")).c_str(),
              colours.substr(0, colours.size() - 1).c_str());
  return 0;
}
