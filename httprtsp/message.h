// One HTTP or RTSP message in memory: protocol text, header fields and body, with the
// start line of a request or the status code of a reply. Messages are held by
// boost::shared_ptr and are not changed once handed to a connection for writing.
#pragma once

#include "httprtsp/vocabulary.h"

#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/shared_ptr.hpp>

#include <map>
#include <string>
#include <vector>

namespace httprtsp {

class httprtsp_message_format;

class message {
 public:
  typedef std::multimap<std::string, std::string> header_map;

  virtual ~message();

  // The message as written on the wire. The buffers point into this message and into
  // constants: the message must outlive the write.
  virtual std::vector<boost::asio::const_buffer> to_buffers() const = 0;
  // One line describing the message, for diagnostics.
  virtual std::string to_string() const = 0;
  // Whether the connection stays open after this message.
  virtual bool keep_alive() const;

  // The body; null when the message has none (an empty body is not the same).
  boost::shared_ptr<std::vector<char>> content() const;
  // Copies the text into a new body and sets Content-Length.
  void content(const std::string& text);
  // Shares the vector as the body and replaces every Content-Length field by one holding
  // its size. Throws std::invalid_argument for a null pointer.
  void content(boost::shared_ptr<std::vector<char>> body);

  const std::string& protocol() const;
  // Throws std::invalid_argument when it holds SP, CR or LF, as the constructors do.
  void protocol(const std::string& protocol);

  const header_map& headers() const;
  // Adds a field under the lower-cased name; never replaces one. Throws
  // std::invalid_argument when the name is not an HTTP token or the value holds CR, LF
  // or NUL, so that no caller can split a header or inject another.
  void add_header(const std::string& name, const std::string& value);
  void erase_header(const std::string& name);
  // The earliest added field of that name (any case), or headers().end().
  header_map::const_iterator find_header(const std::string& name) const;
  // The first Content-Length as int; 0 without one. Throws boost::bad_lexical_cast when
  // it is not a whole decimal in the range of int.
  int content_length() const;

 protected:
  message() = default;
  message(const message&) = default;
  message& operator=(const message&) = default;

  // Appends the header block (fields, empty line) and the body to the buffers.
  void append_head_and_body(std::vector<boost::asio::const_buffer>& buffers) const;
  // "[key, value]" for every field, in map order.
  std::string header_text() const;
  std::string body_text() const;

 private:
  // The codec fills a message it has already checked field by field, without checking
  // and copying every field a second time.
  friend class httprtsp_message_format;

  boost::shared_ptr<std::vector<char>> body_;
  std::string protocol_;
  header_map headers_;
};

class request : public message {
 public:
  request();
  // Stores method, uri and protocol; for "HTTP/1.1" and "RTSP/..." adds
  // "Connection: Keep-Alive". Throws std::invalid_argument when a part holds SP, CR or
  // LF, which would change the start line.
  request(const std::string& method, const std::string& uri, const std::string& protocol);
  ~request() override;

  std::vector<boost::asio::const_buffer> to_buffers() const override;
  std::string to_string() const override;

  const std::string& method() const;
  const std::string& uri() const;
  // Replaces the target (a WebSocket connection gives every frame its stored path).
  // Throws std::invalid_argument when it holds SP, CR or LF, as the constructor does.
  void uri(const std::string& uri);

  const boost::asio::ip::tcp::endpoint& local_endpoint() const;
  const boost::asio::ip::tcp::endpoint& remote_endpoint() const;
  void local_endpoint(const boost::asio::ip::tcp::endpoint& endpoint);
  void remote_endpoint(const boost::asio::ip::tcp::endpoint& endpoint);

  // A query parameter, or else a field of an application/x-www-form-urlencoded body
  // (one per line); null when absent. Nothing is decoded.
  boost::shared_ptr<std::string> parameter(const std::string& name) const;

 private:
  friend class httprtsp_message_format;

  boost::asio::ip::tcp::endpoint local_endpoint_;
  boost::asio::ip::tcp::endpoint remote_endpoint_;
  std::string method_;
  std::string uri_;
};

class reply : public message {
 public:
  using status_type = httprtsp::status_type;

  reply();
  // Takes the request's protocol; for "HTTP/1.1..." adds "Connection: Keep-Alive".
  explicit reply(const request& req);
  ~reply() override;

  std::vector<boost::asio::const_buffer> to_buffers() const override;
  std::string to_string() const override;
  bool keep_alive() const override;

  // Sets the code. With `stock_body` on an HTTP reply, also adds "Content-Type: text/html"
  // and the code's stock body, except for 1xx, 204 and 304, which carry no body.
  void status(status_type code, bool stock_body);

  status_type status_code = status_type::internal_server_error;
};

}  // namespace httprtsp
