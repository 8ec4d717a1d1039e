#include "httprtsp/client.h"
#include "httprtsp/io_service_helper.h"
#include "httprtsp/proxy_request_handler.h"
#include "log/log.h"
#include "tests/httprtsp/scripted_peer.h"
#include "tests/slack.h"

#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace {

using namespace std::chrono_literals;
using tavro::test::kDeadline;
using test_peer::reply_text;

boost::shared_ptr<httprtsp::request> get(const std::string& uri) {
  return boost::make_shared<httprtsp::request>("GET", uri, "HTTP/1.1");
}

// The error that connect() throws; none when it connects.
boost::system::error_code connect_error(httprtsp::client& client) {
  try {
    client.connect();
  } catch (const boost::system::system_error& e) {
    return e.code();
  }
  return boost::system::error_code();
}

// The connect time-out is the tests' deadline unless a test is about it (and sets its own):
// a loaded machine may take a while to connect even to loopback.
class ClientTest : public ::testing::Test {
 protected:
  ClientTest() { limits.connect_timeout = kDeadline; }

  httprtsp::io_service_helper pool{3};
  httprtsp::limits limits;
};

TEST_F(ClientTest, ReusesAnOpenConnectionAndReplacesAClosedOne) {
  test_peer::listener peer;
  httprtsp::client client("127.0.0.1", peer.service(), boost::make_shared<proxy_request_handler>(),
                          pool.io_service(), limits);
  EXPECT_EQ(client.connection(), nullptr);
  client.connect();
  auto first = client.connection();
  auto stream = peer.accept();
  client.connect();
  EXPECT_EQ(client.connection(), first);
  EXPECT_FALSE(peer.pending(50ms)) << "a second TCP connection was made";

  stream.close();
  ASSERT_TRUE([&] {
    const auto deadline = std::chrono::steady_clock::now() + kDeadline;
    while (!first->closed() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
    return first->closed();
  }());
  auto waiter = std::async(std::launch::async, [&] { return client.issue_request(get("/again")); });
  auto second = peer.accept();
  EXPECT_EQ(second.read_message().rfind("GET /again HTTP/1.1\r\n", 0), 0u);
  second.write(reply_text("new"));
  auto reply = waiter.get();
  ASSERT_TRUE(reply);
  EXPECT_EQ(std::string(reply->content()->begin(), reply->content()->end()), "new");
  EXPECT_NE(client.connection(), first);

  client.disconnect();
  EXPECT_EQ(client.connection(), nullptr);
}

TEST_F(ClientTest, RefusedPortThrowsTheRefusalAndLeavesAClosedConnection) {
  httprtsp::client client("127.0.0.1", std::to_string(test_peer::unused_port()),
                          boost::make_shared<proxy_request_handler>(), pool.io_service(), limits);
  EXPECT_EQ(connect_error(client), boost::asio::error::connection_refused);
  ASSERT_NE(client.connection(), nullptr);
  EXPECT_TRUE(client.connection()->closed());
  EXPECT_THROW(client.issue_request(get("/")), boost::system::system_error);
}

TEST_F(ClientTest, ConnectToAPeerThatNeverAnswersReturnsAtItsDeadline) {
  // Without the client's deadline, the connect would wait for the kernel's own time-out.
  limits.connect_timeout = 200ms;
  test_peer::blackhole blackhole;
  httprtsp::client client("127.0.0.1", blackhole.service(), boost::make_shared<proxy_request_handler>(),
                          pool.io_service(), limits);
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(connect_error(client), boost::asio::error::timed_out);
  auto elapsed = std::chrono::steady_clock::now() - t0;
  EXPECT_GE(elapsed, 190ms);
  EXPECT_LT(elapsed, 2000ms);
  EXPECT_TRUE(client.connection()->closed());
}

boost::asio::ip::tcp::endpoint loopback(unsigned short port) {
  return boost::asio::ip::tcp::endpoint(boost::asio::ip::address_v4::loopback(), port);
}

// A name with two addresses, of which the first drops SYNs: the first gets its share of
// the wait, not all of it, and the second is connected within the deadline.
TEST_F(ClientTest, AnAddressThatNeverAnswersLeavesTheNextItsShareOfTheWait) {
  test_peer::blackhole blackhole;
  test_peer::listener peer;
  limits.connect_timeout = 1000ms;
  httprtsp::client client("device.test", "http", boost::make_shared<proxy_request_handler>(), pool.io_service(),
                          limits);
  std::vector<boost::asio::ip::tcp::endpoint> addresses{loopback(blackhole.port()), loopback(peer.port())};
  client.resolver([&](const std::string& host, const std::string& service) {
    EXPECT_EQ(host, "device.test");
    EXPECT_EQ(service, "http");
    return addresses;
  });
  auto t0 = std::chrono::steady_clock::now();
  ASSERT_NO_THROW(client.connect());
  auto elapsed = std::chrono::steady_clock::now() - t0;
  EXPECT_GE(elapsed, 450ms);
  EXPECT_LT(elapsed, 1000ms);
  ASSERT_FALSE(client.connection()->closed());
  auto stream = peer.accept();
  auto waiter = std::async(std::launch::async, [&] { return client.issue_request(get("/")); });
  EXPECT_EQ(stream.read_message().rfind("GET / HTTP/1.1\r\n", 0), 0u);
  stream.write(reply_text("second"));
  ASSERT_TRUE(waiter.get());
}

// Resolution counts against the deadline: a resolver that hangs does not hold connect.
TEST_F(ClientTest, NameResolutionThatHangsEndsAtTheConnectDeadline) {
  limits.connect_timeout = 200ms;
  httprtsp::client client("device.test", "80", boost::make_shared<proxy_request_handler>(), pool.io_service(), limits);
  auto release = std::make_shared<std::promise<void>>();
  std::shared_future<void> released = release->get_future().share();
  client.resolver([released](const std::string&, const std::string&) {
    released.wait_for(kDeadline);
    return std::vector<boost::asio::ip::tcp::endpoint>{};
  });
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(connect_error(client), boost::asio::error::timed_out);
  auto elapsed = std::chrono::steady_clock::now() - t0;
  EXPECT_GE(elapsed, 190ms);
  EXPECT_LT(elapsed, 2000ms);
  EXPECT_EQ(client.connection(), nullptr);
  release->set_value();

  // A name that does not resolve passes the resolver's error on.
  client.resolver([](const std::string&, const std::string&) -> std::vector<boost::asio::ip::tcp::endpoint> {
    throw boost::system::system_error(boost::asio::error::host_not_found);
  });
  EXPECT_EQ(connect_error(client), boost::asio::error::host_not_found);
}

// Another thread asks for the connection and whether it is closed while connect opens
// and connects it: it sees the previous connection or the finished new one, never a
// socket being opened (a data race that ThreadSanitizer reports in its build).
TEST_F(ClientTest, ConnectionIsPublishedOnlyOnceConnected) {
  test_peer::listener peer;
  httprtsp::client client("127.0.0.1", peer.service(), boost::make_shared<proxy_request_handler>(),
                          pool.io_service(), limits);
  std::atomic<bool> stop{false};
  std::atomic<int> seen_open{0};
  std::thread observer([&] {
    while (!stop) {
      auto c = client.connection();
      if (c && !c->closed()) ++seen_open;
    }
  });
  int unseen_round = -1;
  for (int i = 0; i < 50 && unseen_round < 0; ++i) {
    client.connect();
    auto stream = peer.accept();
    // The connection stays up until the observer has seen it open, however seldom a
    // loaded machine lets the observer run: every round it watches one connect from start
    // to end and the publication of its result.
    const int before = seen_open;
    const auto deadline = std::chrono::steady_clock::now() + kDeadline;
    while (seen_open == before && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    if (seen_open == before) unseen_round = i;
    client.disconnect();
  }
  stop = true;
  observer.join();
  EXPECT_EQ(unseen_round, -1) << "the observer never saw the connection of this round open";
}

TEST(IoServiceHelper, ThreadsSurviveExceptionsFromHandlers) {
  tavro::log::capture log;
  httprtsp::io_service_helper pool(3);
  auto io = pool.io_service();
  boost::asio::post(*io, [] { throw std::runtime_error("boom"); });
  boost::asio::post(*io, [] { throw 42; });
  // Three handlers that only finish together prove three threads still run them.
  std::mutex m;
  std::condition_variable cv;
  int arrived = 0;
  std::promise<void> all;
  for (int i = 0; i < 3; ++i) {
    boost::asio::post(*io, [&] {
      std::unique_lock<std::mutex> lock(m);
      if (++arrived == 3) {
        all.set_value();
        cv.notify_all();
      }
      cv.wait_for(lock, kDeadline, [&] { return arrived == 3; });
    });
  }
  EXPECT_EQ(all.get_future().wait_for(kDeadline), std::future_status::ready);
  EXPECT_TRUE(log.contains("In io_service_helper, line 43: Uncought exception: boom\n"));
  EXPECT_TRUE(log.contains("In io_service_helper, line 46: Uncought unknown exception.\n"));
  pool.stop();
}

TEST(IoServiceHelper, StopFromOneOfItsOwnThreadsDoesNotJoinItself) {
  auto pool = std::make_unique<httprtsp::io_service_helper>(2);
  std::promise<void> stopped;
  boost::asio::post(*pool->io_service(), [&] {
    pool->stop();
    stopped.set_value();
  });
  ASSERT_EQ(stopped.get_future().wait_for(kDeadline), std::future_status::ready);
  pool.reset();
}

TEST(IoServiceHelper, StopWithQueuedWorkReturnsOnceEveryThreadLeftRun) {
  httprtsp::io_service_helper pool(2);
  std::atomic<int> ran{0};
  for (int i = 0; i < 100; ++i)
    boost::asio::post(*pool.io_service(), [&] {
      std::this_thread::sleep_for(1ms);
      ++ran;
    });
  pool.stop();
  int after_stop = ran.load();
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(ran.load(), after_stop) << "a thread still ran handlers after stop returned";
  EXPECT_TRUE(pool.io_service()->stopped());
  pool.stop();
}

// A teardown on another thread ends what the client is doing at once: a connect to an
// address that never answers, and a request whose peer never answers; nothing connects
// afterwards.
TEST_F(ClientTest, CancelEndsAConnectAndAWaitingRequestAtOnceAndRefusesLaterConnects) {
  limits.connect_timeout = 10s;
  constexpr auto kPrompt = 2s;  // far below the waits that cancel cuts short
  {
    test_peer::blackhole blackhole;
    httprtsp::client client("127.0.0.1", std::to_string(blackhole.port()),
                            boost::make_shared<proxy_request_handler>(), pool.io_service(), limits);
    std::promise<void> resolving;
    client.resolver([&](const std::string&, const std::string&) {
      resolving.set_value();
      return std::vector<boost::asio::ip::tcp::endpoint>{loopback(blackhole.port())};
    });
    auto connecting = std::async(std::launch::async, [&] { return connect_error(client); });
    resolving.get_future().wait();
    const auto t0 = std::chrono::steady_clock::now();
    client.cancel();
    ASSERT_EQ(connecting.wait_for(kPrompt), std::future_status::ready);
    EXPECT_EQ(connecting.get(), boost::asio::error::operation_aborted);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, kPrompt);
    EXPECT_EQ(client.connection(), nullptr);
  }
  test_peer::listener peer;
  httprtsp::client client("127.0.0.1", peer.service(), boost::make_shared<proxy_request_handler>(),
                          pool.io_service(), limits);
  client.connect();
  auto stream = peer.accept();
  auto waiter = std::async(std::launch::async, [&] { return client.issue_request(get("/")); });
  EXPECT_EQ(stream.read_message().rfind("GET / HTTP/1.1\r\n", 0), 0u);  // sent; never answered
  client.cancel();
  ASSERT_EQ(waiter.wait_for(kPrompt), std::future_status::ready);
  EXPECT_EQ(waiter.get(), nullptr);
  ASSERT_NE(client.connection(), nullptr);
  EXPECT_TRUE(client.connection()->closed());
  EXPECT_EQ(connect_error(client), boost::asio::error::operation_aborted);
  EXPECT_FALSE(peer.pending(50ms)) << "a connection was made after the cancel";
}

}  // namespace
