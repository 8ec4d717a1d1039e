// A loopback client for the simulated device, written on plain sockets so that the tests
// see exactly the bytes the device writes.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>

#include "tests/slack.h"
#include "tools/device_simulator/device.h"

namespace tavro::sim::test {

using namespace std::chrono_literals;
using clock_type = std::chrono::steady_clock;

struct reply {
  std::string start_line;
  std::map<std::string, std::string> headers;  // lower-case names
  std::string body;
  json parsed() const { return json::parse(body, nullptr, false); }
};

// A blocking loopback client with deadlines; what it reads is what the device wrote.
class raw_client {
public:
  explicit raw_client(unsigned short port)
  {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd_ < 0) throw std::runtime_error("socket");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
      throw std::runtime_error("connect");
    int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  ~raw_client() { ::close(fd_); }
  raw_client(const raw_client&) = delete;
  raw_client& operator=(const raw_client&) = delete;

  void send(const std::string& bytes)
  {
    std::size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n <= 0) throw std::runtime_error("send");
      done += static_cast<std::size_t>(n);
    }
  }

  // Reads more bytes; false on time-out, end of stream (eof() then true) or error.
  bool fill(clock_type::time_point deadline)
  {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock_type::now());
    if (left.count() <= 0) return false;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    char chunk[65536];
    ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n == 0) eof_ = true;
    if (n < 0) error_ = errno;
    if (n <= 0) return false;
    buffer_.append(chunk, static_cast<std::size_t>(n));
    return true;
  }

  // One whole message (reply or request) with a Content-Length body; by default within the
  // tests' deadline.
  std::optional<reply> read(std::chrono::milliseconds timeout = tavro::test::kDeadline)
  {
    auto deadline = clock_type::now() + timeout;
    for (;;) {
      auto head_end = buffer_.find("\r\n\r\n");
      if (head_end != std::string::npos) {
        reply r;
        std::size_t line_end = buffer_.find("\r\n");
        r.start_line = buffer_.substr(0, line_end);
        std::size_t pos = line_end + 2;
        while (pos < head_end) {
          std::size_t end = buffer_.find("\r\n", pos);
          std::string line = buffer_.substr(pos, end - pos);
          std::size_t colon = line.find(':');
          std::string name = line.substr(0, colon);
          for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
          std::size_t v = line.find_first_not_of(' ', colon + 1);
          r.headers[name] = v == std::string::npos ? "" : line.substr(v);
          pos = end + 2;
        }
        std::size_t length = r.headers.count("content-length") ? std::stoul(r.headers["content-length"]) : 0;
        if (buffer_.size() >= head_end + 4 + length) {
          r.body = buffer_.substr(head_end + 4, length);
          buffer_.erase(0, head_end + 4 + length);
          return r;
        }
      }
      if (!fill(deadline)) return std::nullopt;
    }
  }

  // Waits for the end of the stream; true when the device closed or reset it.
  bool wait_closed(std::chrono::milliseconds timeout = tavro::test::kDeadline)
  {
    auto deadline = clock_type::now() + timeout;
    while (!eof_ && error_ == 0)
      if (!fill(deadline) && !eof_ && error_ == 0) return false;
    return true;
  }

  bool eof() const { return eof_; }
  int error() const { return error_; }
  const std::string& pending() const { return buffer_; }

private:
  int fd_ = -1;
  std::string buffer_;
  bool eof_ = false;
  int error_ = 0;
};

// A request as the device client writes it: one-element array in a POST to /cometd.
inline std::string post(const json& message, const std::string& protocol = "RTSP/1.1")
{
  std::string body = json::array({message}).dump();
  return "POST /cometd " + protocol +
         "\r\nconnection: Keep-Alive\r\ncontent-type: application/json;charset=UTF8\r\n"
         "access-control-allow-origin: *\r\nconnection: Keep-Alive\r\ncontent-length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

// The element of an answer with the given "id", or null.
inline json element_with_id(const json& answer, const std::string& id)
{
  if (answer.is_array())
    for (const auto& e : answer)
      if (e.is_object() && e.contains("id") && e["id"] == id) return e;
  return nullptr;
}

inline json element_on(const json& answer, const std::string& channel)
{
  if (answer.is_array())
    for (const auto& e : answer)
      if (e.is_object() && e.contains("channel") && e["channel"] == channel && e.contains("data"))
        return e;
  return nullptr;
}

// One Bayeux session of a test over its own connection.
class session {
public:
  explicit session(unsigned short port) : wire(port) {}

  json exchange(const json& message)
  {
    wire.send(post(message));
    auto r = wire.read();
    if (!r) throw std::runtime_error("no answer");
    return r->parsed();
  }

  std::string next_id() { return "t-" + std::to_string(counter_++); }

  void handshake()
  {
    std::string id = next_id();
    json answer = exchange({{"version", "1.0"},
                            {"minimumVersion", "0.9"},
                            {"channel", "/meta/handshake"},
                            {"supportedConnectionTypes", {"long-polling", "callback-polling"}},
                            {"id", id}});
    client_id = element_with_id(answer, id).value("clientId", "");
  }

  json subscribe(const std::string& channel)
  {
    return exchange({{"channel", "/meta/subscribe"}, {"id", next_id()}, {"clientId", client_id},
                     {"subscription", channel}});
  }

  json publish(const std::string& channel, const json& data, std::string* id_out = nullptr)
  {
    std::string id = next_id();
    if (id_out) *id_out = id;
    return exchange({{"channel", channel}, {"id", id}, {"clientId", client_id}, {"data", data}});
  }

  // `advice`, when given, goes out as the connect's "advice" member.
  void send_connect(std::string* id_out = nullptr, const json& advice = nullptr)
  {
    std::string id = next_id();
    if (id_out) *id_out = id;
    json message = {{"channel", "/meta/connect"},
                    {"connectionType", "callback-polling"},
                    {"id", id},
                    {"clientId", client_id}};
    if (!advice.is_null()) message["advice"] = advice;
    wire.send(post(message));
  }

  raw_client wire;
  std::string client_id;

private:
  int counter_ = 0;
};

}  // namespace tavro::sim::test
