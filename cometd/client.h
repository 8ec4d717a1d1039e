// One Bayeux-style control session with a device over the session's own HTTP/RTSP client
// connection: builds each protocol message, posts it alone in a JSON array to "/cometd",
// waits for the answer and decides whether the device accepted it.
#pragma once

#include "cometd/base.h"
#include "cometd/limits.h"
#include "httprtsp/client.h"

#include "rapidjson/document.h"

#include <boost/optional.hpp>
#include <boost/shared_ptr.hpp>

#include <chrono>
#include <string>

namespace ravenna {

// Asks a session's constructor to leave the handshake to the caller (handshake()), so
// that the session can be reached, and cancelled, while its handshake waits.
struct deferred_handshake_t {};
constexpr deferred_handshake_t deferred_handshake{};

class client_base : public httprtsp::client, public cometd::base {
 public:
  // Connects and performs this class's own handshake (a subclass's override takes no
  // part); a refused handshake leaves the session without a client id (see handshaken),
  // a transport failure leaves the constructor as boost::system::system_error.
  client_base(const std::string& host, const std::string& port,
              boost::shared_ptr<httprtsp::request_handler_base> handler,
              boost::shared_ptr<boost::asio::io_context> io_service, long long wait,
              long long retries, const limits& bounds = limits());
  // Connects nothing and sends nothing yet.
  client_base(const std::string& host, const std::string& port,
              boost::shared_ptr<httprtsp::request_handler_base> handler,
              boost::shared_ptr<boost::asio::io_context> io_service, long long wait,
              long long retries, const limits& bounds, deferred_handshake_t);
  virtual ~client_base();

  // Each of these leaves the device's parsed answer in `reply`, success or not.
  virtual bool stop();
  virtual bool handshake(rapidjson::Document& reply);
  // The long-poll: the device may hold it until it has something to push.
  bool connect(rapidjson::Document& reply);
  // A connect that asks the device to answer at once (the Bayeux advice "timeout": 0):
  // how a session that does not listen follows the advice to retry.
  bool connect_without_hold(rapidjson::Document& reply);
  bool subscribe(const std::string& channel, rapidjson::Document& reply);
  // True only when the device acknowledged the message (possibly after repeating it on
  // the device's advice, a bounded number of times); every failure is false. The publish
  // with all its repeats, advised pauses and renewals ends within one request wait; a
  // cancel() from another thread ends an advised pause at once, and the publish fails.
  bool publish(const std::string& channel, const rapidjson::Value& data, rapidjson::Document& reply);
  // Publishes the command "update" on "/service/ravenna/commands".
  bool update(rapidjson::Document& reply);
  bool disconnect(rapidjson::Document& reply);
  // The disconnect of a teardown: best effort within `wait_ms`, opening a connection of
  // its own (within that wait) when the session's has closed; false when it could not be
  // sent or was not acknowledged in time. Never throws.
  bool stop_within(long long wait_ms);

  // Sends one message and applies the success rule: true when the answer is an array
  // holding an object whose "successful" is true and whose "id" equals `id`.
  bool issue_req(const std::string& method, const rapidjson::Value& message, const std::string& id,
                 rapidjson::Document& reply);

  // Whether the latest handshake was accepted (the client id is from that answer).
  bool handshaken() const { return handshaken_; }
  const std::string& client_id() const { return client_id_; }
  const limits& bounds() const { return limits_; }

  // The element of `reply` that acknowledges the message `id`, or null.
  static const rapidjson::Value* find_success(const rapidjson::Value& reply, const std::string& id);
  // Parses a reply body: the first complete JSON value, never past `length` bytes. An
  // element of a top-level array nested deeper than `max_depth` levels is left out (and
  // logged); any other value nested deeper, or anything that is not JSON, leaves `reply`
  // null.
  static void parse_body(const char* body, size_t length, unsigned max_depth,
                         rapidjson::Document& reply);

 protected:
  bool base_handshake(rapidjson::Document& reply);

 private:
  const rapidjson::Value* issue(const rapidjson::Value& message, const std::string& id,
                                rapidjson::Document& reply);
  bool send_connect(rapidjson::Document& reply, bool hold);
  bool send_disconnect(httprtsp::client& transport, rapidjson::Document& reply);
  // issue_req over the given client end (this session's own, or one for a teardown).
  bool exchange(httprtsp::client& transport, const std::string& method, const rapidjson::Value& message,
                const std::string& id, rapidjson::Document& reply);
  // The wait of the next request: the session's own, cut to what is left until the
  // deadline of the operation under way (a publish, a teardown), if there is one.
  long long request_wait() const;

  // The peer as the base was given it, for a connection of a teardown's own.
  const std::string host_;
  const std::string port_;
  const boost::shared_ptr<httprtsp::request_handler_base> handler_;
  const boost::shared_ptr<boost::asio::io_context> io_service_;
  std::string client_id_;
  long long wait_;
  // The end of the operation under way; requests beyond it are not sent.
  boost::optional<std::chrono::steady_clock::time_point> deadline_;
  long long retries_;
  limits limits_;
  bool handshaken_ = false;
};

// A session that subscribes to "/ravenna/settings" and "/ravenna/query" after every
// successful handshake.
class client : public client_base {
 public:
  client(const std::string& host, const std::string& port,
         boost::shared_ptr<httprtsp::request_handler_base> handler,
         boost::shared_ptr<boost::asio::io_context> io_service, long long wait, long long retries,
         const limits& bounds = limits());
  // Without the handshake and the subscriptions: open() sends them.
  client(const std::string& host, const std::string& port,
         boost::shared_ptr<httprtsp::request_handler_base> handler,
         boost::shared_ptr<boost::asio::io_context> io_service, long long wait, long long retries,
         const limits& bounds, deferred_handshake_t);

  // What the other constructor sends, for a session made without it: the handshake, then
  // both subscriptions whatever its outcome (see handshaken()). Throws as that does.
  void open();

  bool stop() override;
  bool handshake(rapidjson::Document& reply) override;
};

}  // namespace ravenna
