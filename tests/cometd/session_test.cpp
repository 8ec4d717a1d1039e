/*
 * Tests cometd::base and the Bayeux sessions ravenna::client_base and ravenna::client, each run
 * against a scripted_peer that plays the device. Each test scripts the device's answer to every
 * request and then drives the session. Constructing a session already sends a handshake, and
 * full() also sends two subscribes. The test then checks the results, the request bytes the peer
 * recorded, the time taken and what reached stdout. session_fixture binds one peer, a two-thread
 * pool and the limits that both session factories read when called. Timing bounds are widened with
 * Slack.
 */
#include "cometd/base.h"
#include "cometd/client.h"
#include "httprtsp/io_service_helper.h"
#include "httprtsp/proxy_request_handler.h"
#include "tests/cometd/scripted_peer.h"
#include "tests/console_watch.h"
#include "tests/slack.h"

#include "json/json.h"

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <string>
#include <thread>

namespace {

using tavro::test::ack;
using tavro::test::answer;
using tavro::test::request_view;
using tavro::test::scripted_peer;
using namespace std::chrono_literals;

// A session against a scripted peer, on a pool of its own. Its request wait is the tests'
// deadline unless a test is about that wait (and sets its own).
struct session_fixture {
  // The request wait in bounds is always replaced. A test about the wait sets
  // f.limits.request_wait_ms after construction and before calling base() or full(), since those
  // read limits at the time of the call.
  explicit session_fixture(scripted_peer::script script, ravenna::limits bounds = ravenna::limits())
      : peer(std::move(script)), pool(2) {
    bounds.request_wait_ms = tavro::test::kUntestedRequestWaitMs;
    limits = bounds;
  }
  // Each call builds a new session, which connects and handshakes while it is constructed. The
  // tests rely on this, reading the publish at request index 1.
  boost::shared_ptr<ravenna::client_base> base() {
    return boost::make_shared<ravenna::client_base>("127.0.0.1", peer.port(),
                                                    boost::make_shared<proxy_request_handler>(),
                                                    pool.io_service(), limits.request_wait_ms, 0, limits);
  }
  boost::shared_ptr<ravenna::client> full() {
    return boost::make_shared<ravenna::client>("127.0.0.1", peer.port(),
                                               boost::make_shared<proxy_request_handler>(),
                                               pool.io_service(), limits.request_wait_ms, 0, limits);
  }
  // Returns the body of the request-th recorded request, counting from zero, taken after the blank
  // line. at throws when fewer requests have arrived.
  std::string body(std::size_t request) const {
    const std::string bytes = peer.requests().at(request);
    return bytes.substr(bytes.find("\r\n\r\n") + 4);
  }
  scripted_peer peer;
  httprtsp::io_service_helper pool;
  ravenna::limits limits;
};

// Returns the document even if parsing failed. The tests use it only on bodies the client wrote
// and on literal JSON.
rapidjson::Document parse(const std::string& text) {
  rapidjson::Document document;
  document.Parse(text.c_str(), text.size());
  return document;
}

// Ids have the form "<address of the base>-<counter>", with one counter shared by all instances.
// If a ends in 5, then b must end in 6, and c, from another base, must end in 7.
TEST(CometdBase, IdsAreTheSessionAddressAndAProcessWideCounter) {
  const cometd::base one, two;
  const std::string a = one.generate_id(), b = one.generate_id(), c = two.generate_id();
  const std::string prefix = std::to_string(reinterpret_cast<intptr_t>(&one)) + "-";
  ASSERT_EQ(a.rfind(prefix, 0), 0u) << a;
  ASSERT_EQ(b.rfind(prefix, 0), 0u) << b;
  const long first = std::stol(a.substr(prefix.size()));
  EXPECT_EQ(std::stol(b.substr(prefix.size())), first + 1);
  EXPECT_EQ(c, std::to_string(reinterpret_cast<intptr_t>(&two)) + "-" + std::to_string(first + 2));
}

TEST(CometdBase, SubscribedMatchesExactNamesAndWildcardPrefixes) {
  const struct {
    std::set<std::string> members;
    const char* channel;
    bool subscribed;
  } cases[] = {
      {{"/ravenna/settings"}, "/ravenna/settings", true},
      {{"/ravenna/settings"}, "/ravenna/query", false},
      {{"/**"}, "/**", true},
      {{"/**"}, "/ravenna/settings", false},
      {{"/ravenna/**"}, "/ravenna/settings/x", true},
      {{"/ravenna/**"}, "/ravennaX", true},
      {{"/ravenna/**"}, "/raven", false},
      {{}, "/ravenna/settings", false},
  };
  for (const auto& c : cases) {
    cometd::base session;
    for (const auto& m : c.members) session.subscribe(m);
    EXPECT_EQ(session.subscribed(c.channel), c.subscribed) << c.channel;
    EXPECT_EQ(session.subscribed_to_any(), !c.members.empty());
    for (const auto& m : c.members) session.unsubscribe(m);
    EXPECT_FALSE(session.subscribed_to_any());
  }
}

// Request 0 is the constructor's handshake and request 1 is the publish. The publish id is
// generated, so it is read back and spliced into the expected body. The expected head pins header
// names, their order and their repetition exactly as the session writes them.
TEST(BayeuxSession, PublishRequestGoesOutByteForByte) {
  session_fixture f([](const request_view& r) { return answer::json(ack(r)); });
  auto session = f.base();
  rapidjson::Document data = parse(R"({"path":"$.identity","value":{"name":"x"}})");
  rapidjson::Document reply;
  ASSERT_TRUE(session->publish("/service/ravenna/settings", data, reply));

  const std::string bytes = f.peer.requests().back();
  const std::string id = parse(f.body(1))[0]["id"].GetString();
  const std::string body = R"([{"channel":"/service/ravenna/settings","id":")" + id +
                           R"(","clientId":"client-1","data":{"path":"$.identity","value":{"name":"x"}}}])";
  EXPECT_EQ(bytes,
            "POST /cometd RTSP/1.1\r\n"
            "access-control-allow-origin: *\r\n"
            "connection: Keep-Alive\r\n"
            "connection: Keep-Alive\r\n"
            "content-length: " + std::to_string(body.size()) + "\r\n"
            "content-type: application/json;charset=UTF8\r\n"
            "\r\n" + body);
}

// full() sends the handshake and two subscribes, and connect, update and stop send one request
// each: six in all.
TEST(BayeuxSession, MessagesCarryTheirMembersInWireOrder) {
  session_fixture f([](const request_view& r) { return answer::json(ack(r)); });
  auto session = f.full();  // handshake, two subscribes
  rapidjson::Document reply;
  ASSERT_TRUE(session->connect(reply));
  ASSERT_TRUE(session->update(reply));
  ASSERT_TRUE(session->stop());
  const char* expected[] = {
      R"([{"version":"1.0","minimumVersion":"0.9","channel":"/meta/handshake","supportedConnectionTypes":["long-polling","callback-polling"],"id":"ID"}])",
      R"([{"channel":"/meta/subscribe","id":"ID","clientId":"client-1","subscription":"/ravenna/settings"}])",
      R"([{"channel":"/meta/subscribe","id":"ID","clientId":"client-1","subscription":"/ravenna/query"}])",
      R"([{"channel":"/meta/connect","connectionType":"callback-polling","id":"ID","clientId":"client-1"}])",
      R"([{"channel":"/service/ravenna/commands","id":"ID","clientId":"client-1","data":{"command":"update"}}])",
      R"([{"channel":"/meta/disconnect","connectionType":"callback-polling","id":"ID","clientId":"client-1"}])",
  };
  ASSERT_EQ(f.peer.request_count(), std::size(expected));
  std::set<std::string> ids;
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    std::string body = f.body(i);
    const std::string id = parse(body)[0]["id"].GetString();
    ids.insert(id);
    // Each expected body holds the id once, so replacing its first occurrence makes the bodies
    // comparable. The set then proves that all six ids differ.
    body.replace(body.find(id), id.size(), "ID");
    EXPECT_EQ(body, expected[i]);
  }
  EXPECT_EQ(ids.size(), std::size(expected)) << "every message has an id of its own";
}

// The rule the table encodes: success needs some element, not necessarily the first, with boolean
// true under successful and the request's id as a string. Bytes after the array are ignored, and
// nesting that goes too deep fails only the element it is in.
TEST(BayeuxSession, SuccessNeedsTrueAndTheRequestsOwnIdInAnArray) {
  const struct {
    const char* label;
    std::string reply;  // ID stands for the request's id
    bool success;
  } cases[] = {
      {"plain ack", R"([{"successful":true,"id":"ID"}])", true},
      {"ack not first", R"([{"channel":"/x","data":1},{"successful":false,"id":"ID"},{"successful":true,"id":"ID"}])", true},
      {"trailing bytes after the array", R"([{"successful":true,"id":"ID"}] trailing {)", true},
      {"successful is 1", R"([{"successful":1,"id":"ID"}])", false},
      {"id is a number", R"([{"successful":true,"id":7}])", false},
      {"another id", R"([{"successful":true,"id":"ID-x"}])", false},
      {"successful false", R"([{"successful":false,"id":"ID"}])", false},
      {"no array", R"({"successful":true,"id":"ID"})", false},
      {"empty array", "[]", false},
      {"not JSON", "<html>", false},
      {"empty body", "", false},
      {"a message nested beyond the limit costs only itself",
       "[" + std::string(200, '[') + std::string(200, ']') + R"(,{"successful":true,"id":"ID"}])", true},
      {"the acknowledgement nested beyond the limit",
       R"([{"successful":true,"id":"ID","data":)" + std::string(200, '[') + std::string(200, ']') + "}]", false},
  };
  for (const auto& c : cases) {
    std::atomic<bool> handshaken{false};
    session_fixture f([&](const request_view& r) {
      // The first request is the constructor's handshake; only the connect gets the case's reply.
      if (!handshaken.exchange(true)) return answer::json(ack(r));
      std::string text = c.reply;
      // Searching again past the inserted id keeps it from being rewritten, so "ID-x" becomes
      // "<id>-x".
      for (auto at = text.find("ID"); at != std::string::npos; at = text.find("ID", at + r.id.size()))
        text.replace(at, 2, r.id);
      return answer::json(text);
    });
    auto session = f.base();
    rapidjson::Document reply;
    EXPECT_EQ(session->connect(reply), c.success) << c.label;
  }
}

TEST(BayeuxSession, HandshakeTakesTheClientIdOfTheElementThatAcknowledgesIt) {
  session_fixture f([](const request_view& r) {
    // The first element succeeds under another id, so its clientId must be ignored.
    return answer::json(R"([{"successful":true,"id":"other","clientId":"wrong"},)"
                        R"({"successful":true,"id":")" + r.id + R"(","clientId":"right"}])");
  });
  auto session = f.base();
  EXPECT_TRUE(session->handshaken());
  EXPECT_EQ(session->client_id(), "right");
}

TEST(BayeuxSession, RefusedHandshakeKeepsTheClientId) {
  std::atomic<int> handshakes{0};
  session_fixture f([&](const request_view& r) {
    // Trace: the constructor's handshake sees 0 and is acknowledged. The second handshake sees 1,
    // leaves the counter at 2 and gets "[]". The third sees 2 and gets a success for another id.
    if (r.channel == "/meta/handshake" && handshakes++ > 0)
      return answer::json(handshakes == 2 ? "[]" : R"([{"successful":true,"id":"other","clientId":"wrong"}])");
    return answer::json(ack(r));
  });
  auto session = f.base();
  ASSERT_EQ(session->client_id(), "client-1");
  rapidjson::Document reply;
  EXPECT_FALSE(session->handshake(reply));  // empty array
  EXPECT_FALSE(session->handshake(reply));  // only another message's success
  EXPECT_EQ(session->client_id(), "client-1");
  EXPECT_FALSE(session->handshaken());
}

TEST(BayeuxSession, ConstructionThrowsWhenNothingListens) {
  boost::asio::io_context io;
  // Binding port 0 and closing again yields a loopback port that nothing listens on, unless
  // another process takes it in between.
  boost::asio::ip::tcp::acceptor probe(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  const std::string port = std::to_string(probe.local_endpoint().port());
  probe.close();
  httprtsp::io_service_helper pool(1);
  EXPECT_THROW(ravenna::client("127.0.0.1", port, boost::make_shared<proxy_request_handler>(),
                               pool.io_service(), 500, 0),
               boost::system::system_error);
}

TEST(BayeuxSession, UnansweredRequestFailsAfterTheWait) {
  std::atomic<bool> handshaken{false};
  session_fixture f(
      [&](const request_view& r) { return handshaken.exchange(true) ? answer::none() : answer::json(ack(r)); });
  // The wait also bounds opening the connection (and the handshake): long enough that a
  // loaded machine connects to loopback within it, so that what runs out is the answer.
  f.limits.request_wait_ms = 500;
  auto session = f.base();
  rapidjson::Document reply;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(session->connect(reply));
  const auto took = std::chrono::steady_clock::now() - start;
  // 10ms under the wait allows for timer granularity.
  EXPECT_GE(took, 490ms);
  EXPECT_LT(took, 500ms + tavro::test::Slack(900ms)) << "the wait and no more";
}

// The device's publish answers, in turn, until the script runs out; then acknowledgements.
struct advice_case {
  const char* label;
  std::vector<std::string> publish_answers;  // "ACK" acknowledges; ID stands for the id
  bool result;
  // Counts publish requests including repeats. handshakes and connects count only those the advice
  // causes.
  std::size_t publishes;
  std::size_t handshakes;  // after the constructor's
  std::size_t connects;
};

// Per the table, retry advice sends a connect before publishing again, and handshake advice sends
// a handshake plus both subscribes. With advice that never ends, the publish goes out four times
// in all under default limits and then fails. Any repeat or failure is logged to stdout starting
// with "client::set error [", while a first-time success prints nothing.
TEST(BayeuxSession, PublishFollowsAdviceAFewTimesAndNeverCallsAFailureSuccess) {
  const std::string retry = R"([{"successful":false,"id":"ID","advice":{"reconnect":"retry","interval":0}}])";
  const std::string rehandshake = R"([{"successful":false,"id":"ID","advice":{"reconnect":"handshake"}}])";
  const advice_case cases[] = {
      {"accepted", {"ACK"}, true, 1, 0, 0},
      {"advice none", {R"([{"successful":false,"id":"ID","advice":{"reconnect":"none"}}])"}, false, 1, 0, 0},
      {"no advice", {R"([{"successful":false,"id":"ID"}])"}, false, 1, 0, 0},
      {"advice not an object", {R"([{"successful":false,"id":"ID","advice":"retry"}])"}, false, 1, 0, 0},
      {"no success element", {R"([{"channel":"/ravenna/status","data":{}}])"}, false, 1, 0, 0},
      {"empty array", {"[]"}, false, 1, 0, 0},
      {"retry then accepted", {retry, "ACK"}, true, 2, 0, 1},
      {"handshake then accepted", {rehandshake, "ACK"}, true, 2, 1, 0},
      {"advice without end", {retry, retry, retry, retry, retry, retry}, false, 4, 0, 3},
  };
  for (const auto& c : cases) {
    std::atomic<std::size_t> publishes{0}, handshakes{0}, connects{0}, subscribes{0};
    session_fixture f([&](const request_view& r) {
      if (r.channel == "/meta/handshake") {
        ++handshakes;
      } else if (r.channel == "/meta/connect") {
        ++connects;
      } else if (r.channel == "/meta/subscribe") {
        ++subscribes;
      } else {
        // Answers past the case's list, and "ACK" entries, fall through to an acknowledgement.
        const std::size_t n = publishes++;
        if (n < c.publish_answers.size() && c.publish_answers[n] != "ACK") {
          std::string text = c.publish_answers[n];
          // Only the first ID is replaced; each scripted answer holds one.
          if (text.find("ID") != std::string::npos) text.replace(text.find("ID"), 2, r.id);
          return answer::json(text);
        }
      }
      return answer::json(ack(r));
    });
    auto session = f.full();
    // The constructor's handshake and subscribes were counted too, so these are reset to compare
    // only what the publish causes. publishes needs no reset because full() publishes nothing.
    handshakes = 0;
    subscribes = 0;
    rapidjson::Document data = parse(R"({"command":"x"})"), reply;
    testing::internal::CaptureStdout();
    EXPECT_EQ(session->publish("/service/ravenna/commands", data, reply), c.result) << c.label;
    const std::string console = testing::internal::GetCapturedStdout();
    EXPECT_EQ(publishes, c.publishes) << c.label;
    EXPECT_EQ(handshakes, c.handshakes) << c.label;
    EXPECT_EQ(subscribes, 2 * c.handshakes) << c.label << ": a new handshake renews both subscriptions";
    EXPECT_EQ(connects, c.connects) << c.label;
    if (c.publishes > 1 || !c.result)
      EXPECT_EQ(console.rfind("client::set error [", 0), 0u) << c.label << ": " << console;
    else
      EXPECT_EQ(console, "") << c.label;
  }
}

// The device's reply reaches the console laid out as JSON: DEL, C1 controls and stray
// bytes in it are escaped there, and its layout is kept.
TEST(BayeuxSession, ARefusedPublishWritesTheDevicesReplyWithItsControlsEscaped) {
  // Splitting the literal after each \x9b stops the hex escape from taking the following "31" or
  // "2" as more hex digits. The error text holds JSON escapes for two controls, a raw DEL, a C1
  // control both UTF-8 encoded and as a lone byte, and a UTF-8 letter that must reach the console
  // unescaped.
  session_fixture f([&](const request_view& r) {
    if (r.channel.rfind("/meta/", 0) == 0) return answer::json(ack(r));
    return answer::json("[{\"successful\":false,\"id\":\"" + r.id +
                        "\",\"error\":\"\\u001b]0;owned\\u0007 \x7f \xc2\x9b" "31m \x9b" "2J \xc3\xa9\"}]");
  });
  auto session = f.full();
  rapidjson::Document data = parse(R"({"command":"x"})"), reply;
  testing::internal::CaptureStdout();
  EXPECT_FALSE(session->publish("/service/ravenna/commands", data, reply));
  const std::string console = testing::internal::GetCapturedStdout();
  // The reply is written pretty-printed, with four spaces per level.
  EXPECT_EQ(console.rfind("client::set error [\n    {\n", 0), 0u) << console;
  EXPECT_NE(console.find("\"error\": \"\\u001B]0;owned\\u0007 \\x7f \\xc2\\x9b31m \\x9b2J \xc3\xa9\""),
            std::string::npos)
      << console;
  for (const char raw : {'\x1b', '\x07', '\x7f', '\x9b'})
    EXPECT_EQ(console.find(raw), std::string::npos) << int(static_cast<unsigned char>(raw)) << ": " << console;
}

// In these cases an advice of 150ms under a 5000ms cap is waited out, 100000000ms is clamped to
// 100ms, and -5ms means no wait at all. The lower bounds leave 10ms for timer granularity.
TEST(BayeuxSession, AdvisedIntervalIsWaitedAndClamped) {
  const struct {
    long long advised;
    long long clamp;
    std::chrono::milliseconds at_least, below;
  } cases[] = {{150, 5000, 140ms, 1000ms}, {100000000, 100, 90ms, 1000ms}, {-5, 5000, 0ms, 500ms}};
  for (const auto& c : cases) {
    std::atomic<int> publishes{0};
    ravenna::limits bounds;
    bounds.advice_max_interval_ms = c.clamp;
    session_fixture f(
        [&](const request_view& r) {
          // Only the first publish is refused; the retry that follows is acknowledged.
          if (r.channel == "/service/ravenna/settings" && publishes++ == 0)
            return answer::json(R"([{"successful":false,"id":")" + r.id +
                                R"(","advice":{"reconnect":"retry","interval":)" + std::to_string(c.advised) + "}}]");
          return answer::json(ack(r));
        },
        bounds);
    auto session = f.base();
    rapidjson::Document data = parse("{}"), reply;
    testing::internal::CaptureStdout();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(session->publish("/service/ravenna/settings", data, reply));
    const auto took = std::chrono::steady_clock::now() - start;
    testing::internal::GetCapturedStdout();
    EXPECT_GE(took, c.at_least) << c.advised;
    EXPECT_LT(took, tavro::test::Slack(c.below)) << c.advised;
  }
}

// A session that does not listen follows the advice to retry with a connect that the
// device must not hold as a long-poll.
TEST(BayeuxSession, AdvisedConnectAsksTheDeviceNotToHoldIt) {
  // base() subscribes to nothing, so the retry's connect is the request at index 2, between the
  // two publishes, and must carry advice timeout 0.
  std::atomic<int> publishes{0};
  session_fixture f([&](const request_view& r) {
    if (r.channel == "/service/ravenna/settings" && publishes++ == 0)
      return answer::json(R"([{"successful":false,"id":")" + r.id + R"(","advice":{"reconnect":"retry"}}])");
    return answer::json(ack(r));
  });
  auto session = f.base();
  rapidjson::Document data = parse("{}"), reply;
  testing::internal::CaptureStdout();
  EXPECT_TRUE(session->publish("/service/ravenna/settings", data, reply));
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(f.peer.request_count(), 4u);  // handshake, publish, connect, publish
  std::string body = f.body(2);
  const std::string id = parse(body)[0]["id"].GetString();
  body.replace(body.find(id), id.size(), "ID");
  EXPECT_EQ(body, R"([{"channel":"/meta/connect","connectionType":"callback-polling","id":"ID",)"
                  R"("clientId":"client-1","advice":{"timeout":0}}])");
}

// However the device advises, the caller of one publish waits one request wait at most.
TEST(BayeuxSession, PublishWithItsRepeatsEndsWithinTheRequestWait) {
  // The repeats limit is raised so that only the 1000ms request wait can end the publish. This
  // holds whether the renewal is acknowledged, held, or answered after 400ms.
  const std::string retry = R"([{"successful":false,"id":"ID","advice":{"reconnect":"retry","interval":150}}])";
  const std::string rehandshake = R"([{"successful":false,"id":"ID","advice":{"reconnect":"handshake","interval":150}}])";
  const struct {
    const char* label;
    std::string publish_answer;
    answer renewal;  // the answer to the advised connect or handshake; empty text: ack
  } cases[] = {
      {"retry without end", retry, answer::json("")},
      {"retry, connect held by the device", retry, answer::none()},
      {"handshake without end", rehandshake, answer::json("")},
      {"handshake, answered late", rehandshake, answer{answer::body, "", 400ms}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::atomic<bool> constructed{false};
    ravenna::limits bounds;
    bounds.advice_max_repeats = 1000;
    session_fixture f(
        [&](const request_view& r) {
          if (r.channel == "/service/ravenna/settings") {
            std::string text = c.publish_answer;
            text.replace(text.find("ID"), 2, r.id);
            return answer::json(text);
          }
          // Construction and every subscribe, including a renewed handshake's, are acknowledged,
          // so only the advised connect or handshake gets the case's answer.
          if (!constructed || r.channel == "/meta/subscribe") return answer::json(ack(r));
          answer a = c.renewal;
          if (a.what == answer::body && a.text.empty()) a.text = ack(r);
          return a;
        },
        bounds);
    f.limits.request_wait_ms = 1000;
    auto session = f.full();
    constructed = true;
    rapidjson::Document data = parse("{}"), reply;
    testing::internal::CaptureStdout();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(session->publish("/service/ravenna/settings", data, reply));
    const auto took = std::chrono::steady_clock::now() - start;
    testing::internal::GetCapturedStdout();
    // A 300ms margin over the wait, not widened by Slack.
    EXPECT_LT(took, 1000ms + 300ms);
  }
}

// A teardown cancels a session from another thread while a publish pauses on the device's
// advice: the pause ends at once and the publish fails without repeating itself.
TEST(BayeuxSession, CancelEndsAnAdvisedPauseAtOnceAndThePublishFails) {
  session_fixture f([](const request_view& r) {
    if (r.channel == "/service/ravenna/settings")
      return answer::json(R"([{"successful":false,"id":")" + r.id +
                          R"(","advice":{"reconnect":"retry","interval":4000}}])");
    return answer::json(ack(r));
  });
  f.limits.request_wait_ms = 10000;  // room for the whole pause
  auto session = f.base();
  rapidjson::Document data = parse("{}"), reply;
  std::atomic<bool> published{true};
  // Steady_clock ticks since its epoch, so the return time can cross threads in an atomic. took
  // rebuilds the gap from the cancel.
  std::atomic<long long> returned_ns{0};
  tavro::test::ConsoleWatch console;
  std::thread publisher([&] {
    published = session->publish("/service/ravenna/settings", data, reply);
    returned_ns = std::chrono::steady_clock::now().time_since_epoch().count();
  });
  // Written once the refusal has arrived, just before the pause.
  const bool pausing = console.WaitFor("client::set error", tavro::test::kDeadline);
  const auto cancelled_at = std::chrono::steady_clock::now();
  // cancel runs on the test thread while the publisher pauses for the 4000ms interval.
  session->cancel();
  publisher.join();
  ASSERT_TRUE(pausing);
  EXPECT_FALSE(published);
  const auto took = std::chrono::steady_clock::duration(returned_ns.load()) - cancelled_at.time_since_epoch();
  EXPECT_LT(took, tavro::test::Slack(300ms));
  EXPECT_EQ(f.peer.request_count(), 2u);  // handshake, publish: no advised connect
}

// stop_within is expected to return true when the disconnect is acknowledged within its bound, and
// false when the bound runs out.
TEST(BayeuxSession, TeardownDisconnectIsBoundedAndOpensAConnectionWhenNeeded) {
  std::atomic<bool> stall{false};
  session_fixture f([&](const request_view& r) {
    if (r.channel == "/meta/disconnect" && stall) return answer::none();
    return answer::json(ack(r));
  });
  f.limits.request_wait_ms = 60000;
  auto session = f.base();
  EXPECT_TRUE(session->stop_within(tavro::test::kDeadlineMs)) << "an answering device";

  stall = true;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(session->stop_within(100)) << "a device that does not answer";
  EXPECT_LT(std::chrono::steady_clock::now() - start, 100ms + 300ms);

  // That wait closed the session's connection; the goodbye goes out on one of its own.
  stall = false;
  const auto connections = f.peer.connections();
  EXPECT_TRUE(session->stop_within(tavro::test::kDeadlineMs));
  // connections() counts every accept, so the goodbye must have opened exactly one connection.
  EXPECT_EQ(f.peer.connections(), connections + 1);
  // The last recorded request is that disconnect, still under the constructor's clientId.
  EXPECT_EQ(parse(f.body(f.peer.request_count() - 1))[0]["clientId"], "client-1");
  EXPECT_FALSE(session->stop_within(0)) << "no time left: nothing is sent";
}

}  // namespace
