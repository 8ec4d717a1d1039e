/*
 * Exercises the access extensions on rapidjson values: a call operator that finds or creates an
 * object member or array element, HasMember on values that are not objects, a lenient GetBool,
 * operator[] lookups of absent members that log an error and return one shared read-only null,
 * chained AddMemberRef and RawAssign. Values are built with the Pool allocator or a Document's own
 * allocator. The parse and to_json helpers from the test utilities read JSON in and turn results
 * back into text for comparison. Tests that check log output install a capture before the lookups
 * they observe and then compare its lines exactly.
 */
#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "log/log.h"
#include "tests/json/util.h"

namespace {

using tavro::json_test::parse;
using tavro::json_test::Pool;
using tavro::json_test::to_json;

// Calling v(name, pool) on the integer 42 replaces it with an object holding name with a null
// value; the stored key's pointer equals the static array, so the name must outlive v.
TEST(GetOrCreate, NameTurnsANonObjectIntoAnObjectWithANullMember) {
  Pool pool;
  static const char name[] = "x";
  rapidjson::Value v(42);
  rapidjson::Value& x = v(name, pool);
  EXPECT_TRUE(x.IsNull());
  EXPECT_EQ(to_json(v), R"({"x":null})");
  EXPECT_EQ(v.MemberBegin()->name.GetString(), name);  // referenced, not copied
  EXPECT_EQ(&v(name, pool), &x);                       // found, not added again
  EXPECT_EQ(v.MemberCount(), 1u);
}

// Asking for index 2 of an empty array appends nulls until the size is 2 + 1 = 3, and returns the
// element itself, so assigning through any later result writes into the array.
TEST(GetOrCreate, IndexGrowsAnArrayWithNulls) {
  Pool pool;
  rapidjson::Value v(rapidjson::kArrayType);
  rapidjson::Value& last = v(2u, pool);
  EXPECT_EQ(to_json(v), "[null,null,null]");
  EXPECT_EQ(&last, &v[2]);
  v(1u, pool) = 7;
  EXPECT_EQ(to_json(v), "[null,7,null]");

  // Indexing a string with 0u turns it into an array and drops the text, leaving one null.
  rapidjson::Value text("abc", 3, pool);
  text(0u, pool);
  EXPECT_EQ(to_json(text), "[null]");
}

// Each call returns a reference the next one can index, so one chain of names and indexes builds
// every missing object and array; index 1 under sinks first puts a null at index 0.
TEST(GetOrCreate, BuildsNestedRecords) {
  rapidjson::Document doc;
  auto& a = doc.GetAllocator();
  doc("sessions", a)("sinks", a)(1u, a)("id", a) = 3;
  EXPECT_EQ(to_json(doc), R"({"sessions":{"sinks":[null,{"id":3}]}})");
}

// HasMember returns false on an array, a number or null, for both C string and std::string names,
// and true for a member whose value is null.
TEST(HasMember, IsFalseForAnyValueThatIsNotAnObject) {
  rapidjson::Document doc;
  ASSERT_TRUE(parse(doc, R"({"a":1,"list":["a"],"n":null})"));
  EXPECT_TRUE(doc.HasMember("a"));
  EXPECT_TRUE(doc.HasMember(std::string("n")));
  EXPECT_FALSE(doc.HasMember("b"));
  EXPECT_FALSE(doc["list"].HasMember("a"));
  EXPECT_FALSE(doc["a"].HasMember("a"));
  EXPECT_FALSE(doc["n"].HasMember(std::string("a")));
}

// GetBool gives false for null, false and every number equal to zero, including 0.0 and -0.0, and
// true for any other number, whichever integer width it parses to; a string, object or array gives
// false even when its content reads as true.
TEST(GetBool, AcceptsNumbersAndNull) {
  struct Case {
    const char* json;
    bool expected;
  };
  const Case cases[] = {
      {"null", false},  {"false", false}, {"true", true},
      {"0", false},     {"-3", true},     {"1", true},
      {"0.5", true},    {"0.0", false},   {"-0.0", false},
      {"4294967296", true},               // 64-bit only
      {"9223372036854775808", true},      // unsigned 64-bit only
      {"-9223372036854775808", true},
      {"\"true\"", false}, {"{}", false}, {"[1]", false},
  };
  for (const Case& c : cases) {
    rapidjson::Document doc;
    ASSERT_TRUE(parse(doc, c.json)) << c.json;
    EXPECT_EQ(doc.GetBool(), c.expected) << c.json;
  }
  // NaN is not equal to zero, so it counts as true like any other nonzero number.
  rapidjson::Value nan(std::numeric_limits<double>::quiet_NaN());
  EXPECT_TRUE(nan.GetBool());
}

// Absent names give a null through the non-const, const and std::string forms of operator[], and
// also when the receiver is an array; all three results share one address, so the null is a single
// shared instance. Each miss writes one error-priority line naming the member.
TEST(MemberLookup, MissingMemberIsLoggedAndAnsweredBySharedNull) {
  rapidjson::Document doc;
  ASSERT_TRUE(parse(doc, R"({"a":1,"list":[]})"));
  tavro::log::capture cap;
  const rapidjson::Value& missing = doc["nope"];
  const rapidjson::Document& cdoc = doc;
  const rapidjson::Value& again = cdoc[std::string("other")];
  const rapidjson::Value& in_array = doc["list"]["x"];

  EXPECT_TRUE(missing.IsNull());
  EXPECT_EQ(&missing, &again);
  EXPECT_EQ(&missing, &in_array);
  // A found member writes no line: the capture still holds exactly three lines after this lookup.
  EXPECT_EQ(doc["a"].GetInt(), 1);
  const auto lines = cap.lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].line, "rapidJson: member nope not found; please fix it!\n");
  EXPECT_EQ(lines[0].priority, tavro::log::error);
  EXPECT_EQ(lines[1].line, "rapidJson: member other not found; please fix it!\n");
  EXPECT_EQ(lines[2].line, "rapidJson: member x not found; please fix it!\n");
}

// What a page does with a member the device left out: each move from the shared null
// takes a null, in this process (no death-test child), and the shared null stays as it was.
TEST(MemberLookup, MovingFromTheSharedNullIsCopyingANull) {
  rapidjson::Document doc;
  ASSERT_TRUE(parse(doc, R"({"list":[1],"object":{"k":2},"v":"text"})"));
  auto& a = doc.GetAllocator();
  tavro::log::capture cap;
  const rapidjson::Value& shared = doc["missing"];

  rapidjson::Value& assigned = doc["v"];
  assigned = doc["missing"];
  EXPECT_TRUE(assigned.IsNull());
  doc["object"].AddMember("added", doc["missing"], a);
  doc["list"].PushBack(doc["missing"], a);
  // Move construction, Swap in either direction and move assignment each leave their other side
  // null, replacing 7, "kept" and 3.
  rapidjson::Value moved(std::move(doc["missing"]));
  rapidjson::Value swapped(7);
  swapped.Swap(doc["missing"]);
  rapidjson::Value swapped_back("kept");
  doc["missing"].Swap(swapped_back);
  rapidjson::Value move_assigned(3);
  move_assigned = std::move(doc["missing"]);

  EXPECT_EQ(to_json(doc), R"({"list":[1,null],"object":{"k":2,"added":null},"v":null})");
  EXPECT_TRUE(moved.IsNull());
  EXPECT_TRUE(swapped.IsNull());
  EXPECT_TRUE(swapped_back.IsNull());
  EXPECT_TRUE(move_assigned.IsNull());
  EXPECT_TRUE(shared.IsNull());
  // A later miss still returns the same address, so none of the moves above replaced the shared
  // instance.
  EXPECT_EQ(&doc["other"], &shared);
  EXPECT_TRUE(doc["other"].IsNull());
}

// Member names come from the device: a line end in one must not start a second line.
TEST(MemberLookup, PeerTextInLogLinesHasItsControlBytesEscaped) {
  rapidjson::Document doc;
  doc.SetObject();
  tavro::log::capture cap;
  // The name holds a line end, a carriage return, a tab, the bytes 0x01 and 0x7f, a backslash and
  // a two-byte UTF-8 character; the expected line writes each control byte and the backslash as an
  // escape and passes the UTF-8 bytes through unchanged.
  const std::string name = "x\nIn fake.cpp, line 1: forged\r\t\x01\x7f\\ \xc3\xa9";
  (void)doc[rapidjson::Value(rapidjson::StringRef(name.data(), name.size()))];
  const auto lines = cap.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].line,
            "rapidJson: member x\\nIn fake.cpp, line 1: forged\\r\\t\\x01\\x7f\\\\ \xc3\xa9 not found; "
            "please fix it!\n");
}

// Writing into the shared null by assignment or SetObject ends the process, which EXPECT_DEATH
// checks in a child; the threadsafe style re-executes the binary for that child, and the parent's
// shared null is still null afterwards.
TEST(MemberLookupDeathTest, SharedNullIsReadOnly) {
  ::testing::FLAGS_gtest_death_test_style = "threadsafe";
  rapidjson::Document doc;
  doc.SetObject();
  EXPECT_DEATH(doc["missing"] = 5, "");
  EXPECT_DEATH(doc["missing"].SetObject(), "");
  EXPECT_TRUE(doc["missing"].IsNull());
}

// AddMemberRef returns the object so calls chain, and each name stays a reference. Values follow
// their kind: a static char array stays referenced with capacity 0, a std::string is copied into a
// new buffer of length 6 + 1 = 7, and a Value is moved, leaving the source null.
TEST(AddMemberRef, AppendsEachKindOfValueUnderAReferencedName) {
  rapidjson::Document doc;
  doc.SetObject();
  auto& a = doc.GetAllocator();
  static const char text[] = "constant";
  const std::string copied = "copied";
  rapidjson::Value moved(rapidjson::kArrayType);
  moved.PushBack(1, a);

  doc.AddMemberRef("u", 7u, a)
      .AddMemberRef("i", -7, a)
      .AddMemberRef("b", true, a)
      .AddMemberRef("c", text, a)
      .AddMemberRef("s", copied, a)
      .AddMemberRef("v", moved, a)
      .AddMemberRef("u", 8u, a);  // appended without looking for an existing one

  EXPECT_EQ(to_json(doc), R"({"u":7,"i":-7,"b":true,"c":"constant","s":"copied","v":[1],"u":8})");
  // The unsigned literal 7u keeps its unsigned type through AddMemberRef.
  EXPECT_TRUE(doc["u"].IsUint());
  EXPECT_EQ(doc["c"].GetString(), text);
  EXPECT_EQ(doc["c"].GetStringCapacity(), 0u);
  EXPECT_NE(doc["s"].GetString(), copied.c_str());
  EXPECT_EQ(doc["s"].GetStringCapacity(), 7u);
  EXPECT_TRUE(moved.IsNull());
  for (auto m = doc.MemberBegin(); m != doc.MemberEnd(); ++m)
    EXPECT_FALSE(m->name.IsFixedString()) << m->name.GetString();
}

// RawAssign puts the double 1.5 over the integer 3 and leaves the const source holding 1.5.
TEST(RawAssign, CopiesScalarsAndLeavesTheSourceUnchanged) {
  const rapidjson::Value source(1.5);
  rapidjson::Value target(3);
  target.RawAssign(source);
  EXPECT_EQ(target.GetDouble(), 1.5);
  EXPECT_EQ(source.GetDouble(), 1.5);
}

}  // namespace
