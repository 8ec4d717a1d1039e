#include "httprtsp/client.h"
#include "httprtsp/io_service_helper.h"
#include "httprtsp/proxy_request_handler.h"
#include "log/log.h"
#include "tests/httprtsp/scripted_peer.h"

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
using test_peer::reply_text;

boost::shared_ptr<httprtsp::request> get(const std::string& uri) {
  return boost::make_shared<httprtsp::request>("GET", uri, "HTTP/1.1");
}

class ClientTest : public ::testing::Test {
 protected:
  ClientTest() { limits.connect_timeout = 200ms; }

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
    for (int i = 0; i < 5000 && !first->closed(); ++i) std::this_thread::sleep_for(1ms);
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
  try {
    client.connect();
    FAIL() << "no exception";
  } catch (const boost::system::system_error& e) {
    EXPECT_EQ(e.code(), boost::asio::error::connection_refused);
  }
  ASSERT_NE(client.connection(), nullptr);
  EXPECT_TRUE(client.connection()->closed());
  EXPECT_THROW(client.issue_request(get("/")), boost::system::system_error);
}

TEST_F(ClientTest, ConnectToAPeerThatNeverAnswersReturnsAtItsDeadline) {
  // A listener with a full accept queue drops further SYNs: the connect would wait for
  // the kernel's own time-out without the client's deadline.
  test_peer::listener blackhole(0);
  std::vector<int> fillers;
  for (int i = 0; i < 2; ++i) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(blackhole.port());
    ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    fillers.push_back(fd);
  }
  std::this_thread::sleep_for(20ms);
  httprtsp::client client("127.0.0.1", blackhole.service(), boost::make_shared<proxy_request_handler>(),
                          pool.io_service(), limits);
  auto t0 = std::chrono::steady_clock::now();
  try {
    client.connect();
    FAIL() << "connected to a full queue";
  } catch (const boost::system::system_error& e) {
    EXPECT_EQ(e.code(), boost::asio::error::timed_out);
  }
  auto elapsed = std::chrono::steady_clock::now() - t0;
  EXPECT_GE(elapsed, 190ms);
  EXPECT_LT(elapsed, 2000ms);
  EXPECT_TRUE(client.connection()->closed());
  for (int fd : fillers) ::close(fd);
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
      cv.wait_for(lock, 5s, [&] { return arrived == 3; });
    });
  }
  EXPECT_EQ(all.get_future().wait_for(5s), std::future_status::ready);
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
  ASSERT_EQ(stopped.get_future().wait_for(5s), std::future_status::ready);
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

}  // namespace
