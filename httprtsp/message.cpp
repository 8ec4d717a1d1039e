/*
 * Implements the message, request and reply types: headers live in a multimap keyed by lower-cased
 * name and are checked as they are added, a body is a shared byte vector whose size is always
 * mirrored into Content-Length, and to_buffers lays out the start line, the fields, the empty line
 * and the body as a scatter list for one write. A request can also look up a named parameter in
 * its query string or urlencoded body. A reply decides whether the connection survives it, from
 * its protocol and Connection fields.
 */
#include "httprtsp/message.h"

#include <boost/algorithm/string/predicate.hpp>
#include <boost/lexical_cast.hpp>
#include <boost/make_shared.hpp>

#include <stdexcept>

namespace httprtsp {
namespace {

// The program runs in the classic locale, where lower-casing maps ASCII letters only;
// doing that directly spares a locale facet look-up per character on every header.
std::string lower(const std::string& text) {
  std::string out(text);
  // Only A to Z move: "Content-Length" becomes "content-length", and bytes above 127 pass through
  // unchanged.
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
  return out;
}

// tchar of RFC 9110: the characters a header name may hold.
bool is_token_char(unsigned char c) {
  if (c >= '0' && c <= '9') return true;
  // Setting bit 0x20 maps 'A'..'Z' onto 'a'..'z' ('A' 0x41 becomes 0x61) and lands in that range
  // for no other byte, so this one test accepts letters of both cases.
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
  switch (c) {
    case '!': case '#': case '$': case '%': case '&': case '\'': case '*': case '+':
    case '-': case '.': case '^': case '_': case '`': case '|': case '~':
      return true;
    default:
      return false;
  }
}

bool is_token(const std::string& text) {
  // An empty name is refused as well, since a field line must start with a name.
  if (text.empty()) return false;
  for (unsigned char c : text)
    if (!is_token_char(c)) return false;
  return true;
}

// A part of a start line with SP, CR or LF in it would change the start line (or add
// lines after it) on the wire.
void check_start_line_part(const std::string& part, const char* what) {
  if (part.find_first_of(" \r\n") != std::string::npos)
    throw std::invalid_argument(std::string("httprtsp::") + what + " holds SP, CR or LF");
}

// The buffer points at the string's own bytes rather than a copy, so the message must stay alive
// and unchanged until the write that uses these buffers has completed.
boost::asio::const_buffer buffer_of(const std::string& text) { return boost::asio::buffer(text); }

}  // namespace

// message

message::~message() = default;

bool message::keep_alive() const { return true; }

boost::shared_ptr<std::vector<char>> message::content() const { return body_; }

void message::content(const std::string& text) {
  content(boost::make_shared<std::vector<char>>(text.begin(), text.end()));
}

void message::content(boost::shared_ptr<std::vector<char>> body) {
  // The header is erased before it is added, so exactly one Content-Length is left; a 5-byte body
  // gives "5".
  if (!body) throw std::invalid_argument("httprtsp::message::content: null body");
  body_ = std::move(body);
  erase_header(header::content_length);
  add_header(header::content_length, std::to_string(body_->size()));
}

const std::string& message::protocol() const { return protocol_; }

void message::protocol(const std::string& protocol) {
  check_start_line_part(protocol, "message: protocol");
  protocol_ = protocol;
}

const message::header_map& message::headers() const { return headers_; }

void message::add_header(const std::string& name, const std::string& value) {
  if (!is_token(name)) throw std::invalid_argument("httprtsp::message::add_header: name is not a token");
  // The length of 3 keeps the NUL in the set; a plain literal would end before it.
  if (value.find_first_of(std::string("\r\n\0", 3)) != std::string::npos)
    throw std::invalid_argument("httprtsp::message::add_header: value holds CR, LF or NUL");
  // multimap::insert puts an equal key after the ones already there.
  headers_.insert(header_map::value_type(lower(name), value));
}

void message::erase_header(const std::string& name) { headers_.erase(lower(name)); }

message::header_map::const_iterator message::find_header(const std::string& name) const {
  auto it = headers_.find(lower(name));
  // An absent name returns end(), the same iterator callers compare against.
  if (it == headers_.end()) return it;
  // find may land on any of several equal keys; the earliest added is the lower bound.
  return headers_.lower_bound(it->first);
}

int message::content_length() const {
  auto it = find_header(header::content_length);
  // A message without Content-Length counts as having no body.
  if (it == headers_.end()) return 0;
  return boost::lexical_cast<int>(it->second);
}

void message::append_head_and_body(std::vector<boost::asio::const_buffer>& buffers) const {
  // Fields go out in multimap order: sorted by lower-cased name, equal names in the order they
  // were added, and each name is written lower-cased.
  for (const auto& field : headers_) {
    buffers.push_back(buffer_of(field.first));
    buffers.push_back(buffer_of(misc_strings::name_value_separator));
    buffers.push_back(buffer_of(field.second));
    buffers.push_back(buffer_of(misc_strings::crlf));
  }
  // The empty line is always written, even when there is no body.
  buffers.push_back(buffer_of(misc_strings::crlf));
  if (body_) buffers.push_back(boost::asio::buffer(body_->data(), body_->size()));
}

std::string message::header_text() const {
  std::string text;
  for (const auto& field : headers_) text += "[" + field.first + ", " + field.second + "]";
  return text;
}

std::string message::body_text() const { return body_ ? std::string(body_->begin(), body_->end()) : std::string(); }

// request

request::request() = default;

request::request(const std::string& method, const std::string& uri, const std::string& protocol)
    : method_(method), uri_(uri) {
  check_start_line_part(method, "request: method");
  check_start_line_part(uri, "request: uri");
  check_start_line_part(protocol, "request: protocol");
  message::protocol(protocol);
  // The Connection field is added only for exactly "HTTP/1.1" or any RTSP protocol; other
  // protocols get none.
  if (protocol == "HTTP/1.1" || boost::algorithm::starts_with(protocol, "RTSP/"))
    add_header(header::connection, header::keep_alive);
}

request::~request() = default;

std::vector<boost::asio::const_buffer> request::to_buffers() const {
  std::vector<boost::asio::const_buffer> buffers;
  buffers.reserve(7 + 4 * headers().size());
  buffers.push_back(buffer_of(method_));
  buffers.push_back(buffer_of(misc_strings::space));
  buffers.push_back(buffer_of(uri_));
  buffers.push_back(buffer_of(misc_strings::space));
  buffers.push_back(buffer_of(protocol()));
  buffers.push_back(buffer_of(misc_strings::crlf));
  append_head_and_body(buffers);
  return buffers;
}

std::string request::to_string() const {
  return "httprtsp::request[method: " + method_ + ", uri: " + uri_ + ", protocol: " + protocol() +
         ", header: [" + header_text() + "], body: " + body_text() + "]";
}

const std::string& request::method() const { return method_; }
const std::string& request::uri() const { return uri_; }
void request::uri(const std::string& uri) {
  check_start_line_part(uri, "request: uri");
  uri_ = uri;
}

const boost::asio::ip::tcp::endpoint& request::local_endpoint() const { return local_endpoint_; }
const boost::asio::ip::tcp::endpoint& request::remote_endpoint() const { return remote_endpoint_; }
void request::local_endpoint(const boost::asio::ip::tcp::endpoint& endpoint) { local_endpoint_ = endpoint; }
void request::remote_endpoint(const boost::asio::ip::tcp::endpoint& endpoint) { remote_endpoint_ = endpoint; }

namespace {

// Splits at a separator, dropping empty pieces.
std::vector<std::string> split_nonempty(const std::string& text, char separator) {
  std::vector<std::string> pieces;
  std::string::size_type start = 0;
  // Using <= rather than < lets the last piece after the final separator be read: "a&&b&" yields
  // "a" and "b", with the empty pieces skipped.
  while (start <= text.size()) {
    auto end = text.find(separator, start);
    if (end == std::string::npos) end = text.size();
    if (end > start) pieces.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return pieces;
}

}  // namespace

boost::shared_ptr<std::string> request::parameter(const std::string& name) const {
  auto question = uri_.find('?');
  if (question != std::string::npos) {
    for (const auto& piece : split_nonempty(uri_.substr(question + 1), '&')) {
      auto equals = piece.find('=');
      if (equals != std::string::npos) {
        // Both tests together require an exact name: for "x", the piece "x=1" gives "1", while
        // "xy=1" and "=1" give nothing.
        if (piece.compare(0, equals, name) == 0 && equals == name.size())
          return boost::make_shared<std::string>(piece.substr(equals + 1));
      } else if (piece == name) {
        // A bare name in the query counts as present with an empty value.
        return boost::make_shared<std::string>();
      }
    }
  }

  auto type = find_header(header::content_type);
  if (type == headers().end()) return {};
  auto type_pieces = split_nonempty(type->second, ';');
  // Only the part before the first ';' is compared, byte for byte, with no case folding or
  // trimming of blanks.
  if (type_pieces.empty() || type_pieces.front() != "application/x-www-form-urlencoded") return {};
  auto body = content();
  if (!body) return {};

  // Body pieces are split on LF, not on '&', so "a=1\nb=2" holds two parameters.
  for (const auto& piece : split_nonempty(std::string(body->begin(), body->end()), '\n')) {
    auto equals = piece.find('=');
    if (equals != std::string::npos) {
      if (equals == name.size() && piece.compare(0, equals, name) == 0)
        return boost::make_shared<std::string>(piece.substr(equals + 1));
    } else if (piece == name) {
      return {};
    }
  }
  return {};
}

// reply

reply::reply() = default;

reply::reply(const request& req) {
  protocol(req.protocol());
  // Unlike the request constructor, only an HTTP/1.1 protocol gets Connection: keep-alive here; an
  // RTSP reply gets none.
  if (boost::algorithm::starts_with(req.protocol(), "HTTP/1.1")) add_header(header::connection, header::keep_alive);
}

reply::~reply() = default;

std::vector<boost::asio::const_buffer> reply::to_buffers() const {
  std::vector<boost::asio::const_buffer> buffers;
  buffers.reserve(5 + 4 * headers().size());
  buffers.push_back(buffer_of(protocol()));
  buffers.push_back(buffer_of(misc_strings::space));
  buffers.push_back(buffer_of(status_strings::to_string(status_code)));
  buffers.push_back(buffer_of(misc_strings::crlf));
  append_head_and_body(buffers);
  return buffers;
}

std::string reply::to_string() const {
  return "httprtsp::reply[status: " + std::to_string(static_cast<std::int32_t>(status_code)) +
         ", protocol: " + protocol() + ", header: [" + header_text() + "], body: " + body_text() + "]";
}

bool reply::keep_alive() const {
  const std::string& proto = protocol();
  const bool http11 = proto == "HTTP/1.1";
  if (boost::algorithm::starts_with(proto, "HTTP/")) {
    // The name is looked up in lower case because add_header stores names that way.
    auto range = headers().equal_range("connection");
    for (auto it = range.first; it != range.second; ++it) {
      // The first Connection field that is keep-alive or close, in either case, decides; any other
      // value, such as "upgrade", is passed over.
      if (boost::algorithm::iequals(it->second, header::keep_alive)) return true;
      if (boost::algorithm::iequals(it->second, header::close)) return false;
    }
    // Without a deciding field, HTTP/1.1 keeps the connection and HTTP/1.0 does not.
    return http11;
  }
  // Non-HTTP protocols: any RTSP version keeps the connection, and anything else closes it.
  return boost::algorithm::starts_with(proto, "RTSP/");
}

void reply::status(status_type code, bool stock_body) {
  status_code = code;
  // The code is always stored; a stock body is added only when it is asked for and the protocol is
  // HTTP.
  if (!stock_body || !boost::algorithm::starts_with(protocol(), "HTTP/")) return;
  // A body on these codes would be read as the start of the next message.
  const auto value = static_cast<std::int32_t>(code);
  // 1xx, 204 and 304 get no stock body; the code is still set for them.
  if ((value >= 100 && value < 200) || value == 204 || value == 304) return;
  add_header(header::content_type, stock_content_type);
  content(stock_replies::to_string(code));
}

}  // namespace httprtsp
