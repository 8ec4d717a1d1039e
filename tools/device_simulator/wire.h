// The simulated device's own reading and writing of HTTP/RTSP text messages.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavro::sim::wire {

struct message {
  bool is_reply = false;     // a status line ("RTSP/1.1 500 ...") rather than a request line
  std::string method, target, protocol;  // request line; for a reply, protocol only
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string raw;           // every byte of the message
  const std::string* header(std::string_view lower_case_name) const;
};

enum class status { incomplete, complete, bad, too_large };

// Takes one message off the front of `buffer` when it is complete. Empty lines before a
// message are skipped. Bodies need a Content-Length; chunked coding is refused.
status take_message(std::string& buffer, message& out, std::size_t max_head, std::size_t max_body);

// True when the JSON text nests arrays and objects no deeper than `max_depth`.
bool depth_within(std::string_view text, std::size_t max_depth);

// A complete reply with a Content-Length; "CSeq" is mirrored from the request when it
// has one.
std::string reply(const std::string& protocol, int code, std::string_view reason,
                  std::string_view content_type, std::string_view body,
                  const std::string* cseq = nullptr, bool close = false);

bool is_accepted_protocol(std::string_view token);

}  // namespace tavro::sim::wire
