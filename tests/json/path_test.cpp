/*
 * Tests rapidjson::getSubValue2, which takes a value and the path where that value sits, then
 * looks up a wanted path. It also tests the my_atol number reader. The table test finds each
 * case's starting value from the root and then queries from there through both the const and the
 * mutable overloads, comparing compact JSON. Other tests cover the root path, a null document,
 * writing through the returned pointer, and hex or octal indices.
 */
#include <string>

#include <gtest/gtest.h>

#include "tests/json/util.h"

namespace {

using tavro::json_test::parse;
using tavro::json_test::to_json;

// This is what describe returns for a null result; it is not valid JSON, so it can never equal the
// compact text of a found value.
const char kNotFound[] = "<not found>";

// The modules mix plain, text, double, absent and just-past-32-bit ids, plus a bare 7, so the
// filter cases can show which ids match; "name" beside "Name" makes the text-prefix case visible.
const char kConfig[] = R"({
  "identity": {"name": "dac", "Name": "upper"},
  "_modules": [
    {"id": 5, "name": "in"},
    {"id": 6, "name": "out", "routing": [{"output_map": [1, 2]}]},
    {"id": 8, "name": "octal"},
    {"id": "abc", "name": "text id"},
    {"id": "5", "name": "text five"},
    {"id": 3.0, "name": "double three"},
    {"id": 2147483648, "name": "beyond int"},
    {"name": "no id"},
    7
  ],
  "sessions": {"sinks": [{"id": 1, "name": "first"}, {"id": 3, "name": "third", "streams": [{"map": [0, 1]}]}]},
  "x": {"id": 9},
  "nothing": null,
  "nulls": [null, 1],
  "a": [10, 11],
  "obj": {"5": "five"}
})";

// Folds a possibly null result into one string, so a single EXPECT_EQ covers both found and
// not-found cases.
std::string describe(const rapidjson::Value* v) { return v ? to_json(*v) : kNotFound; }

struct Case {
  const char* value_path;  // where the queried value sits
  const char* select;      // path (from the root) of that value in kConfig
  // This is the path from the root. The expectations give a result only when this text begins with
  // value_path, and the rest is read from the value. So under "$.identity" the path
  // "$.identityName" reads member "Name", while "$.session" under "$.sessions" is not found.
  const char* wanted;
  const char* expected;    // compact JSON of the result, or kNotFound
};

// In these expectations an id filter matches only an integer within 32 bits or an equal quoted
// text. The index after a filter is skipped, so [5] still yields the first match. A JSON null met
// on the way reads as not found.
const Case kCases[] = {
    // relative rule
    {"$", "$", "$.identity", R"({"name":"dac","Name":"upper"})"},
    {"$.identity", "$.identity", "$", kNotFound},
    {"$.identity", "$.identity", "$.identity", R"({"name":"dac","Name":"upper"})"},
    {"$.identity", "$.identity", "$.identityName", R"("upper")"},  // prefix test is on text
    {"$.identity", "$.identity", "$.identity.name", R"("dac")"},
    {"$.sessions.sinks", "$.sessions.sinks", "$.sessions.sinks[?(@.id==3)][0].name", R"("third")"},
    {"$.sessions.sinks", "$.sessions.sinks", "$.sessions.sinks[?(@.id==4)][0].name", kNotFound},
    {"$.sessions.sinks", "$.sessions.sinks", "$.sessions.sinks[?(@.id==3)][0].streams[0].map",
     "[0,1]"},
    {"$.sessions", "$.sessions", "$.session", kNotFound},
    // path forms
    {"$", "$", "$._modules[?(@.id==6)][0].routing[0].output_map", "[1,2]"},
    {"$", "$", "$._modules[?(@.id==6)][5].name", R"("out")"},  // token after the id is skipped
    {"$", "$", "$.a[1]", "11"},
    {"$", "$", "$[a].1", "11"},
    {"$", "$", "$.a[2]", kNotFound},
    {"$", "$", "$.a[-1]", kNotFound},
    {"$", "$", "$.a[1a]", kNotFound},
    {"$", "$", "$.a[0x1]", "11"},
    {"$", "$", "$.a[01]", "11"},
    {"$", "$", "$.obj.5", R"("five")"},  // an object member before an index
    {"$", "$", "$.missing.name", kNotFound},
    {"$", "$", "$.identity.name.more", kNotFound},  // a scalar in the way
    {"$", "$", "$.x.id", R"({"id":9})"},            // a trailing id opens a filter and ends
    // number and text ids
    {"$", "$", "$._modules[?(@.id==010)][0].name", R"("octal")"},
    {"$", "$", "$._modules[?(@.id==0x5)][0].name", R"("in")"},
    {"$", "$", "$._modules[?(@.id==5)][0].name", R"("in")"},
    {"$", "$", R"($._modules[?(@.id=="abc")][0].name)", R"("text id")"},
    {"$", "$", R"($._modules[?(@.id=="5")][0].name)", R"("text five")"},
    {"$", "$", R"($._modules[?(@.id=="")][0].name)", kNotFound},
    {"$", "$", "$._modules[?(@.id==3)][0]", kNotFound},           // 3.0 is not an integer
    {"$", "$", "$._modules[?(@.id==2147483648)][0]", kNotFound},  // outside 32 bits
    {"$", "$", "$._modules[?(@.id==abc)][0]", kNotFound},         // neither number nor quoted
    {"$", "$", "$.identity[?(@.id==5)][0]", kNotFound},           // filter on a non-array
    // null counts as not found
    {"$", "$", "$.nothing", kNotFound},
    {"$", "$", "$.nothing.deeper", kNotFound},
    {"$", "$", "$.nulls[0]", kNotFound},
    {"$", "$", "$.nulls[1]", "1"},
};

// Finds a case's starting value from the root. It uses EXPECT_NE because ASSERT_* compiles only in
// functions that return void.
const rapidjson::Value& at(const rapidjson::Document& doc, const char* path) {
  const rapidjson::Value* v = rapidjson::getSubValue2(std::string("$"), doc, std::string(path));
  EXPECT_NE(v, nullptr) << path;
  return *v;
}

TEST(PathQuery, FindsWhatTheWantedPathNamesRelativeToTheValuesPath) {
  rapidjson::Document doc;
  ASSERT_TRUE(parse(doc, kConfig));
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.value_path) + " / " + c.wanted);
    const rapidjson::Value& value = at(doc, c.select);
    EXPECT_EQ(describe(rapidjson::getSubValue2(std::string(c.value_path), value, std::string(c.wanted))),
              c.expected);
    // The mutable form finds the same value.
    rapidjson::Value& mutable_value = const_cast<rapidjson::Value&>(value);
    // The const_cast only selects the non-const overload; nothing is written through found.
    rapidjson::Value* found =
        rapidjson::getSubValue2(std::string(c.value_path), mutable_value, std::string(c.wanted));
    EXPECT_EQ(describe(found), c.expected);
  }
}

// "$" against "$" returns the document's own address, while a document holding null gives nullptr.
TEST(PathQuery, RootPathGivesTheDocumentUnlessItIsNull) {
  rapidjson::Document doc;
  ASSERT_TRUE(parse(doc, "[1]"));
  EXPECT_EQ(rapidjson::getSubValue2(std::string("$"), doc, std::string("$")), &doc);
  rapidjson::Document null_doc;
  ASSERT_TRUE(parse(null_doc, "null"));
  EXPECT_EQ(rapidjson::getSubValue2(std::string("$"), null_doc, std::string("$")), nullptr);
}

TEST(PathQuery, ResultCanBeChangedThroughTheMutableForm) {
  rapidjson::Document doc;
  ASSERT_TRUE(parse(doc, kConfig));
  // The cast picks the mutable overload, and the change seen through doc["_modules"][1] (the
  // module with id 6) shows the pointer aliases doc's element.
  rapidjson::Value* name =
      rapidjson::getSubValue2(std::string("$"), static_cast<rapidjson::Value&>(doc),
                              std::string("$._modules[?(@.id==6)][0].name"));
  ASSERT_NE(name, nullptr);
  name->UpdateString("OUT", 3, doc.GetAllocator());
  EXPECT_STREQ(doc["_modules"][1]["name"].GetString(), "OUT");
}

// With base zero, "0x" means hex and a leading 0 means octal, so "010" is 8 and "09" fails on its
// 9. "1a" fails because characters are left over. n is compared only on success.
TEST(PathQuery, MyAtolAcceptsOnlyWholeNumbersInBaseZero) {
  struct Case {
    const char* token;
    bool ok;
    long value;
  };
  const Case cases[] = {{"12", true, 12}, {"0x1F", true, 31}, {"010", true, 8}, {"-1", true, -1},
                        {"1a", false, 0}, {"", false, 0},   {"09", false, 0}, {"x", false, 0}};
  for (const Case& c : cases) {
    long n = 0;
    EXPECT_EQ(rapidjson::fct_getSubValue2<rapidjson::Value>::my_atol(c.token, n), c.ok) << c.token;
    if (c.ok) {
      EXPECT_EQ(n, c.value) << c.token;
    }
  }
}

TEST(PathQuery, HexAndOctalIndicesSelectTheirElements) {
  rapidjson::Document doc;
  std::string list = "[";
  // Builds [0,...,39], so element i holds i; "$[0x1F]" must give 31, and "$[010]" must give 8, not
  // 10.
  for (int i = 0; i < 40; ++i) list += (i ? "," : "") + std::to_string(i);
  ASSERT_TRUE(parse(doc, list + "]"));
  EXPECT_EQ(describe(rapidjson::getSubValue2(std::string("$"), doc, std::string("$[0x1F]"))), "31");
  EXPECT_EQ(describe(rapidjson::getSubValue2(std::string("$"), doc, std::string("$[010]"))), "8");
}

}  // namespace
