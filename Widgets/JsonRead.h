// Checked reads of device records for the panel's pages. A device record that lacks a
// member, or holds it in another type, never reaches a typed getter (which would assert or
// read the wrong union member): the read is logged once, with the caller's source file and
// line, and answers the stated fallback.
#pragma once

#include "json/json.h"

#include <cstdint>

namespace tavro::widgets {

// Where a read is made, for its log line. TAVRO_READ_SITE names the current line of a
// source file that defines `kSource`, its own name.
struct read_site {
  const char* file;
  int line;
};
#define TAVRO_READ_SITE (::tavro::widgets::read_site{kSource, __LINE__})

// The member, or null when value is not an object or has no such member (not logged: for
// members that may be absent).
const rapidjson::Value* FindMember(const rapidjson::Value& value, const char* key);
// The element, or null when value is not an array or the index is out of range.
const rapidjson::Value* FindElement(const rapidjson::Value& value, std::uint64_t index);

// Members that should be there: a missing or mistyped one is logged and gives the fallback.
unsigned int ReadUint(const rapidjson::Value& object, const char* key, read_site site,
                      unsigned int fallback = 0);
std::int64_t ReadInt64(const rapidjson::Value& object, const char* key, read_site site,
                       std::int64_t fallback = 0);
int ReadInt(const rapidjson::Value& object, const char* key, read_site site, int fallback = 0);
// A yes/no member: a boolean, or a number (0 is false, any other number, NaN included, true).
bool ReadBool(const rapidjson::Value& object, const char* key, read_site site, bool fallback = false);
// A text member, or null (logged).
const rapidjson::Value* ReadString(const rapidjson::Value& object, const char* key, read_site site);
// An array member, or null (logged).
const rapidjson::Value* ReadArray(const rapidjson::Value& object, const char* key, read_site site);
// An object member, or null (logged).
const rapidjson::Value* ReadObject(const rapidjson::Value& object, const char* key, read_site site);
// An element that should be there (an object), or null (logged).
const rapidjson::Value* ReadElementObject(const rapidjson::Value& array, std::uint64_t index,
                                          const char* what, read_site site);

}  // namespace tavro::widgets
