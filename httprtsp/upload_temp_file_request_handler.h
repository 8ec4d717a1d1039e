// Server side: a router whose connections stream one kind of request into a file as it
// arrives, so that a large body (a firmware image) is never held in memory. A multipart/
// form-data POST to upload_uri() has its first part's data written to a file of its own
// beside upload_file_path(), which is renamed over that path once the upload is complete;
// the request then reaches the router like any other, with an empty body. A failed upload
// is answered 400 by the connection and only its own file removed, so concurrent uploads
// to one path never mix: the last to complete is the one that stays.
#pragma once

#include "httprtsp/request_handler.h"

#include <mutex>
#include <string>

namespace httprtsp {

class upload_temp_file_request_handler : public request_handler {
 public:
  // Upload errors reported through upload_error.
  enum error_code : int {
    write_failed = 1,       // the file could not be opened or written
    no_part_data = 3,       // the body ended before the first part's data was complete
    bad_body = 4,           // the body is malformed (a part's header block over its bound)
  };

  // The request target (compared exactly, query included) whose multipart POSTs stream.
  virtual const std::string& upload_uri() = 0;
  // Where the complete file goes; asked once per upload, when its data begins, and once
  // when the first connection is made. The file is written beside it first (the same
  // name, cut short where it must be, with a suffix), so the directory must be writable;
  // it takes the permission bits of the file it replaces (never set-user-ID, set-group-ID
  // or sticky), or those of a new file under the process's umask.
  virtual const std::string& upload_file_path() = 0;
  // Progress and status; called on the connection's I/O thread, so it must be quick.
  virtual void upload_progress(unsigned short percent, const std::string& text) = 0;
  virtual void upload_error(int code) = 0;

 private:
  friend class connection;
  // The first connection made with this handler removes the files that the uploads of a
  // server stopped midway left beside upload_file_path() (none that an upload under way,
  // in this process or another, still writes).
  std::once_flag swept_;
};

}  // namespace httprtsp
