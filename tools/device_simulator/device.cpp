/*
 * Simulates a device that answers Bayeux-style long-polling requests (POST /cometd) over HTTP on
 * the loopback interface, so that clients can be tested against it. One I/O thread runs the asio
 * context: accept() creates a connection per socket, and each connection frames requests with
 * wire::take_message, runs them through handle() and answer(), and writes replies in order. Shared
 * state in device::impl (clients and their push queues, the document, logs and configured faults)
 * is guarded by m, and every change bumps changes for wait_until. Pushes are queued per client and
 * delivered by answering a held /meta/connect, either from flush() or when the hold timer expires.
 * A configured fault replaces the proper answer for the first matching request.
 */
#include "tools/device_simulator/device.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <utility>

#include <boost/asio.hpp>

#include "tools/device_simulator/document.h"
#include "tools/device_simulator/wire.h"

namespace tavro::sim {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

// enqueue sends the settings and query channels only to subscribed clients, and every other
// channel to all clients.
const std::string settings_channel = "/ravenna/settings";
const std::string query_channel = "/ravenna/query";
const std::string status_channel = "/ravenna/status";
const std::string meter_channel = "/ravenna/meter";
// classify gives these three channels their own kinds; any other non-meta channel counts as a
// publish.
const std::string service_settings = "/service/ravenna/settings";
const std::string service_commands = "/service/ravenna/commands";
const std::string service_query = "/service/ravenna/query";
const std::string json_type = "application/json;charset=UTF-8";

// Anything that is not an object with a string "channel" is kind::any. Unknown channels, such as
// "/ravenna/meter", fall through to kind::publish.
kind classify(const json& message)
{
  if (!message.is_object()) return kind::any;
  auto it = message.find("channel");
  if (it == message.end() || !it->is_string()) return kind::any;
  const std::string& channel = it->get_ref<const std::string&>();
  if (channel == "/meta/handshake") return kind::handshake;
  if (channel == "/meta/connect") return kind::connect;
  if (channel == "/meta/subscribe") return kind::subscribe;
  if (channel == "/meta/unsubscribe") return kind::unsubscribe;
  if (channel == "/meta/disconnect") return kind::disconnect;
  if (channel == service_settings) return kind::settings;
  if (channel == service_commands) return kind::commands;
  if (channel == service_query) return kind::query;
  return kind::publish;
}

// A fault on "any" matches every request. A fault on "publish" also catches the three service
// kinds, because classify gives those their own kinds rather than publish. A request classified as
// any is matched only by an "any" fault.
bool fault_matches(kind on, kind k)
{
  if (on == kind::any || on == k) return true;
  return on == kind::publish && (k == kind::settings || k == kind::commands || k == kind::query);
}

// Bayeux channel patterns: a name, "/a/*" (one more segment) or "/a/**" (any depth).
bool subscription_matches(const std::string& sub, const std::string& channel)
{
  if (sub == channel) return true;
  auto ends = [&](const char* tail, std::size_t n) {
    return sub.size() >= n && sub.compare(sub.size() - n, n, tail) == 0;
  };
  if (ends("/**", 3)) {
    std::string prefix = sub.substr(0, sub.size() - 2);
    return channel.compare(0, prefix.size(), prefix) == 0;
  }
  if (ends("/*", 2)) {
    std::string prefix = sub.substr(0, sub.size() - 1);
    return channel.compare(0, prefix.size(), prefix) == 0 &&
           channel.find('/', prefix.size()) == std::string::npos;
  }
  return false;
}

// How long a connect may be held: the device's own hold time, or less when the message
// advises a shorter "timeout" in milliseconds (0: answer at once), as Bayeux lets a
// client ask.
std::chrono::milliseconds advised_hold(const json& message, std::chrono::milliseconds hold)
{
  // With a hold of 30000 ms, an advised timeout of 500 gives 500 ms and one of 60000 gives 30000.
  // A missing or negative timeout also gives 30000. Fractions are truncated, so 0.5 gives 0 and
  // the connect is answered at once.
  auto advice = message.find("advice");
  if (advice == message.end() || !advice->is_object()) return hold;
  auto timeout = advice->find("timeout");
  if (timeout == advice->end() || !timeout->is_number()) return hold;
  const double ms = timeout->get<double>();
  // Written as a negated comparison so that NaN is also rejected.
  if (!(ms >= 0)) return hold;
  if (ms < static_cast<double>(hold.count())) return std::chrono::milliseconds(static_cast<long long>(ms));
  return hold;
}

std::string string_member(const json& message, const char* name)
{
  auto it = message.find(name);
  return it != message.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Builds a Bayeux error reply. The id is copied only when one was given, and clientId is added
// only when non-empty. advice::missing leaves out the advice object entirely; the other values
// give the reconnect word plus the interval in milliseconds.
json failure(const std::string& channel, const json* id, const std::string& client_id,
             const std::string& error, advice reconnect, std::chrono::milliseconds interval)
{
  json e = {{"channel", channel}, {"successful", false}};
  if (id) e["id"] = *id;
  if (!client_id.empty()) e["clientId"] = client_id;
  e["error"] = error;
  const char* word = nullptr;
  switch (reconnect) {
    case advice::retry: word = "retry"; break;
    case advice::handshake: word = "handshake"; break;
    case advice::none: word = "none"; break;
    case advice::missing: break;
  }
  if (word) e["advice"] = {{"reconnect", word}, {"interval", interval.count()}};
  return e;
}

// Elements are already serialized JSON, so the array is built as text without parsing them again.
// An empty list gives "[]".
std::string join(const std::vector<std::string>& elements)
{
  std::string body = "[";
  for (std::size_t i = 0; i < elements.size(); ++i) {
    if (i) body += ',';
    body += elements[i];
  }
  body += ']';
  return body;
}

}  // namespace

class connection;

// order is the handshake sequence number, used for eviction and by client_ids(). queue holds
// serialized pushes waiting for a poll. poller is weak so a closed connection is not kept alive;
// poll_serial names the held poll it refers to and is 0 when there is none.
struct client_state {
  std::uint64_t order = 0;
  std::set<std::string> subscriptions;
  std::deque<std::string> queue;   // pushed elements, as text
  std::weak_ptr<connection> poller;
  std::uint64_t poll_serial = 0;
};

class device::impl {
public:
  // Two 32-bit random_device draws are combined into a 64-bit seed for the client-id generator.
  impl(json document, settings config) : cfg(config), doc(std::move(document))
  {
    std::random_device seed;
    rng.seed((static_cast<std::uint64_t>(seed()) << 32) ^ seed());
  }

  const settings cfg;
  asio::io_context io;
  // Keeps io.run() from returning while nothing is pending; stop() resets it so the thread can
  // end.
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
  std::thread thread;
  std::unique_ptr<tcp::acceptor> acceptor;
  // Atomic because port() reads it without taking the lifecycle lock.
  std::atomic<unsigned short> bound_port{0};
  std::mutex lifecycle;
  bool running = false;
  // Owns the live connections; shut() removes them. Because only the I/O thread touches it, it
  // needs no lock.
  std::set<std::shared_ptr<connection>> connections;  // I/O thread only

  // Everything below is guarded by m.
  mutable std::mutex m;
  mutable std::condition_variable changed;
  // Bumped by touch() on every change; wait_until compares it to tell that something happened.
  std::uint64_t changes = 0;
  json doc;
  std::vector<std::string> session_names{"Control Room_2CH", "Stage Box_8CH", "Studio A",
                                         "Talkback_HP"};
  std::map<std::string, client_state> clients;
  std::uint64_t next_order = 0;
  std::uint64_t next_poll_serial = 0;
  // Scanned in order on each request, and the first match is used.
  std::deque<fault> faults;
  bool pushes_paused = false;
  std::size_t requests = 0;
  std::string last;
  std::deque<json> log;
  std::map<std::string, std::size_t> counts;
  // accepted counts every connection ever accepted, open counts the ones not yet shut, and held
  // counts the polls being held.
  std::size_t accepted = 0, open = 0, held = 0;
  std::deque<std::string> replies;
  std::mt19937_64 rng;

  void touch() // with m held
  {
    ++changes;
    changed.notify_all();
  }

  // Produces 32 lowercase hex digits, taking four bits per digit from two 64-bit draws.
  std::string new_client_id() // with m held
  {
    static const char hex[] = "0123456789abcdef";
    std::string id;
    for (int i = 0; i < 2; ++i) {
      std::uint64_t v = rng();
      for (int j = 0; j < 16; ++j, v >>= 4) id += hex[v & 15];
    }
    return id;
  }

  // Queues an element for every client that should get it; with m held.
  void enqueue(const std::string& channel, const std::string& element, bool to_all)
  {
    for (auto& [id, client] : clients) {
      bool wanted = to_all || (channel != settings_channel && channel != query_channel);
      if (!wanted)
        wanted = std::any_of(client.subscriptions.begin(), client.subscriptions.end(),
                             [&](const std::string& s) { return subscription_matches(s, channel); });
      if (!wanted) continue;
      client.queue.push_back(element);
      while (client.queue.size() > cfg.max_queued_pushes) client.queue.pop_front();
    }
    touch();
  }

  void push_element(const std::string& channel, const std::string& element, bool to_all);
  void flush();                       // I/O thread: answers held polls that have pushes
  void release_poll(client_state& c); // with m held: the client's held poll is answered
  void accept();
};

// Serves one accepted socket. At most one request is handled at a time (busy_), and later bytes
// wait in in_. Answers are written in order from out_, and a /meta/connect may be held as a long
// poll. Async handlers capture shared_from_this(), which together with impl::connections keeps the
// object alive.
class connection : public std::enable_shared_from_this<connection> {
public:
  connection(device::impl& dev, tcp::socket socket)
      : dev_(dev), socket_(std::move(socket)), timer_(dev.io)
  {
  }

  // Turns off Nagle so small replies go out at once; a failure to set the option is ignored.
  void start()
  {
    boost::system::error_code ec;
    socket_.set_option(tcp::no_delay(true), ec);
    read();
  }

  // Closes the connection: gracefully, or with a reset.
  void shut(bool reset = false)
  {
    if (closed_) return;
    closed_ = true;
    boost::system::error_code ec;
    timer_.cancel();
    if (reset) {
      socket_.set_option(asio::socket_base::linger(true, 0), ec);
    } else {
      socket_.shutdown(tcp::socket::shutdown_both, ec);
    }
    socket_.close(ec);
    {
      std::lock_guard<std::mutex> lock(dev_.m);
      forget_poll();
      --dev_.open;
      dev_.touch();
    }
    // Done last because it may release the final owning reference to this connection.
    dev_.connections.erase(shared_from_this());
  }

  // Read by drop_polls() on the I/O thread.
  bool polling() const { return poll_active_; }

  // Answers the held poll with what its client has queued, then goes on with the
  // requests that arrived meanwhile.
  void finish_poll(std::uint64_t serial)
  {
    // The serial check discards stale calls, such as a timer or release meant for an earlier poll
    // that arrive after a new poll has started.
    if (closed_ || !poll_active_ || serial != poll_serial_) return;
    std::vector<std::string> elements = std::move(poll_before_);
    {
      std::lock_guard<std::mutex> lock(dev_.m);
      auto it = dev_.clients.find(poll_client_);
      // Queued pushes are taken only if the client still exists, still points at this connection
      // with this serial, and pushes are not paused. Otherwise the reply holds just the batch's
      // other answers and the ack.
      if (it != dev_.clients.end() && it->second.poll_serial == serial &&
          it->second.poller.lock().get() == this && !dev_.pushes_paused) {
        auto& queue = it->second.queue;
        elements.insert(elements.end(), std::make_move_iterator(queue.begin()),
                        std::make_move_iterator(queue.end()));
        queue.clear();
      }
      forget_poll();
      dev_.touch();
    }
    // Reply order: the batch's other answers, then the queued pushes, with the connect ack last.
    elements.push_back(std::move(poll_ack_));
    timer_.cancel();
    send_json(join(elements));
    busy_ = false;
    // Clearing busy_ and calling process() resumes requests that were pipelined behind the poll.
    process();
  }

private:
  // With dev_.m held.
  void forget_poll()
  {
    if (!poll_active_) return;
    poll_active_ = false;
    --dev_.held;
    auto it = dev_.clients.find(poll_client_);
    if (it != dev_.clients.end() && it->second.poll_serial == poll_serial_) {
      it->second.poller.reset();
      it->second.poll_serial = 0;
    }
  }

  // The captured self keeps the connection alive while the read is pending.
  void read()
  {
    auto self = shared_from_this();
    socket_.async_read_some(asio::buffer(chunk_),
                            [self](const boost::system::error_code& ec, std::size_t n) {
                              self->on_read(ec, n);
                            });
  }

  void on_read(const boost::system::error_code& ec, std::size_t n)
  {
    if (closed_) return;
    // Any error, including the peer closing, ends the connection.
    if (ec) {
      shut();
      return;
    }
    in_.append(chunk_.data(), n);
    // While requests are held back, more than one maximal request plus four bytes in the buffer
    // closes the connection.
    if (held_back() && in_.size() > dev_.cfg.max_head_bytes + dev_.cfg.max_body_bytes + 4) {
      shut();  // a client that floods a connection that cannot take requests now
      return;
    }
    process();
    if (!closed_) read();
  }

  // One async_write runs at a time and the rest wait in out_, because asio forbids overlapping
  // writes on one socket.
  void write(std::string bytes)
  {
    if (closed_) return;
    out_.push_back(std::move(bytes));
    if (!writing_) write_next();
  }

  void write_next()
  {
    writing_ = true;
    auto self = shared_from_this();
    // The front buffer is popped only after its write completes, so it stays valid while asio is
    // writing it.
    asio::async_write(socket_, asio::buffer(out_.front()),
                      [self](const boost::system::error_code& ec, std::size_t) {
                        if (self->closed_) return;
                        self->out_.pop_front();
                        self->writing_ = false;
                        if (ec) {
                          self->shut();
                        } else if (!self->out_.empty()) {
                          self->write_next();
                        } else if (self->ending_) {
                          self->shut();
                        } else {
                          self->process();  // requests held back while answers were queued
                        }
                      });
  }

  void send(int code, std::string_view reason, std::string_view type, std::string_view body,
            bool close = false)
  {
    // The CSeq of the current request is echoed when it had one. A "Connection: close" from the
    // client turns any answer into a closing one.
    const std::string* cseq = cseq_.empty() ? nullptr : &cseq_;
    close = close || close_after_;
    write(wire::reply(protocol_, code, reason, type, body, cseq, close));
    // ending_ stops process() from taking further requests. Since write() normally starts a write,
    // shut() then happens from the write handler once the output is out, and it runs here only
    // when no write is pending.
    if (close) {
      ending_ = true;
      if (!writing_) shut();
    }
  }

  void send_json(const std::string& body) { send(200, "OK", json_type, body); }

  // No further request is taken while one is in progress or while a client that does not
  // read lets answers pile up.
  bool held_back() const { return busy_ || out_.size() >= max_queued_answers; }
  // Once 16 answers are queued and not yet written, reading new requests pauses.
  static constexpr std::size_t max_queued_answers = 16;

  // Takes complete requests from in_ until held back, closed or ending. An incomplete request
  // waits for the next read.
  void process()
  {
    while (!held_back() && !closed_ && !ending_) {
      wire::message message;
      auto result = wire::take_message(in_, message, dev_.cfg.max_head_bytes, dev_.cfg.max_body_bytes);
      if (result == wire::status::incomplete) return;
      // The request could not be framed, so the protocol falls back to HTTP/1.1 and no CSeq is
      // echoed. A bad request gets 400, any other status gets 413, and both close the connection.
      if (result != wire::status::complete) {
        protocol_ = "HTTP/1.1";
        cseq_.clear();
        if (result == wire::status::bad)
          send(400, "Bad Request", "", "", true);
        else
          send(413, "Request Entity Too Large", "", "", true);
        return;
      }
      // Responses the client sends, for example after request_to_client, are kept in dev_.replies
      // up to reply_log and are not answered.
      if (message.is_reply) {
        std::lock_guard<std::mutex> lock(dev_.m);
        dev_.replies.push_back(std::move(message.raw));
        while (dev_.replies.size() > dev_.cfg.reply_log) dev_.replies.pop_front();
        dev_.touch();
        continue;
      }
      try {
        handle(message);
      } catch (const std::exception&) {
        busy_ = false;
        send(500, "Internal Server Error", "", "");
      }
    }
  }

  // The request is counted and stored as the last one before any validation, so even refused
  // requests show up. Checks run in order: protocol, method POST, target /cometd, nesting depth,
  // then JSON parsing.
  void handle(const wire::message& request)
  {
    const std::string* cseq = request.header("cseq");
    cseq_ = cseq ? *cseq : std::string();
    {
      std::lock_guard<std::mutex> lock(dev_.m);
      ++dev_.requests;
      dev_.last = request.raw;
      dev_.touch();
    }
    if (!wire::is_accepted_protocol(request.protocol)) {
      protocol_ = "HTTP/1.1";
      send(400, "Bad Request", "", "", true);
      return;
    }
    protocol_ = request.protocol;
    for (const auto& [name, value] : request.headers)
      if (name == "connection" && (value == "close" || value == "Close")) close_after_ = true;
    if (request.method != "POST") {
      send(405, "Method Not Allowed", "", "");
      return;
    }
    if (request.target != "/cometd") {
      send(404, "Not Found", "", "");
      return;
    }
    // The depth limit is checked on the raw text, before json::parse runs on it.
    if (!wire::depth_within(request.body, dev_.cfg.max_depth)) {
      send(400, "Bad Request", "", "");
      return;
    }
    // Parsing without exceptions; an invalid body becomes a discarded value.
    json body = json::parse(request.body, nullptr, false);
    if (body.is_discarded() || !(body.is_array() || body.is_object())) {
      send(400, "Bad Request", "", "");
      return;
    }
    std::vector<json> messages;
    // A single object is treated as a batch of one message.
    if (body.is_array()) {
      for (auto& m : body) messages.push_back(std::move(m));
    } else {
      messages.push_back(std::move(body));
    }

    std::optional<fault> f;
    {
      std::lock_guard<std::mutex> lock(dev_.m);
      for (const auto& m : messages) {
        // Messages without a string channel are counted under the empty string.
        std::string channel = m.is_object() ? string_member(m, "channel") : std::string();
        ++dev_.counts[channel];
        dev_.log.push_back(m);
        while (dev_.log.size() > dev_.cfg.message_log) dev_.log.pop_front();
      }
      // Only the batch's first message decides which fault applies.
      kind k = messages.empty() ? kind::any : classify(messages.front());
      for (auto it = dev_.faults.begin(); it != dev_.faults.end(); ++it) {
        if (!fault_matches(it->on, k)) continue;
        f = *it;
        // A positive times counts down and the fault is removed when it reaches 0; a negative
        // times never reaches the erase, so that fault applies to every match.
        if (it->times > 0 && --it->times == 0) dev_.faults.erase(it);
        break;
      }
      dev_.touch();
    }
    if (!f) {
      answer(messages);
      return;
    }
    // busy_ holds later requests in in_ until the delay ends. The handler copies the fault and the
    // messages, and it does nothing if the timer was cancelled by shut().
    if (f->delay.count() > 0) {
      busy_ = true;
      timer_.expires_after(f->delay);
      auto self = shared_from_this();
      timer_.async_wait([self, f = *f, messages = std::move(messages)](
                            const boost::system::error_code& ec) mutable {
        if (ec || self->closed_) return;
        self->busy_ = false;
        try {
          self->misbehave(f, messages);
        } catch (const std::exception&) {
          self->busy_ = false;
          self->send(500, "Internal Server Error", "", "");
        }
        self->process();
      });
      return;
    }
    misbehave(*f, messages);
  }

  // Replaces the proper answer with the fault's action. Only late, request_to_client and decoy
  // still give the proper answer, and decoy adds extra elements to it.
  void misbehave(const fault& f, const std::vector<json>& messages)
  {
    std::vector<std::string> elements;
    switch (f.what) {
      case action::unsuccessful:
        for (const auto& m : messages) {
          kind k = classify(m);
          // Handshakes are refused with 403 and every other message with 500, each carrying the
          // fault's reconnect advice.
          const json* id = m.is_object() && m.contains("id") ? &m["id"] : nullptr;
          elements.push_back(failure(m.is_object() ? string_member(m, "channel") : "", id,
                                     m.is_object() ? string_member(m, "clientId") : "",
                                     k == kind::handshake ? "403::Handshake denied"
                                                          : "500::Simulated failure",
                                     f.reconnect, f.interval)
                                 .dump());
        }
        send_json(join(elements));
        return;
      case action::no_success:
        // Reports success but appends "-other" to the id. A numeric id is not a string, so it
        // becomes just "-other".
        for (const auto& m : messages) {
          json e = {{"channel", m.is_object() ? string_member(m, "channel") : ""},
                    {"successful", true},
                    {"id", (m.is_object() ? string_member(m, "id") : "") + "-other"}};
          elements.push_back(e.dump());
        }
        send_json(join(elements));
        return;
      case action::empty_array:
        send_json("[]");
        return;
      case action::garbage:
      {
        static const char garbage[] = "\x01\xfe garbage [{\"successful\":tru";
        send(200, "OK", "text/plain", std::string_view(garbage, sizeof garbage - 1));
        return;
      }
      case action::non_array: {
        const json& m = messages.empty() ? json::object() : messages.front();
        json e = {{"channel", m.is_object() ? string_member(m, "channel") : ""},
                  {"successful", true}};
        if (m.is_object() && m.contains("id")) e["id"] = m["id"];
        send_json(e.dump());
        return;
      }
      case action::empty_body:
        send(200, "OK", json_type, "");
        return;
      case action::stall:
        // Nothing more is processed until the connection closes, and on_read's flood check still
        // applies.
        busy_ = true;  // until the connection goes
        return;
      case action::close:
        shut(false);
        return;
      case action::reset:
        shut(true);
        return;
      case action::request_to_client:
        // An unsolicited HTTP request is written ahead of the proper answer; the client's response
        // ends up in dev_.replies.
        write("POST /cometd " + protocol_ +
              "\r\nCSeq: 1\r\nContent-Type: application/json;charset=UTF-8\r\n"
              "Content-Length: 2\r\n\r\n[]");
        answer(messages);
        return;
      case action::late:
        answer(messages);
        return;
      case action::decoy:
        // answer() takes decoys_ at once, so these elements come before the proper replies in this
        // same response, or in the poll reply if a connect is held.
        for (const auto& m : messages) {
          json e = {{"channel", m.is_object() ? string_member(m, "channel") : ""},
                    {"successful", true},
                    {"id", (m.is_object() ? string_member(m, "id") : "") + "-decoy"},
                    {"clientId", "decoy"}};
          decoys_.push_back(e.dump());
        }
        answer(messages);
        return;
    }
  }

  // The proper answer to a request's messages.
  void answer(const std::vector<json>& messages)
  {
    std::vector<std::string> elements = std::exchange(decoys_, {});
    std::optional<std::string> hold_ack;
    std::string hold_client;
    std::chrono::milliseconds hold_for{0};
    std::vector<std::pair<std::shared_ptr<connection>, std::uint64_t>> released;
    bool pushed = false;
    const auto hold = dev_.cfg.hold;
    // Tells the client to retry at once and how long a connect may be held.
    const json advice_ok = {{"reconnect", "retry"}, {"interval", 0}, {"timeout", hold.count()}};

    {
      std::lock_guard<std::mutex> lock(dev_.m);
      auto release = [&](client_state& c) {
        if (auto p = c.poller.lock()) released.emplace_back(p, c.poll_serial);
      };
      for (const auto& m : messages) {
        if (!m.is_object()) {
          elements.push_back(failure("", nullptr, "", "400::Bad message", advice::missing, {}).dump());
          continue;
        }
        const std::string channel = string_member(m, "channel");
        const json* id = m.contains("id") ? &m["id"] : nullptr;
        const std::string client_id = string_member(m, "clientId");
        auto ok = [&](json e) {
          if (id) e["id"] = *id;
          return e;
        };
        kind k = classify(m);
        if (k == kind::handshake) {
          // At max_clients, the client with the smallest order, which is the oldest handshake, is
          // evicted and its held poll is answered.
          if (dev_.clients.size() >= dev_.cfg.max_clients) {
            auto oldest = std::min_element(dev_.clients.begin(), dev_.clients.end(),
                                           [](const auto& a, const auto& b) {
                                             return a.second.order < b.second.order;
                                           });
            release(oldest->second);
            dev_.clients.erase(oldest);
          }
          std::string new_id = dev_.new_client_id();
          dev_.clients[new_id].order = dev_.next_order++;
          json e = {{"channel", "/meta/handshake"},
                    {"version", "1.0"},
                    {"supportedConnectionTypes", {"long-polling", "callback-polling"}},
                    {"clientId", new_id},
                    {"successful", true}};
          e = ok(e);
          e["advice"] = advice_ok;
          elements.push_back(e.dump());
          continue;
        }
        auto found = dev_.clients.find(client_id);
        // Any non-handshake message from an unknown client gets 402 with handshake advice, even on
        // an unknown channel.
        if (found == dev_.clients.end()) {
          elements.push_back(failure(channel, id, client_id, "402::Unknown client",
                                     advice::handshake, std::chrono::milliseconds(0))
                                 .dump());
          continue;
        }
        client_state& client = found->second;
        switch (k) {
          case kind::connect: {
            json e = ok({{"channel", "/meta/connect"}, {"successful", true}});
            e["clientId"] = client_id;
            e["advice"] = advice_ok;
            bool ready = !client.queue.empty() && !dev_.pushes_paused;
            const auto advised = advised_hold(m, hold);
            // Answered at once when pushes are waiting, when the advised hold is 0, or when
            // another connect in the batch is already held. With the default hold and an empty
            // queue, the connect is held for that time unless a push or a release comes first.
            if (ready || advised.count() <= 0 || hold_ack) {
              // While pushes are paused, the queue is kept for a later poll.
              if (!dev_.pushes_paused) {
                for (auto& q : client.queue) elements.push_back(std::move(q));
                client.queue.clear();
              }
              elements.push_back(e.dump());
            } else {
              release(client);  // one poll per client: an older one is answered now
              hold_ack = e.dump();
              hold_client = client_id;
              hold_for = advised;
            }
            break;
          }
          case kind::subscribe:
          case kind::unsubscribe: {
            auto sub = m.find("subscription");
            if (sub == m.end() || !(sub->is_string() || sub->is_array())) {
              elements.push_back(failure(channel, id, client_id, "403::Missing subscription",
                                         advice::missing, {})
                                     .dump());
              break;
            }
            std::vector<std::string> names;
            if (sub->is_string()) names.push_back(sub->get<std::string>());
            // A string or an array is accepted, and non-string entries in the array are skipped.
            // Being a set, repeated subscriptions collapse into one.
            for (const auto& s : (sub->is_array() ? *sub : json::array()))
              if (s.is_string()) names.push_back(s.get<std::string>());
            for (const auto& n : names) {
              if (k == kind::subscribe)
                client.subscriptions.insert(n);
              else
                client.subscriptions.erase(n);
            }
            json e = ok({{"channel", channel}, {"successful", true}});
            e["clientId"] = client_id;
            e["subscription"] = *sub;
            elements.push_back(e.dump());
            break;
          }
          case kind::disconnect: {
            release(client);
            dev_.clients.erase(found);
            json e = ok({{"channel", "/meta/disconnect"}, {"successful", true}});
            e["clientId"] = client_id;
            elements.push_back(e.dump());
            break;
          }
          case kind::settings: {
            auto data = m.find("data");
            if (data == m.end() || !data->is_object() || !data->contains("path") ||
                !(*data)["path"].is_string()) {
              elements.push_back(
                  failure(channel, id, client_id, "400::Bad change record", advice::missing, {}).dump());
              break;
            }
            const json& value = data->contains("value") ? (*data)["value"] : json();
            // Each change apply_change reports becomes a settings push to subscribed clients;
            // pushed makes flush() run after the lock is released.
            auto pushes = apply_change(dev_.doc, (*data)["path"].get<std::string>(), value,
                                       dev_.session_names);
            for (auto& [path, v] : pushes) {
              json record = {{"channel", settings_channel},
                             {"data", {{"path", path}, {"value", std::move(v)}}}};
              dev_.enqueue(settings_channel, record.dump(), false);
              pushed = true;
            }
            elements.push_back(ok({{"channel", channel}, {"successful", true}}).dump());
            break;
          }
          case kind::commands: {
            auto data = m.find("data");
            // An "update" command returns the whole document inline in this reply, not as a queued
            // push.
            if (data != m.end() && data->is_object() && string_member(*data, "command") == "update") {
              json e = {{"channel", settings_channel},
                        {"data", {{"path", "$"}, {"value", dev_.doc}}}};
              elements.push_back(e.dump());
            }
            elements.push_back(ok({{"channel", channel}, {"successful", true}}).dump());
            break;
          }
          case kind::query: {
            auto data = m.find("data");
            if (data != m.end() && data->is_object() && string_member(*data, "query") == "sessions") {
              json e = {{"channel", query_channel},
                        {"data", {{"query", "sessions"}, {"result", dev_.session_names}}}};
              elements.push_back(e.dump());
            }
            elements.push_back(ok({{"channel", channel}, {"successful", true}}).dump());
            break;
          }
          default:
            // Publishes and messages without a channel end up here with 404.
            elements.push_back(
                failure(channel, id, client_id, "404::Unknown channel", advice::missing, {}).dump());
            break;
        }
      }
      // The other answers of the batch move into poll_before_, so they go out together with the
      // poll's reply.
      if (hold_ack) {
        auto& client = dev_.clients[hold_client];
        poll_active_ = true;
        poll_serial_ = ++dev_.next_poll_serial;
        poll_client_ = hold_client;
        poll_before_ = std::move(elements);
        poll_ack_ = std::move(*hold_ack);
        client.poller = shared_from_this();
        client.poll_serial = poll_serial_;
        ++dev_.held;
      }
      dev_.touch();
    }

    // Released polls on other connections are finished here, on the I/O thread, now that m is
    // free.
    for (auto& [c, serial] : released) c->finish_poll(serial);
    if (poll_active_) {
      // busy_ stays set until the poll is answered. A cancelled timer (ec set) is ignored, since
      // finish_poll or shut already took over.
      busy_ = true;
      timer_.expires_after(hold_for);
      auto self = shared_from_this();
      std::uint64_t serial = poll_serial_;
      timer_.async_wait([self, serial](const boost::system::error_code& ec) {
        if (!ec) self->finish_poll(serial);
      });
    } else {
      send_json(join(elements));
    }
    if (pushed) dev_.flush();
  }

  device::impl& dev_;
  tcp::socket socket_;
  asio::steady_timer timer_;
  std::array<char, 8192> chunk_{};
  std::string in_;
  std::deque<std::string> out_;
  bool writing_ = false;
  bool busy_ = false;    // a request is in progress; later ones wait in in_
  bool ending_ = false;  // close once the writes are out
  bool closed_ = false;
  bool close_after_ = false;  // the client asked to close after this answer
  std::string protocol_ = "HTTP/1.1";
  std::string cseq_;
  // The held poll.
  bool poll_active_ = false;
  std::uint64_t poll_serial_ = 0;
  std::string poll_client_;
  std::vector<std::string> poll_before_;
  std::string poll_ack_;
  std::vector<std::string> decoys_;  // put in front of the next answer
};

// Callable from any thread: it queues under m and then posts flush() to the I/O thread, which
// alone may touch connections.
void device::impl::push_element(const std::string& channel, const std::string& element, bool to_all)
{
  {
    std::lock_guard<std::mutex> lock(m);
    enqueue(channel, element, to_all);
  }
  asio::post(io, [this] { flush(); });
}

void device::impl::flush()
{
  std::vector<std::pair<std::shared_ptr<connection>, std::uint64_t>> ready;
  {
    std::lock_guard<std::mutex> lock(m);
    // While paused, nothing is delivered; resume_pushes() posts another flush.
    if (pushes_paused) return;
    for (auto& [id, client] : clients)
      if (!client.queue.empty())
        if (auto p = client.poller.lock()) ready.emplace_back(p, client.poll_serial);
  }
  // Finished outside m, because finish_poll locks m itself.
  for (auto& [c, serial] : ready) c->finish_poll(serial);
}

void device::impl::release_poll(client_state& c)
{
  // Posted rather than called because callers hold m and may be off the I/O thread. When it runs,
  // the client is usually gone, so the poll is answered without pushes.
  if (auto p = c.poller.lock()) {
    std::uint64_t serial = c.poll_serial;
    asio::post(io, [p, serial] { p->finish_poll(serial); });
  }
}

void device::impl::accept()
{
  // Re-armed after every completion, errors included, until stop() closes the acceptor; the first
  // check then ends the cycle.
  acceptor->async_accept([this](const boost::system::error_code& ec, tcp::socket socket) {
    if (!acceptor || !acceptor->is_open()) return;
    if (!ec) {
      auto c = std::make_shared<connection>(*this, std::move(socket));
      connections.insert(c);
      {
        std::lock_guard<std::mutex> lock(m);
        ++accepted;
        ++open;
        touch();
      }
      c->start();
    }
    accept();
  });
}

// ---------------------------------------------------------------------------------------

json load_document(const std::string& file_name)
{
  std::ifstream in(file_name, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + file_name);
  std::ostringstream text;
  text << in.rdbuf();
  json doc = json::parse(text.str(), nullptr, false);
  if (doc.is_discarded() || !doc.is_object())
    throw std::runtime_error(file_name + " does not hold a JSON object");
  return doc;
}

// Parses a comma-separated key=value list, such as "on=connect,action=unsuccessful,times=2". Empty
// items are skipped, later keys override earlier ones, and unset keys keep the fault's defaults.
fault parse_fault(const std::string& spec)
{
  static const std::map<std::string, kind> kinds = {
      {"any", kind::any},           {"handshake", kind::handshake},
      {"connect", kind::connect},   {"subscribe", kind::subscribe},
      {"unsubscribe", kind::unsubscribe}, {"disconnect", kind::disconnect},
      {"publish", kind::publish},   {"settings", kind::settings},
      {"commands", kind::commands}, {"query", kind::query}};
  static const std::map<std::string, action> actions = {
      {"unsuccessful", action::unsuccessful},
      {"no_success", action::no_success},
      {"empty_array", action::empty_array},
      {"garbage", action::garbage},
      {"non_array", action::non_array},
      {"empty_body", action::empty_body},
      {"stall", action::stall},
      {"close", action::close},
      {"reset", action::reset},
      {"late", action::late},
      {"request_to_client", action::request_to_client},
      {"decoy", action::decoy}};
  static const std::map<std::string, advice> advices = {{"retry", advice::retry},
                                                        {"handshake", advice::handshake},
                                                        {"none", advice::none},
                                                        {"missing", advice::missing}};
  // The whole value must be consumed by stoll, so "10ms" or an empty value is rejected.
  auto number = [](const std::string& key, const std::string& v) -> long long {
    std::size_t used = 0;
    long long n = 0;
    try {
      n = std::stoll(v, &used);
    } catch (const std::exception&) {
      used = 0;
    }
    if (used != v.size() || v.empty()) throw std::invalid_argument("fault: " + key + " needs a number");
    return n;
  };
  fault f;
  std::stringstream items(spec);
  std::string item;
  while (std::getline(items, item, ',')) {
    if (item.empty()) continue;
    auto eq = item.find('=');
    if (eq == std::string::npos) throw std::invalid_argument("fault: '" + item + "' is not key=value");
    std::string key = item.substr(0, eq), value = item.substr(eq + 1);
    // Dashes become underscores, so "no-success" names no_success. The same replacement turns "-1"
    // into "_1", which number() rejects, so negative numbers cannot be given here.
    std::replace(value.begin(), value.end(), '-', '_');
    if (key == "on") {
      auto it = kinds.find(value);
      if (it == kinds.end()) throw std::invalid_argument("fault: unknown request kind " + value);
      f.on = it->second;
    } else if (key == "action") {
      auto it = actions.find(value);
      if (it == actions.end()) throw std::invalid_argument("fault: unknown action " + value);
      f.what = it->second;
    } else if (key == "advice") {
      auto it = advices.find(value);
      if (it == advices.end()) throw std::invalid_argument("fault: unknown advice " + value);
      f.reconnect = it->second;
    } else if (key == "interval") {
      f.interval = std::chrono::milliseconds(number(key, value));
    } else if (key == "delay") {
      f.delay = std::chrono::milliseconds(number(key, value));
    } else if (key == "times") {
      f.times = static_cast<int>(number(key, value));
    } else {
      throw std::invalid_argument("fault: unknown key " + key);
    }
  }
  return f;
}

device::device(json document, settings config)
    : impl_(std::make_shared<impl>(std::move(document), config))
{
}

device::~device() { stop(); }

void device::start(unsigned short port)
{
  std::lock_guard<std::mutex> lock(impl_->lifecycle);
  if (impl_->running) throw std::logic_error("device already started");
  auto acceptor = std::make_unique<tcp::acceptor>(impl_->io);
  tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), port);
  acceptor->open(endpoint.protocol());
  acceptor->set_option(tcp::acceptor::reuse_address(true));
  acceptor->bind(endpoint);
  acceptor->listen();
  impl_->bound_port = acceptor->local_endpoint().port();
  impl_->acceptor = std::move(acceptor);
  impl_->io.restart();
  impl_->work.emplace(impl_->io.get_executor());
  impl_->accept();
  impl_->thread = std::thread([i = impl_.get()] { i->io.run(); });
  impl_->running = true;
}

unsigned short device::port() const { return impl_->bound_port; }

// Closing the acceptor and shutting each connection is posted to the I/O thread, which alone owns
// them. Then the work guard is dropped so run() returns once handlers are done. The acceptor is
// reset only after join(), so the posted handler can still use it.
void device::stop()
{
  std::lock_guard<std::mutex> lock(impl_->lifecycle);
  if (!impl_->running) return;
  asio::post(impl_->io, [i = impl_.get()] {
    boost::system::error_code ec;
    i->acceptor->close(ec);
    // Iterates over a copy, because shut() erases from connections.
    auto all = i->connections;
    for (auto& c : all) c->shut();
    i->connections.clear();
  });
  impl_->work.reset();
  impl_->thread.join();
  impl_->acceptor.reset();
  impl_->running = false;
  impl_->bound_port = 0;
}

json device::document() const
{
  std::lock_guard<std::mutex> lock(impl_->m);
  return impl_->doc;
}

// Replaces the document without generating any pushes.
void device::set_document(json document)
{
  std::lock_guard<std::mutex> lock(impl_->m);
  impl_->doc = std::move(document);
  impl_->touch();
}

std::vector<std::string> device::sessions() const
{
  std::lock_guard<std::mutex> lock(impl_->m);
  return impl_->session_names;
}

void device::set_sessions(std::vector<std::string> names)
{
  std::lock_guard<std::mutex> lock(impl_->m);
  impl_->session_names = std::move(names);
  impl_->touch();
}

void device::push(const std::string& channel, json data)
{
  // Serialized as {channel, data}. Settings and query pushes reach only subscribers; other
  // channels reach every client.
  json element = {{"channel", channel}, {"data", std::move(data)}};
  impl_->push_element(channel, element.dump(), false);
}

void device::push_settings(const std::string& path, json value)
{
  push(settings_channel, json{{"path", path}, {"value", std::move(value)}});
}

void device::push_status(json data) { push(status_channel, std::move(data)); }
void device::push_meter(json data) { push(meter_channel, std::move(data)); }

// An empty channel with to_all sends the text unchanged to every client, whether or not it is
// valid JSON.
void device::push_raw(std::string element) { impl_->push_element("", std::move(element), true); }

void device::push_bad_record(bad_record which, std::size_t size)
{
  std::string data;
  switch (which) {
    case bad_record::deep_nesting:
      // A size of 3 gives "[[[]]]" as the value.
      data = "{\"path\":\"$.identity\",\"value\":" + std::string(size, '[') + std::string(size, ']') + "}";
      break;
    case bad_record::huge_sink_id: {
      std::string digits;
      // Digits cycle from 1 to 9, so a size of 12 gives 123456789123.
      for (std::size_t i = 0; i < size; ++i) digits += static_cast<char>('1' + i % 9);
      data = "{\"path\":\"$.sessions.sinks[?(@.id==" + digits + ")][0]\",\"value\":{\"name\":\"huge\"}}";
      break;
    }
    case bad_record::non_numeric_delay: {
      unsigned long id = 1;
      {
        std::lock_guard<std::mutex> lock(impl_->m);
        json* sinks = find_path(impl_->doc, "$.sessions.sinks");
        // Uses the first sink's id when it is an unsigned number, and 1 otherwise.
        if (sinks && sinks->is_array() && !sinks->empty() && (*sinks)[0].contains("id") &&
            (*sinks)[0]["id"].is_number_unsigned())
          id = (*sinks)[0]["id"].get<unsigned long>();
      }
      data = json{{"path", sink_path(id)}, {"value", {{"delay", "soon"}}}}.dump();
      break;
    }
    case bad_record::root_without_value:
      data = "{\"path\":\"$\"}";
      break;
  }
  push_raw("{\"channel\":\"" + settings_channel + "\",\"data\":" + data + "}");
}

// Queues keep filling while paused; polls are still answered, but without pushes.
void device::pause_pushes()
{
  std::lock_guard<std::mutex> lock(impl_->m);
  impl_->pushes_paused = true;
  impl_->touch();
}

void device::resume_pushes()
{
  {
    std::lock_guard<std::mutex> lock(impl_->m);
    impl_->pushes_paused = false;
    impl_->touch();
  }
  // Delivers whatever piled up to the polls that are held.
  asio::post(impl_->io, [i = impl_.get()] { i->flush(); });
}

void device::add_fault(const fault& f)
{
  std::lock_guard<std::mutex> lock(impl_->m);
  // A fault with times 0 is not stored.
  if (f.times != 0) impl_->faults.push_back(f);
  impl_->touch();
}

void device::clear_faults()
{
  std::lock_guard<std::mutex> lock(impl_->m);
  impl_->faults.clear();
  impl_->touch();
}

void device::expire_client_ids()
{
  std::lock_guard<std::mutex> lock(impl_->m);
  // Each held poll is answered through a posted call. Afterwards, every request from these ids
  // gets 402 with handshake advice.
  for (auto& [id, client] : impl_->clients) impl_->release_poll(client);
  impl_->clients.clear();
  impl_->touch();
}

void device::expire_client_id(const std::string& client_id)
{
  std::lock_guard<std::mutex> lock(impl_->m);
  auto it = impl_->clients.find(client_id);
  if (it == impl_->clients.end()) return;
  impl_->release_poll(it->second);
  impl_->clients.erase(it);
  impl_->touch();
}

void device::drop_polls(bool reset)
{
  asio::post(impl_->io, [i = impl_.get(), reset] {
    auto all = i->connections;
    // Shuts only connections that are holding a poll; the others stay up.
    for (auto& c : all)
      if (c->polling()) c->shut(reset);
  });
}

void device::drop_connections(bool reset)
{
  asio::post(impl_->io, [i = impl_.get(), reset] {
    auto all = i->connections;
    for (auto& c : all) c->shut(reset);
  });
}

// Ids are returned oldest handshake first.
std::vector<std::string> device::client_ids() const
{
  std::lock_guard<std::mutex> lock(impl_->m);
  std::vector<std::pair<std::uint64_t, std::string>> ordered;
  for (const auto& [id, client] : impl_->clients) ordered.emplace_back(client.order, id);
  std::sort(ordered.begin(), ordered.end());
  std::vector<std::string> ids;
  for (auto& o : ordered) ids.push_back(o.second);
  return ids;
}

std::size_t device::request_count() const
{
  std::lock_guard<std::mutex> lock(impl_->m);
  return impl_->requests;
}

std::string device::last_request() const
{
  std::lock_guard<std::mutex> lock(impl_->m);
  return impl_->last;
}

std::vector<json> device::messages() const
{
  std::lock_guard<std::mutex> lock(impl_->m);
  return {impl_->log.begin(), impl_->log.end()};
}

std::size_t device::message_count(const std::string& channel) const
{
  std::lock_guard<std::mutex> lock(impl_->m);
  auto it = impl_->counts.find(channel);
  return it == impl_->counts.end() ? 0 : it->second;
}

std::size_t device::held_polls() const
{
  std::lock_guard<std::mutex> lock(impl_->m);
  return impl_->held;
}

bool device::wait_for_polls(std::size_t n, std::chrono::milliseconds timeout) const
{
  // Waits for exactly n held polls, not at least n.
  return wait_until([&] { return held_polls() == n; }, timeout);
}

// Counts every connection ever accepted; open_connections() gives the current number.
std::size_t device::connection_count() const
{
  std::lock_guard<std::mutex> lock(impl_->m);
  return impl_->accepted;
}

std::size_t device::open_connections() const
{
  std::lock_guard<std::mutex> lock(impl_->m);
  return impl_->open;
}

std::vector<std::string> device::client_replies() const
{
  std::lock_guard<std::mutex> lock(impl_->m);
  return {impl_->replies.begin(), impl_->replies.end()};
}

// changes is read before condition() runs without m, since the condition usually calls the locking
// getters. A change made between the check and the wait is therefore not missed. After the
// deadline, the condition is checked one final time.
bool device::wait_until(const std::function<bool()>& condition,
                        std::chrono::milliseconds timeout) const
{
  auto deadline = std::chrono::steady_clock::now() + timeout;
  std::unique_lock<std::mutex> lock(impl_->m);
  for (;;) {
    std::uint64_t seen = impl_->changes;
    lock.unlock();
    if (condition()) return true;
    lock.lock();
    if (!impl_->changed.wait_until(lock, deadline, [&] { return impl_->changes != seen; })) {
      lock.unlock();
      return condition();
    }
  }
}

}  // namespace tavro::sim
