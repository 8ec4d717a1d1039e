/*
 * Tests how string values keep a capacity alongside their length. Parsed and copied strings get a
 * buffer of length + 1. A rewrite that fits is written in place without allocating. A rewrite that
 * does not fit takes a new buffer at least twice the old capacity and at least length + 1.
 * Referenced constant strings report capacity 0 and get their own buffer when rewritten with an
 * allocator. Other tests cover a missing allocator, a max length of zero, rewriting from the
 * value's own text and deep copies, with log lines checked through a capture.
 */
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "log/log.h"
#include "tests/json/util.h"

namespace {

using tavro::json_test::parse;
using tavro::json_test::Pool;

// This line is written when a text cannot fit and no allocator is given; the in-place and growth
// tests assert that it never appears.
const char kTooSmall[] = "rapidjson: SetStringRaw: fixed string too small\n";

// Capacity counts the terminating byte: abcde gives 6, an empty string 1, and a two-byte UTF-8
// character 2 + 1 = 3; member names are copied under the same rule, so "s" gives 2.
TEST(FixedString, ParsedTextGetsCapacityOfItsLengthPlusOne) {
  rapidjson::Document doc;
  ASSERT_TRUE(parse(doc, R"({"s":"abcde","empty":"","k\u00e9y":"\u00e9"})"));
  EXPECT_EQ(doc["s"].GetStringCapacity(), 6u);
  EXPECT_EQ(doc["empty"].GetStringCapacity(), 1u);
  EXPECT_EQ(doc["k\xc3\xa9y"].GetStringCapacity(), 3u);
  EXPECT_EQ(doc.MemberBegin()->name.GetStringCapacity(), 2u);  // names are copied too
}

// The sequence of rewrites of one parsed string: texts that fit are written in place, a text
// that does not fit takes a larger buffer instead of being cut.
TEST(FixedString, RewritesInPlaceWhenTheTextFitsAndGrowsWhenItDoesNot) {
  rapidjson::Document doc;
  ASSERT_TRUE(parse(doc, R"({"s":"abcde"})"));
  rapidjson::Value& s = doc["s"];
  auto& pool = doc.GetAllocator();
  tavro::log::capture cap;

  struct Step {
    const char* text;
    const char* expected;
    unsigned capacity;
    bool in_place;
  };
  // From capacity 6, "ab" and "abcde" (5 + 1 = 6) fit; "abcdefgh" needs 9 and grows to 2 × 6 = 12;
  // 26 letters need 27, more than 2 × 12 = 24, so the capacity becomes exactly 27.
  const Step steps[] = {
      {"ab", "ab", 6, true},
      {"abcde", "abcde", 6, true},
      {"abcdefgh", "abcdefgh", 12, false},  // at least twice the old capacity
      {"ab", "ab", 12, true},
      {"abcdefghijklmnopqrstuvwxyz", "abcdefghijklmnopqrstuvwxyz", 27, false},  // at least length + 1
      {"", "", 27, true},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.text);
    const char* before = s.GetString();
    const size_t used = pool.Size();
    s.SetString(step.text, static_cast<unsigned>(std::strlen(step.text)), pool);
    EXPECT_STREQ(s.GetString(), step.expected);
    EXPECT_EQ(s.GetStringLength(), std::strlen(step.expected));
    EXPECT_EQ(s.GetStringCapacity(), step.capacity);
    // Only in-place steps check that the pointer and the pool's used size stayed the same.
    if (step.in_place) {
      EXPECT_EQ(s.GetString(), before);
      EXPECT_EQ(pool.Size(), used);  // no allocation
    }
  }
  EXPECT_FALSE(cap.contains(kTooSmall));
}

// Short texts are kept inside the value itself; the capacity rules must not depend on that.
TEST(FixedString, KeepsTheCapacityRulesForShortAndLongBuffers) {
  struct Step {
    const char* text;
    unsigned capacity;
  };
  struct Case {
    const char* initial;
    unsigned max_length;
    std::vector<Step> steps;
  };
  // ab with max length 11 gets 12, so 11 letters fit, while 12 letters need 13 and double to 24; a
  // 12-letter start gets 13 and doubles to 26 once 13 letters need 14; abc at 4 is too small even
  // doubled for 16 letters, so it takes 16 + 1 = 17.
  const Case cases[] = {
      {"ab", 11, {{"abcdefghijk", 12}, {"abcdefghijkl", 24}, {"", 24}}},
      {"abcdefghijk", 0, {{"x", 12}, {"abcdefghijkl", 24}}},
      {"abcdefghijkl", 0, {{"x", 13}, {"abcdefghijklm", 26}}},
      {"abc", 0, {{"abcdefghijklmnop", 17}, {"abc", 17}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.initial);
    Pool pool;
    rapidjson::Value v;
    const unsigned length = static_cast<unsigned>(std::strlen(c.initial));
    // A zero max_length in the table stands for the initial text's own length, because passing 0
    // with a nonempty text leaves the value unset.
    v.SetString(c.initial, length, pool, c.max_length ? c.max_length : length);
    for (const Step& step : c.steps) {
      const size_t used = pool.Size();
      const unsigned old_capacity = v.GetStringCapacity();
      v.UpdateString(step.text, static_cast<unsigned>(std::strlen(step.text)), pool);
      EXPECT_STREQ(v.GetString(), step.text);
      EXPECT_EQ(v.GetStringCapacity(), step.capacity) << step.text;
      // An unchanged capacity means the update went in place, so the pool's used size must not
      // move.
      if (step.capacity == old_capacity) {
        EXPECT_EQ(pool.Size(), used) << step.text;
      }
    }
  }
}

// Source and destination overlap: the new text starts two bytes into the old one, for both a short
// and a long text, and writing the text onto itself must leave it intact.
TEST(FixedString, RewritesFromItsOwnText) {
  Pool pool;
  for (const char* text : {"abcdef", "abcdefghijklmnopqrstuvwxyz"}) {
    rapidjson::Value v(text, pool);
    v.SetString(v.GetString() + 2, v.GetStringLength() - 2, pool);
    EXPECT_STREQ(v.GetString(), text + 2);
    v.SetString(v.GetString(), v.GetStringLength(), pool);  // the same text onto itself
    EXPECT_STREQ(v.GetString(), text + 2);
  }
}

// Capacity is 4, while the four bytes plus the terminator need 5, so the buffer grows and the
// whole text is kept.
TEST(FixedString, NeverCutsAMultiByteCharacter) {
  rapidjson::Document doc;
  ASSERT_TRUE(parse(doc, R"({"s":"abc"})"));
  const std::string text = "ab\xc3\xa9";  // "abé": four bytes into a capacity of four
  doc["s"].SetString(text, doc.GetAllocator());
  EXPECT_EQ(std::string(doc["s"].GetString(), doc["s"].GetStringLength()), text);
}

// With a null allocator, six bytes cannot fit capacity 4, so the value keeps abc and logs
// kTooSmall; xyz needs 3 + 1 = 4 and is written in place.
TEST(FixedString, WithoutAllocatorATooLongTextLeavesTheStringUnchanged) {
  rapidjson::Document doc;
  ASSERT_TRUE(parse(doc, R"({"s":"abc"})"));
  tavro::log::capture cap;
  doc["s"].SetStringRaw(rapidjson::StringRef("abcdef"), nullptr, 0);
  EXPECT_STREQ(doc["s"].GetString(), "abc");
  EXPECT_EQ(doc["s"].GetStringCapacity(), 4u);
  EXPECT_TRUE(cap.contains(kTooSmall));
  doc["s"].SetStringRaw(rapidjson::StringRef("xyz"), nullptr, 0);  // fits: no allocator needed
  EXPECT_STREQ(doc["s"].GetString(), "xyz");
}

// An empty text with max length 0 still gets a one-byte buffer for the terminator.
TEST(FixedString, EmptyTextWithMaxLengthZeroGetsCapacityOne) {
  Pool pool;
  rapidjson::Value v;
  v.SetString("", 0, pool, 0);
  ASSERT_TRUE(v.IsString());
  EXPECT_STREQ(v.GetString(), "");
  EXPECT_EQ(v.GetStringCapacity(), 1u);
}

// Max length 0 with a nonempty text makes the setter give up: an integer stays an integer and a
// constructed value stays null; the allocator address printed between the two parts changes, so
// only the prefix and suffix are compared.
TEST(FixedString, NonEmptyTextWithMaxLengthZeroLeavesTheValueUnchanged) {
  Pool pool;
  tavro::log::capture cap;
  rapidjson::Value number(5);
  number.SetString("abc", 3, pool, 0);
  EXPECT_TRUE(number.IsInt());

  rapidjson::Value constructed(std::string("abc"), pool, 0);
  EXPECT_TRUE(constructed.IsNull());

  const auto lines = cap.lines();
  ASSERT_EQ(lines.size(), 2u);
  for (const auto& e : lines) {
    EXPECT_EQ(e.line.rfind("rapidjson: SetStringRaw(abc): error: allocator(0x", 0), 0u) << e.line;
    EXPECT_NE(e.line.find(") missing or max_length(0) == 0\n"), std::string::npos) << e.line;
  }
}

// With no allocator, a value that holds no buffer cannot get one even with a max length of 3, so
// it stays null and the line names both inputs.
TEST(FixedString, MissingAllocatorIsLoggedAndLeavesANewValueNull) {
  tavro::log::capture cap;
  rapidjson::Value v;
  v.SetStringRaw(rapidjson::StringRef("abc"), nullptr, 3);
  EXPECT_TRUE(v.IsNull());
  EXPECT_TRUE(cap.contains("rapidjson: SetStringRaw(abc): error: allocator((nil)) missing or max_length(3) == 0\n"));
}

// Every copy of hello gets 5 + 1 = 6; max length 31 gives 32; a max length of 2 is shorter than
// the text and gives way to its length; hi with max length 10 gives 11; referenced constants
// report 0.
TEST(FixedString, ConstructorsAndSettersGiveTheirCapacities) {
  Pool pool;
  const std::string text = "hello";
  struct Case {
    const char* what;
    rapidjson::Value value;
    unsigned capacity;
  };
  rapidjson::Value referenced(rapidjson::StringRef("hello"));
  rapidjson::Value setter;
  setter.SetString(text, pool);
  rapidjson::Value setter_max;
  setter_max.SetString("hi", 2, pool, 10);
  Case cases[] = {
      {"copy with length", rapidjson::Value("hello", 5, pool), 6},
      {"copy of C string", rapidjson::Value("hello", pool), 6},
      {"copy of std::string", rapidjson::Value(text, pool), 6},
      {"std::string with max length", rapidjson::Value(text, pool, 31), 32},
      {"std::string longer than max length", rapidjson::Value(text, pool, 2), 6},
      {"SetString(std::string)", std::move(setter), 6},
      {"SetString with max length", std::move(setter_max), 11},
      {"constant reference", std::move(referenced), 0},
      {"constant with length", rapidjson::Value("hello", 5), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(c.value.IsString());
    EXPECT_EQ(c.value.GetStringCapacity(), c.capacity);
  }
}

// The literal is referenced, so SetString with an allocator copies abc into a new 4-byte buffer
// and leaves the constant as it was.
TEST(FixedString, ConstantStringGivenNewTextWithAllocatorGetsItsOwnBuffer) {
  Pool pool;
  static const char literal[] = "constant";
  rapidjson::Value v(rapidjson::StringRef(literal));
  ASSERT_EQ(v.GetString(), literal);
  v.SetString("abc", 3, pool);
  EXPECT_NE(v.GetString(), literal);
  EXPECT_STREQ(v.GetString(), "abc");
  EXPECT_EQ(v.GetStringCapacity(), 4u);
  EXPECT_STREQ(literal, "constant");
}

// CopyFrom keeps referenced names and strings as references with capacity 0, but gives each copied
// string a fresh buffer sized to its length: xyz gets 4, and ab gets 3 although its source
// capacity is 40 + 1 = 41; the copy constructor with an allocator sizes the same way.
TEST(FixedString, DeepCopyKeepsConstantStringsAndSizesCopiedOnesToTheirLength) {
  static const char name[] = "label";
  static const char text[] = "referenced";
  rapidjson::Document source;
  source.SetObject();
  source.AddMemberRef(name, text, source.GetAllocator());
  source.AddMemberRef("copied", std::string("xyz"), source.GetAllocator());
  rapidjson::Value grown(std::string("ab"), source.GetAllocator(), 40);
  source.AddMemberRef("grown", grown, source.GetAllocator());

  rapidjson::Document copy;
  copy.CopyFrom(source, copy.GetAllocator());
  EXPECT_EQ(copy.MemberBegin()->name.GetString(), name);
  EXPECT_EQ(copy[name].GetString(), text);
  EXPECT_EQ(copy[name].GetStringCapacity(), 0u);
  EXPECT_NE(copy["copied"].GetString(), source["copied"].GetString());
  EXPECT_EQ(copy["copied"].GetStringCapacity(), 4u);
  EXPECT_EQ(copy["grown"].GetStringCapacity(), 3u);

  rapidjson::Value single(source["grown"], copy.GetAllocator());
  EXPECT_EQ(single.GetStringCapacity(), 3u);
}

}  // namespace
