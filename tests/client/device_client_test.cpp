// The device client end to end against the simulated device on 127.0.0.1, with waits of
// milliseconds instead of seconds.
#include "log/log.h"  // before Qt: its `emit` macro would rewrite tavro::log::emit

#include "client/ravenna_device_client.h"
#include "client/ravenna_device_client_impl.h"
#include "client/vocabulary.h"
#include "tests/client/qt_test_support.h"
#include "tests/slack.h"
#include "tools/device_simulator/device.h"

#include "json/json.h"

#include <QObject>

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using tavro::sim::action;
using tavro::sim::advice;
using tavro::sim::kind;
using tavro::test::process_events_until;

// The client's request wait in the tests that measure it: a failing call must end within wait_ms
// plus slack.
constexpr long long wait_ms = 1000;

// Room for scheduling beside the waits under test (TAVRO_TEST_SLACK gives more, tests/slack.h): a ThreadSanitizer build runs several
// times slower, and CI runs the tests in parallel.
#if defined(__SANITIZE_THREAD__)
const auto slack = tavro::test::Slack(4s);
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
const auto slack = tavro::test::Slack(4s);
#else
const auto slack = tavro::test::Slack(1s);
#endif
#else
const auto slack = tavro::test::Slack(1s);
#endif
constexpr auto hold = 300ms;  // the device holds a poll this long, well under the wait

// JSONPath of the first module whose id is 6; in the default document that is element 5 of
// _modules, as the gain test checks on the device's side.
const std::string dac_path = "$._modules[?(@.id==6)][0]";

// The client's waits: its request wait is `wait_ms`, which the tests of that wait measure.
ravenna::limits test_limits() {
  // Starts from the default limits and changes only these three, all in milliseconds.
  ravenna::limits bounds;
  bounds.request_wait_ms = wait_ms;
  bounds.listener_pause_ms = 200;
  bounds.advice_max_interval_ms = 50;
  return bounds;
}

// The waits of tests that are not about the request wait: it is the tests' deadline, as long
// as they wait for a push, so that a poll answered late on a loaded machine cannot end the
// session before the test would have given up anyway.
ravenna::limits untimed_limits() {
  ravenna::limits bounds = test_limits();
  // Only the request wait differs from test_limits.
  bounds.request_wait_ms = tavro::test::kUntestedRequestWaitMs;
  return bounds;
}

tavro::sim::settings device_settings() {
  tavro::sim::settings s;
  s.hold = hold;
  return s;
}

// A parse error fails the test, but the document is still returned to the caller.
rapidjson::Document parse(const std::string& text) {
  rapidjson::Document document;
  document.Parse(text.c_str(), text.size());
  EXPECT_FALSE(document.HasParseError()) << text;
  return document;
}

// What the client's signals carried, as compact JSON, recorded on the test thread.
struct signal_log {
  // Every receiver uses `context` as its context object, so a signal emitted on another thread,
  // such as the listener's, is queued to the test thread and recorded only while that thread
  // processes events; a signal emitted on the test thread is recorded at once.
  explicit signal_log(CRavennaDeviceClient& client) {
    // Makes a receiver that appends to one chosen list; the document's shared pointer is kept too,
    // so every document received stays valid while the log exists.
    auto record = [this](std::vector<std::string>& into) {
      return [this, &into](boost::shared_ptr<const rapidjson::Document> document) {
        into.push_back(ravenna::rjsonToString(*document));
        documents.push_back(document);
      };
    };
    QObject::connect(&client, &CRavennaDeviceClient::signalSet, &context, record(set));
    QObject::connect(&client, &CRavennaDeviceClient::signalQuery, &context, record(query));
    QObject::connect(&client, &CRavennaDeviceClient::signalStatus, &context, record(status));
    QObject::connect(&client, &CRavennaDeviceClient::signalVuMeter, &context, record(meter));
    QObject::connect(&client, &CRavennaDeviceClient::signalConnected, &context, [this] { ++connected; });
    QObject::connect(&client, &CRavennaDeviceClient::signalConnectionLost, &context, [this] { ++lost; });
  }
  // The latest pushed record at `path`, if one arrived within the time.
  bool wait_for_set(const std::string& needle, std::chrono::milliseconds timeout = tavro::test::kDeadline) {
    // Processes events until any recorded set text contains `needle`; returns false once the
    // timeout passes.
    return process_events_until(
        [&] {
          for (const auto& s : set)
            if (s.find(needle) != std::string::npos) return true;
          return false;
        },
        timeout);
  }
  // Destroying the log destroys this object, which removes every connection above, so no receiver
  // runs on a log that is gone.
  QObject context;
  std::vector<std::string> set, query, status, meter;
  std::vector<boost::shared_ptr<const rapidjson::Document>> documents;
  // How many times each of the two connection signals arrived.
  int connected = 0, lost = 0;
};

class DeviceClient : public testing::Test {
 protected:
  // The device is started before any client is made, so its port is known to make_client.
  DeviceClient() : device(tavro::sim::default_document(), device_settings()) { device.start(); }

  std::unique_ptr<CRavennaDeviceClient> make_client(const ravenna::limits& bounds = untimed_limits()) {
    return std::make_unique<CRavennaDeviceClient>("127.0.0.1", std::to_string(device.port()), bounds);
  }
  void start(const ravenna::limits& bounds = untimed_limits()) {
    client = make_client(bounds);
    log = std::make_unique<signal_log>(*client);
    // Start emits signalConnected on the test thread, so the count is already 1 when it returns;
    // nothing is processed in between.
    ASSERT_TRUE(client->Start());
    ASSERT_EQ(log->connected, 1);
  }
  // Copies the client's configuration into a document with its own allocator, so the result stands
  // alone.
  rapidjson::Document snapshot() {
    auto document = boost::make_shared<rapidjson::Document>();
    client->slotGetConfig(document);
    rapidjson::Document copy;
    copy.CopyFrom(*document, copy.GetAllocator());
    return copy;
  }
  // Returns 1000, a gain no test sets, when no module has id 6, so a missing module never matches
  // an expected gain.
  int dac_gain() {
    const auto document = snapshot();
    for (const auto& module : document["_modules"].GetArray())
      if (module["id"].GetInt() == 6) return module["Gain"].GetInt();
    return 1000;
  }
  void configure(const std::string& record) {
    rapidjson::Document document = parse(record);
    client->slotConfigure(document);
  }
  void set_gain(int gain) {
    // For -7 this sends {"path":"$._modules[?(@.id==6)][0]","value":{"id":6,"Gain":-7}}.
    configure(R"({"path":")" + dac_path + R"(","value":{"id":6,"Gain":)" + std::to_string(gain) + "}}");
  }
  // A change made now still comes back through the listener and reaches the snapshot.
  void expect_pushes_still_applied(int gain) {
    set_gain(gain);
    // Polled, because the change reaches the snapshot only once the device pushes it back through
    // the listener.
    EXPECT_TRUE(process_events_until([&] { return dac_gain() == gain; }, tavro::test::kDeadline)) << "gain " << gain;
  }

  // Declared before the client and the log, so both are destroyed before the device stops.
  tavro::sim::device device;
  std::unique_ptr<CRavennaDeviceClient> client;
  std::unique_ptr<signal_log> log;
};

TEST_F(DeviceClient, StartConnectsAndDeliversTheFullState) {
  start();
  ASSERT_FALSE(log->set.empty());
  const auto first = parse(log->set.front());
  EXPECT_STREQ(first["path"].GetString(), "$");
  // The first set after the start is the full state, at the root path "$".
  EXPECT_STREQ(first["value"]["identity"]["name"].GetString(), "TAVRO-0A1F32");
  const auto document = snapshot();
  EXPECT_STREQ(document["identity"]["name"].GetString(), "TAVRO-0A1F32");
  EXPECT_EQ(document["ios"][0]["configuration"]["sampleRate"].GetInt(), 48000);
  EXPECT_EQ(document["sessions"]["sinks"][0]["delay"].GetInt(), 480);
  EXPECT_EQ(log->lost, 0);
  EXPECT_TRUE(client->IsDeviceAddress("127.0.0.1", std::to_string(device.port())));
}

TEST_F(DeviceClient, StartOnAPoolThreadQueuesItsSignals) {
  client = make_client();
  log = std::make_unique<signal_log>(*client);
  bool started = false;
  // `started` is written on the starter thread and read only after join, which orders the two.
  std::thread starter([&] { started = client->Start(); });
  starter.join();
  EXPECT_TRUE(started);
  // Start ran on another thread, so its signalConnected waits in the test thread's queue until
  // events are processed.
  EXPECT_EQ(log->connected, 0) << "queued to the test thread";
  EXPECT_TRUE(process_events_until([&] { return log->connected == 1 && !log->set.empty(); }, tavro::test::kDeadline));
}

TEST_F(DeviceClient, GainChangeComesBackAsAPushedSetAndUpdatesTheSnapshot) {
  start();
  set_gain(-7);
  ASSERT_TRUE(log->wait_for_set(R"("Gain":-7)"));
  const auto pushed = parse(log->set.back());
  EXPECT_EQ(pushed["path"].GetString(), dac_path);
  EXPECT_EQ(dac_gain(), -7);
  // The change reached the device's own document, at element 5 of _modules.
  EXPECT_EQ(device.document()["_modules"][5]["Gain"], -7);
}

TEST_F(DeviceClient, QuerySessionsIsAnsweredBeforeTheSlotReturns) {
  device.set_sessions({"Studio A", "Control Room_2CH"});
  start();
  client->slotSendQuery("sessions");
  // The answer is emitted on the test thread before slotSendQuery returns, so no event processing
  // is needed.
  ASSERT_EQ(log->query.size(), 1u);
  EXPECT_EQ(log->query[0], R"({"query":"sessions","result":["Studio A","Control Room_2CH"]})");
}

TEST_F(DeviceClient, UpdateCommandDeliversTheFullStateBeforeTheSlotReturns) {
  start();
  const auto before = log->set.size();
  client->slotUpdate();
  ASSERT_EQ(log->set.size(), before + 1);
  EXPECT_EQ(log->set.back().rfind(R"({"path":"$","value":{)", 0), 0u);
}

TEST_F(DeviceClient, SinkIsCreatedThenRemoved) {
  start();
  // A filter on id 0, an id no default sink has, adds a sink; the device gives it an id, read back
  // from the second element.
  configure(R"({"path":"$.sessions.sinks[?(@.id==0)][0]","value":{"name":"New_2CH","io":"6",)"
            R"("source":"ravenna_session:New_2CH","delay":960,"streams":[{"map":[0,1]}]}})");
  ASSERT_TRUE(process_events_until([&] { return snapshot()["sessions"]["sinks"].Size() == 2; }, tavro::test::kDeadline));
  const auto document = snapshot();
  const auto sinks = document["sessions"]["sinks"].GetArray();
  const unsigned id = sinks[1]["id"].GetUint();
  EXPECT_STREQ(sinks[1]["name"].GetString(), "New_2CH");
  EXPECT_EQ(sinks[1]["delay"].GetInt(), 960);

  // A null value at that sink's path removes it; the sink with id 1 remains.
  configure(R"({"path":"$.sessions.sinks[?(@.id==)" + std::to_string(id) + R"()][0]","value":null})");
  ASSERT_TRUE(process_events_until([&] { return snapshot()["sessions"]["sinks"].Size() == 1; }, tavro::test::kDeadline));
  EXPECT_EQ(snapshot()["sessions"]["sinks"][0]["id"].GetUint(), 1u);
}

TEST_F(DeviceClient, StatusAndMeterPushesAreEmittedWhenTheirDataIsAnObject) {
  start();
  device.push_meter(tavro::sim::json::array({1, 2}));  // not an object: not emitted
  device.push_status({{"clock", {{"state", 3}}}});
  device.push_meter({{"levels", {-20, -18}}});
  ASSERT_TRUE(process_events_until([&] { return !log->status.empty() && !log->meter.empty(); }, tavro::test::kDeadline));
  EXPECT_EQ(log->status[0], R"({"clock":{"state":3}})");
  // One meter entry only: the array push before it was dropped, not emitted.
  EXPECT_EQ(log->meter, std::vector<std::string>{R"({"levels":[-20,-18]})"});
}

TEST_F(DeviceClient, RefusedHandshakeFailsTheStartCleanly) {
  device.add_fault({kind::handshake, action::unsuccessful, advice::none});
  client = make_client();
  log = std::make_unique<signal_log>(*client);
  EXPECT_FALSE(client->Start());
  EXPECT_EQ(log->lost, 1);
  EXPECT_EQ(log->connected, 0);
  rapidjson::Document record = parse(R"({"path":"$.identity","value":{}})");
  // After the failed start there is no session, so the device counts no settings message.
  client->slotConfigure(record);  // no session: nothing is sent
  EXPECT_EQ(device.message_count("/service/ravenna/settings"), 0u);
}

TEST_F(DeviceClient, StartWithoutAUsableFullStateFailsCleanly) {
  const tavro::sim::fault faults[] = {
      {kind::commands, action::garbage},
      {kind::commands, action::no_success},
      {kind::commands, action::stall},
  };
  // Each fault is applied alone to a fresh client with the measured request wait, and every start
  // must fail within that wait plus slack, the stall included.
  for (const auto& f : faults) {
    device.clear_faults();
    device.add_fault(f);
    client = make_client(test_limits());
    log = std::make_unique<signal_log>(*client);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(client->Start());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(wait_ms) + slack);
    EXPECT_EQ(log->lost, 1);
    EXPECT_EQ(log->connected, 0);
    // The client is destroyed before the next fault is set, so its connection does not carry over.
    client.reset();
  }
  // Drains the debug lines these failures wrote.
  tavro::test::take_debug_lines();
}

TEST_F(DeviceClient, StartAgainstNothingListeningFailsCleanly) {
  const std::string port = std::to_string(device.port());
  // The port stays known after the device stops, so the client connects to a port with nothing
  // listening.
  device.stop();
  client = std::make_unique<CRavennaDeviceClient>("127.0.0.1", port, test_limits());
  log = std::make_unique<signal_log>(*client);
  EXPECT_FALSE(client->Start());
  EXPECT_EQ(log->lost, 1);
  const auto lines = tavro::test::take_debug_lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "Cannot establish a connection with  127.0.0.1 : " + port + "  starting offline");
}

TEST_F(DeviceClient, PublishFaultsGiveTheDecidedOutcomeAndLaterPushesStillApply) {
  const struct {
    const char* label;
    tavro::sim::fault fault;
    bool lost;
  } cases[] = {
      {"advice retry", {kind::settings, action::unsuccessful, advice::retry, 10ms, 0ms, 1}, false},
      {"advice handshake", {kind::settings, action::unsuccessful, advice::handshake, 10ms, 0ms, 1}, false},
      {"advice none", {kind::settings, action::unsuccessful, advice::none, 0ms, 0ms, 1}, true},
      {"no advice", {kind::settings, action::unsuccessful, advice::missing, 0ms, 0ms, 1}, true},
      {"advice without end", {kind::settings, action::unsuccessful, advice::retry, 1000ms, 0ms, -1}, true},
      {"no success element", {kind::settings, action::no_success, advice::none, 0ms, 0ms, 1}, true},
      {"empty array", {kind::settings, action::empty_array, advice::none, 0ms, 0ms, 1}, true},
      {"garbage", {kind::settings, action::garbage, advice::none, 0ms, 0ms, 1}, true},
      {"not an array", {kind::settings, action::non_array, advice::none, 0ms, 0ms, 1}, true},
      {"empty body", {kind::settings, action::empty_body, advice::none, 0ms, 0ms, 1}, true},
      {"stall past the wait", {kind::settings, action::stall, advice::none, 0ms, 0ms, 1}, true},
      {"answer after the wait", {kind::settings, action::late, advice::none, 0ms, 1500ms, 1}, true},
      {"close", {kind::settings, action::close, advice::none, 0ms, 0ms, 1}, true},
      {"reset", {kind::settings, action::reset, advice::none, 0ms, 0ms, 1}, true},
      {"request to the client", {kind::settings, action::request_to_client, advice::none, 0ms, 0ms, 1}, false},
  };
  start(test_limits());
  int gain = -30;
  // Standard output is captured while the faults run and discarded afterwards.
  testing::internal::CaptureStdout();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    log->lost = 0;
    device.clear_faults();
    device.add_fault(c.fault);
    const auto start = std::chrono::steady_clock::now();
    // Every publish, even one the device stalls or answers only after 1500 ms, must return within
    // the 1000 ms wait plus slack.
    set_gain(-1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(wait_ms) + slack);
    EXPECT_EQ(log->lost, c.lost ? 1 : 0);
    device.clear_faults();
    // Each case ends by checking a new gain, -29, -28 and so on, so an earlier value can never
    // satisfy the check.
    expect_pushes_still_applied(++gain);
  }
  testing::internal::GetCapturedStdout();
  // Only the "request to the client" case has the device send the client a request, and the client
  // answers it with an RTSP 500.
  EXPECT_EQ(device.client_replies().size(), 1u) << "the device's request got a reply";
  if (!device.client_replies().empty()) {
    const std::string reply = device.client_replies()[0];
    EXPECT_EQ(reply.substr(0, reply.find("\r\n")), "RTSP/1.1 500 Internal Server Error") << reply;
  }
  tavro::test::take_debug_lines();
}

TEST_F(DeviceClient, ExpiredCommandSessionIsRenewedOnTheDevicesAdvice) {
  // The refused change, the new handshake and the repeat share one request wait: the tests'
  // deadline, which a loaded machine's three exchanges fit in, since the renewal is what is
  // tested here.
  start(untimed_limits());
  const auto ids = device.client_ids();
  // Two ids, one per session; the first belongs to the command session.
  ASSERT_EQ(ids.size(), 2u);
  device.expire_client_id(ids[0]);  // the command session's
  testing::internal::CaptureStdout();
  expect_pushes_still_applied(-12);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(log->lost, 0);
}

TEST_F(DeviceClient, BadPushedRecordsCostOnlyThemselves) {
  start();
  const struct {
    tavro::sim::bad_record record;
    std::size_t size;
  } cases[] = {
      {tavro::sim::bad_record::deep_nesting, 100000},
      {tavro::sim::bad_record::huge_sink_id, 100000},
      {tavro::sim::bad_record::non_numeric_delay, 0},
      {tavro::sim::bad_record::root_without_value, 0},
  };
  int gain = -40;
  for (const auto& c : cases) {
    // Each bad record, some 100000 in size, is followed by a normal change that must still apply,
    // so a bad record neither stops the listener nor resets the document.
    device.push_bad_record(c.record, c.size);
    expect_pushes_still_applied(++gain);
  }
  const auto document = snapshot();
  EXPECT_STREQ(document["identity"]["name"].GetString(), "TAVRO-0A1F32") << "the document was not wiped";
  EXPECT_EQ(document["sessions"]["sinks"][0]["delay"].GetInt(), 480);
  EXPECT_EQ(log->lost, 0);
  tavro::test::take_debug_lines();
}

TEST_F(DeviceClient, LostConnectionIsSignalledWithinTheWaitAndASecond) {
  const struct {
    const char* label;
    bool stop_device;
    bool reset;
  } cases[] = {{"device gone", true, false}, {"poll closed", false, false}, {"poll reset", false, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    start(test_limits());
    // One held poll means the listener is waiting on the device, so the loss below interrupts an
    // open poll.
    ASSERT_TRUE(process_events_until([&] { return device.held_polls() == 1; }, tavro::test::kDeadline));
    if (c.stop_device)
      device.stop();
    else
      device.drop_polls(c.reset);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(process_events_until([&] { return log->lost >= 1; }, std::chrono::milliseconds(wait_ms) + slack));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(wait_ms) + slack);
    // The client is destroyed before the next case's start makes a new client and log.
    client.reset();
    if (c.stop_device) device.start();
  }
  tavro::test::take_debug_lines();
}

TEST_F(DeviceClient, DestroyingTheClientWithAPollPendingReturnsAtOnce) {
  // The device holds the poll far longer than the client's wait: waiting for the poll to end
  // would take the whole wait, so half of it is "at once" on a loaded machine too.
  tavro::sim::settings slow = device_settings();
  slow.hold = 10000ms;
  tavro::sim::device holding(tavro::sim::default_document(), slow);
  holding.start();
  client = std::make_unique<CRavennaDeviceClient>("127.0.0.1", std::to_string(holding.port()), test_limits());
  log = std::make_unique<signal_log>(*client);
  ASSERT_TRUE(client->Start());
  ASSERT_TRUE(process_events_until([&] { return holding.held_polls() == 1; }, tavro::test::kDeadline));
  const auto start = std::chrono::steady_clock::now();
  client.reset();
  // Half the wait, 500 ms, is far less than the 10 s hold, so the destructor cannot have waited
  // for the poll to end.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(wait_ms / 2))
      << "the teardown waited for the pending poll";
  tavro::test::take_debug_lines();
}

TEST_F(DeviceClient, StopDisconnectsBothSessionsAndAllowsNoFurtherPublish) {
  start();
  client->Stop();
  // One disconnect for each of the two sessions.
  EXPECT_EQ(device.message_count("/meta/disconnect"), 2u);
  const auto before = device.message_count("/service/ravenna/settings");
  set_gain(-2);
  EXPECT_EQ(device.message_count("/service/ravenna/settings"), before);
  // A second Stop after the first is allowed and sends nothing.
  client->Stop();  // nothing left to stop
  tavro::test::take_debug_lines();
}

// A device that stops answering must not hold the thread that lets it go: with the
// program's own request wait (16 s, twice over for the two disconnects before), the
// teardown takes its own short wait at most.
TEST_F(DeviceClient, TeardownAgainstAStalledDeviceTakesTheTeardownWaitNotTheRequestWaits) {
  const struct {
    const char* label;
    tavro::sim::fault fault;
  } cases[] = {
      {"disconnects stalled", {kind::disconnect, action::stall, advice::none, 0ms, 0ms, -1}},
      {"nothing answered", {kind::any, action::stall, advice::none, 0ms, 0ms, -1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ravenna::limits bounds = test_limits();
    // The program's default request wait, while the teardown wait stays at 1000 ms, the bound
    // checked below.
    bounds.request_wait_ms = ravenna::limits().request_wait_ms;
    ASSERT_EQ(bounds.teardown_wait_ms, 1000);
    client = std::make_unique<CRavennaDeviceClient>("127.0.0.1", std::to_string(device.port()), bounds);
    log = std::make_unique<signal_log>(*client);
    ASSERT_TRUE(client->Start());
    ASSERT_TRUE(process_events_until([&] { return device.held_polls() == 1; }, tavro::test::kDeadline));
    device.add_fault(c.fault);
    const auto start = std::chrono::steady_clock::now();
    client.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1000ms + slack);
    device.clear_faults();
    // Ends the stalled exchanges before the next case starts its client.
    device.drop_connections();
  }
  tavro::test::take_debug_lines();
}

// A receiver connected directly runs on the listener's thread; stopping the client there
// releases the listener from its own thread.
TEST_F(DeviceClient, ReceiverMayStopTheClientFromTheListenersThread) {
  client = make_client(test_limits());
  log = std::make_unique<signal_log>(*client);
  // Atomic, because the receiver runs on the listener's thread while the test thread reads the
  // count.
  std::atomic<int> stops{0};
  // Connected before the listener's thread exists, which then sees the connection.
  QObject::connect(
      client.get(), &CRavennaDeviceClient::signalConnectionLost, client.get(),
      [&] {
        client->Stop();
        ++stops;
      },
      Qt::DirectConnection);
  ASSERT_TRUE(client->Start());
  ASSERT_TRUE(process_events_until([&] { return device.held_polls() == 1; }, tavro::test::kDeadline));
  // Dropping the held poll makes the listener signal the lost connection, and its receiver calls
  // Stop.
  device.drop_polls();
  ASSERT_TRUE(process_events_until([&] { return stops == 1; }, tavro::test::kDeadline));
  EXPECT_TRUE(device.wait_until([&] { return device.message_count("/meta/disconnect") == 2u; }, tavro::test::kDeadline))
      << device.message_count("/meta/disconnect");
  const auto before = device.message_count("/service/ravenna/settings");
  set_gain(-3);
  EXPECT_EQ(device.message_count("/service/ravenna/settings"), before) << "stopped";
  client.reset();
  // Destroying the stopped client calls the receiver no further time.
  EXPECT_EQ(stops, 1);
  tavro::test::take_debug_lines();
}

// Advice to retry made the command session send a connect that the device held as a
// long-poll (its hold time, 10 s here), on the user-interface thread.
TEST_F(DeviceClient, AdvisedChangeRecordIsRepeatedWithoutWaitingOutTheDevicesHold) {
  tavro::sim::settings slow = device_settings();
  slow.hold = 10000ms;
  tavro::sim::device holding(tavro::sim::default_document(), slow);
  holding.start();
  client = std::make_unique<CRavennaDeviceClient>("127.0.0.1", std::to_string(holding.port()), test_limits());
  log = std::make_unique<signal_log>(*client);
  ASSERT_TRUE(client->Start());
  testing::internal::CaptureStdout();

  holding.add_fault({kind::settings, action::unsuccessful, advice::retry, 0ms, 0ms, 1});
  auto start = std::chrono::steady_clock::now();
  set_gain(-7);
  // A single advised refusal is repeated and returns within 500 ms plus slack, far less than the
  // device's 10 s hold.
  EXPECT_LT(std::chrono::steady_clock::now() - start, tavro::test::Slack(500ms));
  EXPECT_EQ(log->lost, 0);
  EXPECT_TRUE(process_events_until([&] { return dac_gain() == -7; }, tavro::test::kDeadline));

  // Endless advice to retry: the publish gives up within the wait plus slack and the connection is
  // signalled as lost.
  holding.add_fault({kind::settings, action::unsuccessful, advice::retry, 0ms, 0ms, -1});
  start = std::chrono::steady_clock::now();
  set_gain(-8);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(wait_ms) + slack);
  EXPECT_EQ(log->lost, 1);
  holding.clear_faults();
  testing::internal::GetCapturedStdout();
  client.reset();
  tavro::test::take_debug_lines();
}

// The implementation driven as the listener drives it, its signals seen on a facade of
// its own (no device needed).
class DeviceClientSignals : public testing::Test {
 protected:
  // The implementation is given the facade as its owner, so its signals are emitted on the facade
  // and recorded by `log`; nothing connects to a device.
  DeviceClientSignals() : facade("127.0.0.1", "9", bounds()), log(facade) {
    impl = boost::make_shared<CRavennaDeviceClient::Impl>("127.0.0.1", "9", &facade, bounds());
  }
  ~DeviceClientSignals() override {
    // Detached first, so the implementation stops referring to the facade, which is destroyed with
    // the fixture.
    impl->DetachOwner();
    tavro::test::take_debug_lines();
  }
  static ravenna::limits bounds() {
    ravenna::limits b;
    b.io_threads = 1;
    return b;
  }
  void push(const std::string& json) {
    auto message = boost::make_shared<rapidjson::Document>();
    message->Parse(json.c_str(), json.size());
    ASSERT_FALSE(message->HasParseError()) << json;
    // Delivered under the path the listener uses for settings records, on the test thread, so each
    // signal is recorded before push returns.
    impl->process("/ravenna/settings", message);
  }
  std::string snapshot() {
    auto document = boost::make_shared<rapidjson::Document>();
    document->Parse(R"("untouched")");
    // The document holds the text "untouched" beforehand, so a result still equal to it shows
    // GetConfig wrote nothing.
    impl->GetConfig(document);
    return ravenna::rjsonToString(*document);
  }

  CRavennaDeviceClient facade;
  signal_log log;
  boost::shared_ptr<CRavennaDeviceClient::Impl> impl;
};

// 32 (a broken pipe, in the system's numbering) and 15 (the listener's connection-closed
// error) mean the connection is lost; other codes are only logged.
TEST_F(DeviceClientSignals, ListenerErrorsSignalALostConnectionForCodes32And15Only) {
  const struct {
    int code;
    int lost;
  } cases[] = {{32, 1}, {15, 1}, {0, 0}, {-1, 0}, {111, 0}, {104, 0}, {110, 0}};
  for (const auto& c : cases) {
    log.lost = 0;
    // Each code writes one debug line, whether or not it signals a loss.
    impl->error(c.code, "text");
    EXPECT_EQ(log.lost, c.lost) << c.code;
  }
  const auto lines = tavro::test::take_debug_lines();
  ASSERT_EQ(lines.size(), std::size(cases));
  EXPECT_EQ(lines[0], "error:  32  =  text");
}

// Records the configuration does not keep still reach the pages.
TEST_F(DeviceClientSignals, IgnoredSettingsRecordsAreStillEmittedAsSignalSet) {
  const std::string before_full_state = R"({"path":"$.identity.name","value":"early"})";
  const std::string full_state =
      R"({"path":"$","value":{"identity":{"name":"TAVRO-1"},"sessions":{"sources":[{"id":1}],"sinks":[]}}})";
  const std::string ignored[] = {
      R"({"path":"$.sessions.sources[?(@.id==1)][0]","value":{"name":"out"}})",
      R"({"path":"$.sessions.sources[?(@.id==1)][0].streams[0]","value":{"map":[1]}})",
      R"({"path":"$.sessions.sources","value":[]})",
      R"({"path":"$"})",
  };
  push(before_full_state);
  // Before the first full state, a record changes nothing in the configuration.
  EXPECT_EQ(snapshot(), R"("untouched")") << "dropped before the first full state";
  push(full_state);
  const std::string kept = snapshot();
  for (const auto& record : ignored) push(record);
  EXPECT_EQ(snapshot(), kept) << "none of them changed the configuration";

  std::vector<std::string> expected = {before_full_state, full_state};
  expected.insert(expected.end(), std::begin(ignored), std::end(ignored));
  // Every record, including the one before the full state and the four left out of the
  // configuration, was emitted, in the order pushed.
  EXPECT_EQ(log.set, expected);
}

}  // namespace
