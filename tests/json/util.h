// Small helpers shared by the JSON tests.
#pragma once

#include <string>

#include "json/json.h"

namespace tavro::json_test {

// Compact JSON text of a value.
inline std::string to_json(const rapidjson::Value& v) {
  rapidjson::StringBuffer out;
  rapidjson::Writer<rapidjson::StringBuffer> writer(out);
  v.Accept(writer);
  return std::string(out.GetString(), out.GetSize());
}

// Parses text into doc; true when it parsed.
inline bool parse(rapidjson::Document& doc, const std::string& text) {
  doc.Parse(text.data(), text.size());
  return !doc.HasParseError();
}

using Pool = rapidjson::MemoryPoolAllocator<rapidjson::CrtAllocator>;

}  // namespace tavro::json_test
