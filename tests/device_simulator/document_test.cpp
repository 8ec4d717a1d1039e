// The simulated device's own paths and merge rules on its configuration document.
#include <gtest/gtest.h>

#include "tools/device_simulator/document.h"

namespace {

using tavro::sim::json;

TEST(DeviceSimulatorDocument, FindsThePathsThatThePanelWrites)
{
  // find_path returns a pointer into the document or nullptr, so the rows compare through it.
  json doc = tavro::sim::default_document();
  struct row {
    const char* path;
    json expected;  // null: not found
  };
  // A filter path finds the module with or without [0]; [1] past the single match, index 7 past
  // the seven modules, an index on an object, a missing key, a path without "$.", recursive
  // descent and an id too large to read all give nullptr.
  const row rows[] = {
      {"$.identity.name", "TAVRO-0A1F32"},
      {"$.ios[0].configuration.sampleRate", 48000},
      {"$._modules[?(@.id==6)][0].name", "DAC"},
      {"$._modules[?(@.id==6)].name", "DAC"},
      {"$._modules[?(@.id==6)][0].routing[0].output_map.module_id", 1},
      {"$._modules[?(@.id==6)][0].analogouts[1].id", 2},
      {"$.sessions.sinks[?(@.id==1)][0].streams[0].map", json::array({0, 1})},
      {"$.network.interfaces[?(@.id==0)][0].config.netmask", "255.255.0.0"},
      {"$._modules[?(@.id==99)][0]", nullptr},
      {"$._modules[?(@.id==6)][1]", nullptr},
      {"$._modules[7]", nullptr},
      {"$.identity[0]", nullptr},
      {"$.nothing", nullptr},
      {"identity", nullptr},
      {"$..identity", nullptr},
      {"$._modules[?(@.id==99999999999)][0]", nullptr},
  };
  for (const auto& r : rows) {
    json* found = tavro::sim::find_path(doc, r.path);
    if (r.expected.is_null()) {
      EXPECT_EQ(found, nullptr) << r.path;
    } else {
      ASSERT_NE(found, nullptr) << r.path;
      EXPECT_EQ(*found, r.expected) << r.path;
    }
  }
  // A list whose ids are strings, so the filter must accept a quoted value in single or in double
  // quotes.
  json quoted = {{"list", {{{"id", "a"}, {"v", 1}}, {{"id", "b"}, {"v", 2}}}}};
  ASSERT_NE(tavro::sim::find_path(quoted, "$.list[?(@.id=='b')][0].v"), nullptr);
  EXPECT_EQ(*tavro::sim::find_path(quoted, "$.list[?(@.id==\"b\")][0].v"), 2);
}

TEST(DeviceSimulatorDocument, MergesOnlyWhatTheDeviceHas)
{
  json module = {{"id", 6},
                 {"attenuation", -200},
                 {"analogouts", {{{"id", 1}, {"trim", 0}}, {{"id", 2}, {"trim", 0}}, {{"id", 3}, {"trim", 0}}}},
                 {"map", {0, 1}}};
  // The trim page: elements before the changed one are null; unknown members are ignored.
  tavro::sim::merge(module, {{"analogouts", {nullptr, nullptr, {{"trim", -120}}}},
                             {"force_module_not_changed", true}});
  EXPECT_EQ(module["analogouts"][2]["trim"], -120);
  EXPECT_EQ(module["analogouts"][0]["trim"], 0);
  EXPECT_FALSE(module.contains("force_module_not_changed"));
  // Arrays of numbers are replaced whole; scalars never replace structures.
  tavro::sim::merge(module, {{"map", {4, 5, 6}}, {"analogouts", 3}, {"attenuation", -50}});
  EXPECT_EQ(module["map"], json({4, 5, 6}));
  EXPECT_EQ(module["analogouts"].size(), 3u);
  EXPECT_EQ(module["attenuation"], -50);
}

TEST(DeviceSimulatorDocument, MatchesModulesByIdWhenMergingAtTheRoot)
{
  json doc = tavro::sim::default_document();
  // The fourth argument is the list of sessions the device sees; none are needed for a module
  // change.
  auto pushes = tavro::sim::apply_change(
      doc, "$", {{"_modules", {{{"id", 6}, {"Mute", true}}, {{"id", 42}, {"Mute", true}}}}}, {});
  // A root change produces a single push at "$" holding the whole document after the change.
  ASSERT_EQ(pushes.size(), 1u);
  EXPECT_EQ(pushes[0].first, "$");
  EXPECT_EQ(pushes[0].second, doc);
  EXPECT_EQ(doc["_modules"][5]["Mute"], true);
  // Module 0 has no Mute member; value() falls back to false, so the change did not reach it.
  EXPECT_EQ(doc["_modules"][0].value("Mute", false), false);
  // Module 42 does not exist and is not added.
  EXPECT_EQ(doc["_modules"].size(), 7u);
}

TEST(DeviceSimulatorDocument, IgnoresChangesItCannotPlace)
{
  const json original = tavro::sim::default_document();
  // A missing key, an unknown module, an unknown sink, and a null at sink id 0, which the device
  // would otherwise read as creating a sink.
  const char* paths[] = {"$.nothing", "$._modules[?(@.id==99)][0]",
                         "$.sessions.sinks[?(@.id==42)][0]", "$.sessions.sinks[?(@.id==0)][0]"};
  for (const char* path : paths) {
    json doc = original;
    // Each yields no pushes and leaves the document equal to the original.
    EXPECT_TRUE(tavro::sim::apply_change(doc, path, nullptr, {}).empty()) << path;
    EXPECT_EQ(doc, original) << path;
  }
  json doc = original;
  // At the root a null or a plain number is ignored as well.
  EXPECT_TRUE(tavro::sim::apply_change(doc, "$", nullptr, {}).empty());
  EXPECT_TRUE(tavro::sim::apply_change(doc, "$", 5, {}).empty());
  EXPECT_EQ(doc, original);
}

TEST(DeviceSimulatorDocument, ReadsSinkIdsThatFitThirtyTwoBits)
{
  // 4294967295 is the largest value 32 bits hold and is read; one more is refused.
  EXPECT_EQ(tavro::sim::sink_path_id("$.sessions.sinks[?(@.id==4294967295)][0]"), 4294967295ul);
  EXPECT_FALSE(tavro::sim::sink_path_id("$.sessions.sinks[?(@.id==4294967296)][0]"));
  EXPECT_FALSE(tavro::sim::sink_path_id("$.sessions.sinks[?(@.id==)][0]"));
  // A path going past the sink into its members is not a sink path.
  EXPECT_FALSE(tavro::sim::sink_path_id("$.sessions.sinks[?(@.id==3)][0].streams[0]"));
  EXPECT_EQ(tavro::sim::sink_path(7), "$.sessions.sinks[?(@.id==7)][0]");
}

TEST(DeviceSimulatorDocument, GivesANewSinkTheNextIdAndAStateFromTheSessionsItSees)
{
  json doc = tavro::sim::default_document();
  const json request = {{"name", ""}, {"io", "6"}, {"source", "ravenna_session:Elsewhere"},
                        {"delay", 0}, {"streams", {{{"map", json::array()}}}}};
  // The source names "Elsewhere" while the device sees only "Studio A".
  auto pushes = tavro::sim::apply_change(doc, "$.sessions.sinks[?(@.id==0)][0]", request, {"Studio A"});
  ASSERT_EQ(pushes.size(), 1u);
  // The sink takes id 2, after the default document's sink 1, and is pushed at its own path, not
  // at id 0.
  EXPECT_EQ(pushes[0].first, "$.sessions.sinks[?(@.id==2)][0]");
  EXPECT_EQ(pushes[0].second["state"]["code"], 1) << "an unseen session is not connected";
  EXPECT_EQ(pushes[0].second["streams"][0]["map"], json::array());
  // The device fills in the stream's codec, which the request did not send.
  EXPECT_EQ(pushes[0].second["streams"][0]["codec"], "L24");
  // What the device stores equals what it pushed.
  EXPECT_EQ(*tavro::sim::find_path(doc, "$.sessions.sinks[?(@.id==2)][0]"), pushes[0].second);
}

}  // namespace
