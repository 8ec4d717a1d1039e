#include "cometd/client.h"

#include "client/vocabulary.h"
#include "httprtsp/connection.h"
#include "httprtsp/message.h"
#include "httprtsp/vocabulary.h"
#include "log/log.h"
#include "log/terminal_safe.h"

#include "rapidjson/memorystream.h"
#include "rapidjson/encodedstream.h"
#include "rapidjson/reader.h"

#include <boost/make_shared.hpp>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <vector>

namespace ravenna {

namespace {

using rapidjson::StringRef;
using rapidjson::Value;

Value text_ref(const std::string& text) { return Value(StringRef(text.data(), text.size())); }

// Answers are read in two passes, so that one message nested too deeply is refused on its
// own and never built, copied or written recursively, while the rest of its answer (the
// poll's acknowledgement included) still counts.

// No answer is nested deeper than this at all; the whole answer is refused.
constexpr unsigned hard_depth_limit = 1000000;

using stream_type = rapidjson::EncodedInputStream<rapidjson::UTF8<>, rapidjson::MemoryStream>;
constexpr unsigned parse_flags = rapidjson::kParseIterativeFlag | rapidjson::kParseStopWhenDoneFlag;

// First pass: which elements of a top-level array nest deeper than the limit.
struct depth_scan : rapidjson::BaseReaderHandler<rapidjson::UTF8<>, depth_scan> {
  unsigned max_depth;
  unsigned depth = 0;
  bool root_array = false;
  bool root_too_deep = false;
  rapidjson::SizeType element = 0;  // elements of the root array seen so far
  std::vector<rapidjson::SizeType> refused;

  explicit depth_scan(unsigned limit) : max_depth(limit) {}

  bool Default() {
    if (depth == 1 && root_array) ++element;
    return true;
  }
  bool open(bool array) {
    if (depth == 1 && root_array) ++element;
    if (++depth > hard_depth_limit) return false;
    if (depth == 1) root_array = array;
    if (!root_array) {
      if (depth > max_depth) root_too_deep = true;
    } else if (depth - 1 > max_depth && (refused.empty() || refused.back() != element - 1)) {
      refused.push_back(element - 1);
    }
    return true;
  }
  bool StartObject() { return open(false); }
  bool StartArray() { return open(true); }
  bool EndObject(rapidjson::SizeType) {
    --depth;
    return true;
  }
  bool EndArray(rapidjson::SizeType) {
    --depth;
    return true;
  }
};

// Second pass: builds the document, leaving out the refused elements.
struct filtered_builder {
  rapidjson::Document& document;
  const std::vector<rapidjson::SizeType>& refused;
  unsigned depth = 0;
  bool root_array = false;
  rapidjson::SizeType element = 0;
  rapidjson::SizeType kept = 0;  // elements of the root array handed to the document
  bool skipping = false;

  // Called at the start of every value; false when the value belongs to a refused element.
  bool take() {
    if (depth == 1 && root_array) {
      skipping = std::find(refused.begin(), refused.end(), element++) != refused.end();
      if (!skipping) ++kept;
    }
    return !skipping;
  }
  bool Null() { return !take() || document.Null(); }
  bool Bool(bool b) { return !take() || document.Bool(b); }
  bool Int(int i) { return !take() || document.Int(i); }
  bool Uint(unsigned u) { return !take() || document.Uint(u); }
  bool Int64(int64_t i) { return !take() || document.Int64(i); }
  bool Uint64(uint64_t u) { return !take() || document.Uint64(u); }
  bool Double(double d) { return !take() || document.Double(d); }
  bool RawNumber(const char* s, rapidjson::SizeType n, bool copy) {
    return !take() || document.RawNumber(s, n, copy);
  }
  bool String(const char* s, rapidjson::SizeType n, bool copy) {
    return !take() || document.String(s, n, copy);
  }
  bool Key(const char* s, rapidjson::SizeType n, bool copy) { return skipping || document.Key(s, n, copy); }
  bool StartObject() {
    const bool forward = take();
    ++depth;
    return !forward || document.StartObject();
  }
  bool StartArray() {
    const bool forward = take();
    if (++depth == 1) root_array = true;
    return !forward || document.StartArray();
  }
  bool EndObject(rapidjson::SizeType n) {
    --depth;
    return skipping || document.EndObject(n);
  }
  bool EndArray(rapidjson::SizeType n) {
    if (--depth == 0 && root_array) return document.EndArray(kept);
    return skipping || document.EndArray(n);
  }
};

struct bounded_parse {
  const char* body;
  size_t length;
  unsigned max_depth;
  std::vector<rapidjson::SizeType> refused;
  bool unusable = false;

  // On failure the document keeps the null it held before.
  bool operator()(rapidjson::Document& document) {
    rapidjson::Reader reader;
    {
      rapidjson::MemoryStream memory(body, length);
      stream_type stream(memory);
      depth_scan scan(max_depth);
      if (reader.Parse<parse_flags>(stream, scan).IsError()) {
        unusable = scan.depth > hard_depth_limit;
        return false;
      }
      if (scan.root_too_deep) {
        unusable = true;
        return false;
      }
      refused = std::move(scan.refused);
    }
    rapidjson::MemoryStream memory(body, length);
    stream_type stream(memory);
    filtered_builder builder{document, refused};
    return !reader.Parse<parse_flags>(stream, builder).IsError();
  }
};

// The advised interval in whole milliseconds, 0 when absent or not a number.
long long advised_interval(const Value& advice, long long max_ms) {
  const auto member = advice.FindMember(cometd::field::interval);
  if (member == advice.MemberEnd() || !member->value.IsNumber()) return 0;
  const double ms = member->value.GetDouble();
  if (!(ms > 0)) return 0;  // negative or NaN
  return ms >= static_cast<double>(max_ms) ? max_ms : static_cast<long long>(ms);
}

using steady = std::chrono::steady_clock;

// Gives a session's requests a common deadline for one operation (a publish with its
// repeats, a teardown); an operation inside another keeps the earlier deadline.
class deadline_scope {
 public:
  deadline_scope(boost::optional<steady::time_point>& slot, long long wait_ms) : slot_(slot), saved_(slot) {
    if (wait_ms < 0) return;
    const auto end = steady::now() + std::chrono::milliseconds(wait_ms);
    if (!slot_ || end < *slot_) slot_ = end;
  }
  ~deadline_scope() { slot_ = saved_; }
  deadline_scope(const deadline_scope&) = delete;
  deadline_scope& operator=(const deadline_scope&) = delete;

 private:
  boost::optional<steady::time_point>& slot_;
  const boost::optional<steady::time_point> saved_;
};

// Opening the connection is part of an exchange and gets the same wait.
httprtsp::limits connection_limits(long long wait) {
  httprtsp::limits bounds;
  if (wait >= 0) bounds.connect_timeout = std::chrono::milliseconds(wait);
  return bounds;
}

}  // namespace

client_base::client_base(const std::string& host, const std::string& port,
                         boost::shared_ptr<httprtsp::request_handler_base> handler,
                         boost::shared_ptr<boost::asio::io_context> io_service, long long wait,
                         long long retries, const limits& bounds)
    : client_base(host, port, handler, io_service, wait, retries, bounds, deferred_handshake) {
  rapidjson::Document scratch;
  base_handshake(scratch);
}

client_base::client_base(const std::string& host, const std::string& port,
                         boost::shared_ptr<httprtsp::request_handler_base> handler,
                         boost::shared_ptr<boost::asio::io_context> io_service, long long wait,
                         long long retries, const limits& bounds, deferred_handshake_t)
    : httprtsp::client(host, port, handler, io_service, connection_limits(wait)),
      host_(host),
      port_(port),
      handler_(handler),
      io_service_(io_service),
      wait_(wait),
      retries_(retries),
      limits_(bounds) {}

client_base::~client_base() = default;

bool client_base::stop() {
  rapidjson::Document scratch;
  return disconnect(scratch);
}

bool client_base::handshake(rapidjson::Document& reply) { return base_handshake(reply); }

bool client_base::base_handshake(rapidjson::Document& reply) {
  rapidjson::Document message(rapidjson::kObjectType);
  auto& a = message.GetAllocator();
  const std::string id = generate_id();
  Value types(rapidjson::kArrayType);
  types.PushBack(StringRef("long-polling"), a).PushBack(StringRef("callback-polling"), a);
  message.AddMember(StringRef(cometd::field::version), StringRef("1.0"), a)
      .AddMember(StringRef(cometd::field::minimum_version), StringRef("0.9"), a)
      .AddMember(StringRef(cometd::field::channel), StringRef("/meta/handshake"), a)
      .AddMember(StringRef(cometd::field::supported_connection_types), types, a)
      .AddMember(StringRef(cometd::field::id), text_ref(id), a);
  handshaken_ = false;
  const Value* accepted = issue(message, id, reply);
  // The client id comes from the element that acknowledges this very handshake.
  if (!accepted) return false;
  const auto client_id = accepted->FindMember(cometd::field::client_id);
  if (client_id == accepted->MemberEnd() || !client_id->value.IsString()) return false;
  client_id_.assign(client_id->value.GetString(), client_id->value.GetStringLength());
  handshaken_ = true;
  return true;
}

bool client_base::connect(rapidjson::Document& reply) { return send_connect(reply, true); }

bool client_base::connect_without_hold(rapidjson::Document& reply) { return send_connect(reply, false); }

bool client_base::send_connect(rapidjson::Document& reply, bool hold) {
  rapidjson::Document message(rapidjson::kObjectType);
  auto& a = message.GetAllocator();
  const std::string id = generate_id();
  message.AddMember(StringRef(cometd::field::channel), StringRef("/meta/connect"), a)
      .AddMember(StringRef(cometd::field::connection_type), StringRef("callback-polling"), a)
      .AddMember(StringRef(cometd::field::id), text_ref(id), a)
      .AddMember(StringRef(cometd::field::client_id), text_ref(client_id_), a);
  if (!hold) {
    // Otherwise the device would hold this connect as a long-poll, as it holds the
    // listener's: for as long as its own hold time, with nothing to push.
    Value advice(rapidjson::kObjectType);
    advice.AddMember(StringRef(cometd::field::timeout), 0, a);
    message.AddMember(StringRef(cometd::field::advice), advice, a);
  }
  return issue_req("POST", message, id, reply);
}

bool client_base::subscribe(const std::string& channel, rapidjson::Document& reply) {
  rapidjson::Document message(rapidjson::kObjectType);
  auto& a = message.GetAllocator();
  const std::string id = generate_id();
  message.AddMember(StringRef(cometd::field::channel), StringRef("/meta/subscribe"), a)
      .AddMember(StringRef(cometd::field::id), text_ref(id), a)
      .AddMember(StringRef(cometd::field::client_id), text_ref(client_id_), a)
      .AddMember(StringRef(cometd::field::subscription), text_ref(channel), a);
  return issue_req("POST", message, id, reply);
}

bool client_base::publish(const std::string& channel, const rapidjson::Value& data,
                          rapidjson::Document& reply) {
  // The caller (the user-interface thread, as a rule) waits one request wait at most,
  // whatever the device advises.
  deadline_scope scope(deadline_, wait_);
  for (int repeats = 0;; ++repeats) {
    rapidjson::Document message(rapidjson::kObjectType);
    auto& a = message.GetAllocator();
    const std::string id = generate_id();
    message.AddMember(StringRef(cometd::field::channel), text_ref(channel), a)
        .AddMember(StringRef(cometd::field::id), text_ref(id), a)
        .AddMember(StringRef(cometd::field::client_id), text_ref(client_id_), a)
        .AddMember(StringRef(cometd::field::data), Value(data, a), a);
    if (issue_req("POST", message, id, reply)) return true;

    // The reply is the device's: its controls must not reach a terminal.
    std::cout << tavro::log::terminal_safe_lines("client::set error " + rjsonToStyledString(reply)) << std::endl;
    // A failure is never reported as success: only advice to repeat, followed
    // successfully, can still turn it into one.
    if (!reply.IsArray() || reply.Empty()) return false;
    const Value& last = reply[reply.Size() - 1];
    if (!last.IsObject()) return false;
    const auto advice = last.FindMember(cometd::field::advice);
    if (advice == last.MemberEnd() || !advice->value.IsObject()) return false;
    const auto reconnect = advice->value.FindMember(cometd::field::reconnect);
    if (reconnect == advice->value.MemberEnd() || !reconnect->value.IsString()) return false;
    const std::string how(reconnect->value.GetString(), reconnect->value.GetStringLength());
    if (how != "handshake" && how != "retry") return false;
    if (repeats >= limits_.advice_max_repeats) return false;

    long long interval = advised_interval(advice->value, limits_.advice_max_interval_ms);
    if (deadline_) {
      const long long left = request_wait();
      if (left <= interval) return false;  // no time left for the repeat
    }
    // A teardown that cancels the session (a start abandoned by its panel) must not wait
    // out the device's pause: the publish then fails at once.
    if (!pause(std::chrono::milliseconds(interval))) return false;
    const bool renewed = how == "handshake" ? handshake(reply) : connect_without_hold(reply);
    if (!renewed) return false;
  }
}

bool client_base::update(rapidjson::Document& reply) {
  rapidjson::Document data(rapidjson::kObjectType);
  data.AddMember(StringRef(device::fields::command), StringRef("update"), data.GetAllocator());
  return publish(device::channels::service_commands_channel, data, reply);
}

bool client_base::disconnect(rapidjson::Document& reply) { return send_disconnect(*this, reply); }

bool client_base::send_disconnect(httprtsp::client& transport, rapidjson::Document& reply) {
  rapidjson::Document message(rapidjson::kObjectType);
  auto& a = message.GetAllocator();
  const std::string id = generate_id();
  message.AddMember(StringRef(cometd::field::channel), StringRef("/meta/disconnect"), a)
      .AddMember(StringRef(cometd::field::connection_type), StringRef("callback-polling"), a)
      .AddMember(StringRef(cometd::field::id), text_ref(id), a)
      .AddMember(StringRef(cometd::field::client_id), text_ref(client_id_), a);
  return exchange(transport, "POST", message, id, reply);
}

bool client_base::stop_within(long long wait_ms) {
  if (wait_ms <= 0) return false;
  deadline_scope scope(deadline_, wait_ms);
  rapidjson::Document scratch;
  try {
    const auto current = httprtsp::client::connection();
    if (current && !current->closed()) return send_disconnect(*this, scratch);
    // The session's connection has gone (a poll given up at teardown closes it). The
    // device tells sessions apart by their client id, not by connection: say goodbye on
    // a connection of its own, opened within what is left of the wait.
    httprtsp::client transport(host_, port_, handler_, io_service_, connection_limits(request_wait()));
    return send_disconnect(transport, scratch);
  } catch (const std::exception&) {
    return false;  // refused, timed out or closed: nobody to say goodbye to
  }
}

long long client_base::request_wait() const {
  if (!deadline_) return wait_;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline_ - steady::now()).count();
  const long long bounded = left < 0 ? 0 : static_cast<long long>(left);
  return wait_ < 0 ? bounded : std::min(wait_, bounded);
}

bool client_base::issue_req(const std::string& method, const rapidjson::Value& message,
                            const std::string& id, rapidjson::Document& reply) {
  return exchange(*this, method, message, id, reply);
}

bool client_base::exchange(httprtsp::client& transport, const std::string& method,
                           const rapidjson::Value& message, const std::string& id,
                           rapidjson::Document& reply) {
  reply.SetNull();
  const long long wait = request_wait();
  if (deadline_ && wait <= 0) return false;  // the operation's time is up: not sent

  auto request = boost::make_shared<httprtsp::request>(method, "/cometd", "RTSP/1.1");
  request->add_header(httprtsp::header::content_type, "application/json;charset=UTF8");
  request->add_header("Access-Control-Allow-Origin", "*");
  request->add_header(httprtsp::header::connection, httprtsp::header::keep_alive);
  // The one-element array around the message, as the compact writer writes it.
  request->content("[" + rjsonToString(message) + "]");

  boost::shared_ptr<httprtsp::reply> answer;
  if (wait >= 0) {
    transport.connect();
    answer = transport.connection()->issue_request_experimental(request, wait, retries_);
  } else {
    answer = transport.issue_request(request);
  }
  if (!answer) return false;
  const auto body = answer->content();
  if (!body) return false;
  parse_body(body->data(), body->size(), limits_.max_json_depth, reply);
  return find_success(reply, id) != nullptr;
}

const rapidjson::Value* client_base::issue(const rapidjson::Value& message, const std::string& id,
                                           rapidjson::Document& reply) {
  return issue_req("POST", message, id, reply) ? find_success(reply, id) : nullptr;
}

const rapidjson::Value* client_base::find_success(const rapidjson::Value& reply,
                                                  const std::string& id) {
  if (!reply.IsArray()) return nullptr;
  for (const Value& element : reply.GetArray()) {
    if (!element.IsObject()) continue;
    const auto successful = element.FindMember(cometd::field::successful);
    const auto element_id = element.FindMember(cometd::field::id);
    if (successful == element.MemberEnd() || element_id == element.MemberEnd()) continue;
    if (!successful->value.IsBool() || !successful->value.GetBool()) continue;
    if (!element_id->value.IsString()) continue;
    if (id.compare(0, std::string::npos, element_id->value.GetString(),
                   element_id->value.GetStringLength()) == 0)
      return &element;
  }
  return nullptr;
}

void client_base::parse_body(const char* body, size_t length, unsigned max_depth,
                             rapidjson::Document& reply) {
  reply.SetNull();
  bounded_parse parse{body, length, max_depth, {}, false};
  reply.Populate(parse);
  if (parse.unusable)
    tavro::log::write(tavro::log::error, nullptr, "client", __LINE__,
                      "answer nested deeper than %u levels refused", max_depth);
  for (const rapidjson::SizeType element : parse.refused)
    tavro::log::write(tavro::log::error, nullptr, "client", __LINE__,
                      "message %u of the answer nested deeper than %u levels refused", element,
                      max_depth);
}

client::client(const std::string& host, const std::string& port,
               boost::shared_ptr<httprtsp::request_handler_base> handler,
               boost::shared_ptr<boost::asio::io_context> io_service, long long wait,
               long long retries, const limits& bounds)
    : client_base(host, port, handler, io_service, wait, retries, bounds) {
  rapidjson::Document scratch;
  subscribe(device::channels::settings_channel, scratch);
  subscribe(device::channels::query_channel, scratch);
}

client::client(const std::string& host, const std::string& port,
               boost::shared_ptr<httprtsp::request_handler_base> handler,
               boost::shared_ptr<boost::asio::io_context> io_service, long long wait,
               long long retries, const limits& bounds, deferred_handshake_t deferred)
    : client_base(host, port, handler, io_service, wait, retries, bounds, deferred) {}

void client::open() {
  rapidjson::Document scratch;
  base_handshake(scratch);
  subscribe(device::channels::settings_channel, scratch);
  subscribe(device::channels::query_channel, scratch);
}

bool client::stop() { return client_base::stop(); }

bool client::handshake(rapidjson::Document& reply) {
  if (!client_base::handshake(reply)) return false;
  subscribe(device::channels::settings_channel, reply);
  subscribe(device::channels::query_channel, reply);
  return true;
}

}  // namespace ravenna
