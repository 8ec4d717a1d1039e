// One chunk of a chunked body on a connection's write queue: the size line, CR LF and,
// with a payload, the payload and CR LF. A chunk without payload is the last chunk.
#pragma once

#include "httprtsp/message.h"

#include <boost/function.hpp>

#include <string>

namespace httprtsp {

class chunk : public message {
 public:
  chunk();
  ~chunk() override;

  std::vector<boost::asio::const_buffer> to_buffers() const override;
  std::string to_string() const override;

  // Run (on an I/O thread of the connection, outside its locks) once the connection has
  // written this chunk: a streamed body queues its next piece from here.
  void on_written(boost::function<void()> callback) { on_written_ = std::move(callback); }
  const boost::function<void()>& on_written() const { return on_written_; }

 private:
  mutable std::string size_line_;  // rebuilt by every to_buffers(); lives until written
  boost::function<void()> on_written_;
};

}  // namespace httprtsp
