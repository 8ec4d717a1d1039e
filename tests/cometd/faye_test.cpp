// The session and the listener against a Bayeux server nobody here wrote (faye on Node),
// started by the test on loopback.
#include "cometd/listener.h"
#include "client/vocabulary.h"
#include "httprtsp/io_service_helper.h"
#include "httprtsp/proxy_request_handler.h"
#include "tests/slack.h"

#include "json/json.h"

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

extern char** environ;

namespace {

using namespace std::chrono_literals;

// node server.js <hold>; the port comes from its first line.
class faye_server {
 public:
  explicit faye_server(const char* hold_seconds) {
    int out[2], in[2];
    if (pipe(out) != 0 || pipe(in) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, in[1]);
    const std::string script = std::string(TAVRO_FAYE_DIR) + "/server.js";
    std::vector<char*> argv = {const_cast<char*>("node"), const_cast<char*>(script.c_str()),
                               const_cast<char*>(hold_seconds), nullptr};
    const int spawned = posix_spawnp(&pid_, "node", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    close(in[0]);
    stdin_ = in[1];
    if (spawned != 0) throw std::runtime_error("cannot start node");
    FILE* output = fdopen(out[0], "r");
    char line[128] = {};
    if (!fgets(line, sizeof line, output) || sscanf(line, "listening %u", &port_) != 1)
      throw std::runtime_error("faye did not start: " + std::string(line));
    output_ = output;
  }
  ~faye_server() {
    kill(pid_, SIGTERM);
    int status;
    waitpid(pid_, &status, 0);
    close(stdin_);
    if (output_) fclose(output_);
  }
  std::string port() const { return std::to_string(port_); }

 private:
  pid_t pid_ = 0;
  int stdin_ = -1;
  FILE* output_ = nullptr;
  unsigned port_ = 0;
};

class recorder final : public ravenna::listener_handler {
 public:
  void process(const std::string& channel, boost::shared_ptr<const rapidjson::Document> data) override {
    std::lock_guard<std::mutex> lock(mutex_);
    messages_.push_back(channel + " " + ravenna::rjsonToString(*data));
    changed_.notify_all();
  }
  void error(int code, const char*) override {
    std::lock_guard<std::mutex> lock(mutex_);
    errors_.push_back(code);
  }
  bool wait_for(std::size_t n, std::chrono::milliseconds timeout = tavro::test::kDeadline) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return messages_.size() >= n; });
  }
  std::vector<std::string> messages() {
    std::lock_guard<std::mutex> lock(mutex_);
    return messages_;
  }
  std::vector<int> errors() {
    std::lock_guard<std::mutex> lock(mutex_);
    return errors_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> messages_;
  std::vector<int> errors_;
};

struct faye_fixture : testing::Test {
  // Holds a poll 1 s, well under the session's wait (the tests' deadline). The server forgets
  // a client that has not polled for two holds: room for a loaded machine's handshake,
  // subscribe and publishes before a session's first poll.
  faye_server server{"1"};
  httprtsp::io_service_helper pool{3};
  boost::shared_ptr<ravenna::client> session() {
    ravenna::limits bounds;
    bounds.request_wait_ms = tavro::test::kUntestedRequestWaitMs;
    bounds.listener_pause_ms = 100;
    return boost::make_shared<ravenna::client>("127.0.0.1", server.port(),
                                               boost::make_shared<proxy_request_handler>(),
                                               pool.io_service(), bounds.request_wait_ms, 0, bounds);
  }
};

TEST_F(faye_fixture, SessionHandshakesSubscribesPublishesAndDisconnects) {
  auto client = session();
  ASSERT_TRUE(client->handshaken());
  EXPECT_FALSE(client->client_id().empty());
  rapidjson::Document reply;
  EXPECT_TRUE(client->subscribe("/ravenna/status", reply));
  rapidjson::Document data;
  data.Parse(R"({"command":"update"})");
  EXPECT_TRUE(client->publish("/service/ravenna/commands", data, reply));
  EXPECT_TRUE(client->update(reply));
  EXPECT_TRUE(client->connect(reply)) << ravenna::rjsonToString(reply);
  EXPECT_TRUE(client->stop());
}

TEST_F(faye_fixture, ListenerReceivesWhatAnotherSessionPublishes) {
  auto listening = session();
  auto receiver = boost::make_shared<recorder>();
  ravenna::listener listener(listening, receiver);
  auto publishing = session();
  rapidjson::Document first, second, reply;
  first.Parse(R"({"path":"$.identity","value":{"name":"one"}})");
  second.Parse(R"({"query":"sessions","result":["a","b"]})");
  // The first poll may still be on its way: publish until it is seen, then once more. A
  // publish not seen within a while is taken as one that came before the poll.
  bool seen = false;
  for (int attempt = 0; attempt < 20 && !seen; ++attempt) {
    ASSERT_TRUE(publishing->publish("/ravenna/settings", first, reply));
    seen = receiver->wait_for(1, 5s);
  }
  ASSERT_TRUE(seen);
  ASSERT_TRUE(publishing->publish("/ravenna/query", second, reply));
  ASSERT_TRUE(receiver->wait_for(2));
  const auto messages = receiver->messages();
  EXPECT_EQ(messages.front(), R"(/ravenna/settings {"path":"$.identity","value":{"name":"one"}})");
  EXPECT_EQ(messages.back(), R"(/ravenna/query {"query":"sessions","result":["a","b"]})");
  // Polls held by the server and answered empty are acknowledged, not errors.
  std::this_thread::sleep_for(1500ms);  // longer than a hold
  EXPECT_TRUE(receiver->errors().empty());
}

TEST_F(faye_fixture, UnsubscribedChannelIsNotDelivered) {
  auto listening = session();
  auto receiver = boost::make_shared<recorder>();
  ravenna::listener listener(listening, receiver);
  auto publishing = session();
  rapidjson::Document data, reply;
  data.Parse(R"({"level":[1,2]})");
  ASSERT_TRUE(publishing->publish("/ravenna/other", data, reply));
  data.Parse(R"({"path":"$","value":{}})");
  bool seen = false;
  for (int attempt = 0; attempt < 20 && !seen; ++attempt) {
    ASSERT_TRUE(publishing->publish("/ravenna/settings", data, reply));
    seen = receiver->wait_for(1, 5s);
  }
  ASSERT_TRUE(seen);
  for (const auto& message : receiver->messages()) EXPECT_EQ(message.rfind("/ravenna/settings ", 0), 0u);
}

// The advice "timeout": 0 of a connect that follows the advice to retry means the same
// to a Bayeux server nobody here wrote as to the simulated device: answer at once.
TEST_F(faye_fixture, ConnectWithoutHoldIsAnsweredAtOnceWhereAPlainOneIsHeld) {
  faye_server holding("1");  // holds a poll 1 s
  ravenna::limits bounds;
  bounds.request_wait_ms = tavro::test::kUntestedRequestWaitMs;
  auto client = boost::make_shared<ravenna::client>("127.0.0.1", holding.port(),
                                                    boost::make_shared<proxy_request_handler>(),
                                                    pool.io_service(), bounds.request_wait_ms, 0, bounds);
  rapidjson::Document reply;
  ASSERT_TRUE(client->connect(reply)) << "the first poll, which a server may answer at once";
  auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(client->connect(reply)) << ravenna::rjsonToString(reply);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 900ms) << "a plain connect is held";
  start = std::chrono::steady_clock::now();
  ASSERT_TRUE(client->connect_without_hold(reply)) << ravenna::rjsonToString(reply);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 500ms);
}

}  // namespace
