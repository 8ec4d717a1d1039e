// Property lists and their holders: ownership, equality, typed access and JSON forms.
#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include <limits>

#include "platform/CACF.h"
#include "platform/PropertyList.h"
#include "platform/PropertyListJson.h"

using plist::Ref;

namespace {

// Every test must give back every object it made.
class PropertyListTest : public ::testing::Test {
 protected:
  // Records the live object count so that TearDown can require every test to return to it.
  void SetUp() override { live_ = plist::Object::LiveCount(); }
  void TearDown() override { EXPECT_EQ(plist::Object::LiveCount(), live_) << "objects leaked"; }
  long live_ = 0;
};

// The text is wrapped in brackets so that a bare scalar such as "1" is still a document
// QJsonDocument parses. The first element is then converted. Adopt takes over the reference
// FromJson returns without adding one.
Ref<const plist::Object> Json(const char* text) {
  std::string error;
  const QJsonDocument doc = QJsonDocument::fromJson(QByteArray("[") + text + "]");
  const plist::Object* obj = plist::FromJson(doc.array().at(0), &error);
  EXPECT_TRUE(obj) << text << ": " << error;
  return Ref<const plist::Object>::Adopt(obj);
}

TEST_F(PropertyListTest, ContainersRetainWhatTheyHoldAndReleaseItWhenTheyGo) {
  const plist::String* s = plist::String::Create("en0");
  {
    Ref<plist::MutableDictionary> d = Ref<plist::MutableDictionary>::Adopt(plist::MutableDictionary::Create());
    // Storing the value retains it, so the creator's reference and the dictionary's make 2.
    d->Set("InterfaceName", s);
    EXPECT_EQ(s->RetainCount(), 2);
    d->Set("InterfaceName", s);  // replacing a value by itself keeps one reference
    EXPECT_EQ(s->RetainCount(), 2);
    Ref<plist::MutableArray> a = Ref<plist::MutableArray>::Adopt(plist::MutableArray::Create());
    // Appending retains the dictionary alongside the holder's own reference.
    a->Append(d.get());
    EXPECT_EQ(d->RetainCount(), 2);
  }
  // Leaving the scope releases the array, then the dictionary, then its value, leaving only the
  // creator's reference.
  EXPECT_EQ(s->RetainCount(), 1);
  s->Release();
}

TEST_F(PropertyListTest, HolderReleasesOnlyWhatItOwns) {
  const plist::String* s = plist::String::Create("x");
  {
    // A false flag borrows: the holder neither retains nor releases.
    Ref<const plist::String> borrowed(s, false);
    Ref<const plist::String> copy = borrowed;  // a copy of a borrow borrows
    EXPECT_EQ(s->RetainCount(), 1);
  }
  EXPECT_EQ(s->RetainCount(), 1);
  {
    Ref<const plist::String> owner(s, true);
    // A copy of an owning holder retains, so the count becomes 2.
    Ref<const plist::String> copy = owner;
    EXPECT_EQ(s->RetainCount(), 2);
    // Detach hands over the copy's reference without changing the count; the caller must release
    // it.
    const plist::String* handed = copy.Detach();
    EXPECT_EQ(s->RetainCount(), 2);
    handed->Release();
  }
  // The owning holder released the creator's reference: the object is gone.
}

// Key order is ignored and 0 equals 0.0. A number never equals a boolean. Array order matters.
// Objects holding "$data" compare by their decoded bytes. An extra key makes dictionaries unequal.
// Two nulls are equal, but a value and null are not.
TEST_F(PropertyListTest, DeepEqualityComparesContentsAndKinds) {
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  } cases[] = {
      {R"({"Zone": 0, "Name": "x"})", R"({"Name": "x", "Zone": 0})", true},
      {R"({"Zone": 0})", R"({"Zone": 0.0})", true},
      {R"({"Zone": 0})", R"({"Zone": 0.5})", false},
      {R"({"Zone": 0})", R"({"Zone": false})", false},
      {R"([1, 2])", R"([2, 1])", false},
      {R"([{"a": [true]}])", R"([{"a": [true]}])", true},
      {R"({"$data": "AAE="})", R"({"$data": "AAE="})", true},
      {R"({"$data": "AAE="})", R"({"$data": "AAI="})", false},
      {R"({"a": 1})", R"({"a": 1, "b": 1})", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(plist::Equal(Json(c.a).get(), Json(c.b).get()), c.equal) << c.a << " vs " << c.b;
  EXPECT_TRUE(plist::Equal(nullptr, nullptr));
  EXPECT_FALSE(plist::Equal(Json("1").get(), nullptr));
}

// 48000.0 counts as whole, while 48000.5 fits nothing. -1 fits only the signed read. 4294967295
// fits UInt32 but not SInt32. 4294967296 fits only UInt64. 1e300, strings and booleans fit none.
TEST_F(PropertyListTest, IntegerReadsTakeOnlyWholeValuesInRange) {
  struct Case {
    const char* json;
    bool uint32;
    bool uint64;
    bool sint32;
  } cases[] = {
      {"48000", true, true, true},
      {"48000.0", true, true, true},
      {"48000.5", false, false, false},
      {"-1", false, false, true},
      {"4294967295", true, true, false},
      {"4294967296", false, true, false},
      {"1e300", false, false, false},
      {"\"48000\"", false, false, false},
      {"true", false, false, false},
  };
  for (const Case& c : cases) {
    CACFDictionary d;
    d.AddCFType("k", Json(c.json).get());
    UInt32 u32 = 7;
    UInt64 u64 = 7;
    SInt32 s32 = 7;
    EXPECT_EQ(d.GetUInt32("k", u32), c.uint32) << c.json;
    EXPECT_EQ(d.GetUInt64("k", u64), c.uint64) << c.json;
    EXPECT_EQ(d.GetSInt32("k", s32), c.sint32) << c.json;
    // A refused read leaves the output at its prior value of 7.
    if (!c.uint32) {
      EXPECT_EQ(u32, 7u) << c.json;
    }
  }
}

TEST_F(PropertyListTest, TypedGettersRefuseOtherKinds) {
  // Detach passes the parsed dictionary's reference to d. The true flag makes d the owner that
  // releases it.
  CACFDictionary d(plist::As<plist::Dictionary>(
                       Json(R"({"b": true, "n": 2, "s": "en0", "a": [], "d": {}})").Detach()),
                   true);
  bool b = false;
  EXPECT_TRUE(d.GetBool("b", b) && b);
  EXPECT_TRUE(d.GetBool("n", b) && b);  // a number counts as a boolean
  EXPECT_FALSE(d.GetBool("s", b));
  CFStringRef s = nullptr;
  EXPECT_FALSE(d.GetString("n", s));
  EXPECT_TRUE(d.GetString("s", s));
  EXPECT_EQ(s->Utf8(), "en0");
  CFArrayRef a = nullptr;
  EXPECT_FALSE(d.GetArray("d", a));
  CFDictionaryRef dd = nullptr;
  EXPECT_FALSE(d.GetDictionary("a", dd));
  EXPECT_FALSE(d.GetDictionary("missing", dd));
  EXPECT_FALSE(d.AddBool("x", true)) << "a borrowed or immutable dictionary takes no writes";
}

TEST_F(PropertyListTest, JsonRoundTripKeepsEveryKind) {
  const char* text = R"({"a":[1,2.5,true,"x",{"$data":"AQID"}],"b":{"c":false}})";
  Ref<const plist::Object> obj = Json(text);
  const QJsonValue back = plist::ToJson(obj.get());
  std::string error;
  Ref<const plist::Object> again = Ref<const plist::Object>::Adopt(plist::FromJson(back, &error));
  EXPECT_TRUE(plist::Equal(obj.get(), again.get()));
  // A null value, bad base64 under "$data", and a non-string "$data" each make FromJson return
  // null with a non-empty reason.
  for (const char* bad : {R"({"a": null})", R"({"$data": "%%%"})", R"({"$data": 5})"}) {
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray("[") + bad + "]");
    EXPECT_EQ(plist::FromJson(doc.array().at(0), &error), nullptr) << bad;
    EXPECT_FALSE(error.empty());
  }
}

}  // namespace
