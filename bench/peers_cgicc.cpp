// SPDX-License-Identifier: MIT
#include <fcntl.h>
#include <unistd.h>

#include <cgicc/Cgicc.h>
#include <string>

#include "peers.h"
#include "write_all.h"

namespace bench {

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
    if (bench_write_all(fd, data.data(), data.size()) == 0 && close(fd) == 0) {
      result.files++;
      result.bytes += data.size();
    }
  }
  return result;
}

}  // namespace bench
