// The static file server of the server side: GET requests for files under a document
// root, with conditional requests by modification date, a fixed caching header and a
// chunked body that is read piece by piece as the connection writes it.
#pragma once

#include "httprtsp/request_handler_base.h"

#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>

#include <string>

namespace httprtsp {

class connection;
class request;

class file_request_handler : public request_handler_base {
 public:
  explicit file_request_handler(const std::string& document_root);
  ~file_request_handler() override;

  // The target's path is decoded once and looked up under the root: "/" is "/index.html";
  // a path that does not decode gets 400; a ".." segment, a name that leads outside the
  // root (by a symbolic link too), or no regular file (a directory, a FIFO) gets 404.
  void handle_request(boost::shared_ptr<connection> connection, boost::shared_ptr<const request> request) override;

  // Answers with the file at `file_path`: 404 when it is no regular file; 304 when the
  // request's If-Modified-Since equals the file's date text; else 200 with the file, in
  // chunks (HTTP/1.1) or whole with a Content-Length and a close (older protocols).
  static void send_file(boost::shared_ptr<connection> connection, boost::shared_ptr<const request> request,
                        const std::string& file_path, bool more);
  // Queues the file as chunks, each piece read once the one before it has been written;
  // then the last chunk unless `more`. `then` runs once the file's last piece is written
  // (a caller that appends further data to the body continues from there). A file that
  // ends early or cannot be read closes the connection without a last chunk.
  static void append_file(boost::shared_ptr<connection> connection, const std::string& file_path, bool more,
                          boost::function<void()> then = boost::function<void()>());

  // Opens a name (relative to the directory) for reading without waiting, resolving every
  // link in it beneath the directory: a descriptor, or -1 and errno. openat2 unless
  // replaced; where it fails with ENOSYS, EXDEV or EPERM (an old kernel, a link by an
  // absolute name, a sandbox) the name is checked by its canonical path instead.
  typedef boost::function<int(int directory, const std::string& relative)> beneath_opener;
  void set_beneath_opener(beneath_opener opener);

 private:
  std::string document_root_;
  int root_fd_;  // the root, opened once, for names resolved beneath it
  beneath_opener open_beneath_;
};

}  // namespace httprtsp
