#include "cometd/listener.h"
#include "client/vocabulary.h"
#include "httprtsp/io_service_helper.h"
#include "httprtsp/proxy_request_handler.h"
#include "log/log.h"
#include "tests/cometd/scripted_peer.h"

#include "json/json.h"

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <string>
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
  bool wait_for(std::size_t n, std::chrono::milliseconds timeout = 3000ms) {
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

struct listener_fixture {
  explicit listener_fixture(long long wait_ms = 2000, long long pause_ms = 5000, answer empty = answer::none())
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
  listener_fixture f(20000, 20);
  f.device.delay = 300ms;  // room to register the second receiver before the answer
  f.device.queue_answer(R"({"channel":"/a","data":{}},{"channel":"/b","data":{}})");
  std::vector<std::string> order;
  auto first = boost::make_shared<recorder>(), second = boost::make_shared<recorder>();
  first->name = "first";
  second->name = "second";
  first->log = second->log = &order;  // both run on the listener thread, one at a time
  ravenna::listener listener(f.session, first);
  listener.add_handler(second);
  ASSERT_TRUE(second->wait_for(2, 10000ms));
  EXPECT_EQ(order, (std::vector<std::string>{"first:/a", "first:/b", "second:/a", "second:/b"}));
  std::vector<const rapidjson::Document*> seen;
  for (const auto& r : {first, second})
    for (const auto& call : r->calls())
      if (call.document) seen.push_back(call.document);
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(std::set<const rapidjson::Document*>(seen.begin(), seen.end()).size(), 4u);
}

TEST(LongPollListener, MessageThatThrowsCostsOnlyItself) {
  listener_fixture f(2000, 60000);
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
  listener_fixture f(2000, 100);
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
  listener_fixture f(80, 40);
  auto receiver = boost::make_shared<recorder>();
  const auto start = std::chrono::steady_clock::now();
  ravenna::listener listener(f.session, receiver);
  ASSERT_TRUE(receiver->wait_for(3));
  const auto took = std::chrono::steady_clock::now() - start;
  for (const auto& call : receiver->calls()) EXPECT_EQ(call.code, 15);
  EXPECT_GE(took, 3 * 80ms + 2 * 40ms);
}

TEST(LongPollListener, DestroyedWhilePollingReportsTheInterruptionAndReturnsAtOnce) {
  listener_fixture f(60000);
  auto receiver = boost::make_shared<recorder>();
  auto listener = std::make_unique<ravenna::listener>(f.session, receiver);
  ASSERT_TRUE(f.device.peer.wait_for_requests(2, 3000ms));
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
  listener_fixture f(2000, 60000);
  f.device.queue_answer("FAIL");
  auto receiver = boost::make_shared<recorder>();
  auto listener = std::make_unique<ravenna::listener>(f.session, receiver);
  ASSERT_TRUE(receiver->wait_for(1));
  const auto start = std::chrono::steady_clock::now();
  listener.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 200ms);
  EXPECT_EQ(receiver->calls().size(), 1u);
}

TEST(LongPollListener, BrokenConnectionIsReportedWithItsTransportError) {
  listener_fixture f(2000, 50, answer::hang_up());
  auto receiver = boost::make_shared<recorder>();
  ravenna::listener listener(f.session, receiver);
  ASSERT_TRUE(receiver->wait_for(2));
  for (const auto& call : receiver->calls()) {
    EXPECT_TRUE(call.channel.empty());
    EXPECT_NE(call.code, 0) << call.data;
  }
}

}  // namespace
