// Feeds arbitrary (path, JSON) pairs to the path query and the in-place merge.
//
// Input: a path, a newline, a target document, and optionally a byte 0x01 and a source
// document (without one the target's own text is merged into a copy of it). The query is
// made from the root and relative to prefixes of the path, and the two must agree; the
// source is merged at the place the path names. The merge must never change the shape of
// the target (types of containers, member and element counts): it only overwrites what
// exists.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "json/json.h"
#include "log/log.h"

namespace {

// Containers and their sizes, depth first; scalars of the merge's kinds collapse together.
void shape(const rapidjson::Value& v, std::string& out) {
  if (v.IsObject()) {
    out += "{" + std::to_string(v.MemberCount());
    for (auto m = v.MemberBegin(); m != v.MemberEnd(); ++m) shape(m->value, out);
    out += "}";
  } else if (v.IsArray()) {
    out += "[" + std::to_string(v.Size());
    for (const auto& e : v.GetArray()) shape(e, out);
    out += "]";
  } else if (v.IsString()) {
    out += "s";
  } else {
    out += "v";
  }
}

std::string shape_of(const rapidjson::Value& v) {
  std::string out;
  shape(v, out);
  return out;
}

bool separator(char c) { return std::strchr("@?()=.[]", c) != nullptr && c != '\0'; }

// Whether a query relative to the value at path[0, cut) must give what the query from the
// root gives: the cut falls between tokens (not inside one), and after the prefix's tokens
// no filter is half read (the next token is neither an id value nor the skipped index).
// The prefix's value was found, so every one of its tokens was taken.
bool clean_cut(const std::string& path, std::size_t cut) {
  if (cut < path.size() && !separator(path[cut]) && !separator(path[cut - 1])) return false;
  bool id_value = false, skip = false;
  std::size_t i = 1;  // after the "$" of the root's own path
  while (i < cut) {
    while (i < cut && separator(path[i])) ++i;
    const std::size_t start = i;
    while (i < cut && !separator(path[i])) ++i;
    if (i == start) break;
    if (id_value) {
      id_value = false;
      skip = true;
    } else if (skip) {
      skip = false;
    } else if (path.compare(start, i - start, "id") == 0) {
      id_value = true;
    }
  }
  return !id_value && !skip;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  tavro::log::set_sink([](int, const std::string&) {});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::size_t newline = input.find('\n');
  if (newline == std::string::npos) return 0;
  const std::string path = input.substr(0, newline);
  const std::size_t split = input.find('\x01', newline + 1);
  const std::string target_text = input.substr(newline + 1, split == std::string::npos ? std::string::npos : split - newline - 1);
  const std::string source_text = split == std::string::npos ? target_text : input.substr(split + 1);

  rapidjson::Document target;
  target.Parse(target_text.data(), target_text.size());
  if (target.HasParseError()) return 0;
  rapidjson::Document source;
  source.Parse(source_text.data(), source_text.size());
  if (source.HasParseError()) return 0;

  const rapidjson::Document& const_target = target;
  const rapidjson::Value* found = rapidjson::getSubValue2("$", const_target, path);

  // The same query relative to the value at a prefix of the path must agree with it
  // wherever the prefix ends between whole tokens; elsewhere it must merely return.
  for (std::size_t cut = 1; cut <= path.size(); cut += 1 + path.size() / 8) {
    const std::string prefix = path.substr(0, cut);
    const rapidjson::Value* base = rapidjson::getSubValue2("$", const_target, prefix);
    if (!base) continue;
    const rapidjson::Value* relative = rapidjson::getSubValue2(prefix, *base, path);
    if (clean_cut(path, cut) && relative != found) std::abort();
  }

  rapidjson::Value* place = rapidjson::getSubValue2("$", target, path);
  if (place != found) std::abort();  // both forms find the same value
  if (!place) place = &target;

  const std::string before = shape_of(target);
  place->UpdateFrom(source, target.GetAllocator());
  if (shape_of(target) != before) std::abort();

  rapidjson::StringBuffer out;
  rapidjson::Writer<rapidjson::StringBuffer> writer(out);
  target.Accept(writer);
  return 0;
}
