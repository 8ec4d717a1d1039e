// The simulated device takes whatever a client under test sends without failing itself.
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tools/device_simulator/device.h"
#include "tools/device_simulator/document.h"
#include "tests/device_simulator/raw_client.h"

namespace {

using namespace tavro::sim::test;
using tavro::sim::json;

TEST(DeviceSimulatorRobustness, KeepsServingAfterMutatedAndRandomRequests)
{
  tavro::sim::settings config;
  config.hold = 20ms;
  tavro::sim::device dev(tavro::sim::default_document(), config);
  dev.start();
  session good(dev.port());
  good.handshake();
  // Four well-formed requests serve as seeds. Each round mutates a copy of one of them, so most
  // inputs stay close to valid syntax.
  const std::vector<std::string> seeds = {
      post({{"channel", "/meta/handshake"}, {"id", "1"}, {"version", "1.0"}}),
      post({{"channel", "/meta/connect"}, {"id", "2"}, {"clientId", good.client_id}}),
      post({{"channel", "/service/ravenna/settings"},
            {"id", "3"},
            {"clientId", good.client_id},
            {"data", {{"path", "$.sessions.sinks[?(@.id==0)][0]"}, {"value", {{"io", "6"}}}}}}),
      post({{"channel", "/service/ravenna/settings"},
            {"id", "4"},
            {"clientId", good.client_id},
            {"data", {{"path", "$._modules[?(@.id==6)][0].analogouts[1]"}, {"value", {{"trim", -30}}}}}}),
  };
  // A fixed seed makes every run send the same 300 inputs, so a failure repeats.
  std::mt19937 rng(20261214);
  for (int round = 0; round < 300; ++round) {
    std::string bytes = seeds[rng() % seeds.size()];
    // Each round makes one to four edits: overwrite a byte, insert one of the 13 syntax
    // characters, erase 1 to 8 bytes, or truncate at the position.
    int edits = 1 + static_cast<int>(rng() % 4);
    for (int e = 0; e < edits && !bytes.empty(); ++e) {
      std::size_t at = rng() % bytes.size();
      switch (rng() % 4) {
        case 0: bytes[at] = static_cast<char>(rng()); break;
        case 1: bytes.insert(at, 1, "[]{}\":,\r\n0$."[rng() % 13]); break;
        case 2: bytes.erase(at, 1 + rng() % 8); break;
        case 3: bytes.resize(at); break;
      }
    }
    // Every tenth round replaces the input with 0 to 2047 random bytes.
    if (round % 10 == 0) {
      bytes.resize(rng() % 2048);
      for (auto& c : bytes) c = static_cast<char>(rng());
    }
    raw_client wire(dev.port());
    // Sending the input twice puts a second message right behind a broken one. The read waits 50
    // ms every 20th round and 1 ms otherwise, and its answer is ignored.
    wire.send(bytes + bytes);
    wire.read(round % 20 == 0 ? 50ms : 1ms);
  }
  // After all rounds, a new session must still handshake and get a successful update.
  session after(dev.port());
  after.handshake();
  EXPECT_FALSE(after.client_id.empty());
  std::string id;
  json answer = after.publish("/service/ravenna/commands", {{"command", "update"}}, &id);
  EXPECT_EQ(element_with_id(answer, id)["successful"], true);
  EXPECT_TRUE(dev.document().is_object());
}

TEST(DeviceSimulatorRobustness, AppliesChangesAtArbitraryPathsWithoutFailing)
{
  const std::vector<std::string> pieces = {"$", ".", "[", "]", "[0]", "[1]", "[?(@.id==", "6", "0",
                                           "1", ")]", "'", "\"", "_modules", "sessions", "sinks",
                                           "analogouts", "streams", "map", "identity", "99999999999"};
  const std::vector<json> values = {nullptr, 1, -7, "text", true, json::array(), json::object(),
                                    json::array({nullptr, {{"trim", 1}}}), {{"id", 6}, {"Mute", true}},
                                    {{"_modules", {{{"id", 6}}}}}, json::array({1, 2})};
  std::mt19937 rng(7);
  // One document carries every change into the next, so later paths meet whatever earlier values
  // left behind.
  json doc = tavro::sim::default_document();
  for (int i = 0; i < 5000; ++i) {
    // Two of every three paths start with "$". The rest, where i is 0, 3, 6 and so on, start
    // empty.
    std::string path = i % 3 ? "$" : "";
    // Up to seven random pieces are appended, giving well-formed and broken paths alike.
    for (int n = static_cast<int>(rng() % 8); n > 0; --n) path += pieces[rng() % pieces.size()];
    const json& value = values[rng() % values.size()];
    auto pushes = tavro::sim::apply_change(doc, path, value, {"Studio A"});
    // Every returned push must have a non-empty first member, and the document must stay an object
    // whatever the path was.
    for (const auto& p : pushes) EXPECT_FALSE(p.first.empty());
    ASSERT_TRUE(doc.is_object()) << path;
  }
}

}  // namespace
