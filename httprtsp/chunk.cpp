/*
 * Builds the wire form of a chunk. A payload gets a hex size line and CR LF around it; an empty or
 * absent payload gets the last chunk. size_line_ holds the size text that the returned buffers
 * point into.
 */
#include "httprtsp/chunk.h"

#include <cstdio>

namespace httprtsp {

chunk::chunk() = default;
chunk::~chunk() = default;

std::vector<boost::asio::const_buffer> chunk::to_buffers() const {
  std::vector<boost::asio::const_buffer> buffers;
  auto payload = content();
  if (payload && !payload->empty()) {
    char hex[24];
    // The size is written in lowercase hex without a prefix, so a 300-byte payload gives "12c".
    int n = std::snprintf(hex, sizeof hex, "%zx", payload->size());
    size_line_.assign(hex, static_cast<std::size_t>(n));
    buffers.push_back(boost::asio::buffer(size_line_));
    buffers.push_back(boost::asio::buffer(misc_strings::crlf));
    buffers.push_back(boost::asio::buffer(payload->data(), payload->size()));
    buffers.push_back(boost::asio::buffer(misc_strings::crlf));
  } else {
    // The size line already ends in CR LF, so the added crlf completes "0\r\n\r\n", the end of the
    // body with no trailers.
    size_line_ = "0\r\n";
    buffers.push_back(boost::asio::buffer(size_line_));
    buffers.push_back(boost::asio::buffer(misc_strings::crlf));
  }
  return buffers;
}

std::string chunk::to_string() const {
  auto payload = content();
  if (!payload) return "httprtsp::chunk[length: 0]";
  return "httprtsp::chunk[length: " + std::to_string(payload->size()) +
         ", content: " + std::string(payload->begin(), payload->end()) + "]";
}

}  // namespace httprtsp
