// A TCP peer on 127.0.0.1 that a test drives by hand: it accepts, reads whole messages
// and writes exactly the bytes the test gives it. Every wait is bounded (by the tests'
// deadline unless a test says otherwise) so a broken client fails the test instead of
// hanging it.
#pragma once

#include "tests/slack.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <stdexcept>
#include <string>

namespace test_peer {

inline std::chrono::milliseconds default_wait() { return tavro::test::kDeadline; }

// One accepted connection.
class stream {
 public:
  explicit stream(int fd) : fd_(fd) {
    int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  stream(stream&& other) noexcept : fd_(other.fd_), buffer_(std::move(other.buffer_)) { other.fd_ = -1; }
  stream(const stream&) = delete;
  stream& operator=(const stream&) = delete;
  ~stream() { close(); }

  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  // The client's port, as this end sees it.
  unsigned short remote_port() const {
    sockaddr_in addr{};
    socklen_t length = sizeof addr;
    ::getpeername(fd_, reinterpret_cast<sockaddr*>(&addr), &length);
    return ntohs(addr.sin_port);
  }

  void write(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return;  // the other side is gone; the test checks what it needs
      done += static_cast<std::size_t>(n);
    }
  }

  // One message: the head up to the empty line and a body of its Content-Length.
  // Empty when the client closed first or nothing came in time.
  std::string read_message(std::chrono::milliseconds wait = default_wait()) {
    auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
      auto head_end = buffer_.find("\r\n\r\n");
      if (head_end != std::string::npos) {
        std::size_t length = 0;
        auto at = lower(buffer_.substr(0, head_end)).find("content-length: ");
        if (at != std::string::npos) length = std::stoul(buffer_.substr(at + 16));
        std::size_t total = head_end + 4 + length;
        if (buffer_.size() >= total) {
          std::string message = buffer_.substr(0, total);
          buffer_.erase(0, total);
          return message;
        }
      }
      if (!fill(deadline)) return std::string();
    }
  }

  // Everything until the client closes; false when it did not close in time.
  bool read_to_end(std::string& all, std::chrono::milliseconds wait = default_wait()) {
    auto deadline = std::chrono::steady_clock::now() + wait;
    while (fill(deadline)) {
    }
    all = buffer_;
    buffer_.clear();
    return eof_;
  }

 private:
  static std::string lower(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  }

  bool fill(std::chrono::steady_clock::time_point deadline) {
    if (eof_ || fd_ < 0) return false;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd pfd{fd_, POLLIN, 0};
    if (::poll(&pfd, 1, static_cast<int>(left.count())) <= 0) return false;
    char chunk[16384];
    ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) {
      eof_ = true;
      return false;
    }
    buffer_.append(chunk, static_cast<std::size_t>(n));
    return true;
  }

  int fd_;
  std::string buffer_;
  bool eof_ = false;
};

class listener {
 public:
  // backlog 0 with a filled queue makes a peer that never answers a SYN.
  explicit listener(int backlog = 16) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, backlog) != 0)
      throw std::runtime_error("test peer cannot listen");
    socklen_t length = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &length);
    port_ = ntohs(addr.sin_port);
  }
  ~listener() { ::close(fd_); }
  listener(const listener&) = delete;
  listener& operator=(const listener&) = delete;

  unsigned short port() const { return port_; }
  std::string service() const { return std::to_string(port_); }

  // The next connection; throws when none comes in time.
  stream accept(std::chrono::milliseconds wait = default_wait()) {
    if (!pending(wait)) throw std::runtime_error("test peer: no connection came");
    return stream(::accept(fd_, nullptr, nullptr));
  }
  // Whether a connection waits to be accepted.
  bool pending(std::chrono::milliseconds wait = std::chrono::milliseconds(0)) {
    pollfd pfd{fd_, POLLIN, 0};
    return ::poll(&pfd, 1, static_cast<int>(wait.count())) > 0;
  }

 private:
  int fd_;
  unsigned short port_;
};

// A loopback port that drops SYNs: a listener with a backlog of 0 whose accept queue is
// filled and never accepted. A connect to it waits for the kernel's own time-out.
class blackhole {
 public:
  blackhole() : listener_(0) {
    for (int i = 0; i < 2; ++i) {
      int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      addr.sin_port = htons(listener_.port());
      ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
      fillers_[i] = fd;
    }
    ::usleep(20000);  // until the handshakes of the fillers are done
  }
  ~blackhole() {
    for (int fd : fillers_) ::close(fd);
  }
  blackhole(const blackhole&) = delete;
  blackhole& operator=(const blackhole&) = delete;

  unsigned short port() const { return listener_.port(); }
  std::string service() const { return listener_.service(); }

 private:
  listener listener_;
  int fillers_[2];
};

inline std::string reply_text(const std::string& body, const std::string& status = "200 OK") {
  return "HTTP/1.1 " + status + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// A loopback port on which nothing listens (bound, then released).
inline unsigned short unused_port() {
  listener l;
  return l.port();
}

}  // namespace test_peer
