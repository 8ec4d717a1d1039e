// The update rules of the configuration document, driven through the implementation's
// process() as the listener drives it (no device needed).
// Before any Qt header: Qt's `emit` macro would otherwise rewrite tavro::log::emit.
#include "log/log.h"

#include "client/ravenna_device_client_impl.h"
#include "client/vocabulary.h"
#include "tests/client/qt_test_support.h"

#include "json/json.h"

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <string>

namespace {

// Full state pushed at path "$". Sinks 3 and 4 become the records that SinkIds() reports, while
// the DAC module (id 6) and the identity name are the markers later tests check to tell a
// whole-document replacement from an in-place merge.
const char* const full_state = R"({
  "identity": {"name": "TAVRO-1", "serial": "0A1F32"},
  "ios": [{"id": 0, "configuration": {"sampleRate": 48000}}],
  "_modules": [{"id": 6, "name": "DAC", "Gain": -20, "attenuation": 0, "mute": false}],
  "sessions": {
    "sources": [{"id": 1, "name": "out"}],
    "sinks": [
      {"id": 3, "name": "three", "io": "6", "source": "s3", "delay": 0, "state": {"code": 3},
       "streams": [{"map": [0, 1]}]},
      {"id": 4, "name": "four", "io": "6", "source": "s4", "delay": 10, "state": {"code": 1},
       "streams": [{"map": [2, 3]}]}
    ]
  }
})";

// EXPECT rather than ASSERT, because gtest's ASSERT macros work only in functions returning void.
// A parse failure is recorded with the text, and the document is returned anyway.
rapidjson::Document parse(const std::string& text) {
  rapidjson::Document document;
  document.Parse(text.c_str(), text.size());
  EXPECT_FALSE(document.HasParseError()) << text;
  return document;
}

class UpdateRules : public testing::Test {
 protected:
  // Every test starts from a fresh implementation built with bounds that allow a single I/O
  // thread.
  UpdateRules() {
    ravenna::limits bounds;
    bounds.io_threads = 1;
    impl = boost::make_shared<CRavennaDeviceClient::Impl>("127.0.0.1", "9", nullptr, bounds);
  }

  // Parses into a shared document, as the listener hands it over, and calls process() on the given
  // channel. ASSERT_FALSE returns from this helper only, so a bad literal skips process() while
  // the test carries on.
  void push_message(const std::string& json, const char* channel = "/ravenna/settings") {
    auto message = boost::make_shared<rapidjson::Document>();
    message->Parse(json.c_str(), json.size());
    ASSERT_FALSE(message->HasParseError()) << json;
    impl->process(channel, message);
  }
  // The value is pasted in unquoted, so a text value must carry its own quotes, as in
  // R"("TAVRO-2")".
  void push(const std::string& path, const std::string& value) {
    push_message(R"({"path":")" + path + R"(","value":)" + value + "}");
  }
  // The path "$" makes the value replace the whole document.
  void push_full_state() { push("$", full_state); }

  // The snapshot, or "untouched" when GetConfig left the caller's document alone.
  std::string snapshot() {
    // The caller's document is seeded with a JSON string. A snapshot of the full state is an
    // object, so a string afterwards can only mean GetConfig did not write to it.
    auto document = boost::make_shared<rapidjson::Document>();
    document->Parse(R"("untouched")");
    impl->GetConfig(document);
    return document->IsString() ? "untouched" : ravenna::rjsonToString(*document);
  }
  rapidjson::Document snapshot_document() { return parse(snapshot()); }

  // Returns the whole compact record, so a test also compares members the rebuild adds. Returns
  // "none" when no sink has the id.
  std::string sink_json(unsigned id) {
    const auto document = snapshot_document();
    for (const auto& sink : document["sessions"]["sinks"].GetArray())
      if (sink["id"].GetUint() == id) return ravenna::rjsonToString(sink);
    return "none";
  }

  // A shared pointer, so a test can swap in a fresh implementation, as the sink cases do.
  boost::shared_ptr<CRavennaDeviceClient::Impl> impl;
};

TEST_F(UpdateRules, SnapshotBeforeTheFirstFullStateLeavesTheCallersDocumentAlone) {
  EXPECT_EQ(snapshot(), "untouched");
  push("$.identity", R"({"name":"x"})");  // dropped: there is no document yet
  EXPECT_EQ(snapshot(), "untouched");
}

TEST_F(UpdateRules, FullStateBecomesTheDocumentWithSinksRebuiltFromRecords) {
  push_full_state();
  const auto document = snapshot_document();
  EXPECT_STREQ(document["identity"]["name"].GetString(), "TAVRO-1");
  EXPECT_EQ(document["_modules"][0]["Gain"].GetInt(), -20);
  EXPECT_EQ(sink_json(3),
            R"({"id":3,"name":"three","io":"6","source":"s3","delay":0,"state":{"code":3},)"
            R"("streams":[{"stats":{},"map":[0,1]}]})");
  // Ids come back ascending; the id 0 case below expects {0, 3, 4}.
  EXPECT_EQ(impl->SinkIds(), (std::vector<unsigned>{3, 4}));
}

TEST_F(UpdateRules, NewFullStateKeepsSinkRecordsItDoesNotList) {
  push_full_state();
  // Only sink 4 is listed, with a new name. Sink 3's record survives, and sink 4 keeps source
  // "s4", so listed sinks are merged into their records, while everything outside the sinks comes
  // from the new document alone.
  push("$", R"({"identity":{"name":"B"},"sessions":{"sinks":[{"id":4,"name":"renamed"}]}})");
  EXPECT_EQ(impl->SinkIds(), (std::vector<unsigned>{3, 4}));
  const auto document = snapshot_document();
  EXPECT_STREQ(document["identity"]["name"].GetString(), "B");
  EXPECT_FALSE(document.HasMember("_modules")) << "the whole document was replaced";
  EXPECT_EQ(document["sessions"]["sinks"].Size(), 2u);
  EXPECT_STREQ(document["sessions"]["sinks"][1]["name"].GetString(), "renamed");
  EXPECT_STREQ(document["sessions"]["sinks"][1]["source"].GetString(), "s4");
}

TEST_F(UpdateRules, FullStateWithoutAnObjectValueChangesNothing) {
  push_full_state();
  const std::string before = snapshot();
  // The value is missing, null, an array and a string in turn. Each must leave the snapshot byte
  // for byte as before.
  for (const char* message : {R"({"path":"$"})", R"({"path":"$","value":null})",
                              R"({"path":"$","value":[1]})", R"({"path":"$","value":"x"})"}) {
    push_message(message);
    EXPECT_EQ(snapshot(), before) << message;
  }
}

TEST_F(UpdateRules, ChangeRecordIsMergedInPlaceAtItsPath) {
  push_full_state();
  // The filter selects the module with id 6. Gain and attenuation are overwritten, omitted members
  // are kept, and "unknown" is dropped. The scalar at "$.identity.name" then replaces that
  // member's value.
  push("$._modules[?(@.id==6)][0]", R"({"id":6,"Gain":-3,"attenuation":25,"unknown":1})");
  push("$.identity.name", R"("TAVRO-2")");
  const auto document = snapshot_document();
  EXPECT_EQ(document["_modules"][0]["Gain"].GetInt(), -3);
  EXPECT_EQ(document["_modules"][0]["attenuation"].GetInt(), 25);
  EXPECT_FALSE(document["_modules"][0].HasMember("unknown")) << "nothing is added";
  EXPECT_STREQ(document["identity"]["name"].GetString(), "TAVRO-2");
}

TEST_F(UpdateRules, PathTheDocumentDoesNotHoldGivesDiagnosticsAndChangesNothing) {
  push_full_state();
  const std::string before = snapshot();
  // Drains earlier debug lines, so only the ones from the failing push are counted.
  tavro::test::take_debug_lines();
  push("$._modules[?(@.id==9)][0]", R"({"Gain":1})");
  EXPECT_EQ(snapshot(), before);
  const auto lines = tavro::test::take_debug_lines();
  // Only the first line's prefix is checked, because the rest of that line dumps the whole
  // document.
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0].rfind("*m_ptrjsConfig  :  {", 0), 0u) << lines[0];
  EXPECT_EQ(lines[1], "");
  EXPECT_EQ(lines[2], "path =  $._modules[?(@.id==9)][0]");
  EXPECT_EQ(lines[3], R"(data  :  {"path":"$._modules[?(@.id==9)][0]","value":{"Gain":1}})");
  EXPECT_EQ(lines[4], "");
}

TEST_F(UpdateRules, SinkPathsUpdateCreateAndRemoveRecords) {
  // Each case gives the path and value pushed after the full state, and the sink ids expected
  // afterwards. Null removes a known id but creates id 0. In the array form only 8 is added; "9",
  // the entry with no id and -1 are skipped. 4294967296, one past the largest 32-bit unsigned, is
  // ignored.
  const struct {
    const char* label;
    std::string path;
    std::string value;
    std::vector<unsigned> ids;
  } cases[] = {
      {"null removes", "$.sessions.sinks[?(@.id==3)][0]", "null", {4}},
      {"null for an unknown id", "$.sessions.sinks[?(@.id==9)][0]", "null", {3, 4}},
      {"id 0 is created, not removed", "$.sessions.sinks[?(@.id==0)][0]", "null", {0, 3, 4}},
      {"new id is created", "$.sessions.sinks[?(@.id==7)][0]", R"({"name":"seven"})", {3, 4, 7}},
      {"array form", "$.sessions.sinks", R"([{"id":8},{"id":"9"},{"name":"no id"},{"id":-1}])", {3, 4, 8}},
      {"array form needs an array", "$.sessions.sinks", R"({"id":8})", {3, 4}},
      {"id that does not fit", "$.sessions.sinks[?(@.id==4294967296)][0]", R"({"name":"x"})", {3, 4}},
      {"source path", "$.sessions.sources[?(@.id==1)][0]", "null", {3, 4}},
  };
  // Each case starts again from a new implementation and the same full state, so no removal or
  // creation leaks into the next case.
  for (const auto& c : cases) {
    impl = boost::make_shared<CRavennaDeviceClient::Impl>("127.0.0.1", "9", nullptr);
    push_full_state();
    push(c.path, c.value);
    EXPECT_EQ(impl->SinkIds(), c.ids) << c.label;
  }
}

TEST_F(UpdateRules, StreamPathReachesTheRecordButAPathInsideASinkDoesNot) {
  push_full_state();
  // A path through the sink's streams reaches the record and replaces its map. A path to a single
  // member of the sink is dropped, so the name stays "three".
  push("$.sessions.sinks[?(@.id==3)][0].streams[0]", R"({"map":[5,6]})");
  push("$.sessions.sinks[?(@.id==3)][0].name", R"("ignored")");
  EXPECT_EQ(sink_json(3),
            R"({"id":3,"name":"three","io":"6","source":"s3","delay":0,"state":{"code":3},)"
            R"("streams":[{"stats":{},"map":[5,6]}]})");
}

TEST_F(UpdateRules, SourcePathsChangeNothing) {
  push_full_state();
  const std::string before = snapshot();
  // Neither a stream of a source nor the whole sources array changes the snapshot.
  push("$.sessions.sources[?(@.id==1)][0].streams[0]", R"({"name":"changed"})");
  push("$.sessions.sources", R"([{"id":1,"name":"changed"}])");
  EXPECT_EQ(snapshot(), before);
}

TEST_F(UpdateRules, BadPushedValuesNeverThrowAndLeaveTheRecordAlone) {
  push_full_state();
  const std::string before = sink_json(3);
  // A 100000-digit id. Like 99999999999, it cannot be an unsigned sink id and must be rejected
  // without an exception, whether the push would create or remove.
  const std::string huge_id(100000, '7');
  const std::string cases[][2] = {
      {"$.sessions.sinks[?(@.id==3)][0]", R"({"delay":"soon"})"},
      {"$.sessions.sinks[?(@.id==3)][0]", R"({"delay":-4,"io":6,"state":{"code":"x"}})"},
      {"$.sessions.sinks[?(@.id==" + huge_id + ")][0]", R"({"name":"huge"})"},
      {"$.sessions.sinks[?(@.id==" + huge_id + ")][0]", "null"},
      {"$.sessions.sinks[?(@.id==99999999999)][0]", "null"},
  };
  for (const auto& c : cases) {
    EXPECT_NO_THROW(push(c[0], c[1])) << c[1];
    EXPECT_EQ(sink_json(3), before) << c[1];
    EXPECT_EQ(impl->SinkIds(), (std::vector<unsigned>{3, 4}));
  }
  // Discards the debug lines the rejected pushes left.
  tavro::test::take_debug_lines();
}

TEST_F(UpdateRules, MessagesThatAreNotChangeRecordsAreIgnored) {
  push_full_state();
  const std::string before = snapshot();
  // Four messages, ignored for four reasons: the status channel, a numeric path, an array in place
  // of an object, and a bare string.
  push_message(R"({"path":"$.identity","value":{"name":"status"}})", "/ravenna/status");
  push_message(R"({"path":5,"value":{"name":"x"}})");
  push_message(R"([{"path":"$.identity","value":{"name":"x"}}])");
  push_message(R"("text")");
  EXPECT_EQ(snapshot(), before);
}

TEST_F(UpdateRules, MissingValueCountsAsNullWithTheLookupsLogLine) {
  push_full_state();
  tavro::log::capture log;
  push_message(R"({"path":"$.identity.name"})");
  // The lookup's line is accepted with or without its trailing newline.
  EXPECT_TRUE(log.contains("rapidJson: member value not found; please fix it!\n") ||
              log.contains("rapidJson: member value not found; please fix it!"));
  // The missing value acts as null, and null on a text member stores an empty string.
  EXPECT_STREQ(snapshot_document()["identity"]["name"].GetString(), "") << "null empties a text";
}

}  // namespace
