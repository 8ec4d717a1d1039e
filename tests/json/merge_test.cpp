/*
 * Tests UpdateFrom, which merges a source document into a target in place. Members and elements
 * present on both sides are merged recursively, and those only in the source are logged and
 * skipped. A scalar takes the source's value only where the type table allows it. Strings are
 * rewritten under the capacity rules, so a merge whose texts all fit allocates nothing, and a text
 * that does not fit takes memory from the allocator passed in. The last test covers UpdateString
 * on values that hold no buffer.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "log/log.h"
#include "tests/json/util.h"

namespace {

using tavro::json_test::parse;
using tavro::json_test::to_json;

// One row of the table: target and source JSON, the target expected after the merge, and the exact
// log lines in order.
struct Case {
  const char* what;
  const char* target;
  const char* source;
  const char* expected;
  std::vector<std::string> log;
};

// One row per line of the merge's type table (target and source are wrapped in [ ] so that
// scalars and nulls sit in a container, the way the configuration holds them).
const std::vector<Case>& cases() {
  // A null source empties a target string instead of making it null; a number or boolean fills a
  // null target; numbers replace numbers whether integer or floating; booleans replace only
  // booleans; other mismatched pairs are left alone, and a line is logged only when one side is a
  // string.
  static const std::vector<Case> table = {
      {"object into object: existing members merged, missing ones logged, none added",
       R"({"a":0})", R"({"a":1,"b":2})", R"({"a":1})",
       {"rapidjson: UpdateFrom_Parser: member(b) not found in target\n"}},
      {"object into object, nested", R"({"m":{"x":"ab","y":[1,2]}})", R"({"m":{"y":[5]}})",
       R"({"m":{"x":"ab","y":[5,2]}})", {}},
      {"object into a non-object", "[5]", R"([{"a":1}])", "[5]", {}},
      {"array into array: pairwise, logged once at the first missing index",
       "[0]", "[1,2,3]", "[1]", {"rapidjson: UpdateFrom_Parser: index(1) out of range\n"}},
      {"array into a non-array", R"({"a":1})", R"({"a":[1]})", R"({"a":1})", {}},
      {"string into string", R"(["xyz"])", R"(["ab"])", R"(["ab"])", {}},
      {"string into string that does not fit", R"(["xyz"])", R"(["abcdefgh"])",
       R"(["abcdefgh"])", {}},
      {"null into string", R"(["xyz"])", "[null]", R"([""])", {}},
      {"number into string", R"(["xyz"])", "[5]", R"(["xyz"])",
       {"rapidjson: UpdateFrom_Parser: target(xyz) is a string but source is not neither a null\n"}},
      {"boolean into string", R"(["xyz"])", "[true]", R"(["xyz"])",
       {"rapidjson: UpdateFrom_Parser: target(xyz) is a string but source is not neither a null\n"}},
      {"string into null", "[null]", R"(["s"])", "[null]",
       {"rapidjson: UpdateFrom_Parser: source(s) is a string but target is not\n"}},
      {"string into number", "[1]", R"(["s"])", "[1]",
       {"rapidjson: UpdateFrom_Parser: source(s) is a string but target is not\n"}},
      {"string into object", R"([{}])", R"(["s"])", "[{}]",
       {"rapidjson: UpdateFrom_Parser: source(s) is a string but target is not\n"}},
      {"number into null", "[null]", "[5]", "[5]", {}},
      {"boolean into null", "[null]", "[false]", "[false]", {}},
      {"null into null", "[null]", "[null]", "[null]", {}},
      {"null into number", "[5]", "[null]", "[5]", {}},
      {"null into boolean", "[true]", "[null]", "[true]", {}},
      {"floating point into integer", "[3]", "[1.5]", "[1.5]", {}},
      {"integer into floating point", "[1.5]", "[-2]", "[-2]", {}},
      {"true into false", "[false]", "[true]", "[true]", {}},
      {"false into true", "[true]", "[false]", "[false]", {}},
      {"number into boolean", "[true]", "[0]", "[true]", {}},
      {"boolean into number", "[1]", "[false]", "[1]", {}},
      {"number into object", R"([{"a":1}])", "[7]", R"([{"a":1}])", {}},
      {"null into array", "[[1]]", "[null]", "[[1]]", {}},
  };
  return table;
}

TEST(Merge, FollowsTheTypeTable) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.what);
    rapidjson::Document target;
    rapidjson::Document source;
    ASSERT_TRUE(parse(target, c.target));
    ASSERT_TRUE(parse(source, c.source));
    tavro::log::capture cap;
    // UpdateFrom returns the target itself, and every line it writes must have error priority.
    rapidjson::Value& result = target.UpdateFrom(source, target.GetAllocator());
    EXPECT_EQ(&result, &target);
    EXPECT_EQ(to_json(target), c.expected);
    std::vector<std::string> lines;
    for (const auto& e : cap.lines()) {
      lines.push_back(e.line);
      EXPECT_EQ(e.priority, tavro::log::error);
    }
    EXPECT_EQ(lines, c.log);
  }
}

// The string rewrites of one target in sequence: grown when a text does not fit, emptied by
// a null, rewritten in place when it fits.
TEST(Merge, RewritesAStringWithoutCuttingIt) {
  // From capacity 4, abcdefgh needs 9, above 2 × 4 = 8, so the buffer grows to exactly 9; the null
  // then empties the text but keeps capacity 9, and xy fits in place, all without a log line.
  rapidjson::Document target;
  ASSERT_TRUE(parse(target, R"({"s":"xyz"})"));
  ASSERT_EQ(target["s"].GetStringCapacity(), 4u);
  auto merge = [&](const char* json) {
    rapidjson::Document source;
    ASSERT_TRUE(parse(source, json));
    target.UpdateFrom(source, target.GetAllocator());
  };
  tavro::log::capture cap;
  merge(R"({"s":"abcdefgh"})");
  EXPECT_STREQ(target["s"].GetString(), "abcdefgh");
  EXPECT_EQ(target["s"].GetStringCapacity(), 9u);
  merge(R"({"s":null})");
  EXPECT_STREQ(target["s"].GetString(), "");
  EXPECT_EQ(target["s"].GetStringCapacity(), 9u);
  merge(R"({"s":"xy"})");
  EXPECT_STREQ(target["s"].GetString(), "xy");
  EXPECT_TRUE(cap.lines().empty());
}

// A hundred merges leave the pool's used size and capacity unchanged: every source text is shorter
// than its target, numbers and booleans are overwritten in place, and list elements merge
// pairwise, keeping each id.
TEST(Merge, AllocatesNothingWhenTheTextsFit) {
  rapidjson::Document target;
  ASSERT_TRUE(parse(target, R"({"name":"device one","gain":-10,"mute":false,
                                "list":[{"id":1,"label":"left"},{"id":2,"label":"right"}]})"));
  rapidjson::Document source;
  ASSERT_TRUE(parse(source, R"({"name":"dev 2","gain":-3.5,"mute":true,
                                "list":[{"label":"L"},{"label":"R"}]})"));
  auto& pool = target.GetAllocator();
  const size_t used = pool.Size();
  const size_t capacity = pool.Capacity();
  for (int i = 0; i < 100; ++i) target.UpdateFrom(source, pool);
  EXPECT_EQ(pool.Size(), used);
  EXPECT_EQ(pool.Capacity(), capacity);
  EXPECT_EQ(to_json(target),
            R"({"name":"dev 2","gain":-3.5,"mute":true,"list":[{"id":1,"label":"L"},{"id":2,"label":"R"}]})");
}

// The new buffer comes from the allocator argument, here the target's: 18 characters give capacity
// 19, and the target pool's used size rises.
TEST(Merge, TakesTheTargetDocumentsAllocatorForATextThatDoesNotFit) {
  rapidjson::Document target;
  ASSERT_TRUE(parse(target, R"({"s":"ab"})"));
  rapidjson::Document source;
  ASSERT_TRUE(parse(source, R"({"s":"a much longer text"})"));
  const size_t used = target.GetAllocator().Size();
  target.UpdateFrom(source, target.GetAllocator());
  EXPECT_STREQ(target["s"].GetString(), "a much longer text");
  EXPECT_GT(target.GetAllocator().Size(), used);
  EXPECT_EQ(target["s"].GetStringCapacity(), 19u);
}

// UpdateString rewrites only a string that owns a buffer; a referenced constant (capacity 0) and a
// number stay as they were, and each call logs the same line.
TEST(UpdateString, LeavesValuesWithoutABufferUnchanged) {
  rapidjson::Document doc;
  doc.SetObject();
  doc.AddMemberRef("constant", "fixed text", doc.GetAllocator());
  doc.AddMemberRef("number", 5, doc.GetAllocator());
  tavro::log::capture cap;
  doc["constant"].UpdateString("new", 3, doc.GetAllocator());
  doc["number"].UpdateString("new", 3, doc.GetAllocator());
  EXPECT_STREQ(doc["constant"].GetString(), "fixed text");
  EXPECT_EQ(doc["number"].GetInt(), 5);
  const auto lines = cap.lines();
  ASSERT_EQ(lines.size(), 2u);
  for (const auto& e : lines)
    EXPECT_EQ(e.line, "rapidjson::UpdateString: (new) not a string or fixed length(0) is null\n");

  // The same through a merge into a constant target string.
  rapidjson::Document source;
  ASSERT_TRUE(parse(source, R"({"constant":"other"})"));
  cap.clear();
  // A merge into the constant member meets the same refusal, and the line names the source text.
  doc.UpdateFrom(source, doc.GetAllocator());
  EXPECT_STREQ(doc["constant"].GetString(), "fixed text");
  EXPECT_TRUE(cap.contains("rapidjson::UpdateString: (other) not a string or fixed length(0) is null\n"));
}

}  // namespace
