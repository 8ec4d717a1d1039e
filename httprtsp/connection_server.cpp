// The server side of a connection: the WebSocket upgrade and its control frames, the
// streamed multipart upload, 100 Continue, and the notice to a streamed body that one of
// its pieces has been written.
#include "httprtsp/connection.h"

#include "httprtsp/chunk.h"
#include "httprtsp/httprtsp_message_format.h"
#include "httprtsp/multipart.h"
#include "httprtsp/upload_file.h"
#include "httprtsp/upload_temp_file_request_handler.h"
#include "httprtsp/websocket_message_format.h"
#include "log/log.h"

#include <boost/algorithm/string/case_conv.hpp>
#include <boost/algorithm/string/predicate.hpp>
#include <boost/algorithm/string/split.hpp>
#include <boost/algorithm/string/trim.hpp>
#include <boost/asio/post.hpp>
#include <boost/make_shared.hpp>

#include <tomcrypt.h>

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <stdexcept>

namespace httprtsp {

// The multipart parser of one streamed upload, writing the first part's data through the
// connection and passing over every other part.
class upload_stream : public multipart_parser::sink {
 public:
  typedef boost::function<bool(const char*, std::size_t)> writer;

  upload_stream(const std::string& boundary, std::size_t max_header_block, writer write)
      : parser_(boundary, *this, max_header_block), write_(std::move(write)) {}

  // False when the body is malformed or the file could not be written.
  bool feed(const char* data, std::size_t size) { return parser_.feed(data, size) && !write_failed_; }
  bool write_failed() const { return write_failed_; }
  bool first_part_done() const { return first_done_ && bytes_ > 0; }

  void part_begin(const multipart_parser::fields_type&) override { ++index_; }
  void part_data(const char* data, std::size_t size) override {
    if (index_ != 1 || write_failed_) return;
    if (!write_(data, size)) write_failed_ = true;
    bytes_ += size;
  }
  void part_end() override {
    if (index_ == 1) first_done_ = true;
  }

 private:
  multipart_parser parser_;
  writer write_;
  std::size_t index_ = 0;
  std::uint64_t bytes_ = 0;
  bool first_done_ = false;
  bool write_failed_ = false;
};

namespace {

const char* const file = "connection";
const char* const category = "httprtsp_category";
const std::string websocket_guid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
const std::string form_data_prefix = "multipart/form-data; boundary=";

// The first field of a name, or null.
const std::string* field(const message& m, const std::string& name) {
  auto it = m.find_header(name);
  return it == m.headers().end() ? nullptr : &it->second;
}

// Writes all of `size` bytes; false on an error.
bool write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// The comma-separated tokens of every field of a name, trimmed.
std::vector<std::string> tokens(const message& m, const std::string& name) {
  std::vector<std::string> all;
  auto range = m.headers().equal_range(boost::algorithm::to_lower_copy(name));
  for (auto it = range.first; it != range.second; ++it) {
    std::vector<std::string> pieces;
    boost::algorithm::split(pieces, it->second, [](char c) { return c == ','; });
    for (auto& piece : pieces) all.push_back(boost::algorithm::trim_copy(piece));
  }
  return all;
}

}  // namespace

// WebSocket upgrade

bool connection::is_websocket_upgrade_request(boost::shared_ptr<const request> request) {
  if (!request || request->protocol() != "HTTP/1.1") return false;
  bool upgrade = false;
  auto range = request->headers().equal_range("connection");
  for (auto it = range.first; it != range.second && !upgrade; ++it)
    upgrade = boost::algorithm::icontains(it->second, "upgrade");
  if (!upgrade) return false;
  const std::string* protocol = field(*request, header::upgrade);
  const std::string* key = field(*request, header::websocket_key);
  const std::string* version = field(*request, header::websocket_version);
  if (!protocol || !key || !version) return false;
  if (!boost::algorithm::iequals(*protocol, "websocket")) return false;
  std::uint64_t number = 0;
  return read_length(*version, number) && number > 7;
}

boost::shared_ptr<reply> connection::websocket_reply(boost::shared_ptr<const request> request) {
  const std::string* key = request ? field(*request, header::websocket_key) : nullptr;
  if (!key) throw std::invalid_argument("httprtsp::connection::websocket_reply: the request has no Sec-WebSocket-Key");
  const std::string text = *key + websocket_guid;
  unsigned char digest[20];
  hash_state state;
  sha1_init(&state);
  sha1_process(&state, reinterpret_cast<const unsigned char*>(text.data()), static_cast<unsigned long>(text.size()));
  sha1_done(&state, digest);
  unsigned char accept[64];
  unsigned long accept_size = sizeof accept;
  if (base64_encode(digest, sizeof digest, accept, &accept_size) != CRYPT_OK)
    throw std::runtime_error("httprtsp::connection::websocket_reply: base64_encode failed");

  auto answer = boost::make_shared<reply>();
  answer->protocol("HTTP/1.1");
  answer->status(status_type::switching_protocols, true);
  answer->add_header(header::upgrade, "websocket");
  answer->add_header(header::connection, "Upgrade");
  answer->add_header(header::websocket_accept, std::string(reinterpret_cast<const char*>(accept), accept_size));
  // Only a subprotocol the client offered may be named (RFC 6455 section 4.2.2).
  for (const auto& offered : tokens(*request, header::websocket_protocol)) {
    if (offered == "chat") {
      answer->add_header(header::websocket_protocol, "chat");
      break;
    }
  }
  return answer;
}

void connection::set_connection_mode(connection_mode mode, const std::string& path) {
  install_format(mode, path, make_format(mode));
}

boost::shared_ptr<message_format> connection::make_format(connection_mode mode) {
  upload_handler_ = dynamic_cast<upload_temp_file_request_handler*>(handler_.get());
  if (mode != mode_httprtsp) return boost::make_shared<websocket_message_format>(bounds_.server.websocket_frame);
  auto format = boost::make_shared<httprtsp_message_format>(bounds_.codec);
  // The codec belongs to this connection and is used only while it lives.
  format->set_head_hook([this](const message& m) { return head_complete(m); });
  return format;
}

bool connection::websocket_control(const boost::shared_ptr<request>& request) {
  auto frame = boost::dynamic_pointer_cast<websocket_frame>(request);
  boost::shared_ptr<websocket_message_format> codec;
  {
    boost::lock_guard<boost::recursive_mutex> lock(mutex_);
    codec = boost::dynamic_pointer_cast<websocket_message_format>(format_);
  }
  if (!frame || !codec) return false;
  if (codec->closing()) {
    // This side has said close: only the peer's close is awaited, then the connection ends.
    if (frame->opcode() == websocket_frame::close) close();
    return true;
  }
  if (frame->refusal() != 0) {
    codec->closing(true);
    send_message(websocket_frame::make_close(frame->refusal(), false));
    // The peer may never send its close (or hide it in the refused frame's declared
    // payload, which is passed over): the TCP connection ends after a short wait anyway.
    boost::lock_guard<boost::recursive_mutex> lock(mutex_);
    if (socket_.is_open()) set_deadline(wait_kind::websocket_close, bounds_.server.websocket_close_wait);
    return true;
  }
  switch (frame->opcode()) {
    case websocket_frame::ping: {
      auto pong = boost::make_shared<websocket_frame>(websocket_frame::pong);
      pong->content(frame->content() ? frame->content() : boost::make_shared<std::vector<char>>());
      send_message(pong);
      return true;
    }
    case websocket_frame::pong:
      return true;
    case websocket_frame::close: {
      // Echo the peer's code (RFC 6455 section 5.5.1), then end the connection. A code
      // that may not be sent, or a payload too short to hold one, is a protocol error.
      codec->closing(true);
      auto body = frame->content();
      std::uint16_t code = websocket_frame::normal_closure;
      if (body && body->size() == 1) {
        code = websocket_frame::protocol_error;
      } else if (body && body->size() >= 2) {
        code = static_cast<std::uint16_t>((static_cast<unsigned char>((*body)[0]) << 8) |
                                          static_cast<unsigned char>((*body)[1]));
        if (!websocket_frame::valid_close_code(code)) code = websocket_frame::protocol_error;
      }
      send_message(websocket_frame::make_close(code, true));
      return true;
    }
    default:
      return false;
  }
}

// Written pieces

void connection::written(const boost::shared_ptr<const message>& message) {
  auto piece = dynamic_cast<const chunk*>(message.get());
  if (!piece || !piece->on_written()) return;
  // Under mutex_ here: the next piece is queued from an I/O thread, outside the lock.
  boost::asio::post(*io_service_, piece->on_written());
}

// 100 Continue and streamed uploads

std::uint64_t connection::head_complete(const message& m) {
  head_done_ = true;
  auto req = dynamic_cast<const request*>(&m);
  if (!req) return bounds_.codec.body;
  const std::string* expect = field(*req, "Expect");
  expect_continue_ = req->protocol() == "HTTP/1.1" && expect && boost::algorithm::iequals(*expect, "100-continue");
  upload_due_ = false;
  auto handler = upload_handler_;
  const std::string* type = field(*req, header::content_type);
  if (!handler || !boost::algorithm::starts_with(req->protocol(), "HTTP/") || req->method() != command::post ||
      !type || !boost::algorithm::starts_with(*type, form_data_prefix) || req->uri() != handler->upload_uri())
    return bounds_.codec.body;

  upload_due_ = true;
  uploading_ = false;
  total_ = 0;
  written_ = 0;
  percent_ = 0;
  upload_.reset();
  std::string boundary;
  if (multipart_boundary(*type, boundary) != multipart_type::form_data) {
    // Refused before its body is read: handle_read_upload answers it.
    expect_continue_ = false;
    return 0;
  }
  if (const std::string* length = field(*req, header::content_length)) read_length(*length, total_);
  handler->upload_progress(0, "Upload Firmware...");
  upload_ = std::make_shared<upload_stream>(
      boundary, bounds_.server.part_header_block,
      [this, handler](const char* data, std::size_t size) { return write_upload(*handler, data, size); });
  return bounds_.server.upload;
}

bool connection::write_upload(upload_temp_file_request_handler& handler, const char* data, std::size_t size) {
  if (!uploading_) {
    uploading_ = true;
    upload_target_ = handler.upload_file_path();
    upload_fd_ = create_file_beside(upload_target_, upload_path_);
    if (upload_fd_ < 0) {
      handler.upload_progress(0, "Error: open failed");
      return false;
    }
  }
  if (!write_all(upload_fd_, data, size)) return false;
  written_ += size;
  if (total_ != 0) {
    // Both are bounded by the upload bound: no overflow.
    auto percent = static_cast<std::uint16_t>(std::min<std::uint64_t>(100, written_ * 100 / total_));
    if (percent > percent_) {
      percent_ = percent;
      handler.upload_progress(percent_, "Upload Firmware...");
    }
  }
  return true;
}

bool connection::finish_upload() {
  // The file stays locked until it has the target's name.
  if (!replace_target(upload_fd_, upload_path_, upload_target_)) return false;
  uploading_ = false;  // nothing to remove any more
  ::close(upload_fd_);
  upload_fd_ = -1;
  // A success reply promises that a power cut no longer brings the old file back: the new
  // name must be on the disk too. When that flush fails the new file has the name
  // already, but the upload is not reported a success.
  return sync_directory_of(upload_target_);
}

void connection::sweep_unfinished_uploads() {
  auto handler = upload_handler_;
  std::call_once(handler->swept_, [handler] {
    try {
      remove_unfinished_uploads(handler->upload_file_path());
    } catch (const std::exception& e) {
      tavro::log::write(tavro::log::error, category, file, 816, "an exception was thrown: %s", e.what());
    }
  });
}

bool connection::handle_read_upload(boost::logic::tribool& result, boost::shared_ptr<message> message) {
  if (expect_continue_) {
    expect_continue_ = false;
    if (boost::logic::indeterminate(result)) {
      auto go_on = boost::make_shared<reply>();
      go_on->protocol("HTTP/1.1");
      go_on->status(status_type::continue_, false);
      try {
        send_message(go_on);
      } catch (const std::exception&) {
      }
    }
  }
  if (!upload_due_) return true;
  auto handler = boost::dynamic_pointer_cast<upload_temp_file_request_handler>(handler_);
  auto fail = [&](int code) {
    if (handler && code != 0) handler->upload_error(code);
    discard_upload();
    return false;
  };
  try {
    if (!result) {
      // The codec refused the request (its body over the bound, a bad chunk): it is
      // answered 400 already; only the file goes.
      discard_upload();
      return true;
    }
    if (!message) message = format_->get_message();
    if (!upload_) return fail(0);
    auto body = message ? message->content() : boost::shared_ptr<std::vector<char>>();
    if (body && !body->empty()) {
      if (!upload_->feed(body->data(), body->size())) {
        return fail(upload_->write_failed() ? upload_temp_file_request_handler::write_failed
                                            : upload_temp_file_request_handler::bad_body);
      }
      // Only what arrives after this step is new to the next one.
      body->clear();
    }
    if (result) {
      if (!upload_->first_part_done()) return fail(upload_temp_file_request_handler::no_part_data);
      if (!finish_upload()) return fail(upload_temp_file_request_handler::write_failed);
      upload_due_ = false;
      upload_.reset();
      message->content(std::string());
      if (handler) handler->upload_progress(100, "Firmware upload Done");
    }
    return true;
  } catch (const std::exception& e) {
    tavro::log::write(tavro::log::error, category, file, 816, "an exception was thrown: %s", e.what());
    return fail(upload_temp_file_request_handler::write_failed);
  }
}

void connection::discard_upload() {
  // Removed while it is still locked: no sweep can take a new file of the same name for it.
  if (uploading_ && !upload_path_.empty()) std::remove(upload_path_.c_str());
  if (upload_fd_ >= 0) ::close(upload_fd_);
  upload_fd_ = -1;
  uploading_ = false;
  upload_due_ = false;
  upload_.reset();
}

}  // namespace httprtsp
