// A connection that writes nothing: it keeps every message sent on it, in order, as the
// bytes it would write, and tells a streamed body that a piece was written only when the
// test drains it, as an I/O thread would after the write.
#pragma once

#include "httprtsp/chunk.h"
#include "httprtsp/connection.h"
#include "httprtsp/httprtsp_message_format.h"

#include <boost/asio/io_context.hpp>
#include <boost/make_shared.hpp>

#include <deque>
#include <mutex>
#include <string>
#include <vector>

class capture_connection : public httprtsp::connection {
 public:
  capture_connection()
      : httprtsp::connection(boost::make_shared<boost::asio::io_context>(),
                             boost::shared_ptr<httprtsp::request_handler_base>()) {}

  void send_message(boost::shared_ptr<const httprtsp::message> message) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_by_message_) return;
    messages.push_back(message);
    httprtsp::httprtsp_message_format format;
    for (const auto& buffer : format.format(message))
      wire.append(static_cast<const char*>(buffer.data()), buffer.size());
    if (auto piece = boost::dynamic_pointer_cast<const httprtsp::chunk>(message)) {
      if (piece->on_written()) written_.push_back(piece->on_written());
    }
    if (!message->keep_alive()) closed_by_message_ = true;
  }

  // Runs the written-notices until none is left; returns how many ran.
  int drain() {
    int count = 0;
    for (;;) {
      boost::function<void()> next;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (written_.empty()) return count;
        next = written_.front();
        written_.pop_front();
      }
      next();
      ++count;
    }
  }

  std::size_t in_flight() {
    std::lock_guard<std::mutex> lock(mutex_);
    return written_.size();
  }

  bool closed_by_message() {
    std::lock_guard<std::mutex> lock(mutex_);
    return closed_by_message_;
  }

  std::vector<boost::shared_ptr<const httprtsp::message>> messages;
  std::string wire;

 private:
  std::mutex mutex_;
  std::deque<boost::function<void()>> written_;
  bool closed_by_message_ = false;
};
