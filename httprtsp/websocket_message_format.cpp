/*
 * Turns WebSocket frames into bytes and back. format writes a frame header ahead of a message
 * body. A byte-at-a-time state machine parses incoming frames into websocket_frame messages,
 * moving from frame_start through frame_length, then an optional extended_length and masking_key,
 * to payload. start_payload and header_done decide whether a frame is refused; a refused frame's
 * payload is counted off through skip_ and never stored. consume and consume_some return true for
 * a finished frame, false for a failure, and indeterminate while more bytes are needed. reset
 * clears the parse state between frames.
 */
#include "httprtsp/websocket_message_format.h"

#include "log/log.h"

#include <boost/make_shared.hpp>

#include <limits>
#include <new>
#include <stdexcept>

namespace httprtsp {

boost::shared_ptr<websocket_frame> websocket_frame::make_close(std::uint16_t code, bool then_close) {
  auto frame = boost::make_shared<websocket_frame>(close);
  // The close code goes first in the payload as two bytes, high byte first: 1000 becomes 0x03
  // 0xE8.
  frame->content(std::string{static_cast<char>(code >> 8), static_cast<char>(code & 0xff)});
  frame->then_close_ = then_close;
  return frame;
}

bool websocket_frame::valid_close_code(std::uint16_t code) {
  // 1004–1006, 1015–2999 and 5000 up are refused. For example, 1005 gives false and 3001 gives
  // true.
  return (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1014) || (code >= 3000 && code <= 4999);
}

websocket_message_format::websocket_message_format(std::uint64_t max_payload) : max_payload_(max_payload) {
  reset();
}

websocket_message_format::~websocket_message_format() = default;

void websocket_message_format::reset() {
  message_.reset();
  state_ = frame_start;
  opcode_ = 0;
  length7_ = 0;
  extended_length_ = 0;
  extended_count_ = 0;
  masked_ = false;
  mask_count_ = 0;
  remaining_ = 0;
  payload_index_ = 0;
}

websocket_frame& websocket_message_format::frame() { return static_cast<websocket_frame&>(*message_); }

// Frames always go out final (0x80) and unmasked, and a message that is not a websocket_frame goes
// out as text. The header is built in the member header_, so the returned buffers point into this
// object and into the body. Both must outlive the write, and a second call overwrites the first
// header.
std::vector<boost::asio::const_buffer> websocket_message_format::format(boost::shared_ptr<const message> message) {
  std::vector<boost::asio::const_buffer> buffers;
  auto body = message ? message->content() : boost::shared_ptr<std::vector<char>>();
  if (!body) return buffers;
  std::uint8_t opcode = websocket_frame::text;
  if (auto frame = dynamic_cast<const websocket_frame*>(message.get())) opcode = frame->opcode();
  std::uint64_t length = body->size();
  std::size_t n = 0;
  header_[n++] = static_cast<unsigned char>(0x80 | opcode);
  // A 300-byte body is announced by 126 followed by the two bytes 0x01 0x2C.
  if (length < 126) {
    header_[n++] = static_cast<unsigned char>(length);
  } else if (length < 65536) {
    header_[n++] = 126;
    header_[n++] = static_cast<unsigned char>(length >> 8);
    header_[n++] = static_cast<unsigned char>(length);
  } else {
    header_[n++] = 127;
    for (int shift = 56; shift >= 0; shift -= 8) header_[n++] = static_cast<unsigned char>(length >> shift);
  }
  buffers.push_back(boost::asio::buffer(header_.data(), n));
  buffers.push_back(boost::asio::buffer(body->data(), body->size()));
  return buffers;
}

boost::logic::tribool websocket_message_format::start_payload(std::uint64_t length) {
  remaining_ = length;
  // A masked frame still has four key bytes to come before header_done can check it.
  if (masked_) {
    state_ = masking_key;
    return boost::logic::indeterminate;
  }
  return header_done();
}

boost::logic::tribool websocket_message_format::header_done() {
  auto& f = frame();
  const std::uint8_t opcode = opcode_ & 0x0f;
  const bool control = (opcode & 0x08) != 0;
  // Only one code per frame: the first fault found is the one reported.
  if ((opcode_ & 0x70) != 0 || !masked_) {
    f.refuse(websocket_frame::protocol_error);
  } else if (control ? (opcode != websocket_frame::close && opcode != websocket_frame::ping &&
                        opcode != websocket_frame::pong) || remaining_ > 125 || (opcode_ & 0x80) == 0
                     : opcode > websocket_frame::binary) {
    f.refuse(websocket_frame::protocol_error);
  } else if (remaining_ > max_payload_) {
    f.refuse(websocket_frame::message_too_big);
  } else if (opcode == websocket_frame::binary || opcode == websocket_frame::continuation || (opcode_ & 0x80) == 0) {
    // Messages are text, one frame each: a binary frame or a fragment is data this side
    // does not take.
    f.refuse(websocket_frame::unsupported_data);
  }
  // A refused frame reports true at once with its refusal set. skip_ then swallows its remaining_
  // payload bytes unread, which keeps the next frame's first byte aligned.
  if (f.refusal() != 0) {
    skip_ = remaining_;
    return true;
  }
  try {
    f.content(boost::make_shared<std::vector<char>>());
    f.content()->reserve(static_cast<std::size_t>(remaining_));
  } catch (const std::bad_alloc&) {
    tavro::log::write(tavro::log::error, "httprtsp_category", "message_format", length7_ < 126 ? 339 : 363,
                      "Could not allocate enough memory for message fragment.");
    return false;
  } catch (const std::length_error&) {
    tavro::log::write(tavro::log::error, "httprtsp_category", "message_format", length7_ < 126 ? 339 : 363,
                      "Could not allocate enough memory for message fragment.");
    return false;
  }
  // An empty payload must finish here, because no payload byte will arrive to end it.
  if (remaining_ == 0) return true;
  state_ = payload;
  return boost::logic::indeterminate;
}

boost::logic::tribool websocket_message_format::consume(char c) {
  const auto byte = static_cast<std::uint8_t>(c);
  if (skip_ > 0) {
    --skip_;
    return boost::logic::indeterminate;
  }
  switch (state_) {
    case frame_start:
      // The low four bits give the opcode; the whole byte is kept so header_done can test the FIN
      // and reserved bits.
      message_ = boost::make_shared<websocket_frame>(byte & 0x0f);
      opcode_ = byte;
      state_ = frame_length;
      return boost::logic::indeterminate;
    case frame_length:
      masked_ = (byte & 0x80) != 0;
      length7_ = byte & 0x7f;
      mask_count_ = 0;
      extended_count_ = 0;
      extended_length_ = 0;
      // A length of 126 announces 2 further length bytes, and 127 announces 8.
      if (length7_ >= 126) {
        state_ = extended_length;
        return boost::logic::indeterminate;
      }
      return start_payload(length7_);
    case extended_length:
      // The extended length is big-endian: after 126, the bytes 0x01 0x2C give 300.
      extended_length_ = (extended_length_ << 8) | byte;
      if (++extended_count_ < (length7_ == 126 ? 2 : 8)) return boost::logic::indeterminate;
      return start_payload(extended_length_);
    case masking_key:
      mask_[static_cast<std::size_t>(mask_count_++)] = byte;
      if (mask_count_ < 4) return boost::logic::indeterminate;
      return header_done();
    case payload: {
      // The mask is applied by position in the payload, cycling through its four bytes.
      char out = masked_ ? static_cast<char>(byte ^ mask_[payload_index_ % 4]) : c;
      message_->content()->push_back(out);
      ++payload_index_;
      return --remaining_ == 0 ? boost::logic::tribool(true) : boost::logic::tribool(boost::logic::indeterminate);
    }
    default:
      return false;
  }
}

// Gives the same result as feeding consume one byte at a time, but skipped and payload bytes are
// taken in blocks. pos advances past what was used, so after true the caller's next frame begins
// at pos.
boost::logic::tribool websocket_message_format::consume_some(const char*& pos, const char* end) {
  while (pos != end) {
    const std::size_t available = static_cast<std::size_t>(end - pos);
    if (skip_ > 0) {
      auto n = static_cast<std::size_t>(std::min<std::uint64_t>(skip_, available));
      skip_ -= n;
      pos += n;
      continue;
    }
    if (state_ == payload) {
      auto n = static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, available));
      auto& body = *message_->content();
      const std::size_t first = body.size();
      body.insert(body.end(), pos, pos + n);
      if (masked_) {
        // payload_index_ + i keeps the mask phase across calls. After 5 bytes already taken, the
        // next byte uses mask_[1].
        for (std::size_t i = 0; i < n; ++i) body[first + i] ^= static_cast<char>(mask_[(payload_index_ + i) % 4]);
      }
      payload_index_ += n;
      pos += n;
      remaining_ -= n;
      if (remaining_ == 0) return true;
      continue;
    }
    boost::logic::tribool result = consume(*pos++);
    if (!boost::logic::indeterminate(result)) return result;
  }
  return boost::logic::indeterminate;
}

}  // namespace httprtsp
