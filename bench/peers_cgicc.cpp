// SPDX-License-Identifier: MIT
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cgicc/Cgicc.h>
#include <string>

#include "peers.h"

namespace bench {
namespace {

bool write_all(int fd, const char *bytes, size_t count) {
  while (count > 0) {
    ssize_t n = write(fd, bytes, count);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes += n;
    count -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

gathered gather_cgicc(const char *out_dir) {
  cgicc::Cgicc cgi;
  gathered result;
  result.values = cgi.getElements().size();
  // cgicc holds each file in memory; storing it is one write.
  for (const cgicc::FormFile &file : cgi.getFiles()) {
    std::string path = std::string(out_dir) + "/cgicc-XXXXXX";
    int fd = mkstemp(path.data());
    if (fd < 0) continue;
    const std::string &data = file.getData();
    if (write_all(fd, data.data(), data.size()) && close(fd) == 0) {
      result.files++;
      result.bytes += data.size();
    }
  }
  return result;
}

}  // namespace bench
