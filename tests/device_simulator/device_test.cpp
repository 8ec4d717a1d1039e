// The simulated device driven over a plain socket, byte for byte, by a client written here.
#include <cerrno>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tools/device_simulator/device.h"
#include "tools/device_simulator/document.h"
#include "tests/device_simulator/raw_client.h"

namespace {

using namespace tavro::sim::test;
using tavro::sim::json;

// Each test gets a device started in SetUp with a 2000ms hold; a test that needs other settings
// calls start again, which replaces the device held in dev.
class DeviceSimulator : public ::testing::Test {
protected:
  // Builds the device from a fresh default document each time, so changes made by one test never
  // reach the next; assigning to dev drops any device made before.
  void start(tavro::sim::settings config = {})
  {
    dev = std::make_unique<tavro::sim::device>(tavro::sim::default_document(), config);
    dev->start();
  }
  void SetUp() override
  {
    tavro::sim::settings config;
    // The hold bounds used later depend on this value: cases that fall back to the hold expect at
    // least 1990ms and under 3500ms, and a held poll must outlast the 50ms and 300ms reads that
    // expect no answer.
    config.hold = 2000ms;
    start(config);
  }

  // A session that has handshaken and subscribed as the device client's sessions do.
  std::unique_ptr<session> subscribed_session()
  {
    // Handshakes first so the session has a client id, then subscribes to the two channels that
    // settings pushes and query results arrive on; PushesStatusAndMeter shows that a session
    // without these subscriptions gets no settings records.
    auto s = std::make_unique<session>(dev->port());
    s->handshake();
    s->subscribe("/ravenna/settings");
    s->subscribe("/ravenna/query");
    return s;
  }

  bool wait_for_polls(std::size_t n)
  {
    // Compares with == rather than >=, so the same helper waits for a poll to be held (n=1) and
    // for held polls to be released (n=0); false means kDeadline passed first.
    return dev->wait_until([&] { return dev->held_polls() == n; }, tavro::test::kDeadline);
  }

  std::unique_ptr<tavro::sim::device> dev;
};

// The filter selects the module whose id is 6 and [0] takes the first match; the tests read the
// same module back as _modules[5] of the device's document.
const std::string module6 = "$._modules[?(@.id==6)][0]";

TEST_F(DeviceSimulator, AnswersHandshakeWithClientIdAdviceAndTheRequestsProtocolToken)
{
  // One fresh connection per protocol token, so the device answers two separate handshakes and the
  // reply's start line must echo the token the request used.
  for (std::string protocol : {"RTSP/1.1", "HTTP/1.1"}) {
    raw_client wire(dev->port());
    wire.send(post({{"version", "1.0"},
                    {"minimumVersion", "0.9"},
                    {"channel", "/meta/handshake"},
                    {"supportedConnectionTypes", {"long-polling", "callback-polling"}},
                    {"id", "7-1"}},
                   protocol));
    auto r = wire.read();
    ASSERT_TRUE(r) << protocol;
    EXPECT_EQ(r->start_line, protocol + " 200 OK");
    // Content-Length has to equal the body actually received, or a client framing on it would cut
    // or overrun the answer.
    EXPECT_EQ(r->headers["content-length"], std::to_string(r->body.size()));
    json e = element_with_id(r->parsed(), "7-1");
    ASSERT_TRUE(e.is_object()) << r->body;
    EXPECT_EQ(e["channel"], "/meta/handshake");
    EXPECT_EQ(e["successful"], true);
    EXPECT_FALSE(e["clientId"].get<std::string>().empty());
    EXPECT_EQ(e["advice"]["reconnect"], "retry");
  }
  // Both handshakes registered their own client id: two rounds, two ids.
  EXPECT_EQ(dev->client_ids().size(), 2u);
}

TEST_F(DeviceSimulator, HoldsConnectUntilAChangeRecordIsPushedAtItsPath)
{
  auto command = subscribed_session();
  auto listen = subscribed_session();
  std::string connect_id;
  listen->send_connect(&connect_id);
  // The connect must already be held when the publish arrives; otherwise the record could be
  // queued and returned by a later poll instead of answering this one.
  ASSERT_TRUE(wait_for_polls(1));
  EXPECT_FALSE(listen->wire.read(50ms)) << "the poll is held";

  std::string publish_id;
  // The command session publishes only the phase member; the listen session receives the result.
  json ack = command->publish("/service/ravenna/settings",
                              {{"path", module6}, {"value", {{"phase", true}}}}, &publish_id);
  EXPECT_EQ(element_with_id(ack, publish_id)["successful"], true) << ack.dump();

  auto pushed = listen->wire.read();
  ASSERT_TRUE(pushed);
  json answer = pushed->parsed();
  ASSERT_TRUE(answer.is_array());
  // One change record followed by the connect acknowledgement; a second element count would mean
  // the push and the ack came in separate answers.
  ASSERT_EQ(answer.size(), 2u) << pushed->body;
  EXPECT_EQ(answer[0]["channel"], "/ravenna/settings");
  EXPECT_EQ(answer[0]["data"]["path"], module6);
  // The pushed value is the whole merged module, so it carries id 6 although the publish sent only
  // phase.
  EXPECT_EQ(answer[0]["data"]["value"]["id"], 6);
  EXPECT_EQ(answer[0]["data"]["value"]["phase"], true);
  EXPECT_EQ(answer[1]["channel"], "/meta/connect") << "the acknowledgement comes last";
  EXPECT_EQ(answer[1]["id"], connect_id);
  EXPECT_EQ(answer[1]["clientId"], listen->client_id);
  EXPECT_EQ(answer[1]["successful"], true);
  // The merge also reached the device's stored document, not just the pushed record.
  EXPECT_EQ(dev->document()["_modules"][5]["phase"], true);
}

TEST_F(DeviceSimulator, AnswersAHeldConnectWithItsAcknowledgementAloneAfterTheHoldTime)
{
  tavro::sim::settings config;
  config.hold = 150ms;
  // Restarts with a 150ms hold so the timing is measured against a hold far shorter than SetUp's.
  start(config);
  auto listen = subscribed_session();
  auto begin = clock_type::now();
  std::string id;
  listen->send_connect(&id);
  auto r = listen->wire.read();
  auto took = clock_type::now() - begin;
  ASSERT_TRUE(r);
  json answer = r->parsed();
  ASSERT_EQ(answer.size(), 1u);
  EXPECT_EQ(answer[0]["id"], id);
  EXPECT_EQ(answer[0]["successful"], true);
  // 140ms leaves 10ms slack for timer granularity below the 150ms hold; under 1500ms proves the
  // new hold, not the 2000ms one, was used.
  EXPECT_GE(took, 140ms);
  EXPECT_LT(took, 1500ms);
}

TEST_F(DeviceSimulator, HoldsAConnectNoLongerThanItsAdviceTimeoutAsks)
{
  const struct {
    const char* label;
    json advice;
    std::chrono::milliseconds at_least, below;
  } cases[] = {
      {"timeout 0: answered at once", {{"timeout", 0}}, 0ms, 150ms},
      {"timeout 300", {{"timeout", 300}}, 290ms, 1500ms},
      {"timeout beyond the hold time", {{"timeout", 60000}}, 1990ms, 3500ms},
      {"timeout that is not a number", {{"timeout", "0"}}, 1990ms, 3500ms},
      {"advice without a timeout", {{"interval", 0}}, 1990ms, 3500ms},
  };
  // One session serves every case in turn; each read takes only the answer to that case's connect,
  // so the cases cannot see each other's replies.
  auto listen = subscribed_session();
  // A numeric timeout shortens the hold (0 answers at once, 300 after about 300ms) but never
  // lengthens it past the 2000ms hold; a string "0" or a missing timeout falls back to the hold,
  // hence the 1990ms floor.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const auto begin = clock_type::now();
    std::string id;
    listen->send_connect(&id, c.advice);
    auto r = listen->wire.read();
    const auto took = clock_type::now() - begin;
    ASSERT_TRUE(r);
    json answer = r->parsed();
    ASSERT_EQ(answer.size(), 1u);
    EXPECT_EQ(answer[0]["id"], id);
    EXPECT_EQ(answer[0]["successful"], true);
    EXPECT_GE(took, c.at_least);
    EXPECT_LT(took, c.below);
  }
}

TEST_F(DeviceSimulator, MergesAGainChangeAtTheRootByModuleIdAndPushesTheFullState)
{
  auto command = subscribed_session();
  auto listen = subscribed_session();
  // Publishes at the root "$" a _modules array holding only module 6; the device matches modules
  // by id, not by position, so the other six modules survive.
  command->publish("/service/ravenna/settings",
                   {{"path", "$"},
                    {"value", {{"_modules", {{{"id", 6}, {"Gain", -12}, {"attenuation", -125}}}}}}});
  // The publish happened before any poll, so its record waits in the queue and this connect is
  // answered straight away with it.
  listen->send_connect();
  auto r = listen->wire.read();
  ASSERT_TRUE(r);
  json pushed = element_on(r->parsed(), "/ravenna/settings");
  ASSERT_TRUE(pushed.is_object()) << r->body;
  EXPECT_EQ(pushed["data"]["path"], "$");
  const json& state = pushed["data"]["value"];
  // The record at "$" carries the device's whole document, not just the changed part.
  EXPECT_EQ(state, dev->document());
  ASSERT_EQ(state["_modules"].size(), 7u) << "the other modules stay";
  EXPECT_EQ(state["_modules"][5]["attenuation"], -125);
  EXPECT_EQ(state["_modules"][5]["Gain"], -12);
  // name was never sent, so it staying "DAC" shows module 6 was merged into, not replaced.
  EXPECT_EQ(state["_modules"][5]["name"], "DAC");
}

TEST_F(DeviceSimulator, AnswersTheCommandUpdateWithTheFullStateInTheReply)
{
  auto command = subscribed_session();
  std::string id;
  // An update command is answered in its own reply with the full state on /ravenna/settings,
  // alongside the publish acknowledgement.
  json answer = command->publish("/service/ravenna/commands", {{"command", "update"}}, &id);
  json full = element_on(answer, "/ravenna/settings");
  ASSERT_TRUE(full.is_object()) << answer.dump();
  EXPECT_EQ(full["data"]["path"], "$");
  EXPECT_EQ(full["data"]["value"], tavro::sim::default_document());
  EXPECT_EQ(element_with_id(answer, id)["successful"], true);
  // Nothing was held: the state travelled in the publish reply, not through a poll.
  EXPECT_EQ(dev->held_polls(), 0u);
}

TEST_F(DeviceSimulator, AnswersTheQuerySessionsInTheReply)
{
  // The query result lists these names in the order they were set.
  dev->set_sessions({"Stage Box_8CH", "Desk_HP"});
  auto command = subscribed_session();
  std::string id;
  json answer = command->publish("/service/ravenna/query", {{"query", "sessions"}}, &id);
  json result = element_on(answer, "/ravenna/query");
  ASSERT_TRUE(result.is_object()) << answer.dump();
  EXPECT_EQ(result["data"], json({{"query", "sessions"}, {"result", {"Stage Box_8CH", "Desk_HP"}}}));
  EXPECT_EQ(element_with_id(answer, id)["successful"], true);
}

TEST_F(DeviceSimulator, CreatesASinkAtIdZeroAndRemovesItOnNull)
{
  auto command = subscribed_session();
  auto listen = subscribed_session();
  // Writing to sink id 0 asks the device to create a sink; the device picks the id itself.
  command->publish("/service/ravenna/settings",
                   {{"path", "$.sessions.sinks[?(@.id==0)][0]"},
                    {"value",
                     {{"name", ""}, {"io", "6"}, {"source", "ravenna_session:Studio A"}, {"delay", 0},
                      {"streams", {{{"map", json::array()}}}}}}});
  listen->send_connect();
  auto created = listen->wire.read();
  ASSERT_TRUE(created);
  json record = element_on(created->parsed(), "/ravenna/settings")["data"];
  // The default document already has sink 1 (the removal below leaves exactly that one), so the
  // new sink gets id 2 and the record is pushed at its real path, not at id 0.
  EXPECT_EQ(record["path"], "$.sessions.sinks[?(@.id==2)][0]") << created->body;
  EXPECT_EQ(record["value"]["id"], 2);
  EXPECT_EQ(record["value"]["io"], "6");
  EXPECT_EQ(record["value"]["source"], "ravenna_session:Studio A");
  // "Studio A" counts as seen here and gives code 3; document_test shows an unseen source giving
  // code 1.
  EXPECT_EQ(record["value"]["state"]["code"], 3) << "a session the device sees";
  EXPECT_EQ(dev->document()["sessions"]["sinks"].size(), 2u);

  // A null value at an existing sink's path removes that sink, and the push echoes the same path
  // with a null value.
  command->publish("/service/ravenna/settings",
                   {{"path", "$.sessions.sinks[?(@.id==2)][0]"}, {"value", nullptr}});
  listen->send_connect();
  auto removed = listen->wire.read();
  ASSERT_TRUE(removed);
  EXPECT_EQ(element_on(removed->parsed(), "/ravenna/settings")["data"],
            json({{"path", "$.sessions.sinks[?(@.id==2)][0]"}, {"value", nullptr}}));
  ASSERT_EQ(dev->document()["sessions"]["sinks"].size(), 1u);
  EXPECT_EQ(dev->document()["sessions"]["sinks"][0]["id"], 1);
}

TEST_F(DeviceSimulator, PushesStatusAndMeterToClientsThatDidNotSubscribe)
{
  // Handshaken but not subscribed, so the settings record pushed below must not reach it.
  session s(dev->port());
  s.handshake();
  dev->push_settings("$.identity", {{"name", "not for this client"}});
  dev->push_status({{"streaming", true}});
  dev->push_meter({{"levels", {-12, -14}}});
  // All three pushes were queued before this connect, so the answer is the two records that apply,
  // in push order, then the ack.
  s.send_connect();
  auto r = s.wire.read();
  ASSERT_TRUE(r);
  json answer = r->parsed();
  ASSERT_EQ(answer.size(), 3u) << r->body;
  EXPECT_EQ(answer[0], json({{"channel", "/ravenna/status"}, {"data", {{"streaming", true}}}}));
  EXPECT_EQ(answer[1], json({{"channel", "/ravenna/meter"}, {"data", {{"levels", {-12, -14}}}}}));
  EXPECT_EQ(answer[2]["channel"], "/meta/connect");
}

TEST_F(DeviceSimulator, AnswersAnExpiredClientIdWithTheAdviceToHandshake)
{
  auto command = subscribed_session();
  std::string old_id = command->client_id;
  // Makes the device forget the session's id as if it had timed out, without the client knowing.
  dev->expire_client_id(old_id);
  std::string id;
  json answer = command->publish("/service/ravenna/query", {{"query", "sessions"}}, &id);
  json e = element_with_id(answer, id);
  EXPECT_EQ(e["successful"], false) << answer.dump();
  // The refusal carries the unknown-client error and asks for a handshake, and no query result
  // comes with it.
  EXPECT_EQ(e["error"], "402::Unknown client");
  EXPECT_EQ(e["advice"]["reconnect"], "handshake");
  EXPECT_FALSE(element_on(answer, "/ravenna/query").is_object());

  // A fresh handshake on the same session gives a new id, and publishing works again without
  // subscribing anew.
  command->handshake();
  EXPECT_NE(command->client_id, old_id);
  answer = command->publish("/service/ravenna/query", {{"query", "sessions"}}, &id);
  EXPECT_EQ(element_with_id(answer, id)["successful"], true);
}

TEST_F(DeviceSimulator, AnswersUnsuccessfulWithEachAdvice)
{
  struct row {
    tavro::sim::advice advice;
    const char* reconnect;  // nullptr: no advice member
  };
  // Each advice value, plus missing, which must leave out the advice member altogether.
  for (row r : {row{tavro::sim::advice::retry, "retry"}, row{tavro::sim::advice::handshake, "handshake"},
                row{tavro::sim::advice::none, "none"}, row{tavro::sim::advice::missing, nullptr}}) {
    // A new session per row so one row's failure cannot leave state that changes the next.
    auto command = subscribed_session();
    tavro::sim::fault f;
    f.on = tavro::sim::kind::settings;
    f.reconnect = r.advice;
    // The interval comes back in milliseconds inside the advice, so 250ms shows as 250.
    f.interval = 250ms;
    f.times = 1;
    dev->add_fault(f);
    std::string id;
    json answer = command->publish("/service/ravenna/settings",
                                   {{"path", module6}, {"value", {{"mute", true}}}}, &id);
    json e = element_with_id(answer, id);
    EXPECT_EQ(e["successful"], false) << answer.dump();
    if (r.reconnect) {
      EXPECT_EQ(e["advice"], json({{"reconnect", r.reconnect}, {"interval", 250}}));
    } else {
      EXPECT_FALSE(e.contains("advice")) << answer.dump();
    }
    // mute stays at the default document's false, so the refused change never reached the
    // document.
    EXPECT_EQ(dev->document()["_modules"][5]["mute"], false) << "a refused change is not applied";
    answer = command->publish("/service/ravenna/settings",
                              {{"path", module6}, {"value", {{"phase", false}}}}, &id);
    // times=1 lets the fault fire once; the very next settings publish succeeds.
    EXPECT_EQ(element_with_id(answer, id)["successful"], true) << "times=1 spends the fault";
  }
}

TEST_F(DeviceSimulator, RefusesTheHandshakeWhileTheFaultIsArmed)
{
  // Without times the fault stays armed until clear_faults.
  tavro::sim::fault f = tavro::sim::parse_fault("on=handshake,action=unsuccessful");
  dev->add_fault(f);
  session s(dev->port());
  s.handshake();
  // A refused handshake leaves the session without an id, and the device registers none.
  EXPECT_TRUE(s.client_id.empty());
  EXPECT_TRUE(dev->client_ids().empty());
  dev->clear_faults();
  // After clearing, the same session handshakes normally.
  s.handshake();
  EXPECT_FALSE(s.client_id.empty());
}

TEST_F(DeviceSimulator, SendsTheBodiesThatItsFaultsName)
{
  struct row {
    const char* spec;
    std::function<void(const std::string& body, const std::string& id)> check;
  };
  // Each row names a one-shot query fault and checks the raw body it produces; the body is checked
  // as text because several of these are not valid answers.
  std::vector<row> rows = {
      {"on=query,action=garbage",
       [](const std::string& body, const std::string&) {
         // The third argument false makes parsing return a discarded value instead of throwing.
         EXPECT_TRUE(json::parse(body, nullptr, false).is_discarded()) << body;
       }},
      {"on=query,action=non_array",
       [](const std::string& body, const std::string& id) {
         json j = json::parse(body);
         EXPECT_TRUE(j.is_object());
         EXPECT_EQ(j["id"], id);
         EXPECT_EQ(j["successful"], true);
       }},
      {"on=query,action=empty_array",
       [](const std::string& body, const std::string&) { EXPECT_EQ(body, "[]"); }},
      {"on=query,action=empty_body",
       [](const std::string& body, const std::string&) { EXPECT_EQ(body, ""); }},
      {"on=query,action=no_success",
       [](const std::string& body, const std::string& id) {
         json j = json::parse(body);
         ASSERT_TRUE(j.is_array());
         ASSERT_FALSE(j.empty());
         EXPECT_TRUE(element_with_id(j, id).is_null()) << body;
         EXPECT_EQ(j[0]["successful"], true);
       }},
  };
  auto command = subscribed_session();
  for (const auto& r : rows) {
    // ",times=1" is added so each fault fires only for this row's request.
    dev->add_fault(tavro::sim::parse_fault(std::string(r.spec) + ",times=1"));
    std::string id = command->next_id();
    // Sent raw rather than through publish so the unparsed body reaches the row's check.
    command->wire.send(post({{"channel", "/service/ravenna/query"},
                             {"id", id},
                             {"clientId", command->client_id},
                             {"data", {{"query", "sessions"}}}}));
    auto reply = command->wire.read();
    ASSERT_TRUE(reply) << r.spec;
    // The reply echoes the request's token, so post sends RTSP/1.1 when given no protocol.
    EXPECT_EQ(reply->start_line, "RTSP/1.1 200 OK") << r.spec;
    SCOPED_TRACE(r.spec);
    r.check(reply->body, id);
  }
  std::string id;
  // After all five bad replies the same connection still answers a normal query.
  json answer = command->publish("/service/ravenna/query", {{"query", "sessions"}}, &id);
  EXPECT_EQ(element_with_id(answer, id)["successful"], true) << "the connection still serves";
}

TEST_F(DeviceSimulator, ClosesOrResetsAHeldPollAfterTheFaultsDelay)
{
  // Both endings are tried on a fresh session each: close must give end of file, reset must give
  // ECONNRESET.
  for (const char* what : {"close", "reset"}) {
    SCOPED_TRACE(what);
    auto listen = subscribed_session();
    dev->add_fault(tavro::sim::parse_fault(std::string("on=connect,times=1,delay=100,action=") + what));
    auto begin = clock_type::now();
    listen->send_connect();
    ASSERT_TRUE(listen->wire.wait_closed());
    // 90ms leaves slack below the 100ms delay the fault asks for.
    EXPECT_GE(clock_type::now() - begin, 90ms);
    // The poll ends with no bytes at all, not with a partial or full answer.
    EXPECT_TRUE(listen->wire.pending().empty()) << "no answer before the end";
    if (std::string(what) == "close")
      EXPECT_TRUE(listen->wire.eof());
    else
      EXPECT_EQ(listen->wire.error(), ECONNRESET);
  }
}

TEST_F(DeviceSimulator, DropsHeldPollsOnDemand)
{
  auto listen = subscribed_session();
  listen->send_connect();
  // Waits until the poll is held so there is something to drop.
  ASSERT_TRUE(wait_for_polls(1));
  dev->drop_polls(true);
  ASSERT_TRUE(listen->wire.wait_closed());
  // The drop resets the connection rather than closing it.
  EXPECT_EQ(listen->wire.error(), ECONNRESET);
  // The dropped poll no longer counts as held.
  EXPECT_TRUE(wait_for_polls(0));
}

TEST_F(DeviceSimulator, StallsAndAnswersLateAsAsked)
{
  auto command = subscribed_session();
  dev->add_fault(tavro::sim::parse_fault("on=query,action=late,delay=200,times=1"));
  auto begin = clock_type::now();
  std::string id;
  json answer = command->publish("/service/ravenna/query", {{"query", "sessions"}}, &id);
  // The late answer still arrives, after at least the 200ms delay less 10ms slack.
  EXPECT_GE(clock_type::now() - begin, 190ms);
  EXPECT_EQ(element_with_id(answer, id)["successful"], true);

  // No times, so the stall stays armed for every later query in this test.
  dev->add_fault(tavro::sim::parse_fault("on=query,action=stall"));
  command->wire.send(post({{"channel", "/service/ravenna/query"},
                           {"id", "stalled"},
                           {"clientId", command->client_id},
                           {"data", {{"query", "sessions"}}}}));
  // 300ms with neither an answer nor a closed connection: the request is stalled, not refused.
  EXPECT_FALSE(command->wire.read(300ms));
  EXPECT_FALSE(command->wire.eof());
  // Unlike drop_polls, dropping connections ends this one with an orderly close (end of file).
  dev->drop_connections();
  EXPECT_TRUE(command->wire.wait_closed());
  EXPECT_TRUE(command->wire.eof());
}

TEST_F(DeviceSimulator, SendsARequestToTheClientBeforeItsAnswerAndKeepsTheClientsReply)
{
  auto command = subscribed_session();
  // The fault makes the device send a request of its own on the connection before answering.
  dev->add_fault(tavro::sim::parse_fault("on=query,action=request-to-client,times=1"));
  std::string id = command->next_id();
  command->wire.send(post({{"channel", "/service/ravenna/query"},
                           {"id", id},
                           {"clientId", command->client_id},
                           {"data", {{"query", "sessions"}}}}));
  auto request = command->wire.read();
  ASSERT_TRUE(request);
  // The first message read is the device's own POST, not the answer.
  EXPECT_EQ(request->start_line, "POST /cometd RTSP/1.1");
  auto answer = command->wire.read();
  ASSERT_TRUE(answer);
  // The answer to the query follows it on the same connection.
  EXPECT_EQ(element_with_id(answer->parsed(), id)["successful"], true);

  // The client's reply to the device's request: a refusal with CSeq 1 and no body.
  const std::string refusal = "RTSP/1.1 500 Internal Server Error\r\nCSeq: 1\r\nContent-Length: 0\r\n\r\n";
  command->wire.send(refusal);
  // The reply reaches the device asynchronously, so the test waits until it is recorded before
  // checking it.
  ASSERT_TRUE(dev->wait_until([&] { return !dev->client_replies().empty(); }, tavro::test::kDeadline));
  // The device keeps the reply byte for byte.
  EXPECT_EQ(dev->client_replies().front(), refusal);
  // id is overwritten by this publish, which shows the connection still serves after the exchange.
  json again = command->publish("/service/ravenna/query", {{"query", "sessions"}}, &id);
  EXPECT_EQ(element_with_id(again, id)["successful"], true);
}

TEST_F(DeviceSimulator, PutsADecoySuccessElementInFrontOfTheProperAnswer)
{
  dev->add_fault(tavro::sim::parse_fault("on=handshake,action=decoy,times=1"));
  session s(dev->port());
  // Sent raw so the answer array can be checked whole; publish and handshake would pick out only
  // the proper element.
  s.wire.send(post({{"channel", "/meta/handshake"}, {"version", "1.0"}, {"id", "h-1"}}));
  auto r = s.wire.read();
  ASSERT_TRUE(r);
  json answer = r->parsed();
  ASSERT_EQ(answer.size(), 2u) << r->body;
  // The decoy copies the handshake's success but takes the request id plus "-decoy" and the client
  // id "decoy".
  EXPECT_EQ(answer[0], json({{"channel", "/meta/handshake"},
                             {"successful", true},
                             {"id", "h-1-decoy"},
                             {"clientId", "decoy"}}));
  EXPECT_EQ(answer[1]["id"], "h-1");
  // The proper answer carries the one id the device registered.
  EXPECT_EQ(answer[1]["clientId"], dev->client_ids().at(0));
}

TEST_F(DeviceSimulator, AnswersAPollWithEverythingQueuedWhilePushesWerePaused)
{
  auto listen = subscribed_session();
  // While paused, records are queued and held polls are not answered.
  dev->pause_pushes();
  // A root record with no value; it appears below as data {"path":"$"}.
  dev->push_bad_record(tavro::sim::bad_record::root_without_value);
  dev->push_status({{"locked", true}});
  listen->send_connect();
  ASSERT_TRUE(dev->wait_for_polls(1, tavro::test::kDeadline));
  // The poll is held but 50ms pass with no answer.
  EXPECT_FALSE(listen->wire.read(50ms)) << "nothing is answered while paused";
  dev->resume_pushes();
  auto r = listen->wire.read();
  ASSERT_TRUE(r);
  json answer = r->parsed();
  // Resuming answers the held poll with both queued records in the order queued, then the ack.
  ASSERT_EQ(answer.size(), 3u) << r->body;
  EXPECT_EQ(answer[0]["data"], json({{"path", "$"}}));
  EXPECT_EQ(answer[1]["data"], json({{"locked", true}}));
  EXPECT_EQ(answer[2]["channel"], "/meta/connect");
}

TEST_F(DeviceSimulator, PushesEachBadRecord)
{
  auto listen = subscribed_session();
  const std::string huge_prefix = "{\"path\":\"$.sessions.sinks[?(@.id==";

  // A value nested 100000 arrays deep, searched for in the raw body rather than parsed.
  dev->push_bad_record(tavro::sim::bad_record::deep_nesting, 100000);
  listen->send_connect();
  auto r = listen->wire.read();
  ASSERT_TRUE(r);
  EXPECT_NE(r->body.find("\"value\":" + std::string(100000, '[') + std::string(100000, ']') + "}"),
            std::string::npos);

  // A sink id of 100000 digits.
  dev->push_bad_record(tavro::sim::bad_record::huge_sink_id, 100000);
  listen->send_connect();
  r = listen->wire.read();
  ASSERT_TRUE(r);
  json answer = r->parsed();
  std::string path = answer[0]["data"]["path"];
  // The path is the sink path pattern with its id of 100000 characters filled in.
  EXPECT_EQ(path.size(), std::string("$.sessions.sinks[?(@.id==)][0]").size() + 100000);
  // sink_path_id refuses ids that do not fit 32 bits.
  EXPECT_FALSE(tavro::sim::sink_path_id(path)) << "does not fit 32 bits";

  // Two records queued before one poll, so one answer carries both plus the ack.
  dev->push_bad_record(tavro::sim::bad_record::non_numeric_delay);
  dev->push_bad_record(tavro::sim::bad_record::root_without_value);
  listen->send_connect();
  r = listen->wire.read();
  ASSERT_TRUE(r);
  answer = r->parsed();
  ASSERT_EQ(answer.size(), 3u) << r->body;
  EXPECT_EQ(answer[0]["data"],
            json({{"path", "$.sessions.sinks[?(@.id==1)][0]"}, {"value", {{"delay", "soon"}}}}));
  EXPECT_EQ(answer[1]["data"], json({{"path", "$"}}));
}

TEST_F(DeviceSimulator, AnswersPipelinedRequestsInOrderOnOneConnection)
{
  auto command = subscribed_session();
  std::string batch;
  // Three requests concatenated into one send, each with its own id.
  for (int i = 0; i < 3; ++i)
    batch += post({{"channel", "/service/ravenna/query"},
                   {"id", "p" + std::to_string(i)},
                   {"clientId", command->client_id},
                   {"data", {{"query", "sessions"}}}});
  command->wire.send(batch);
  // One reply per request, read in the order sent.
  for (int i = 0; i < 3; ++i) {
    auto r = command->wire.read();
    ASSERT_TRUE(r) << i;
    EXPECT_EQ(element_with_id(r->parsed(), "p" + std::to_string(i))["successful"], true);
  }
}

TEST_F(DeviceSimulator, AnswersEveryPipelinedRequestToAClientThatReadsLate)
{
  auto command = subscribed_session();
  // 64 answers of about 3 KB make roughly 192 KB for the device to write.
  const int count = 64;  // answers of about 3 KB each
  std::string batch;
  for (int i = 0; i < count; ++i)
    batch += post({{"channel", "/service/ravenna/commands"},
                   {"id", "u" + std::to_string(i)},
                   {"clientId", command->client_id},
                   {"data", {{"command", "update"}}}});
  command->wire.send(batch);
  // The client does not read for 100ms, so the device must go on writing while the client lags;
  // every answer still has to arrive in order.
  std::this_thread::sleep_for(100ms);
  for (int i = 0; i < count; ++i) {
    auto r = command->wire.read();
    ASSERT_TRUE(r) << i;
    // ASSERT_EQ stops at the first missing answer instead of reporting all later ones.
    ASSERT_EQ(element_with_id(r->parsed(), "u" + std::to_string(i))["successful"], true);
  }
}

TEST_F(DeviceSimulator, RefusesMalformedRequestsAndKeepsServing)
{
  struct row {
    std::string bytes;
    std::string start_line;
    bool closes;
  };
  // A request head of over 20000 bytes, which the device refuses as too large.
  std::string big_head = "POST /cometd RTSP/1.1\r\nx-filler: " + std::string(20000, 'a') + "\r\n\r\n";
  // 200 levels of nested arrays, 400 bytes in all, matching the content-length of 400 in its row.
  std::string deep = std::string(200, '[') + std::string(200, ']');
  // Framing errors (junk start, non-numeric length, chunked body, unknown protocol, oversized
  // head) are answered with HTTP/1.1 and close the connection; a well-framed request with a wrong
  // method, path or body is answered with the request's own token and the connection stays open.
  std::vector<row> rows = {
      {"\x01\x02garbage\r\n\r\n", "HTTP/1.1 400 Bad Request", true},
      {"POST /cometd RTSP/1.1\r\ncontent-length: x1\r\n\r\n", "HTTP/1.1 400 Bad Request", true},
      {"POST /cometd RTSP/1.1\r\ntransfer-encoding: chunked\r\n\r\n0\r\n\r\n", "HTTP/1.1 400 Bad Request", true},
      {"POST /cometd SIP/2.0\r\ncontent-length: 0\r\n\r\n", "HTTP/1.1 400 Bad Request", true},
      {big_head, "HTTP/1.1 413 Request Entity Too Large", true},
      {"GET /cometd RTSP/1.1\r\n\r\n", "RTSP/1.1 405 Method Not Allowed", false},
      {"POST /other HTTP/1.1\r\ncontent-length: 2\r\n\r\n[]", "HTTP/1.1 404 Not Found", false},
      {"POST /cometd RTSP/1.1\r\ncontent-length: 5\r\n\r\n[{]}x", "RTSP/1.1 400 Bad Request", false},
      {"POST /cometd RTSP/1.1\r\ncontent-length: 3\r\n\r\n\"a\"", "RTSP/1.1 400 Bad Request", false},
      {"POST /cometd RTSP/1.1\r\ncontent-length: 400\r\n\r\n" + deep, "RTSP/1.1 400 Bad Request", false},
  };
  for (const auto& r : rows) {
    // Shows the expected start line and the first 60 bytes of the request when a row fails.
    SCOPED_TRACE(r.start_line + " for " + r.bytes.substr(0, 60));
    // A fresh connection per row, since half the rows end theirs.
    raw_client wire(dev->port());
    wire.send(r.bytes);
    auto reply = wire.read();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->start_line, r.start_line);
    if (r.closes)
      EXPECT_TRUE(wire.wait_closed());
    else
      EXPECT_FALSE(wire.wait_closed(200ms)) << "the connection stays open";
  }
  // After all the malformed requests a normal handshake still succeeds.
  session s(dev->port());
  s.handshake();
  EXPECT_FALSE(s.client_id.empty());
}

TEST_F(DeviceSimulator, CountsRequestsAndKeepsTheLastRequestsBytes)
{
  auto command = subscribed_session();
  // Counted from the current value because the session's handshake and subscribes were requests
  // too.
  std::size_t before = dev->request_count();
  std::string bytes = post({{"channel", "/service/ravenna/commands"},
                            {"id", "w-1"},
                            {"clientId", command->client_id},
                            {"data", {{"command", "update"}}}});
  command->wire.send(bytes);
  ASSERT_TRUE(command->wire.read());
  // Exactly one more request for one post.
  EXPECT_EQ(dev->request_count(), before + 1);
  // The device keeps the last request's raw bytes unchanged.
  EXPECT_EQ(dev->last_request(), bytes);
  // Only this test's one commands message has been sent on that channel.
  EXPECT_EQ(dev->message_count("/service/ravenna/commands"), 1u);
  EXPECT_EQ(dev->messages().back()["id"], "w-1");
}

TEST_F(DeviceSimulator, StopsPromptlyWhileAPollIsHeld)
{
  auto listen = subscribed_session();
  listen->send_connect();
  // A poll is held so stop has to interrupt the 2000ms hold.
  ASSERT_TRUE(wait_for_polls(1));
  auto begin = clock_type::now();
  dev->stop();
  // Stopping takes well under the hold time.
  EXPECT_LT(clock_type::now() - begin, 500ms);
  EXPECT_TRUE(listen->wire.wait_closed());
  // A stopped device reports port 0.
  EXPECT_EQ(dev->port(), 0);
}

TEST(DeviceSimulatorFaults, ParsesFaultSpecifications)
{
  // Comma-separated key=value pairs; interval and delay are read as milliseconds and times as a
  // count.
  auto f = tavro::sim::parse_fault("on=publish,action=unsuccessful,advice=retry,interval=500,delay=20,times=3");
  EXPECT_EQ(f.on, tavro::sim::kind::publish);
  EXPECT_EQ(f.what, tavro::sim::action::unsuccessful);
  EXPECT_EQ(f.reconnect, tavro::sim::advice::retry);
  EXPECT_EQ(f.interval, 500ms);
  EXPECT_EQ(f.delay, 20ms);
  EXPECT_EQ(f.times, 3);
  // An unknown kind or action, a non-numeric count, a key without a value and an unknown key each
  // throw invalid_argument.
  for (const char* bad : {"on=nothing", "action=explode", "times=x", "delay", "colour=red"})
    EXPECT_THROW(tavro::sim::parse_fault(bad), std::invalid_argument) << bad;
}

}  // namespace
