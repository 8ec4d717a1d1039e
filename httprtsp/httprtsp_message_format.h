// The text codec of HTTP/1.x and RTSP/1.x: a byte-at-a-time state machine that builds a
// request or a reply while the bytes arrive, with bodies sized by Content-Length or in
// chunked transfer coding, or, for an HTTP reply with neither, ended by the close of the
// stream. Everything a peer sends is bounded by codec_limits.
#pragma once

#include "httprtsp/limits.h"
#include "httprtsp/message_format.h"

#include <boost/function.hpp>

#include <cstdint>
#include <string>

namespace httprtsp {

class httprtsp_message_format : public message_format {
 public:
  explicit httprtsp_message_format(const codec_limits& limits = codec_limits());
  ~httprtsp_message_format() override;

  void reset() override;
  std::vector<boost::asio::const_buffer> format(boost::shared_ptr<const message> message) override;
  boost::logic::tribool consume(char c) override;
  boost::shared_ptr<message> end_of_stream() override;

  // Character classes; each compares the byte as a signed value.
  static bool is_char(char c);      // 0 to 127
  static bool is_ctl(char c);       // 0 to 31 and 127
  static bool is_tspecial(char c);  // the 19 separators of HTTP/1.0
  static bool is_digit(char c);

  // Called once per message when its header block is complete; answers how many body
  // bytes that message may bring (a server streams some bodies to a file rather than
  // holding them). Without one, every message is bounded by codec_limits::body.
  typedef boost::function<std::uint64_t(const message&)> head_hook;
  void set_head_hook(head_hook hook) { head_hook_ = std::move(hook); }

 protected:
  boost::logic::tribool consume_some(const char*& pos, const char* end) override;

 private:
  enum state_type : int {
    start_first = 0,   // first byte of the start line
    start_line,        // start line
    start_lf,          // LF of the start line
    header_start,      // start of a header line
    continuation,      // a folded line, read and dropped
    header_name,
    after_colon,       // the one space after the colon
    header_value,
    header_lf,         // LF of a header line
    headers_end_lf,    // LF of the empty line
    sized_body,        // body sized by Content-Length
    chunk_size,        // chunk-size line
    chunk_data,
    trailer_start,     // after the last chunk: start of a trailer line or the empty line
    chunk_size_lf,     // LF of a chunk-size line
    chunk_data_cr,     // CR after chunk data
    chunk_data_lf,     // LF after chunk data
    trailer_line,      // a trailer field, read and dropped
    trailer_lf,        // LF of a trailer line
    final_lf,          // LF of the empty line after the trailers
    body_until_close,  // an HTTP reply's body without length: it ends with the connection
  };

  boost::logic::tribool end_of_start_line(const char* line, std::size_t size);
  boost::logic::tribool end_of_header_block();
  boost::logic::tribool end_of_size_line(const char* line, std::size_t size);
  bool store_header();
  // Adds one checked field under its lower-cased name.
  void add_field(const char* name, std::size_t name_size, const char* value, std::size_t value_size);
  // Whole lines that are in the range at once: checked and stored in one pass each. They
  // leave everything else (a partial line, a line any check refuses) to consume(), which
  // then gives the verdict byte by byte from the line's first byte.
  boost::logic::tribool whole_start_line(const char*& pos, const char* end);
  boost::logic::tribool whole_header_lines(const char*& pos, const char* end);
  // The body of a message that has one: no bytes yet, no room reserved.
  void start_body();
  // Room for `n` more body bytes, grown in bounded steps (see the definition).
  bool grow_body(std::size_t n);
  bool count_head_byte();
  bool count_line_byte(std::size_t limit);

  codec_limits limits_;
  head_hook head_hook_;
  std::uint64_t body_limit_ = 0;   // bound of the current message's body
  std::uint64_t body_count_ = 0;   // chunk bytes of the current message so far
  int state_ = start_first;
  std::uint64_t remaining_ = 0;  // body bytes still expected (whole body or current chunk)
  bool chunked_ = false;
  bool http_reply_ = false;  // the message is a reply whose protocol starts "HTTP/"
  std::string start_line_;
  std::string header_name_;
  std::string header_value_;  // also the text of the current chunk-size line
  std::size_t head_bytes_ = 0;   // bytes of the header block (or trailers) so far
  std::size_t line_bytes_ = 0;   // bytes of the current line so far
  std::size_t fields_ = 0;       // header and trailer fields of this message
  // Fields that decide the framing, counted as they are stored, so that a message
  // without them is not searched for them.
  std::size_t length_fields_ = 0;
  std::size_t encoding_fields_ = 0;
  message::header_map::const_iterator first_length_;    // valid when length_fields_ > 0
  message::header_map::const_iterator first_encoding_;  // valid when encoding_fields_ > 0
};

// Reads a whole decimal length (Content-Length and the like): 1 to 19 digits, no sign, no
// blanks; false for anything else.
bool read_length(const std::string& text, std::uint64_t& value);

}  // namespace httprtsp
