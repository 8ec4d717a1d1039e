// Server connections on real loopback sockets, driven by a raw client the way a hostile
// peer would: pipelined requests behind a streamed file or a reply that a handler gives
// later, many requests that are never read, idle and slow clients, and the WebSocket
// close handshake.
#include "httprtsp/connection.h"
#include "httprtsp/file_request_handler.h"
#include "httprtsp/io_service_helper.h"
#include "httprtsp/request_handler.h"
#include "httprtsp/websocket_message_format.h"
#include "tests/slack.h"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <thread>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using clock_type = std::chrono::steady_clock;

namespace {

using tavro::test::kDeadline;

// Echoes text frames; upgrades the request that asks for it.
class websocket_echo : public httprtsp::request_handler_base {
 public:
  void handle_request(boost::shared_ptr<httprtsp::connection> c, boost::shared_ptr<const httprtsp::request> r) override {
    if (!r) return;
    if (!r->method().empty()) {
      if (!httprtsp::connection::is_websocket_upgrade_request(r)) {
        httprtsp::send_stock_reply(c, *r, httprtsp::status_type::bad_request);
        return;
      }
      c->send_message(httprtsp::connection::websocket_reply(r));
      c->set_connection_mode(httprtsp::connection::mode_websocket, "/ws");
      return;
    }
    auto echo = boost::make_shared<httprtsp::websocket_frame>(httprtsp::websocket_frame::text);
    echo->content(r->content() ? r->content() : boost::make_shared<std::vector<char>>());
    c->send_message(echo);
  }
};

// Answers each request `delay` after it came, from a timer that holds the connection
// meanwhile: the text "late", or the file at `file` (its whole reply begun then).
class late_handler : public httprtsp::request_handler_base {
 public:
  late_handler(boost::shared_ptr<boost::asio::io_context> io, std::chrono::milliseconds delay, std::string file = "")
      : io_(std::move(io)), delay_(delay), file_(std::move(file)) {}
  void handle_request(boost::shared_ptr<httprtsp::connection> c, boost::shared_ptr<const httprtsp::request> r) override {
    if (!r) return;
    auto timer = std::make_shared<boost::asio::steady_timer>(*io_, delay_);
    timer->async_wait([timer, c, r, file = file_](const boost::system::error_code&) {
      try {
        if (!file.empty()) {
          httprtsp::file_request_handler::send_file(c, r, file, false);
          return;
        }
        auto answer = boost::make_shared<httprtsp::reply>(*r);
        answer->status(httprtsp::status_type::ok, false);
        answer->content(std::string("late"));
        c->send_message(answer);
      } catch (const boost::system::system_error&) {
        // Closed meanwhile: the test sees the missing reply.
      }
    });
  }

 private:
  boost::shared_ptr<boost::asio::io_context> io_;
  std::chrono::milliseconds delay_;
  std::string file_;
};

// Gives every request up: no reply, and the connection is not kept.
class silent_handler : public httprtsp::request_handler_base {
 public:
  void handle_request(boost::shared_ptr<httprtsp::connection>, boost::shared_ptr<const httprtsp::request>) override {}
};

// A raw client socket; every wait is bounded.
class raw_client {
 public:
  explicit raw_client(unsigned short port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) throw std::runtime_error("connect");
  }
  ~raw_client() {
    if (fd_ >= 0) ::close(fd_);
  }
  int fd() const { return fd_; }
  // Sends what the socket takes within `wait`; the number of bytes sent.
  std::size_t write(const std::string& bytes, std::chrono::milliseconds wait = kDeadline) {
    const auto deadline = clock_type::now() + wait;
    std::size_t done = 0;
    while (done < bytes.size() && clock_type::now() < deadline) {
      pollfd pfd{fd_, POLLOUT, 0};
      if (::poll(&pfd, 1, 20) <= 0) continue;
      ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    return done;
  }
  // Reads until `enough` holds for what arrived, the peer closes or the wait ends. Between
  // two looks of `enough`, what has arrived is taken, up to as much again as it has seen:
  // one that parses everything so far would otherwise run once per small segment of a long
  // stream, which costs more than the stream itself on a slow build.
  template <typename Enough>
  const std::string& read_for(Enough enough, std::chrono::milliseconds wait = kDeadline) {
    const auto deadline = clock_type::now() + wait;
    while (!eof_ && !enough(received_) && clock_type::now() < deadline) {
      pollfd pfd{fd_, POLLIN, 0};
      if (::poll(&pfd, 1, 20) <= 0) continue;
      const std::size_t seen = received_.size();
      while (received_.size() - seen <= seen) {
        char buffer[65536];
        ssize_t n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        if (n <= 0) {
          eof_ = true;
          eof_at_ = clock_type::now();
          break;
        }
        received_.append(buffer, static_cast<std::size_t>(n));
      }
    }
    return received_;
  }
  const std::string& read_until(const std::string& wanted, std::chrono::milliseconds wait = kDeadline) {
    return read_for([&](const std::string& s) { return s.find(wanted) != std::string::npos; }, wait);
  }
  // Waits for the peer to close; true when it did within `wait`.
  bool read_to_close(std::chrono::milliseconds wait = kDeadline) {
    read_for([](const std::string&) { return false; }, wait);
    return eof_;
  }
  clock_type::time_point eof_at() const { return eof_at_; }
  const std::string& received() const { return received_; }

 private:
  int fd_ = -1;
  std::string received_;
  bool eof_ = false;
  clock_type::time_point eof_at_;
};

// One reply taken off the wire: its head and its decoded body.
struct parsed_reply {
  std::string head;
  std::string body;
};

// Splits a stream of replies (bodies by Content-Length or chunked); empty when a reply is
// malformed, or cut short unless `partial_tail` allows a last reply that has not arrived
// whole (it is left out).
std::optional<std::vector<parsed_reply>> parse_replies(const std::string& wire, bool partial_tail = false) {
  std::vector<parsed_reply> replies;
  auto short_of_bytes = [&]() -> std::optional<std::vector<parsed_reply>> {
    if (partial_tail) return replies;
    return std::nullopt;
  };
  std::size_t at = 0;
  while (at < wire.size()) {
    if (wire.compare(at, 5, "HTTP/", 0, std::min<std::size_t>(5, wire.size() - at)) != 0) return std::nullopt;
    auto end = wire.find("\r\n\r\n", at);
    if (end == std::string::npos) return short_of_bytes();
    parsed_reply r;
    r.head = wire.substr(at, end + 4 - at);
    at = end + 4;
    std::string lower = r.head;
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    auto length = lower.find("content-length: ");
    if (lower.find("transfer-encoding: chunked") != std::string::npos) {
      for (;;) {
        auto line_end = wire.find("\r\n", at);
        if (line_end == std::string::npos) return short_of_bytes();
        if (line_end == at || line_end - at > 8) return std::nullopt;
        std::size_t size = std::strtoul(wire.substr(at, line_end - at).c_str(), nullptr, 16);
        if (wire.size() < line_end + 2 + size + 2) return short_of_bytes();
        if (wire.compare(line_end + 2 + size, 2, "\r\n") != 0) return std::nullopt;
        r.body.append(wire, line_end + 2, size);
        at = line_end + 2 + size + 2;
        if (size == 0) break;
      }
    } else if (length != std::string::npos) {
      std::size_t size = std::strtoul(lower.c_str() + length + 16, nullptr, 10);
      if (wire.size() < at + size) return short_of_bytes();
      r.body = wire.substr(at, size);
      at += size;
    }
    replies.push_back(r);
    if (lower.compare(9, 3, "101") == 0) {
      // What follows is WebSocket frames.
      replies.push_back(parsed_reply{"frames", wire.substr(at)});
      break;
    }
  }
  return replies;
}

std::size_t open_descriptors() {
  std::size_t n = 0;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    (void)entry;
    ++n;
  }
  return n;
}

std::size_t resident_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::strtoul(line.c_str() + 6, nullptr, 10);
  }
  return 0;
}

std::string pattern_bytes(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131) ^ (i >> 8));
  return s;
}

std::string bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s += static_cast<char>(v);
  return s;
}

// A masked client frame (the mask is zero, so the payload goes as it is).
std::string client_frame(int first_byte, const std::string& payload) {
  std::string f(1, static_cast<char>(first_byte));
  if (payload.size() < 126) {
    f += static_cast<char>(0x80 | payload.size());
  } else {
    f += bytes({0x80 | 126, static_cast<int>(payload.size() >> 8), static_cast<int>(payload.size() & 0xff)});
  }
  return f + bytes({0, 0, 0, 0}) + payload;
}

std::string close_payload(int code) { return bytes({code >> 8, code & 0xff}); }

const std::string upgrade =
    "GET /ws HTTP/1.1\r\nHost: x\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";

class ServerConnection : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tavro-server-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root = pattern;
    big = pattern_bytes(1024 * 1024);
    std::ofstream(root + "/big.bin", std::ios::binary) << big;
    std::ofstream(root + "/small.txt", std::ios::binary) << "small";
    router = boost::make_shared<httprtsp::request_handler>();
    router->add_handler("", boost::make_shared<httprtsp::file_request_handler>(root));
    router->add_handler("/ws", boost::make_shared<websocket_echo>());
    router->add_handler("/late", boost::make_shared<late_handler>(pool.io_service(), kLateDelay));
    for (const char* name : {"big", "huge"}) {
      router->add_handler(std::string("/late-") + name,
                          boost::make_shared<late_handler>(pool.io_service(), kLateDelay, root + "/" + name + ".bin"));
    }
    router->add_handler("/silent", boost::make_shared<silent_handler>());
  }
  void TearDown() override {
    if (acceptor) {
      // Closed on the strand where the accept handler arms the next accept: the pool has two
      // threads, and a close on one of them must never meet a re-arm on the other.
      std::promise<void> done;
      boost::asio::post(strand_, [&] {
        boost::system::error_code ignored;
        acceptor->close(ignored);
        done.set_value();
      });
      done.get_future().wait_for(kDeadline);
    }
    pool.stop();
    acceptor.reset();
    fs::remove_all(root);
  }
  void start(const httprtsp::limits& bounds = httprtsp::limits()) {
    bounds_ = bounds;
    acceptor = std::make_unique<boost::asio::ip::tcp::acceptor>(
        *pool.io_service(), boost::asio::ip::tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
    accept();
  }
  // Armed first by start(), before anything else uses the acceptor; then on the strand.
  void accept() {
    auto next = boost::make_shared<httprtsp::connection>(pool.io_service(), router, bounds_);
    acceptor->async_accept(next->socket(),
                           boost::asio::bind_executor(strand_, [this, next](const boost::system::error_code& error) {
                             if (error) return;
                             next->serve();
                             accept();
                           }));
  }
  unsigned short port() const { return acceptor->local_endpoint().port(); }

  // The small file, asked for by a fresh client: the server still serves others.
  void expect_small_file_served() {
    raw_client other(port());
    other.write("GET /small.txt HTTP/1.1\r\nHost: x\r\n\r\n");
    auto wire = other.read_for([](const std::string& s) {
      auto r = parse_replies(s);
      return r && !r->empty();
    });
    auto replies = parse_replies(wire);
    ASSERT_TRUE(replies && replies->size() == 1) << wire.substr(0, 200);
    EXPECT_EQ((*replies)[0].body, "small");
  }

  // How long the late handlers wait before they answer; the idle time-out of the tests
  // that use them is shorter.
  static constexpr std::chrono::milliseconds kLateDelay{600};
  static constexpr std::chrono::milliseconds kShortIdle{250};

  std::string root;
  std::string big;
  boost::shared_ptr<httprtsp::request_handler> router;
  httprtsp::io_service_helper pool{2};
  boost::asio::strand<boost::asio::io_context::executor_type> strand_ =
      boost::asio::make_strand(pool.io_service()->get_executor());
  std::unique_ptr<boost::asio::ip::tcp::acceptor> acceptor;
  httprtsp::limits bounds_;
};

}  // namespace

TEST_F(ServerConnection, PipelinedRepliesLeaveWholeAndInRequestOrderBehindAStreamedFile) {
  start();
  struct {
    const char* what;
    std::string wire;
    std::vector<std::string> statuses;  // status lines, in order
    bool second_is_small;               // else: WebSocket frames follow the 101
  } cases[] = {
      {"two files on HTTP/1.1",
       "GET /big.bin HTTP/1.1\r\nHost: x\r\n\r\nGET /small.txt HTTP/1.1\r\nHost: x\r\n\r\n",
       {"HTTP/1.1 200 OK", "HTTP/1.1 200 OK"},
       true},
      {"an upgrade behind a file", "GET /big.bin HTTP/1.1\r\nHost: x\r\n\r\n" + upgrade + client_frame(0x81, "hi"),
       {"HTTP/1.1 200 OK", "HTTP/1.1 101 Switching Protocols"},
       false},
      // The first reply ends the connection: its whole body, and nothing after it.
      {"two files on HTTP/1.0", "GET /big.bin HTTP/1.0\r\n\r\nGET /small.txt HTTP/1.0\r\n\r\n", {"HTTP/1.0 200 OK"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    raw_client client(port());
    ASSERT_EQ(client.write(c.wire), c.wire.size());
    const std::string echo = bytes({0x81, 2}) + "hi";
    auto complete = [&](const std::string& s) {
      auto r = parse_replies(s);
      if (!r || r->size() < c.statuses.size()) return false;
      return c.second_is_small || (r->size() > 2 && (*r)[2].body == echo);
    };
    const std::string& wire = client.read_for(complete);
    if (c.statuses.size() == 1) client.read_to_close();
    auto replies = parse_replies(client.received());
    ASSERT_TRUE(replies.has_value()) << "the replies do not parse; the first bytes:\n" << wire.substr(0, 300);
    ASSERT_GE(replies->size(), c.statuses.size());
    for (std::size_t i = 0; i < c.statuses.size(); ++i) {
      EXPECT_EQ((*replies)[i].head.substr(0, (*replies)[i].head.find("\r\n")), c.statuses[i]);
    }
    EXPECT_TRUE((*replies)[0].body == big) << "the file arrived with " << (*replies)[0].body.size() << " bytes";
    if (c.statuses.size() == 2 && c.second_is_small) {
      EXPECT_EQ(replies->size(), 2u);
      EXPECT_EQ((*replies)[1].body, "small");
    } else if (c.statuses.size() == 2) {
      ASSERT_EQ(replies->size(), 3u);
      EXPECT_EQ((*replies)[2].body, echo);
    } else {
      EXPECT_EQ(replies->size(), 1u);
    }
  }
}

TEST_F(ServerConnection, APeerThatNeverReadsHoldsOneFileAndLittleMemoryWhileOthersAreServed) {
  start();
  // Descriptors the server may open for one connection (its socket and the file being
  // sent), with room for the other client and the pool; memory it may gain meanwhile.
  constexpr std::size_t kMaxExtraDescriptors = 16;
  constexpr std::size_t kMaxExtraKib = 32 * 1024;
  // How long the server is watched after the other client was served: by then an
  // unbounded server has read thousands of the requests.
  constexpr auto kWatch = 300ms;
  constexpr int kRequests = 3000;

  const std::size_t descriptors_before = open_descriptors();
  const std::size_t kib_before = resident_kib();
  raw_client flooder(port());
  std::string wire;
  for (int i = 0; i < kRequests; ++i) wire += "GET /big.bin HTTP/1.1\r\nHost: x\r\n\r\n";
  // Whatever the socket takes in a short while: a server that stops reading stops it.
  flooder.write(wire, 1000ms);

  expect_small_file_served();
  std::size_t most_descriptors = 0;
  std::size_t most_kib = 0;
  const auto watch_end = clock_type::now() + kWatch;
  while (clock_type::now() < watch_end) {
    most_descriptors = std::max(most_descriptors, open_descriptors());
    most_kib = std::max(most_kib, resident_kib());
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_LE(most_descriptors, descriptors_before + kMaxExtraDescriptors);
  EXPECT_LE(most_kib, kib_before + kMaxExtraKib);

  // The flooder reads now: its replies come whole and in order.
  auto two_files = [&](const std::string& s) {
    auto r = parse_replies(s, true);
    return !r || r->size() >= 2;
  };
  auto replies = parse_replies(flooder.read_for(two_files), true);
  ASSERT_TRUE(replies && replies->size() >= 2);
  EXPECT_TRUE((*replies)[0].body == big);
  EXPECT_TRUE((*replies)[1].body == big);
}

TEST_F(ServerConnection, ClosesConnectionsIdleBetweenRequestsOrSlowToSendAHead) {
  httprtsp::limits bounds;
  bounds.server.idle_timeout = 300ms;
  bounds.server.request_head_timeout = 600ms;
  start(bounds);
  {
    SCOPED_TRACE("silent after connecting");
    const auto connected = clock_type::now();
    raw_client client(port());
    ASSERT_TRUE(client.read_to_close(bounds.server.idle_timeout + kDeadline));
    EXPECT_GE(client.eof_at() - connected, bounds.server.idle_timeout);
  }
  {
    SCOPED_TRACE("idle after a request");
    raw_client client(port());
    client.write("GET /small.txt HTTP/1.1\r\n\r\n");
    EXPECT_NE(client.read_until("small").find("small"), std::string::npos);
    EXPECT_TRUE(client.read_to_close(bounds.server.idle_timeout + kDeadline));
  }
  {
    // A time-out counted from the last read would never end this one.
    SCOPED_TRACE("a head that trickles in a byte at a time");
    raw_client client(port());
    const auto first_byte = clock_type::now();
    const std::string head = "GET /small.txt HTTP/1.1\r\nX-Slow: " + std::string(1000, 'z');
    bool closed = false;
    for (std::size_t i = 0; i < head.size() && !closed; ++i) {
      client.write(head.substr(i, 1), 100ms);
      closed = client.read_to_close(100ms);
      if (clock_type::now() - first_byte > bounds.server.request_head_timeout + kDeadline) break;
    }
    ASSERT_TRUE(closed) << "still open while its head trickled in";
    EXPECT_GE(client.eof_at() - first_byte, bounds.server.request_head_timeout);
  }
  {
    SCOPED_TRACE("a request that keeps coming within the time-outs");
    raw_client client(port());
    for (const char* piece : {"GET /small.txt HTTP/1.1\r\n", "Host: x\r\n", "\r\n"}) {
      client.write(piece);
      std::this_thread::sleep_for(100ms);
    }
    EXPECT_NE(client.read_until("small").find("small"), std::string::npos);
  }
}

TEST_F(ServerConnection, EchoesACloseCodeAPeerMaySendAndAnswersOthersAsAProtocolErrorThenEnds) {
  start();
  struct {
    std::string payload;
    int answer;  // -1: a close without a code
  } cases[] = {
      {"", 1000},
      {close_payload(1000), 1000},
      {close_payload(1001), 1001},
      {close_payload(1003), 1003},
      {close_payload(1007), 1007},
      {close_payload(1011), 1011},
      {close_payload(1012), 1012},
      {close_payload(1014), 1014},
      {close_payload(3000), 3000},
      {close_payload(4999), 4999},
      {close_payload(1000) + "bye", 1000},
      {std::string(1, '\x03'), 1002},
      {close_payload(0), 1002},
      {close_payload(999), 1002},
      {close_payload(1004), 1002},
      {close_payload(1005), 1002},
      {close_payload(1006), 1002},
      {close_payload(1015), 1002},
      {close_payload(1016), 1002},
      {close_payload(2999), 1002},
      {close_payload(5000), 1002},
      {close_payload(65535), 1002},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("close payload of " + std::to_string(c.payload.size()) + " bytes answered " +
                 std::to_string(c.answer));
    raw_client client(port());
    client.write(upgrade);
    client.read_until("\r\n\r\n");
    const std::size_t head = client.received().size();
    client.write(client_frame(0x88, c.payload));
    ASSERT_TRUE(client.read_to_close()) << "the connection did not end after the close";
    EXPECT_EQ(client.received().substr(head), bytes({0x88, 2}) + close_payload(c.answer));
  }
}

TEST_F(ServerConnection, AfterRefusingAFrameItAwaitsOnlyThePeersCloseForAShortWhile) {
  httprtsp::limits bounds;
  bounds.server.websocket_frame = 1000;
  bounds.server.websocket_close_wait = 500ms;
  start(bounds);
  const std::string refused_close = bytes({0x88, 2}) + close_payload(1009);
  {
    SCOPED_TRACE("a frame over the bound that never comes whole");
    raw_client client(port());
    client.write(upgrade);
    client.read_until("\r\n\r\n");
    const std::size_t head = client.received().size();
    // 2000 bytes announced, 10 sent; then the peer's close, read as more of them.
    const auto sent = clock_type::now();
    client.write(bytes({0x81, 0x80 | 126, 2000 >> 8, 2000 & 0xff, 0, 0, 0, 0}) + std::string(10, 'x') +
                 client_frame(0x81, "more") + client_frame(0x88, close_payload(1000)));
    ASSERT_TRUE(client.read_to_close(bounds.server.websocket_close_wait + kDeadline));
    EXPECT_GE(client.eof_at() - sent, bounds.server.websocket_close_wait);
    EXPECT_EQ(client.received().substr(head), refused_close);
  }
}

TEST_F(ServerConnection, AfterRefusingAFrameSentWholeItEndsOnThePeersClose) {
  httprtsp::limits bounds;
  bounds.server.websocket_frame = 1000;
  bounds.server.websocket_close_wait = 3600s;  // not what ends it here
  start(bounds);
  raw_client client(port());
  client.write(upgrade);
  client.read_until("\r\n\r\n");
  const std::size_t head = client.received().size();
  client.write(client_frame(0x81, std::string(2000, 'x')) + client_frame(0x81, "more") +
               client_frame(0x88, close_payload(1009)));
  ASSERT_TRUE(client.read_to_close());
  // Nothing after the refusal is taken as data: the frame between is not echoed.
  EXPECT_EQ(client.received().substr(head), bytes({0x88, 2}) + close_payload(1009));
}

TEST_F(ServerConnection, ALateReplyArrivesWholeAfterMoreThanTheIdleTimeWhichThenClosesTheConnection) {
  httprtsp::limits bounds;
  bounds.server.idle_timeout = kShortIdle;
  bounds.server.request_head_timeout = kShortIdle;
  start(bounds);
  // Larger than what the socket buffers take while nobody reads: the file is still being
  // streamed when the client starts to read.
  const std::string huge = pattern_bytes(4 * 1024 * 1024);
  std::ofstream(root + "/huge.bin", std::ios::binary) << huge;
  struct {
    const char* target;
    const std::string* body;
    std::chrono::milliseconds read_after;  // the client reads nothing before
  } cases[] = {
      {"/late", nullptr, 0ms},
      {"/late-huge", &huge, kLateDelay + 2 * kShortIdle},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    raw_client client(port());
    const auto sent = clock_type::now();
    const std::string wire = std::string("GET ") + c.target + " HTTP/1.1\r\nHost: x\r\n\r\n";
    ASSERT_EQ(client.write(wire), wire.size());
    std::this_thread::sleep_for(c.read_after);
    auto whole = [](const std::string& s) {
      auto r = parse_replies(s);
      return r && !r->empty();
    };
    client.read_for(whole, kLateDelay + kDeadline);
    auto replies = parse_replies(client.received());
    ASSERT_TRUE(replies && replies->size() == 1)
        << client.received().size() << " bytes arrived, starting:\n" << client.received().substr(0, 200);
    EXPECT_TRUE((*replies)[0].body == (c.body ? *c.body : "late"))
        << "the body arrived with " << (*replies)[0].body.size() << " bytes";
    // Idle from when the reply was written, which is after it was given.
    ASSERT_TRUE(client.read_to_close(kShortIdle + kDeadline)) << "an idle connection stays open";
    EXPECT_GE(client.eof_at() - sent, kLateDelay + kShortIdle);
  }
}

TEST_F(ServerConnection, PipelinedRequestsBehindALateReplyAreAnsweredWholeAndInOrder) {
  start();  // no time-out comes into it
  struct {
    const char* what;
    std::vector<const char*> targets;
    std::vector<std::string> bodies;  // of the replies, in order
  } cases[] = {
      {"a small file behind a late reply", {"/late", "/small.txt"}, {"late", "small"}},
      {"a file begun late behind a streamed one, then a small one",
       {"/big.bin", "/late-big", "/small.txt"},
       {big, big, "small"}},
      {"a streamed file behind a file begun late", {"/late-big", "/big.bin", "/late"}, {big, big, "late"}},
      // A handler that lets go without answering gives the request up: the next is read.
      {"a request given up, then a small file", {"/silent", "/small.txt"}, {"small"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    raw_client client(port());
    std::string wire;
    for (const char* target : c.targets) wire += std::string("GET ") + target + " HTTP/1.1\r\nHost: x\r\n\r\n";
    ASSERT_EQ(client.write(wire), wire.size());
    auto all = [&](const std::string& s) {
      auto r = parse_replies(s, true);
      return !r || r->size() >= c.bodies.size();
    };
    client.read_for(all, 2 * kLateDelay + kDeadline);
    auto replies = parse_replies(client.received());
    ASSERT_TRUE(replies.has_value()) << "the replies do not parse; the first bytes:\n"
                                     << client.received().substr(0, 300);
    ASSERT_EQ(replies->size(), c.bodies.size());
    for (std::size_t i = 0; i < c.bodies.size(); ++i) {
      EXPECT_EQ((*replies)[i].head.substr(0, (*replies)[i].head.find("\r\n")), "HTTP/1.1 200 OK") << "reply " << i;
      EXPECT_TRUE((*replies)[i].body == c.bodies[i])
          << "reply " << i << " has " << (*replies)[i].body.size() << " bytes, starting "
          << (*replies)[i].body.substr(0, 20);
    }
  }
}
