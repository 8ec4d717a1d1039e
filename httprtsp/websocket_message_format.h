// The WebSocket frame codec of an upgraded server connection (RFC 6455): each frame the
// peer sends becomes one request carrying its payload; each message the connection sends
// goes out as one unmasked frame, a text frame unless the message is a websocket_frame
// naming another opcode. As on any connection, a message whose keep_alive() is false ends
// the connection once written: send websocket_frame messages, which keep it open unless
// they are the close frame that ends it.
#pragma once

#include "httprtsp/message.h"
#include "httprtsp/message_format.h"

#include <array>
#include <cstdint>

namespace httprtsp {

// One frame: what the codec makes of a frame it reads (a request, so the connection hands
// it on like any other), and a control frame the connection sends itself.
class websocket_frame : public request {
 public:
  enum opcode_type : std::uint8_t {
    continuation = 0x0,
    text = 0x1,
    binary = 0x2,
    close = 0x8,
    ping = 0x9,
    pong = 0xA,
  };
  // Close codes of RFC 6455 section 7.4.1 that this side sends.
  enum close_code : std::uint16_t {
    normal_closure = 1000,
    protocol_error = 1002,
    unsupported_data = 1003,
    message_too_big = 1009,
  };

  explicit websocket_frame(std::uint8_t opcode) : opcode_(opcode) {}
  // A close frame carrying `code`; the connection closes once it is written when
  // `then_close` is set, else it waits for the peer's close.
  static boost::shared_ptr<websocket_frame> make_close(std::uint16_t code, bool then_close);
  // A code a peer may send in a close frame (RFC 6455 section 7.4 and the IANA registry):
  // 1000-1003, 1007-1014 and 3000-4999. Reserved ones (1004-1006, 1015), unassigned ones
  // and those below 1000 or from 5000 on are not.
  static bool valid_close_code(std::uint16_t code);

  std::uint8_t opcode() const { return opcode_; }
  // Non-zero when the codec refused the frame: the close code to answer it with. The
  // payload of a refused frame is not kept.
  std::uint16_t refusal() const { return refusal_; }
  void refuse(std::uint16_t code) { refusal_ = code; }

  bool keep_alive() const override { return !then_close_; }

 private:
  std::uint8_t opcode_;
  std::uint16_t refusal_ = 0;
  bool then_close_ = false;
};

class websocket_message_format : public message_format {
 public:
  // Frames whose payload is longer than `max_payload` are refused with close 1009.
  explicit websocket_message_format(std::uint64_t max_payload = 1024 * 1024);
  ~websocket_message_format() override;

  void reset() override;
  // No buffers for a message without a body. The frame header is kept in this codec, in
  // the buffer of the write it belongs to, never in the message: the connection keeps
  // the codec alive and formats the next message only once this one is written.
  std::vector<boost::asio::const_buffer> format(boost::shared_ptr<const message> message) override;
  boost::logic::tribool consume(char c) override;

  // Set once this side has sent a close frame: what the peer sends afterwards is only read
  // to find its close.
  bool closing() const { return closing_; }
  void closing(bool value) { closing_ = value; }

 protected:
  boost::logic::tribool consume_some(const char*& pos, const char* end) override;

 private:
  enum state_type : int { frame_start = 0, frame_length, extended_length, masking_key, payload };

  // The header is complete: decide the frame and where its payload goes.
  boost::logic::tribool header_done();
  boost::logic::tribool start_payload(std::uint64_t length);
  websocket_frame& frame();

  std::uint64_t max_payload_;
  int state_ = frame_start;
  std::uint8_t opcode_ = 0;
  std::uint8_t length7_ = 0;
  std::uint64_t extended_length_ = 0;
  int extended_count_ = 0;
  bool masked_ = false;
  std::array<std::uint8_t, 4> mask_{};
  int mask_count_ = 0;
  std::uint64_t remaining_ = 0;
  std::uint64_t payload_index_ = 0;
  // Payload bytes of a refused frame still to pass over; they outlive reset().
  std::uint64_t skip_ = 0;
  bool closing_ = false;

  std::array<unsigned char, 10> header_{};
};

}  // namespace httprtsp
