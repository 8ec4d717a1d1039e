// A loopback HTTP peer whose answers a test scripts message by message: it reads each
// request (head and Content-Length body), hands its first JSON message to the script and
// writes back what the script decides (an answer body, nothing, or a close). It records
// the raw bytes of every request. All I/O runs on one thread of its own.
#pragma once

#include "rapidjson/document.h"

#include <boost/asio.hpp>

#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tavro::test {

// What the script decides for one request. A body is sent as a 200 reply with `text` once `delay`
// has run. A stall writes and reads nothing more but keeps the connection open. Close and reset
// close the connection at once. Only a body uses delay, and the factories leave it at zero.
struct answer {
  enum kind { body, stall, close, reset } what = body;
  std::string text;
  std::chrono::milliseconds delay{0};

  static answer json(std::string t) { return answer{body, std::move(t), {}}; }
  static answer none() { return answer{stall, {}, {}}; }
  static answer hang_up() { return answer{close, {}, {}}; }
  static answer abort() { return answer{reset, {}, {}}; }  // RST instead of FIN
};

// The request's first message (an object), its "id" and "channel" for convenience.
struct request_view {
  // Refers into the document parsed in handle, so it is valid only while the script runs. When the
  // body has no object as its first array element, it refers to a static null value and every
  // string below is empty.
  const rapidjson::Value& message;
  std::string id;
  std::string channel;
  std::string client_id;
};

class scripted_peer {
 public:
  using script = std::function<answer(const request_view&)>;

  // Port 0 lets the system pick a free loopback port. The first accept is queued before the thread
  // starts io_.run(), so run has pending work and does not return at once. Every handler then runs
  // on that one thread.
  explicit scripted_peer(script s) : script_(std::move(s)), acceptor_(io_) {
    using boost::asio::ip::tcp;
    tcp::endpoint endpoint(boost::asio::ip::make_address("127.0.0.1"), 0);
    acceptor_.open(endpoint.protocol());
    acceptor_.set_option(tcp::acceptor::reuse_address(true));
    acceptor_.bind(endpoint);
    acceptor_.listen();
    port_ = acceptor_.local_endpoint().port();
    accept();
    thread_ = std::thread([this] { io_.run(); });
  }

  // The join must come before the members that pending handlers reach through `this` are
  // destroyed.
  ~scripted_peer() {
    io_.stop();
    thread_.join();
  }

  std::string port() const { return std::to_string(port_); }

  std::vector<std::string> requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }
  std::size_t request_count() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_.size();
  }
  std::size_t connections() const { return connections_; }

  // Closes every open connection (a device that went away).
  void drop_connections() {
    // Posted because only the I/O thread touches sockets_ and held_, so this returns before
    // anything is closed. Clearing held_ releases the stalled sessions.
    boost::asio::post(io_, [this] {
      for (auto& weak : sockets_)
        if (auto socket = weak.lock()) {
          boost::system::error_code ignored;
          socket->close(ignored);
        }
      held_.clear();
    });
  }

  // Waits until the peer has received `count` requests.
  bool wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(mutex_);
    // Requests recorded earlier count too, so a wait that starts late returns at once. The result
    // is false when the timeout passes first.
    return changed_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
  }

 private:
  using tcp = boost::asio::ip::tcp;

  // State of one connection, kept alive by the shared_ptr that every pending handler captures.
  // buffer may hold bytes past the current request, which stay there for the next read. reply
  // lives here because async_write needs its bytes until the write completes.
  struct session {
    explicit session(boost::asio::io_context& io) : socket(std::make_shared<tcp::socket>(io)), timer(io) {}
    std::shared_ptr<tcp::socket> socket;
    boost::asio::streambuf buffer;
    boost::asio::steady_timer timer;
    std::string reply;
  };

  // Every accept starts reading from that connection and queues the next accept. An accept error
  // ends the loop.
  void accept() {
    auto s = std::make_shared<session>(io_);
    acceptor_.async_accept(*s->socket, [this, s](const boost::system::error_code& error) {
      if (error) return;
      ++connections_;
      s->socket->set_option(tcp::no_delay(true));
      sockets_.push_back(s->socket);
      read_head(s);
      accept();
    });
  }

  void read_head(std::shared_ptr<session> s) {
    boost::asio::async_read_until(*s->socket, s->buffer, "\r\n\r\n",
                                  [this, s](const boost::system::error_code& error, std::size_t head) {
                                    if (error) return;
                                    read_body(s, head);
                                  });
  }

  // Matches the header name in any case, but only after a CRLF and with exactly one space after
  // the colon. No such header means an empty body. For the line Content-Length: 42, the digits
  // start 18 characters into the match and stoul stops at the CR, giving 42.
  static std::size_t content_length(const std::string& head) {
    std::string lower = head;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const auto at = lower.find("\r\ncontent-length: ");
    if (at == std::string::npos) return 0;
    return std::stoul(lower.substr(at + 18));
  }

  // With a head of 100 bytes and a body of 30, a buffer holding 130 calls done at once, while one
  // holding 110 reads exactly 20 more. done consumes just total bytes, so a pipelined next request
  // stays buffered for read_head.
  void read_body(std::shared_ptr<session> s, std::size_t head_size) {
    std::string head(boost::asio::buffers_begin(s->buffer.data()),
                     boost::asio::buffers_begin(s->buffer.data()) + head_size);
    const std::size_t total = head_size + content_length(head);
    const std::size_t have = s->buffer.size();
    auto done = [this, s, total](const boost::system::error_code& error, std::size_t) {
      if (error) return;
      std::string bytes(boost::asio::buffers_begin(s->buffer.data()),
                        boost::asio::buffers_begin(s->buffer.data()) + total);
      s->buffer.consume(total);
      handle(s, bytes, total);
    };
    if (have >= total)
      done({}, 0);
    else
      boost::asio::async_read(*s->socket, s->buffer, boost::asio::transfer_exactly(total - have), done);
  }

  void handle(std::shared_ptr<session> s, const std::string& bytes, std::size_t) {
    const auto body_at = bytes.find("\r\n\r\n") + 4;
    rapidjson::Document document;
    document.Parse(bytes.c_str() + body_at, bytes.size() - body_at);
    static const rapidjson::Value null_message;
    const rapidjson::Value& message =
        document.IsArray() && !document.Empty() && document[0].IsObject() ? document[0] : null_message;
    auto text = [&](const char* name) {
      if (!message.IsObject()) return std::string();
      const auto m = message.FindMember(name);
      return m != message.MemberEnd() && m->value.IsString()
                 ? std::string(m->value.GetString(), m->value.GetStringLength())
                 : std::string();
    };
    const request_view view{message, text("id"), text("channel"), text("clientId")};
    {
      std::lock_guard<std::mutex> lock(mutex_);
      requests_.push_back(bytes);
    }
    changed_.notify_all();
    // The script runs on the I/O thread, so every connection waits while it runs.
    const answer a = script_(view);
    if (a.what == answer::stall) {  // neither answered nor read again, but kept open
      // Dropping the last shared_ptr here would destroy the socket and so close the connection.
      held_.push_back(s);
      return;
    }
    if (a.what == answer::close || a.what == answer::reset) {
      boost::system::error_code ignored;
      // A zero linger timeout makes close reset the connection.
      if (a.what == answer::reset) s->socket->set_option(tcp::socket::linger(true, 0), ignored);
      s->socket->close(ignored);
      return;
    }
    s->reply = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
               std::to_string(a.text.size()) + "\r\n\r\n" + a.text;
    s->timer.expires_after(a.delay);
    // After a successful write, the same connection reads its next request.
    s->timer.async_wait([this, s](const boost::system::error_code& error) {
      if (error) return;
      boost::asio::async_write(*s->socket, boost::asio::buffer(s->reply),
                               [this, s](const boost::system::error_code& e, std::size_t) {
                                 if (!e) read_head(s);
                               });
    });
  }

  script script_;
  boost::asio::io_context io_;
  tcp::acceptor acceptor_;
  unsigned short port_ = 0;
  // Weak so that closed sockets are not kept alive; entries are never removed.
  std::vector<std::weak_ptr<tcp::socket>> sockets_;
  std::vector<std::shared_ptr<session>> held_;
  std::atomic<std::size_t> connections_{0};
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

// A well-behaved answer: the message acknowledged under its own id.
inline std::string ack(const request_view& r, const std::string& extra = std::string()) {
  // Echoes the request's channel and id. A handshake always gets clientId "client-1", and a
  // connect gets the request's own clientId. `extra` is appended verbatim as further elements. For
  // channel "/x" and id "7" the result is [{"channel":"/x","successful":true,"id":"7"}].
  std::string element = "{\"channel\":\"" + r.channel + "\",\"successful\":true,\"id\":\"" + r.id + "\"";
  if (r.channel == "/meta/handshake") element += ",\"clientId\":\"client-1\"";
  if (r.channel == "/meta/connect") element += ",\"clientId\":\"" + r.client_id + "\"";
  return "[" + element + "}" + (extra.empty() ? "" : "," + extra) + "]";
}

}  // namespace tavro::test
