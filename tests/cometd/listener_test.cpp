#include "cometd/listener.h"
#include "client/vocabulary.h"
#include "httprtsp/io_service_helper.h"
#include "httprtsp/proxy_request_handler.h"
#include "log/log.h"
#include "tests/cometd/scripted_peer.h"
#include "tests/slack.h"

#include "json/json.h"

#include <boost/make_shared.hpp>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using tavro::test::ack;
using tavro::test::answer;
using tavro::test::request_view;
using tavro::test::scripted_peer;
using namespace std::chrono_literals;

// Records what reaches it; may be told to throw on a channel.
class recorder final : public ravenna::listener_handler {
 public:
  struct call {
    std::string channel;  // empty for error calls
    std::string data;     // compact JSON, or the error text
    int code = 0;
    const rapidjson::Document* document = nullptr;
  };

  void process(const std::string& channel, boost::shared_ptr<const rapidjson::Document> data) override {
    if (channel == throw_on) throw std::runtime_error("bad message");
    std::lock_guard<std::mutex> lock(mutex_);
    kept_.push_back(data);
    calls_.push_back({channel, ravenna::rjsonToString(*data), 0, data.get()});
    if (log) log->push_back(name + ":" + channel);
    changed_.notify_all();
  }
  void error(int code, const char* text) override {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back({"", text, code, nullptr});
    changed_.notify_all();
  }
  std::vector<call> calls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }
  bool wait_for(std::size_t n, std::chrono::milliseconds timeout = tavro::test::kDeadline) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return calls_.size() >= n; });
  }

  std::string throw_on;
  std::string name;
  std::vector<std::string>* log = nullptr;

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<call> calls_;
  std::vector<boost::shared_ptr<const rapidjson::Document>> kept_;
};

// A peer that acknowledges everything and answers polls from a queue of extra elements;
// a poll with nothing queued is held (or answered by `empty_poll`).
struct poll_peer {
  explicit poll_peer(answer empty = answer::none())
      : empty_poll(std::move(empty)), peer([this](const request_view& r) {
          if (r.channel != "/meta/connect") return answer::json(ack(r));
          std::lock_guard<std::mutex> lock(mutex);
          ++polls;
          if (queue.empty()) return empty_poll;
          std::string extra = queue.front();
          queue.pop_front();
          if (extra == "FAIL") return answer::json(R"([{"channel":"/meta/connect","successful":false,"id":")" + r.id + "\"}]");
          answer a = answer::json(ack(r, extra));
          a.delay = delay;
          return a;
        }) {}
  void queue_answer(std::string extra) {
    std::lock_guard<std::mutex> lock(mutex);
    queue.push_back(std::move(extra));
  }
  int poll_count() {
    std::lock_guard<std::mutex> lock(mutex);
    return polls;
  }
  answer empty_poll;
  std::chrono::milliseconds delay{0};  // before a queued answer goes out
  std::mutex mutex;
  std::deque<std::string> queue;
  int polls = 0;
  scripted_peer peer;
};

// The session's request wait is the tests' deadline unless a test is about that wait: a poll
// answered late on a loaded machine must not be reported as lost.
struct listener_fixture {
  explicit listener_fixture(long long wait_ms = tavro::test::kUntestedRequestWaitMs, long long pause_ms = 5000,
                            answer empty = answer::none())
      : device(std::move(empty)), pool(2) {
    ravenna::limits bounds;
    bounds.request_wait_ms = wait_ms;
    bounds.listener_pause_ms = pause_ms;
    session = boost::make_shared<ravenna::client_base>("127.0.0.1", device.peer.port(),
                                                       boost::make_shared<proxy_request_handler>(),
                                                       pool.io_service(), wait_ms, 0, bounds);
  }
  poll_peer device;
  httprtsp::io_service_helper pool;
  boost::shared_ptr<ravenna::client_base> session;
};

TEST(LongPollListener, MetamessageIsOnlyThePollsOwnAcknowledgement) {
  const struct {
    const char* json;
    bool meta;
  } cases[] = {
      {R"({"id":"1","clientId":"c","channel":"/meta/connect"})", true},
      {R"({"id":"1","clientId":"c","channel":"/meta/connect","data":{}})", true},
      {R"({"id":"1","channel":"/meta/connect"})", false},
      {R"({"id":"1","clientId":"c","channel":"/meta/subscribe"})", false},
      {R"({"id":"1","clientId":"c","channel":5})", false},
      {R"(["/meta/connect"])", false},
  };
  for (const auto& c : cases) {
    rapidjson::Document document;
    document.Parse(c.json);
    EXPECT_EQ(ravenna::listener::metamessage(document), c.meta) << c.json;
  }
}

TEST(LongPollListener, DispatchesEachChannelMessageAndSkipsTheRest) {
  listener_fixture f;
  f.device.queue_answer(
      R"({"channel":"/ravenna/settings","data":{"path":"$","value":1}},)"
      R"({"channel":"/ravenna/status"},)"
      R"({"channel":7,"data":{}},)"
      R"({"id":"x","clientId":"c","channel":"/meta/connect","data":{"no":1}},)"
      R"("text",)"
      R"({"channel":"/ravenna/meter","data":[1,2]})");
  auto receiver = boost::make_shared<recorder>();
  ravenna::listener listener(f.session, receiver);
  ASSERT_TRUE(receiver->wait_for(2));
  const auto calls = receiver->calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].channel, "/ravenna/settings");
  EXPECT_EQ(calls[0].data, R"({"path":"$","value":1})");
  EXPECT_EQ(calls[1].channel, "/ravenna/meter");
  EXPECT_EQ(calls[1].data, "[1,2]");
}

TEST(LongPollListener, EachReceiverGetsItsOwnDocumentsAndTheFirstGetsAllFirst) {
  listener_fixture f(tavro::test::kUntestedRequestWaitMs, 20);
  f.device.delay = 300ms;  // room to register the second receiver before the answer
  f.device.queue_answer(R"({"channel":"/a","data":{}},{"channel":"/b","data":{}})");
  std::vector<std::string> order;
  auto first = boost::make_shared<recorder>(), second = boost::make_shared<recorder>();
  first->name = "first";
  second->name = "second";
  first->log = second->log = &order;  // both run on the listener thread, one at a time
  ravenna::listener listener(f.session, first);
  listener.add_handler(second);
  ASSERT_TRUE(second->wait_for(2));
  EXPECT_EQ(order, (std::vector<std::string>{"first:/a", "first:/b", "second:/a", "second:/b"}));
  std::vector<const rapidjson::Document*> seen;
  for (const auto& r : {first, second})
    for (const auto& call : r->calls())
      if (call.document) seen.push_back(call.document);
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(std::set<const rapidjson::Document*>(seen.begin(), seen.end()).size(), 4u);
}

TEST(LongPollListener, MessageThatThrowsCostsOnlyItself) {
  listener_fixture f(tavro::test::kUntestedRequestWaitMs, 60000);
  f.device.queue_answer(R"({"channel":"/bad","data":{}},{"channel":"/good","data":{"n":1}})");
  f.device.queue_answer(R"({"channel":"/good","data":{"n":2}})");
  auto receiver = boost::make_shared<recorder>();
  receiver->throw_on = "/bad";
  tavro::log::capture log;
  ravenna::listener listener(f.session, receiver);
  ASSERT_TRUE(receiver->wait_for(2, 2000ms)) << "the next answer came without a pause";
  const auto calls = receiver->calls();
  EXPECT_EQ(calls[0].data, R"({"n":1})");
  EXPECT_EQ(calls[1].data, R"({"n":2})");
  for (const auto& call : calls) EXPECT_FALSE(call.channel.empty()) << "no error reported: " << call.data;
  bool logged = false;
  for (const auto& line : log.lines()) logged |= line.line.find("bad message") != std::string::npos;
  EXPECT_TRUE(logged);
}

TEST(LongPollListener, UnacknowledgedPollIsReportedAs15AndPolledAgainAfterThePause) {
  listener_fixture f(tavro::test::kUntestedRequestWaitMs, 100);
  f.device.queue_answer("FAIL");
  f.device.queue_answer(R"({"channel":"/after","data":{}})");
  auto receiver = boost::make_shared<recorder>();
  const auto start = std::chrono::steady_clock::now();
  ravenna::listener listener(f.session, receiver);
  ASSERT_TRUE(receiver->wait_for(2));
  const auto took = std::chrono::steady_clock::now() - start;
  const auto calls = receiver->calls();
  EXPECT_EQ(calls[0].code, 15);
  EXPECT_EQ(calls[0].data.rfind("connection with peer closed: ", 0), 0u) << calls[0].data;
  EXPECT_EQ(calls[1].channel, "/after");
  EXPECT_GE(took, 100ms);
}

TEST(LongPollListener, DeviceThatStopsAnsweringIsReportedEveryWaitPlusPause) {
  // The wait also bounds opening each connection (and the session's handshake): it is long
  // enough that a loaded machine still connects to loopback within it, so that what runs
  // out is the held poll alone.
  constexpr long long wait_ms = 500, pause_ms = 40;
  listener_fixture f(wait_ms, pause_ms);
  auto receiver = boost::make_shared<recorder>();
  const auto start = std::chrono::steady_clock::now();
  ravenna::listener listener(f.session, receiver);
  ASSERT_TRUE(receiver->wait_for(3, tavro::test::kDeadline + 3 * std::chrono::milliseconds(wait_ms)))
      << "three reports of the held poll";
  const auto took = std::chrono::steady_clock::now() - start;
  for (const auto& call : receiver->calls()) EXPECT_EQ(call.code, 15) << call.data;
  EXPECT_GE(took, 3 * std::chrono::milliseconds(wait_ms) + 2 * std::chrono::milliseconds(pause_ms));
}

TEST(LongPollListener, DestroyedWhilePollingReportsTheInterruptionAndReturnsAtOnce) {
  listener_fixture f(60000);
  auto receiver = boost::make_shared<recorder>();
  auto listener = std::make_unique<ravenna::listener>(f.session, receiver);
  ASSERT_TRUE(f.device.peer.wait_for_requests(2, tavro::test::kDeadline));
  std::this_thread::sleep_for(20ms);  // the poll is pending
  const auto start = std::chrono::steady_clock::now();
  listener.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 200ms);
  const auto calls = receiver->calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].code, 0);
  EXPECT_EQ(calls[0].data, "thread has been interupted");
}

TEST(LongPollListener, DestroyedDuringThePauseEndsWithoutAFurtherCall) {
  listener_fixture f(tavro::test::kUntestedRequestWaitMs, 60000);
  f.device.queue_answer("FAIL");
  auto receiver = boost::make_shared<recorder>();
  auto listener = std::make_unique<ravenna::listener>(f.session, receiver);
  ASSERT_TRUE(receiver->wait_for(1));
  const auto start = std::chrono::steady_clock::now();
  listener.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 200ms);
  EXPECT_EQ(receiver->calls().size(), 1u);
}

// The codes a receiver sees decide whether the device client reports a lost connection
// (15 and 32 do): a connection that the device closes or resets under a pending poll
// reaches the receiver as 15, the listener's own connection-closed error (the transport
// hands the waiter an empty reply, whatever the socket's error was), and a device that
// no longer listens as the refusal's own code.
TEST(LongPollListener, BrokenConnectionIsReportedWithItsTransportError) {
  const struct {
    const char* label;
    answer poll;
  } cases[] = {{"closed", answer::hang_up()}, {"reset", answer::abort()}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    listener_fixture f(tavro::test::kUntestedRequestWaitMs, 50, c.poll);
    auto receiver = boost::make_shared<recorder>();
    ravenna::listener listener(f.session, receiver);
    ASSERT_TRUE(receiver->wait_for(2));
    for (const auto& call : receiver->calls()) {
      EXPECT_TRUE(call.channel.empty());
      EXPECT_EQ(call.code, 15) << call.data;
      EXPECT_EQ(call.data.rfind("connection with peer closed: ", 0), 0u) << call.data;
    }
  }
}

TEST(LongPollListener, DeviceThatNoLongerListensIsReportedWithTheRefusal) {
  auto device = std::make_unique<poll_peer>();
  httprtsp::io_service_helper pool(2);
  ravenna::limits bounds;
  bounds.request_wait_ms = tavro::test::kUntestedRequestWaitMs;
  bounds.listener_pause_ms = 20;
  auto session = boost::make_shared<ravenna::client_base>("127.0.0.1", device->peer.port(),
                                                          boost::make_shared<proxy_request_handler>(),
                                                          pool.io_service(), bounds.request_wait_ms, 0, bounds);
  device.reset();  // closes its connections and stops listening
  auto receiver = boost::make_shared<recorder>();
  ravenna::listener listener(session, receiver);
  ASSERT_TRUE(receiver->wait_for(3));
  const auto calls = receiver->calls();
  for (std::size_t i = 0; i < calls.size(); ++i) {
    // The connection the device closed may be tried once more before it is seen closed.
    if (i == 0 && calls[i].code == 15) continue;
    EXPECT_EQ(calls[i].code, boost::asio::error::connection_refused) << calls[i].data;
  }
}

// A listening socket that takes no more connections: its accept queue is full, so the
// kernel drops every further SYN and a connect to it waits for its own time-out.
class syn_sink {
 public:
  explicit syn_sink(unsigned short port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const auto* peer = reinterpret_cast<const sockaddr*>(&address);
    const int one = 1;
    sockets_[0] = ::socket(AF_INET, SOCK_STREAM, 0);
    ::setsockopt(sockets_[0], SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(sockets_[0], peer, sizeof address) != 0 || ::listen(sockets_[0], 0) != 0)
      throw std::runtime_error("cannot listen on the device's port");
    for (std::size_t i = 1; i < sockets_.size(); ++i) {  // the first fills the queue
      sockets_[i] = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
      (void)::connect(sockets_[i], peer, sizeof address);
    }
  }
  ~syn_sink() {
    for (const int socket : sockets_) ::close(socket);
  }
  syn_sink(const syn_sink&) = delete;
  syn_sink& operator=(const syn_sink&) = delete;

 private:
  std::array<int, 3> sockets_{{-1, -1, -1}};
};

// Teardown must not wait out a listener thread that cannot be woken: one that is opening
// a TCP connection to a device that drops its SYNs is let go, hears nothing more, and
// ends by itself when its connect times out.
TEST(LongPollListener, DestroyedWhileItsThreadOpensAConnectionReturnsWithinTheTeardownWait) {
  auto device = std::make_unique<poll_peer>(answer::hang_up());
  const auto port = static_cast<unsigned short>(std::stoul(device->peer.port()));
  httprtsp::io_service_helper pool(2);
  ravenna::limits bounds;
  bounds.request_wait_ms = 600;
  bounds.listener_pause_ms = 10;
  bounds.teardown_wait_ms = 100;
  auto session = boost::make_shared<ravenna::client_base>("127.0.0.1", device->peer.port(),
                                                          boost::make_shared<proxy_request_handler>(),
                                                          pool.io_service(), 600, 0, bounds);
  device.reset();
  syn_sink sink(port);
  auto receiver = boost::make_shared<recorder>();
  auto listener = std::make_unique<ravenna::listener>(session, receiver);
  ASSERT_TRUE(receiver->wait_for(1));  // the closed connection; the next one hangs
  std::this_thread::sleep_for(50ms);
  const auto calls = receiver->calls().size();
  const auto start = std::chrono::steady_clock::now();
  listener.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 100ms + 300ms);
  const auto deadline = std::chrono::steady_clock::now() + tavro::test::kDeadline;
  while (session.use_count() > 1 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(session.use_count(), 1) << "the thread that was let go ended";
  EXPECT_EQ(receiver->calls().size(), calls) << "nothing reached the receiver after the teardown";
}

// A receiver that releases the last hold on its listener from inside a callback.
class releaser final : public ravenna::listener_handler {
 public:
  void process(const std::string& channel, boost::shared_ptr<const rapidjson::Document>) override {
    std::lock_guard<std::mutex> lock(mutex);
    channels.push_back(channel);
    listener.reset();
  }
  void error(int, const char*) override {}
  std::mutex mutex;
  boost::shared_ptr<ravenna::listener> listener;
  std::vector<std::string> channels;
};

TEST(LongPollListener, ReceiverMayReleaseItsListenerFromTheListenersOwnThread) {
  listener_fixture f(tavro::test::kUntestedRequestWaitMs, 10);
  auto receiver = boost::make_shared<releaser>();
  // The first poll brings both messages; the receiver, called with the first, waits for the
  // test to hand it the only hold on the listener. (A poll answered only after the client's
  // wait would lose them, so the answer waits for no poll's time-out.)
  f.device.queue_answer(R"({"channel":"/first","data":{}},{"channel":"/second","data":{}})");
  {
    std::lock_guard<std::mutex> lock(receiver->mutex);
    receiver->listener = boost::make_shared<ravenna::listener>(f.session, receiver);  // the only hold
  }
  const auto deadline = std::chrono::steady_clock::now() + tavro::test::kDeadline;
  while (f.session.use_count() > 1 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(f.session.use_count(), 1) << "the thread ended";
  std::lock_guard<std::mutex> lock(receiver->mutex);
  EXPECT_EQ(receiver->channels, std::vector<std::string>{"/first"}) << "nothing after the release";
  EXPECT_FALSE(receiver->listener);
}

}  // namespace
