#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "log/log.h"
#include "tests/json/util.h"

namespace {

using tavro::json_test::parse;

// Exponents near the int limits: the sum of the exponent and the fraction's digits must not
// wrap (in the stock 1.1.0 parser it does, and the result indexes past its power table).
TEST(NumberParser, ExponentsNearTheIntLimitsGiveZeroOrTooBig) {
  struct Case {
    const char* json;
    bool ok;
    double value;
  };
  const Case cases[] = {
      {"0.0000000001e-2147483639", true, 0.0},
      {"1.5e-2147483647", true, 0.0},
      {"-0.000001e-2147483648", true, -0.0},
      {"1e-99999999999999999999", true, 0.0},
      {"123456789.123456789e-2147483647", true, 0.0},
      {"1e-400", true, 0.0},
      {"0.00001e5", true, 1.0},
      {"12.5e-1", true, 1.25},
      {"1e308", true, 1e308},
      {"1e309", false, 0},
      {"0.1e2147483647", false, 0},
      {"1e99999999999999999999", false, 0},
  };
  for (const Case& c : cases) {
    rapidjson::Document doc;
    EXPECT_EQ(parse(doc, c.json), c.ok) << c.json;
    if (!c.ok) {
      EXPECT_EQ(doc.GetParseError(), rapidjson::kParseErrorNumberTooBig) << c.json;
      continue;
    }
    ASSERT_TRUE(doc.IsDouble()) << c.json;
    EXPECT_EQ(doc.GetDouble(), c.value) << c.json;
    EXPECT_EQ(std::signbit(doc.GetDouble()), std::signbit(c.value)) << c.json;
  }
}

TEST(NumberParser, LongZeroFractionWithHugeNegativeExponentIsZero) {
  // Many fraction digits push the fraction's exponent far below zero before the exponent adds to it.
  const std::string json = "0." + std::string(100000, '0') + "1e-2147483600";
  rapidjson::Document doc;
  ASSERT_TRUE(parse(doc, json));
  EXPECT_EQ(doc.GetDouble(), 0.0);
}

std::string nested(int depth, const char* open, const char* close, const char* inner) {
  std::string s;
  for (int i = 0; i < depth; ++i) s += open;
  s += inner;
  for (int i = 0; i < depth; ++i) s += close;
  return s;
}

TEST(NestingLimit, AcceptsDocumentsUpTo128Levels) {
  rapidjson::Document doc;
  EXPECT_TRUE(parse(doc, nested(128, "[", "]", "1")));
  EXPECT_TRUE(parse(doc, nested(127, "{\"a\":", "}", "[]")));
  rapidjson::Document copy;
  copy.CopyFrom(doc, copy.GetAllocator());
  EXPECT_TRUE(copy == doc);
}

TEST(NestingLimit, RefusesDeeperDocumentsWithALogLine) {
  struct Case {
    const char* what;
    std::string json;
  };
  const Case cases[] = {
      {"129 arrays", nested(129, "[", "]", "")},
      {"129 objects", nested(129, "{\"a\":", "}", "1")},
      {"mixed", nested(65, "[{\"k\":", "}]", "0")},
      {"a million unclosed arrays", std::string(1000000, '[')},
      {"a million closed arrays", nested(1000000, "[", "]", "")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    rapidjson::Document doc;
    ASSERT_TRUE(parse(doc, R"({"before":true})"));
    tavro::log::capture cap;
    EXPECT_FALSE(parse(doc, c.json));
    EXPECT_EQ(doc.GetParseError(), rapidjson::kParseErrorTermination);
    EXPECT_TRUE(cap.contains("rapidjson: Parse: nesting deeper than 128 levels, document refused\n"));
    // The refused text never became the document's value.
    ASSERT_TRUE(doc.IsObject());
    EXPECT_TRUE(doc.HasMember("before"));
  }
}

TEST(NestingLimit, AppliesToEachParseAfresh) {
  rapidjson::Document doc;
  EXPECT_FALSE(parse(doc, nested(200, "[", "]", "")));
  EXPECT_TRUE(parse(doc, nested(128, "[", "]", "")));
  EXPECT_FALSE(parse(doc, "[[1]"));  // an aborted parse leaves no depth behind
  EXPECT_TRUE(parse(doc, nested(128, "[", "]", "")));
}

}  // namespace
