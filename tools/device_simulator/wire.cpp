/*
 * Parses HTTP and RTSP text messages out of a connection's byte buffer and builds replies.
 * take_message takes at most one complete message off the front of the caller's buffer and leaves
 * partial input there for the next call. It stores header names in lower case, so message::header
 * must then be asked with lower-case names. depth_within checks how deeply JSON text nests before
 * anything parses it. reply writes a whole message that always carries Content-Length and a
 * Connection header.
 */
#include "tools/device_simulator/wire.h"

#include <algorithm>
#include <cctype>

namespace tavro::sim::wire {

namespace {

std::string lower(std::string_view s)
{
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

std::string_view trim(std::string_view s)
{
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool is_token_char(char c)
{
  return std::isalnum(static_cast<unsigned char>(c)) || std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

}  // namespace

const std::string* message::header(std::string_view lower_case_name) const
{
  for (const auto& h : headers)
    if (h.first == lower_case_name) return &h.second;
  return nullptr;
}

bool is_accepted_protocol(std::string_view token)
{
  return token == "RTSP/1.0" || token == "RTSP/1.1" || token == "HTTP/1.0" || token == "HTTP/1.1";
}

status take_message(std::string& buffer, message& out, std::size_t max_head, std::size_t max_body)
{
  // Leading CRLF pairs are erased from the buffer itself, so the next call does not skip them
  // again.
  std::size_t start = 0;
  while (buffer.compare(start, 2, "\r\n") == 0) start += 2;
  if (start > 0) buffer.erase(0, start);
  if (buffer.empty()) return status::incomplete;

  std::size_t head_end = buffer.find("\r\n\r\n");
  // With no blank line yet the head is still arriving. It is too large only once the buffered
  // bytes already exceed max_head.
  if (head_end == std::string::npos)
    return buffer.size() > max_head ? status::too_large : status::incomplete;
  // The limit counts the terminating blank line: head_end + 4 is the head's byte count.
  if (head_end + 4 > max_head) return status::too_large;

  message m;
  std::string_view head(buffer.data(), head_end);
  std::size_t line_end = head.find("\r\n");
  std::string_view first = head.substr(0, line_end);
  std::size_t sp1 = first.find(' ');
  if (sp1 == std::string_view::npos) return status::bad;
  std::string_view word1 = first.substr(0, sp1);
  // A first word beginning with HTTP/ or RTSP/ makes the message a reply. Its code and reason are
  // not parsed.
  if (word1.substr(0, 5) == "HTTP/" || word1.substr(0, 5) == "RTSP/") {
    m.is_reply = true;
    m.protocol = std::string(word1);
  } else {
    // A request line needs exactly two spaces, as in "GET /x HTTP/1.1". A target containing a
    // space is bad, and the protocol is checked elsewhere by is_accepted_protocol.
    std::size_t sp2 = first.find(' ', sp1 + 1);
    if (sp2 == std::string_view::npos || first.find(' ', sp2 + 1) != std::string_view::npos)
      return status::bad;
    m.method = std::string(word1);
    m.target = std::string(first.substr(sp1 + 1, sp2 - sp1 - 1));
    m.protocol = std::string(first.substr(sp2 + 1));
    if (m.method.empty() || m.target.empty() ||
        !std::all_of(m.method.begin(), m.method.end(), is_token_char))
      return status::bad;
  }

  // When line_end is npos the head is only the first line and there are no headers.
  std::size_t pos = line_end == std::string_view::npos ? head.size() : line_end + 2;
  std::size_t length = 0;
  bool has_length = false;
  while (pos < head.size()) {
    std::size_t end = head.find("\r\n", pos);
    if (end == std::string_view::npos) end = head.size();
    std::string_view line = head.substr(pos, end - pos);
    std::size_t colon = line.find(':');
    // Every header line needs a non-empty name before a colon, so folded continuation lines are
    // bad.
    if (colon == std::string_view::npos || colon == 0) return status::bad;
    std::string_view name = line.substr(0, colon);
    if (!std::all_of(name.begin(), name.end(), is_token_char)) return status::bad;
    std::string key = lower(name);
    std::string value(trim(line.substr(colon + 1)));
    // Refused outright, so a body can only be framed by Content-Length.
    if (key == "transfer-encoding") return status::bad;
    if (key == "content-length") {
      // Capping the value at 12 digits keeps stoull far from overflow. A repeated Content-Length
      // must agree: 5 then 5 passes, 5 then 6 is bad.
      if (value.empty() || value.size() > 12 ||
          !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return status::bad;
      std::size_t n = std::stoull(value);
      if (has_length && n != length) return status::bad;
      has_length = true;
      length = n;
    }
    m.headers.emplace_back(std::move(key), std::move(value));
    pos = end + 2;
  }
  // Checked before the body has arrived, so an oversized declared length fails at once.
  if (length > max_body) return status::too_large;
  // For example head_end 40 and length 10 give total 54: 40 head bytes, 4 for the blank line, 10
  // body bytes.
  std::size_t total = head_end + 4 + length;
  if (buffer.size() < total) return status::incomplete;
  m.body = buffer.substr(head_end + 4, length);
  m.raw = buffer.substr(0, total);
  buffer.erase(0, total);
  out = std::move(m);
  return status::complete;
}

// Brackets inside strings are ignored, and the escape flag stops \" from ending a string. A closer
// at depth zero is ignored, so unbalanced text passes and only nesting that is too deep fails.
// With max_depth 2, "[[1]]" passes and "[[[1]]]" fails at the third "[".
bool depth_within(std::string_view text, std::size_t max_depth)
{
  std::size_t depth = 0;
  bool in_string = false, escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > max_depth) return false;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return true;
}

std::string reply(const std::string& protocol, int code, std::string_view reason,
                  std::string_view content_type, std::string_view body, const std::string* cseq,
                  bool close)
{
  std::string out;
  // The 160 extra bytes leave room for the status line and headers.
  out.reserve(160 + body.size());
  out.append(protocol).append(" ").append(std::to_string(code)).append(" ").append(reason);
  out.append("\r\n");
  // CSeq is written only when the caller passes one.
  if (cseq) out.append("CSeq: ").append(*cseq).append("\r\n");
  if (!content_type.empty()) out.append("Content-Type: ").append(content_type).append("\r\n");
  out.append("Content-Length: ").append(std::to_string(body.size())).append("\r\n");
  out.append(close ? "Connection: close\r\n" : "Connection: Keep-Alive\r\n");
  out.append("\r\n");
  out.append(body);
  return out;
}

}  // namespace tavro::sim::wire
