/*
 * Runs a client connection against a scripted peer on loopback and checks how it behaves. It
 * matches replies to issued requests in order and hands peer requests to the handler. It completes
 * every waiter on a local or peer close, a time-out, an interrupt, a parse error or a codec
 * exception, and runs completions outside the connection's lock. recording_handler and collector
 * record what the connection hands out under their own mutex and condition variable, so test
 * threads can wait with a deadline instead of hanging. The fixture builds the client in its
 * constructor, and connect() must run before far is used. A last test checks a reply slot's future
 * on its own.
 */
#include "httprtsp/client.h"
#include "httprtsp/connection.h"
#include "httprtsp/io_service_helper.h"
#include "httprtsp/proxy_request_handler.h"
#include "log/log.h"
#include "tests/httprtsp/scripted_peer.h"
#include "tests/slack.h"

#include <boost/asio/error.hpp>
#include <boost/make_shared.hpp>
#include <boost/thread/thread.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace {

using namespace std::chrono_literals;
using tavro::test::kDeadline;
using tavro::test::kDeadlineMs;
using test_peer::reply_text;

// Remembers every request (a null one is a stop notice); may be told to throw.
class recording_handler : public httprtsp::request_handler_base {
 public:
  // A null request is how the connection reports that it stopped; it is counted apart from real
  // requests, and waiters are woken under the lock.
  void handle_request(boost::shared_ptr<httprtsp::connection>,
                      boost::shared_ptr<const httprtsp::request> request) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (request) {
      requests_.push_back(request);
    } else {
      ++stop_notices_;
    }
    changed_.notify_all();
  }
  bool wait_for_requests(std::size_t n) {
    std::unique_lock<std::mutex> lock(mutex_);
    // Gives up after kDeadline and returns false, so a test can fail instead of hanging.
    return changed_.wait_for(lock, kDeadline, [&] { return requests_.size() >= n; });
  }
  bool wait_for_stop_notice() {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, kDeadline, [&] { return stop_notices_ > 0; });
  }
  // Returns a copy so the caller reads it without holding the mutex.
  std::vector<boost::shared_ptr<const httprtsp::request>> requests() {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }
  int stop_notices() {
    std::lock_guard<std::mutex> lock(mutex_);
    return stop_notices_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<boost::shared_ptr<const httprtsp::request>> requests_;
  int stop_notices_ = 0;
};

// Collects what the callbacks of issued requests receive, in order of completion.
class collector {
 public:
  // The callback captures this, so the collector must outlive every request given it. A null reply
  // is recorded as "(empty)" and a reply without content as "".
  httprtsp::connection::reply_callback callback() {
    return [this](boost::shared_ptr<const httprtsp::reply> reply) {
      std::lock_guard<std::mutex> lock(mutex_);
      bodies_.push_back(!reply ? "(empty)" : reply->content() ? std::string(reply->content()->begin(), reply->content()->end()) : "");
      changed_.notify_all();
    };
  }
  // Returns whatever arrived by the deadline, even fewer than n, so the caller's comparison shows
  // the shortfall.
  std::vector<std::string> wait_for(std::size_t n) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, kDeadline, [&] { return bodies_.size() >= n; });
    return bodies_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> bodies_;
};

boost::shared_ptr<httprtsp::request> post(const std::string& uri) {
  auto r = boost::make_shared<httprtsp::request>("POST", uri, "HTTP/1.1");
  r->content(std::string("{}"));
  return r;
}

std::string body_of(const boost::shared_ptr<httprtsp::reply>& r) {
  if (!r) return "(empty)";
  return r->content() ? std::string(r->content()->begin(), r->content()->end()) : "";
}

// Assumes the message starts with "POST " and takes the text up to the next space: "POST /slow
// HTTP/1.1" gives "/slow".
std::string uri_of(const std::string& message) { return message.substr(5, message.find(' ', 5) - 5); }

// Polls every millisecond until the condition holds or kDeadline passes.
bool eventually(const std::function<bool()>& condition) {
  auto deadline = std::chrono::steady_clock::now() + kDeadline;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

class ConnectionTest : public ::testing::Test {
 protected:
  // The client is built but not connected; each test calls connect() or replaces the client first.
  ConnectionTest() {
    limits.connect_timeout = kDeadline;
    client.reset(new httprtsp::client("127.0.0.1", peer.service(), handler, pool.io_service(), limits));
  }
  // Connects the client and accepts the connection on the peer's side.
  boost::shared_ptr<httprtsp::connection> connect() {
    // The client connects first, then the peer accepts, so far is null until connect() has run.
    client->connect();
    far = std::make_unique<test_peer::stream>(peer.accept());
    return client->connection();
  }

  // Declared first so it is destroyed last, after the client; members are destroyed in reverse
  // order, so the client goes before the pool.
  tavro::log::capture log;
  httprtsp::io_service_helper pool{3};
  test_peer::listener peer;
  boost::shared_ptr<recording_handler> handler = boost::make_shared<recording_handler>();
  httprtsp::limits limits;
  std::unique_ptr<httprtsp::client> client;
  std::unique_ptr<test_peer::stream> far;
};

TEST_F(ConnectionTest, TwoRepliesInOneReadCompleteTheTwoOldestRequestsInOrder) {
  auto conn = connect();
  collector got;
  conn->issue_request(post("/1"), got.callback());
  conn->issue_request(post("/2"), got.callback());
  EXPECT_EQ(uri_of(far->read_message()), "/1");
  EXPECT_EQ(uri_of(far->read_message()), "/2");
  // Both replies in one write, so one read holds them and must complete /1 and then /2.
  far->write(reply_text("one") + reply_text("two"));
  EXPECT_EQ(got.wait_for(2), (std::vector<std::string>{"one", "two"}));
}

// The reply arrives in three pieces of 10, 20 and the rest, with pauses so they likely come in
// separate reads.
TEST_F(ConnectionTest, ReplySplitOverReadsCompletesWhenItsLastByteArrives) {
  auto conn = connect();
  auto waiter =
      std::async(std::launch::async, [&] { return conn->issue_request_experimental(post("/"), kDeadlineMs, 0); });
  far->read_message();
  std::string text = reply_text("split body");
  far->write(text.substr(0, 10));
  std::this_thread::sleep_for(20ms);
  far->write(text.substr(10, 20));
  std::this_thread::sleep_for(20ms);
  far->write(text.substr(30));
  EXPECT_EQ(body_of(waiter.get()), "split body");
}

TEST_F(ConnectionTest, UnexpectedReplyIsLoggedAndDroppedWithoutTouchingTheNextRequest) {
  auto conn = connect();
  // No request is outstanding, so this reply has no slot to fill and is expected to be logged and
  // dropped.
  far->write(reply_text("stray"));
  ASSERT_TRUE(eventually([&] {
    return log.contains("[httprtsp_category] In connection, line 473: handle_read: received unexpected reply");
  }));
  auto waiter =
      std::async(std::launch::async, [&] { return conn->issue_request_experimental(post("/"), kDeadlineMs, 0); });
  far->read_message();
  far->write(reply_text("mine"));
  // The next request must get its own reply, not the stray one.
  EXPECT_EQ(body_of(waiter.get()), "mine");
}

TEST_F(ConnectionTest, PeerRequestAmongRepliesGoesToTheHandlerAndTakesNoSlot) {
  auto conn = connect();
  collector got;
  conn->issue_request(post("/1"), got.callback());
  conn->issue_request(post("/2"), got.callback());
  far->read_message();
  far->read_message();
  // The peer's request sits between the two replies; it must go to the handler while "two" still
  // completes /2.
  far->write(reply_text("one") + "GET /from-peer HTTP/1.1\r\nX-A: 1\r\n\r\n" + reply_text("two"));
  EXPECT_EQ(got.wait_for(2), (std::vector<std::string>{"one", "two"}));
  ASSERT_TRUE(handler->wait_for_requests(1));
  auto request = handler->requests().at(0);
  EXPECT_EQ(request->uri(), "/from-peer");
  // The handler's request carries the connection's endpoints: the remote port is the peer's
  // listening port, and the local port is the one the peer sees as remote.
  EXPECT_EQ(request->remote_endpoint().port(), peer.port());
  EXPECT_EQ(request->local_endpoint().port(), far->remote_port());
}

TEST_F(ConnectionTest, CloseWithThreePendingGivesEveryWaiterAnEmptyReplyAndTellsNoHandler) {
  auto conn = connect();
  std::vector<std::future<boost::shared_ptr<httprtsp::reply>>> waiters;
  for (int i = 0; i < 3; ++i)
    waiters.push_back(std::async(std::launch::async, [&] { return conn->issue_request(post("/")); }));
  // Waiting until all three requests reach the peer ensures each has a pending slot before the
  // close.
  for (int i = 0; i < 3; ++i) ASSERT_FALSE(far->read_message().empty());
  conn->close();
  for (auto& w : waiters) EXPECT_EQ(body_of(w.get()), "(empty)");
  // A close asked for locally sends the handler no stop notice.
  EXPECT_EQ(handler->stop_notices(), 0);
}

TEST_F(ConnectionTest, PeerCloseGivesEmptyRepliesAndOneStopNotice) {
  auto conn = connect();
  std::vector<std::future<boost::shared_ptr<httprtsp::reply>>> waiters;
  for (int i = 0; i < 2; ++i)
    waiters.push_back(
        std::async(std::launch::async, [&] { return conn->issue_request_experimental(post("/"), kDeadlineMs, 0); }));
  far->read_message();
  far->read_message();
  far->close();
  for (auto& w : waiters) EXPECT_EQ(body_of(w.get()), "(empty)");
  ASSERT_TRUE(handler->wait_for_stop_notice());
  EXPECT_EQ(handler->stop_notices(), 1);
  EXPECT_TRUE(conn->closed());
  // Only a close by the peer gives exactly one stop notice.
  EXPECT_TRUE(log.contains("In connection, line 358: closed by remote\n"));
}

TEST_F(ConnectionTest, GarbageGetsA400TheConnectionClosesAndTheLoggedBytesAreBoundedAndEscaped) {
  auto conn = connect();
  auto waiter =
      std::async(std::launch::async, [&] { return conn->issue_request_experimental(post("/"), kDeadlineMs, 0); });
  far->read_message();
  // The bytes logged begin at \x02 and hold 3 + 125 = 128 raw bytes, escaped, however much garbage
  // follows.
  far->write("\x01\x02\r\n" + std::string(300, 'A'));
  std::string answer;
  // read_to_end returns true only when the connection closes, so this checks that it closed after
  // the 400.
  EXPECT_TRUE(far->read_to_end(answer));
  EXPECT_EQ(answer.rfind("HTTP/1.0 400 Bad Request\r\n", 0), 0u) << answer;
  EXPECT_NE(answer.find("<h1>400 Bad Request</h1>"), std::string::npos);
  EXPECT_EQ(body_of(waiter.get()), "(empty)");
  EXPECT_TRUE(log.contains("In connection, line 341: error while parsing the request\n"));
  EXPECT_TRUE(log.contains("[httprtsp_category] In connection, line 343: received bad http/rtsp message: \\x02\\r\\n" +
                           std::string(125, 'A') + " from 127.0.0.1:" + peer.service()));
  EXPECT_EQ(handler->stop_notices(), 0);
}

TEST_F(ConnectionTest, ThrowingHandlerGetsA500AndTheConnectionCarriesOn) {
  // This handler's handle_request throws, which should make the connection answer 500.
  client.reset(new httprtsp::client("127.0.0.1", peer.service(), boost::make_shared<proxy_request_handler>(),
                                    pool.io_service(), limits));
  auto conn = connect();
  far->write("GET /x HTTP/1.1\r\n\r\n");
  std::string answer = far->read_message();
  EXPECT_EQ(answer.rfind("HTTP/1.1 500 Internal Server Error\r\n", 0), 0u) << answer;
  EXPECT_NE(answer.find("<h1>500 Internal Server Error</h1>"), std::string::npos);
  EXPECT_TRUE(log.contains("[httprtsp_category] In connection, line 413: exception while handling request: "
                           "handle_request is unimplemented. Discussion with Quenlor required"));
  // A later request still completes, so the connection stayed open after the 500.
  auto waiter =
      std::async(std::launch::async, [&] { return conn->issue_request_experimental(post("/"), kDeadlineMs, 0); });
  far->read_message();
  far->write(reply_text("still here"));
  EXPECT_EQ(body_of(waiter.get()), "still here");
}

TEST_F(ConnectionTest, ReplyThatDoesNotKeepTheConnectionAliveClosesItOnceWritten) {
  client.reset(new httprtsp::client("127.0.0.1", peer.service(), boost::make_shared<proxy_request_handler>(),
                                    pool.io_service(), limits));
  auto conn = connect();
  // An HTTP/1.0 request: the 500 answer is HTTP/1.0 and the connection closes once it is written.
  far->write("GET /x HTTP/1.0\r\n\r\n");
  std::string answer;
  EXPECT_TRUE(far->read_to_end(answer));
  EXPECT_EQ(answer.rfind("HTTP/1.0 500 Internal Server Error\r\n", 0), 0u) << answer;
  EXPECT_TRUE(eventually([&] { return conn->closed(); }));
}

TEST_F(ConnectionTest, ReplyAnnouncingCloseClosesTheConnectionBeforeItsWaiterWakes) {
  auto conn = connect();
  auto waiter =
      std::async(std::launch::async, [&] { return conn->issue_request_experimental(post("/"), kDeadlineMs, 0); });
  far->read_message();
  far->write("HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 4\r\n\r\nlast");
  // The reply's body reaches the waiter, and by the time the waiter returns the connection is
  // already closed, with no stop notice.
  EXPECT_EQ(body_of(waiter.get()), "last");
  EXPECT_TRUE(conn->closed());
  EXPECT_EQ(handler->stop_notices(), 0);
}

// Completions are user code: another thread can take the connection's lock while one
// runs, whether a reply or a stop completes it.
TEST_F(ConnectionTest, CompletionsRunOutsideTheConnectionsLock) {
  auto conn = connect();
  std::mutex m;
  std::vector<bool> lock_was_free;
  // Asks for the connection's state from another thread; if the completion ran under the
  // connection's lock, that call would block until kDeadline and record false.
  auto probe = [&](boost::shared_ptr<const httprtsp::reply>) {
    auto other = std::async(std::launch::async, [&] { return conn->closed(); });
    bool free = other.wait_for(kDeadline) == std::future_status::ready;
    std::lock_guard<std::mutex> lock(m);
    lock_was_free.push_back(free);
  };
  conn->issue_request(post("/1"), probe);
  conn->issue_request(post("/2"), probe);
  far->read_message();
  far->read_message();
  far->write(reply_text("one"));
  ASSERT_TRUE(eventually([&] {
    std::lock_guard<std::mutex> lock(m);
    return lock_was_free.size() == 1;
  }));
  // The close completes /2, so its probe runs too; the check right after expects both probes to
  // have run by then.
  conn->close();
  std::lock_guard<std::mutex> lock(m);
  EXPECT_EQ(lock_was_free, (std::vector<bool>{true, true}));
}

TEST_F(ConnectionTest, SendingOnAClosedConnectionThrowsConnectionReset) {
  auto conn = connect();
  conn->close();
  try {
    conn->send_message(post("/"));
    FAIL() << "no exception";
  } catch (const boost::system::system_error& e) {
    EXPECT_EQ(e.code(), boost::asio::error::connection_reset);
  }
  // issue_request_experimental must also refuse a closed connection rather than wait.
  EXPECT_THROW(conn->issue_request_experimental(post("/"), 100, 0), boost::system::system_error);
}

TEST_F(ConnectionTest, TimedOutRequestIsSentOnceAndItsLateReplyNeverReachesTheNextRequest) {
  auto first = connect();
  // The peer never answers /slow, so the 50 ms time-out yields a null reply, logs a line and
  // closes the connection.
  EXPECT_EQ(body_of(first->issue_request_experimental(post("/slow"), 50, 0)), "(empty)");
  EXPECT_TRUE(log.contains("In connection, line 200: timeout: return empty request\n"));
  EXPECT_TRUE(first->closed());
  far->write(reply_text("late"));
  std::string rest;
  // Everything the client sent until the close; find("POST", 1) skips the first POST at offset 0.
  EXPECT_TRUE(far->read_to_end(rest));
  EXPECT_EQ(uri_of(rest), "/slow");
  EXPECT_EQ(rest.find("POST", 1), std::string::npos) << "sent more than once";

  // The reconnect runs in another thread, since issuing blocks until the peer accepts and answers.
  auto waiter = std::async(std::launch::async, [&] {
    client->connect();
    return client->connection()->issue_request_experimental(post("/next"), kDeadlineMs, 0);
  });
  auto second = peer.accept();
  EXPECT_EQ(uri_of(second.read_message()), "/next");
  second.write(reply_text("fresh"));
  EXPECT_EQ(body_of(waiter.get()), "fresh");
  // The time-out discarded the old connection, so a new one carries /next and the late reply
  // cannot reach it.
  EXPECT_NE(client->connection(), first);
}

// Replies that arrive around a 2 ms deadline: the reader sometimes takes the slot just
// as the waiter gives up. The waiter must then get that reply, not an empty one; an
// empty reply comes only with the time-out's own log line. (The reply closes the
// connection, which widens the moment between taking the slot and filling it.)
TEST_F(ConnectionTest, ReplyTakenByTheReaderAtTheDeadlineReachesItsWaiter) {
  const int exchanges = 1000;
  std::atomic<bool> done{false};
  // For each connection the peer reads the request, waits 1.0 to 3.0 ms (1000 + (i % 21) * 100 µs)
  // around the 2 ms deadline, answers with a closing reply and drains until the close.
  std::thread answering([&] {
    for (int i = 0; i < exchanges && !done; ++i) {
      // Stops if no connection arrives within kDeadline instead of blocking forever in accept().
      if (!peer.pending(kDeadline)) return;
      auto stream = peer.accept();
      // An empty read means the client closed before sending, so this exchange is skipped.
      if (stream.read_message().empty()) continue;
      std::this_thread::sleep_for(std::chrono::microseconds(1000 + (i % 21) * 100));
      stream.write("HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 2\r\n\r\nok");
      std::string rest;
      stream.read_to_end(rest);
    }
  });
  int empty = 0;
  for (int i = 0; i < exchanges; ++i) {
    client->connect();
    // A null reply counts as empty.
    if (!client->connection()->issue_request_experimental(post("/"), 2, 0)) ++empty;
    client->disconnect();
  }
  done = true;
  answering.join();
  int timeouts = 0;
  // Every empty reply must match one time-out log line, counted exactly.
  for (const auto& line : log.lines())
    if (line.line == "In connection, line 200: timeout: return empty request\n") ++timeouts;
  EXPECT_EQ(empty, timeouts) << "empty replies without a time-out";
  EXPECT_FALSE(log.contains("In connection, line 210: reply is empty\n"));
}

// An HTTP reply with neither a length nor chunked coding: the body runs to the close and
// reaches the waiter; before, the waiter got no body and the peer a 400 for its body.
TEST_F(ConnectionTest, ReplyWithoutLengthGetsItsBodyWhenThePeerCloses) {
  auto conn = connect();
  auto waiter =
      std::async(std::launch::async, [&] { return conn->issue_request_experimental(post("/"), kDeadlineMs, 0); });
  far->read_message();
  // No length and no chunked coding, so the body runs to the peer's close and is sent in two
  // writes with a pause.
  far->write("HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\nfirst part, ");
  std::this_thread::sleep_for(20ms);
  far->write("second part");
  far->close();
  auto reply = waiter.get();
  ASSERT_TRUE(reply);
  EXPECT_EQ(body_of(reply), "first part, second part");
  EXPECT_EQ(reply->status_code, httprtsp::status_type::ok);
  EXPECT_TRUE(eventually([&] { return conn->closed(); }));
  // The body must not be taken for a new message and refused.
  EXPECT_FALSE(log.contains("In connection, line 341: error while parsing the request\n"));
}

TEST_F(ConnectionTest, InterruptedWaiterWithdrawsItsSlotAndClosesTheConnection) {
  auto conn = connect();
  std::atomic<bool> interrupted{false};
  // A boost::thread, so interrupt() can end the blocking wait at an interruption point.
  boost::thread waiter([&] {
    try {
      conn->issue_request_experimental(post("/"), kDeadlineMs, 0);
    } catch (const boost::thread_interrupted&) {
      interrupted = true;
    }
  });
  far->read_message();
  // Interrupting only after the request reaches the peer ensures the waiter holds a slot.
  waiter.interrupt();
  waiter.join();
  EXPECT_TRUE(interrupted);
  EXPECT_TRUE(conn->closed());
  EXPECT_TRUE(log.contains("In connection, line 215: boost::thread_interrupted\n"));
}

// A codec that runs out of memory on the first byte.
class exhausted_format : public httprtsp::message_format {
 public:
  // Holds no state, so there is nothing to reset.
  void reset() override {}
  std::vector<boost::asio::const_buffer> format(boost::shared_ptr<const httprtsp::message> m) override {
    return m->to_buffers();
  }
  // Throws on every byte, so the first byte read raises an exception inside the connection.
  boost::logic::tribool consume(char) override { throw std::bad_alloc(); }
};

class exhausted_connection : public httprtsp::connection {
 public:
  using httprtsp::connection::connection;
  // Must run before start() so the reader uses this codec from the first byte.
  void exhaust() { install_format(mode_httprtsp, "", boost::make_shared<exhausted_format>()); }
};

TEST_F(ConnectionTest, ExceptionOutOfTheCodecStopsTheConnectionSoNoWaiterHangs) {
  // Built directly rather than by the client, so the codec can be swapped before start(); the
  // socket is connected by hand.
  auto conn = boost::make_shared<exhausted_connection>(pool.io_service(), handler);
  conn->socket().connect(boost::asio::ip::tcp::endpoint(boost::asio::ip::address_v4::loopback(), peer.port()));
  conn->exhaust();
  conn->start();
  auto stream = peer.accept();
  auto waiter = std::async(std::launch::async, [&] { return conn->issue_request(post("/")); });
  stream.read_message();
  stream.write(reply_text("never parsed"));
  // The codec's exception must stop the connection and complete the waiter within the deadline.
  ASSERT_EQ(waiter.wait_for(kDeadline), std::future_status::ready);
  EXPECT_EQ(body_of(waiter.get()), "(empty)");
  EXPECT_TRUE(conn->closed());
  EXPECT_TRUE(handler->wait_for_stop_notice());
}

TEST_F(ConnectionTest, ExchangesOnLoopbackShowNoNagleDelay) {
  auto conn = connect();
  // More buffers than one gathered write takes, so the message leaves in several writes.
  auto request = post("/");
  for (int i = 0; i < 40; ++i) request->add_header("X-Field-" + std::to_string(i), "v");
  std::thread answering([&] {
    for (int i = 0; i < 21; ++i) {
      if (far->read_message().empty()) return;
      far->write(reply_text("pong"));
    }
  });
  // Round-trip times in milliseconds; the median (ms[10] of 21 sorted) is checked, so one slow
  // trip does not fail the test.
  std::vector<double> ms;
  for (int i = 0; i < 21; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(body_of(conn->issue_request_experimental(request, kDeadlineMs, 0)), "pong");
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  answering.join();
  std::sort(ms.begin(), ms.end());
  EXPECT_LT(ms[10], 20.0) << "median round trip in ms";
}

}  // namespace

// A slot's future may be taken before or after the slot is completed; either way it
// carries the same outcome as the waiting thread gets.
TEST(ReplySlot, FutureTakenBeforeOrAfterCompletionCarriesTheOutcome) {
  using slot_type = httprtsp::connection::reply_placeholder;
  // One reply is shared by both passes; each pass uses fresh slots.
  auto value = boost::make_shared<httprtsp::reply>();
  for (bool before : {true, false}) {
    slot_type completed;
    boost::future<boost::shared_ptr<httprtsp::reply>> future;
    if (before) future = completed.get_future();
    // The first completion wins and returns true; a second returns false and does not replace the
    // value.
    EXPECT_TRUE(completed.complete(value));
    EXPECT_FALSE(completed.complete(boost::shared_ptr<httprtsp::reply>()));
    if (!before) future = completed.get_future();
    EXPECT_EQ(future.get(), value) << (before ? "before" : "after");

    slot_type failed;
    if (before) future = failed.get_future();
    // A failed slot makes the future's get() throw system_error.
    EXPECT_TRUE(failed.fail(boost::asio::error::connection_reset));
    if (!before) future = failed.get_future();
    EXPECT_THROW(future.get(), boost::system::system_error) << (before ? "before" : "after");
  }
}
