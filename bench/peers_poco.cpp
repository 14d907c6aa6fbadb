// SPDX-License-Identifier: MIT
#include <Poco/Net/HTMLForm.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/MessageHeader.h>
#include <Poco/Net/PartHandler.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "peers.h"
#include "write_all.h"

namespace bench {
namespace {

// Writes every file part to a new file in the output directory.
class file_writer : public Poco::Net::PartHandler {
 public:
  file_writer(const char *out_dir, gathered &result) : out_dir_(out_dir), result_(result) {}

  // Stores one file part under a new name from the mkstemp template; the part is counted in files
  // and bytes only if every write and the close succeed.
  void handlePart(const Poco::Net::MessageHeader &, std::istream &stream) override {
    std::string path = std::string(out_dir_) + "/poco-XXXXXX";
    int fd = mkstemp(path.data());
    if (fd < 0) return;
    static char block[1 << 16];
    uint64_t copied = 0;
    bool ok = true;
    while (stream) {
      // A short last read sets the stream's fail state, but gcount still gives its bytes, so they
      // are written before the loop ends: a 100000-byte part goes out as 65536 and then 34464
      // bytes.
      stream.read(block, sizeof block);
      std::streamsize n = stream.gcount();
      if (n <= 0) break;
      if (bench_write_all(fd, block, static_cast<size_t>(n)) != 0) ok = false;
      copied += static_cast<uint64_t>(n);
    }
    if (close(fd) != 0) ok = false;
    if (ok) {
      result_.files++;
      result_.bytes += copied;
    }
  }

 private:
  const char *out_dir_;
  // Refers to the caller's totals, which must outlive the handler; gather_poco keeps both in one
  // scope.
  gathered &result_;
};

}  // namespace

gathered gather_poco(std::istream &in, const char *out_dir) {
  const char *type = getenv("CONTENT_TYPE");
  const char *length = getenv("CONTENT_LENGTH");
  Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_POST, "/");
  if (type != nullptr) request.setContentType(type);
  if (length != nullptr) request.setContentLength64(std::strtoll(length, nullptr, 10));

  gathered result;
  file_writer files(out_dir, result);
  Poco::Net::HTMLForm form;
  // The defaults refuse forms of more than 100 fields.
  form.setFieldLimit(0);
  // Reads the body from in and calls handlePart on files for each file part.
  form.load(request, in, files);
  result.values = form.size();
  return result;
}

}  // namespace bench
