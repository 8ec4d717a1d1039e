// A simulated TAVRO device: the device's Bayeux-style control service on loopback.
//
// Each request is a POST of a JSON array of protocol messages to "/cometd" (protocol token
// RTSP/1.x or HTTP/1.x, mirrored in the reply). The device answers the meta channels
// handshake, connect, subscribe, unsubscribe and disconnect; it holds a "/meta/connect"
// until a push is queued for that client or the hold time has passed (or the shorter time
// that the connect's advice "timeout" asks for, 0 for none, as a Bayeux server does); it accepts
// publishes on the three service channels:
//   /service/ravenna/settings  a change record {path, value}: applied to the document,
//                              acknowledged, then pushed on /ravenna/settings at its path
//   /service/ravenna/commands  "update": the full state at "$" in the reply
//   /service/ravenna/query     "sessions": {"query", "result": [names]} in the reply
// Test switches make it misbehave in controlled ways (see `fault` and `bad_record`).
//
// Everything is thread-safe: one I/O thread serves the sockets, any thread may call in.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tavro::sim {

// Member order is kept as the device keeps it (insertion order).
using json = nlohmann::ordered_json;

// The realistic configuration document of device.json, compiled in.
json default_document();

// Reads a configuration document from a file; throws std::runtime_error.
json load_document(const std::string& file_name);

// Which requests a fault applies to, by their (first) message.
enum class kind {
  any,
  handshake,
  connect,
  subscribe,
  unsubscribe,
  disconnect,
  publish,   // a publish on any channel
  settings,  // a publish on /service/ravenna/settings
  commands,  // a publish on /service/ravenna/commands
  query,     // a publish on /service/ravenna/query
};

// What a faulty request gets instead of its proper answer.
enum class action {
  unsuccessful,       // every message answered "successful": false with the fault's advice
  no_success,         // an array whose success elements carry another "id"
  empty_array,        // the body "[]"
  garbage,            // a body that is not JSON
  non_array,          // a JSON object (a success element, but not in an array)
  empty_body,         // 200 with Content-Length 0
  stall,              // never answered (the connection stays open)
  close,              // the connection is closed (FIN) without an answer
  reset,              // the connection is reset (RST) without an answer
  late,               // the proper answer, after `delay`
  request_to_client,  // an HTTP request is sent to the client first, then the proper answer
  decoy,              // the proper answer behind a success element for another "id" that
                      // carries another "clientId" ("decoy")
};

// The "advice" of an unsuccessful answer: {"reconnect": ..., "interval": ...} or none.
enum class advice { retry, handshake, none, missing };

struct fault {
  kind on = kind::any;
  action what = action::unsuccessful;
  advice reconnect = advice::none;
  std::chrono::milliseconds interval{0};  // the advice's "interval"
  std::chrono::milliseconds delay{0};     // wait before the action (close mid-poll, late)
  int times = -1;                         // requests it applies to; -1: until cleared
};

// "on=publish,action=unsuccessful,advice=retry,interval=500,delay=0,times=3"; every key
// is optional. Names are those of the enums (request_to_client also as request-to-client).
// Throws std::invalid_argument.
fault parse_fault(const std::string& spec);

// Pushed settings a well-behaved device never sends.
enum class bad_record {
  deep_nesting,        // a value nested `size` arrays deep
  huge_sink_id,        // a sink path whose id has `size` digits
  non_numeric_delay,   // {"delay": "soon"} at the path of the first sink
  root_without_value,  // {"path": "$"}
};

struct settings {
  std::chrono::milliseconds hold{10000};  // longest a /meta/connect is held
  std::size_t max_head_bytes = 16 * 1024;
  std::size_t max_body_bytes = 4 * 1024 * 1024;
  std::size_t max_depth = 128;            // nesting of a request body
  std::size_t max_queued_pushes = 4096;   // per client; the oldest are dropped
  std::size_t max_clients = 1024;         // the oldest client is forgotten
  std::size_t message_log = 4096;         // received messages kept for messages()
  std::size_t reply_log = 64;             // client replies kept for client_replies()
};

class device {
public:
  explicit device(json document = default_document(), settings config = {});
  ~device();  // stop()
  device(const device&) = delete;
  device& operator=(const device&) = delete;

  // Listens on 127.0.0.1 (port 0: an ephemeral port) and starts the I/O thread.
  // Throws boost::system::system_error when the port cannot be bound.
  void start(unsigned short port = 0);
  unsigned short port() const;  // the bound port; 0 before start
  // Closes every connection and joins the I/O thread; may be called again.
  void stop();

  // The configuration document.
  json document() const;
  void set_document(json document);
  // The session names that the query "sessions" answers.
  std::vector<std::string> sessions() const;
  void set_sessions(std::vector<std::string> names);

  // Pushes, answered to pending or next polls. A message on /ravenna/settings or
  // /ravenna/query goes to the clients subscribed to it; any other channel to every client.
  void push(const std::string& channel, json data);
  void push_settings(const std::string& path, json value);
  void push_status(json data);
  void push_meter(json data);
  // One element of a connect answer, written verbatim, to every client.
  void push_raw(std::string element);
  void push_bad_record(bad_record which, std::size_t size = 100000);
  // While paused, pushes are queued but no poll is answered with them; resuming answers
  // the held polls with everything queued, so several pushes arrive in one answer.
  void pause_pushes();
  void resume_pushes();

  // Faults. The first armed fault that matches a request applies to it.
  void add_fault(const fault& f);
  void clear_faults();
  // Forgets client ids: their requests are answered with "402::Unknown client" and the
  // advice to handshake.
  void expire_client_ids();
  void expire_client_id(const std::string& client_id);
  // Closes (or resets) at once every connection that holds a poll.
  void drop_polls(bool reset = false);
  // Closes (or resets) at once every open connection (a stalled one included).
  void drop_connections(bool reset = false);

  // Observation.
  std::vector<std::string> client_ids() const;  // known ids, in handshake order
  std::size_t request_count() const;            // complete requests received
  std::string last_request() const;             // the bytes of the last one
  std::vector<json> messages() const;           // protocol messages received, in order
  std::size_t message_count(const std::string& channel) const;  // ever received
  std::size_t held_polls() const;               // connects held right now
  bool wait_for_polls(std::size_t n, std::chrono::milliseconds timeout) const;
  std::size_t connection_count() const;         // connections accepted so far
  std::size_t open_connections() const;
  std::vector<std::string> client_replies() const;  // replies to request_to_client
  // Waits until `condition` holds, re-testing it whenever the device's state changes.
  bool wait_until(const std::function<bool()>& condition,
                  std::chrono::milliseconds timeout) const;

  class impl;

private:
  std::shared_ptr<impl> impl_;
};

}  // namespace tavro::sim
