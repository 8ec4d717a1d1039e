/*
 * Tests CSinkInfo, a record of one device sink that takes JSON values at JSONPath-like paths. Each
 * update case starts from a record whose attributes all differ from their defaults, applies one
 * value, then compares all six attributes, so the case shows exactly which ones changed. Further
 * tests cover how follow_path walks member and index steps, the sink object that to_json writes,
 * and that to_json copies its texts into the document.
 */
#include "client/sink_info.h"

#include "client/vocabulary.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The filter path that names sink 3; a record applies a value only when the path names its own id,
// as the case "another sink's path" shows.
const std::string sink3 = "$.sessions.sinks[?(@.id==3)][0]";

// A parse error fails the calling test, but the document is still returned so the loop goes on
// with the next case.
rapidjson::Document parse(const std::string& text) {
  rapidjson::Document document;
  document.Parse(text.c_str(), text.size());
  EXPECT_FALSE(document.HasParseError()) << text;
  return document;
}

// A record with every attribute set to something the cases can tell apart.
CSinkInfo filled(unsigned id) {
  // Every value differs from a fresh record's (empty strings, delay 4294967295, code 0, empty
  // map), so a reset can be told apart from an attribute left alone.
  CSinkInfo record(id);
  record.update("$.sessions.sinks[?(@.id==" + std::to_string(id) + ")][0]",
                parse(R"({"io":"6","name":"old","source":"src","delay":7,"state":{"code":2},
                          "streams":[{"map":[4,5]}]})"));
  return record;
}

// delay is unsigned; 4294967295 is what both a fresh record and a null delay hold.
struct expected {
  std::string io, name, source;
  uint32_t delay;
  int code;
  std::vector<int> map;
};

void expect_record(const CSinkInfo& record, const expected& e, const std::string& label) {
  SCOPED_TRACE(label);
  EXPECT_EQ(record.io(), e.io);
  EXPECT_EQ(record.name(), e.name);
  EXPECT_EQ(record.source(), e.source);
  EXPECT_EQ(record.delay(), e.delay);
  EXPECT_EQ(record.state_code(), e.code);
  EXPECT_EQ(record.map(), e.map);
}

TEST(SinkRecord, StartsWithEveryFieldInitialised) {
  const CSinkInfo record(9);
  expect_record(record, {"", "", "", 4294967295u, 0, {}}, "fresh");
}

// A null clears a text to "" and sets delay to 4294967295. A path ending in .streams[0] applies
// only "map", and a path ending in .name applies a bare string to the name.
TEST(SinkRecord, AppliesOnlyWhatTheValueHolds) {
  const expected old{"6", "old", "src", 7, 2, {4, 5}};
  const struct {
    const char* label;
    std::string path;
    std::string value;
    expected after;
  } cases[] = {
      {"name only", sink3, R"({"name":"new"})", {"6", "new", "src", 7, 2, {4, 5}}},
      {"nulls", sink3, R"({"name":null,"io":null,"delay":null})", {"", "", "src", 4294967295u, 2, {4, 5}}},
      {"stream path", sink3 + ".streams[0]", R"({"map":[2,3]})", {"6", "old", "src", 7, 2, {2, 3}}},
      {"stream path ignores others", sink3 + ".streams[0]", R"({"map":[1],"name":"x"})", {"6", "old", "src", 7, 2, {1}}},
      {"another sink's path", "$.sessions.sinks[?(@.id==4)][0]", R"({"name":"x","delay":1})", old},
      {"delay as text", sink3, R"({"delay":"250"})", {"6", "old", "src", 250, 2, {4, 5}}},
      {"delay as number", sink3, R"({"delay":250})", {"6", "old", "src", 250, 2, {4, 5}}},
      {"empty streams", sink3, R"({"streams":[]})", old},
      {"map not an array", sink3, R"({"streams":[{"map":null}]})", {"6", "old", "src", 7, 2, {}}},
      {"whole state", sink3, R"({"io":"7","name":"n","source":"s","delay":0,"state":{"code":3},"streams":[{"map":[0,1]}]})", {"7", "n", "s", 0, 3, {0, 1}}},
      {"value at a deeper path", sink3 + ".name", R"("deep")", {"6", "deep", "src", 7, 2, {4, 5}}},
  };
  for (const auto& c : cases) {
    // A new record for each case, so no case sees what an earlier one wrote.
    CSinkInfo record = filled(3);
    record.update(c.path, parse(c.value));
    expect_record(record, c.after, c.label);
  }
}

// Delay text must be plain digits that fit in 32 bits ("4294967296" is one past the largest). Any
// other kind, and any root that is not an object, leaves every attribute as it was.
TEST(SinkRecord, LeavesAttributesAloneOnValuesOfTheWrongKind) {
  const expected old{"6", "old", "src", 7, 2, {4, 5}};
  const char* values[] = {
      R"({"delay":"abc"})", R"({"delay":"-5"})", R"({"delay":"4294967296"})",
      R"({"delay":" 12"})", R"({"delay":"12.5"})", R"({"delay":-1})", R"({"delay":2.5})",
      R"({"delay":""})", R"({"delay":"99999999999999999999999999"})",
      R"({"io":6})", R"({"name":5})", R"({"source":[]})", R"({"state":{"code":null}})",
      R"({"state":{"code":4294967296}})", R"({"state":{"code":1.5}})",
      R"({"streams":[{"map":[1,"2"]}]})", R"({"streams":[{"map":[1,2147483648]}]})",
      R"({"streams":{"0":{"map":[1]}}})", R"({"state":7})", R"([1,2])", R"("text")",
  };
  for (const char* value : values) {
    CSinkInfo record = filled(3);
    // The value is printed with the failure, and a throw ends the test there.
    ASSERT_NO_THROW(record.update(sink3, parse(value))) << value;
    expect_record(record, old, value);
  }
}

// Filter steps, indexes that are empty, not numbers or too large, and index steps on an object all
// give nullptr.
TEST(SinkRecord, FollowsMemberAndIndexSteps) {
  CSinkInfo record(1);
  const auto value = parse(R"({"a":{"b":[10,{"c":true}]},"d.e":1})");
  const struct {
    const char* wanted;
    const char* found;  // compact JSON, or nullptr for not found
  } cases[] = {
      {"$", R"({"a":{"b":[10,{"c":true}]},"d.e":1})"},
      {"$.a.b[0]", "10"},
      {"$.a.b[1].c", "true"},
      {"$.a.b[2]", nullptr},
      {"$.a.b[x]", nullptr},
      {"$.a.b[]", nullptr},
      {"$.a.b[99999999999999999999]", nullptr},
      {"$.a[0]", nullptr},
      {"$.x", nullptr},
      {"$.", nullptr},
      {"$.a.b[?(@.id==1)][0]", nullptr},
      {"#.a", nullptr},
  };
  for (const auto& c : cases) {
    // The third argument names the root, so "#.a" matches nothing.
    const rapidjson::Value* found = record.follow_path(c.wanted, value, "$");
    if (!c.found) {
      EXPECT_EQ(found, nullptr) << c.wanted;
    } else {
      ASSERT_NE(found, nullptr) << c.wanted;
      EXPECT_EQ(ravenna::rjsonToString(*found), c.found) << c.wanted;
    }
  }
}

// Members come out in a fixed order, and each stream has an empty "stats" object.
TEST(SinkRecord, WritesItselfAsTheDevicesSinkObject) {
  CSinkInfo record = filled(3);
  record.update(sink3, parse(R"({"delay":0,"state":{"code":3},"streams":[{"map":[0,1]}]})"));
  rapidjson::Document document(rapidjson::kObjectType);
  record.to_json(document, document.GetAllocator());
  EXPECT_EQ(ravenna::rjsonToString(document),
            R"({"id":3,"name":"old","io":"6","source":"src","delay":0,"state":{"code":3},)"
            R"("streams":[{"stats":{},"map":[0,1]}]})");
}

TEST(SinkRecord, WritesTheNullDelayAsMinusOneAndAnUnnamedMapAsEmpty) {
  CSinkInfo record(4);
  record.update("$.sessions.sinks[?(@.id==4)][0]", parse(R"({"delay":null})"));
  rapidjson::Document document(rapidjson::kObjectType);
  record.to_json(document, document.GetAllocator());
  // The unsigned null delay, 4294967295, is written as -1.
  EXPECT_EQ(ravenna::rjsonToString(document),
            R"({"id":4,"name":"","io":"","source":"","delay":-1,"state":{"code":0},)"
            R"("streams":[{"stats":{},"map":[]}]})");
}

TEST(SinkRecord, ToJsonCopiesItsTextsIntoTheDocument) {
  rapidjson::Document document(rapidjson::kObjectType);
  {
    // The record is destroyed at the end of this block, and the name is too long for a
    // small-string buffer. The check below therefore holds only if the document owns its own copy.
    CSinkInfo record(5);
    record.set_name("a name long enough to live on the heap");
    record.to_json(document, document.GetAllocator());
  }
  EXPECT_STREQ(document["name"].GetString(), "a name long enough to live on the heap");
}

}  // namespace
