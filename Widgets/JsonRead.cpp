/*
 * Implements the checked reads. FindMember and FindElement locate a value without logging, and
 * each Read function wraps FindMember with a type test. When the test fails, the Read function
 * logs one warning through report, with the caller's read_site, and returns its fallback or null.
 * type_name turns what was found into the wording of that warning.
 */
#include "Widgets/JsonRead.h"

#include "log/log.h"

#include <limits>

namespace tavro::widgets {

namespace {

// A number reaches the last case after failing a typed test, for example -1 read by ReadUint, or
// any number read by ReadString.
const char* type_name(const rapidjson::Value* v) {
  // Null stands for a member or element that FindMember or FindElement did not find.
  if (!v) return "missing";
  switch (v->GetType()) {
    case rapidjson::kNullType: return "null";
    case rapidjson::kFalseType:
    case rapidjson::kTrueType: return "a boolean";
    case rapidjson::kObjectType: return "an object";
    case rapidjson::kArrayType: return "an array";
    case rapidjson::kStringType: return "a text";
    case rapidjson::kNumberType: return "a number out of range";
  }
  return "unknown";
}

// The file and line come from the caller's read_site, so the log points at the read. For example,
// a text under "gain" read by ReadInt64 logs: member "gain" should be a whole number but is a
// text.
void report(const char* key, const char* wanted, const rapidjson::Value* found, read_site site) {
  tavro::log::write(tavro::log::warning, nullptr, site.file, site.line,
                    "member \"%s\" should be %s but is %s\n", key, wanted, type_name(found));
}

}  // namespace

const rapidjson::Value* FindMember(const rapidjson::Value& value, const char* key) {
  // Any value that is not an object answers null before rapidjson's own FindMember runs.
  if (!value.IsObject()) return nullptr;
  const auto m = value.FindMember(key);
  return m == value.MemberEnd() ? nullptr : &m->value;
}

const rapidjson::Value* FindElement(const rapidjson::Value& value, std::uint64_t index) {
  // The index is checked in 64 bits before narrowing, so an index of 2^32 is rejected rather than
  // wrapping to element 0.
  if (!value.IsArray() || index >= value.Size()) return nullptr;
  return &value[static_cast<rapidjson::SizeType>(index)];
}

unsigned int ReadUint(const rapidjson::Value& object, const char* key, read_site site,
                      unsigned int fallback) {
  const rapidjson::Value* v = FindMember(object, key);
  // IsUint is false for negatives, fractions and values above 4294967295, so those give the
  // fallback.
  if (v && v->IsUint()) return v->GetUint();
  report(key, "an unsigned number", v, site);
  return fallback;
}

std::int64_t ReadInt64(const rapidjson::Value& object, const char* key, read_site site,
                       std::int64_t fallback) {
  const rapidjson::Value* v = FindMember(object, key);
  if (v && v->IsInt64()) return v->GetInt64();
  report(key, "a whole number", v, site);
  return fallback;
}

int ReadInt(const rapidjson::Value& object, const char* key, read_site site, int fallback) {
  const rapidjson::Value* v = FindMember(object, key);
  // IsInt rejects values outside the signed 32-bit range: 3000000000 gives the fallback.
  if (v && v->IsInt()) return v->GetInt();
  report(key, "a 32-bit whole number", v, site);
  return fallback;
}

bool ReadBool(const rapidjson::Value& object, const char* key, read_site site, bool fallback) {
  const rapidjson::Value* v = FindMember(object, key);
  // The device sends its yes/no values as booleans or as numbers (0 for no).
  if (v && (v->IsBool() || v->IsNumber())) return v->GetBool();
  report(key, "a boolean or a number", v, site);
  return fallback;
}

const rapidjson::Value* ReadString(const rapidjson::Value& object, const char* key, read_site site) {
  const rapidjson::Value* v = FindMember(object, key);
  // The value itself is returned, so callers can take both GetString and GetStringLength from it.
  if (v && v->IsString()) return v;
  report(key, "a text", v, site);
  return nullptr;
}

const rapidjson::Value* ReadArray(const rapidjson::Value& object, const char* key, read_site site) {
  const rapidjson::Value* v = FindMember(object, key);
  if (v && v->IsArray()) return v;
  report(key, "an array", v, site);
  return nullptr;
}

const rapidjson::Value* ReadObject(const rapidjson::Value& object, const char* key, read_site site) {
  const rapidjson::Value* v = FindMember(object, key);
  if (v && v->IsObject()) return v;
  report(key, "an object", v, site);
  return nullptr;
}

const rapidjson::Value* ReadElementObject(const rapidjson::Value& array, std::uint64_t index,
                                          const char* what, read_site site) {
  // An element has no key, so the warning names it as what[index], for example group_info[3].
  const rapidjson::Value* v = FindElement(array, index);
  if (v && v->IsObject()) return v;
  tavro::log::write(tavro::log::warning, nullptr, site.file, site.line,
                    "%s[%llu] should be an object but is %s\n", what,
                    static_cast<unsigned long long>(index), type_name(v));
  return nullptr;
}

}  // namespace tavro::widgets
