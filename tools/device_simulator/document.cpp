/*
 * Resolves and edits a JSON configuration document through a small JSONPath subset: member steps,
 * an id filter "[?(@.id==N)]" and array indexes. find_path walks a path to a single value, and
 * merge folds a change into that value without adding members. apply_change turns a change record
 * into these edits and returns the (path, value) pairs to push. Sink paths of the form
 * "$.sessions.sinks[?(@.id==N)][0]" are special: id 0 creates a sink and a null value deletes one.
 * The session names passed in decide a new sink's state code.
 */
#include "tools/device_simulator/document.h"

#include <algorithm>
#include <limits>

namespace tavro::sim {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Parses decimal digits into an unsigned 32-bit number; false on overflow or no digits.
bool parse_u32(const std::string& text, std::size_t begin, std::size_t end, unsigned long& out)
{
  // v is checked after every digit, so it stays below 2^32 before the next multiply and cannot
  // overflow unsigned long long.
  if (begin >= end) return false;
  unsigned long long v = 0;
  for (std::size_t i = begin; i < end; ++i) {
    if (!is_digit(text[i])) return false;
    v = v * 10 + static_cast<unsigned>(text[i] - '0');
    if (v > std::numeric_limits<std::uint32_t>::max()) return false;
  }
  out = static_cast<unsigned long>(v);
  return true;
}

// Ids match only when they are of the same kind: a string id "7" never matches the integer 7, and
// an element that is not an object never matches.
bool id_matches(const json& element, const json& wanted)
{
  if (!element.is_object()) return false;
  auto it = element.find("id");
  if (it == element.end()) return false;
  if (wanted.is_string()) return it->is_string() && *it == wanted;
  return it->is_number_integer() && wanted.is_number_integer() && *it == wanted;
}

const char filter_head[] = "[?(@.id==";

}  // namespace

// Returns a pointer into the document, or null when the path is malformed, does not start with
// '$', or names a missing member or index. A filter collects every element whose id matches. An
// index right after the filter picks among those matches, while a following '.' or the end of the
// path takes the first. Example: "$.sessions.sinks[?(@.id==3)][1]" yields the second sink with id
// 3.
json* find_path(json& document, const std::string& path)
{
  if (path.empty() || path[0] != '$') return nullptr;
  json* current = &document;
  std::vector<json*> matches;  // the result of a filter, until an index picks one
  bool filtered = false;
  std::size_t i = 1;
  while (i < path.size()) {
    if (path[i] == '.') {
      if (filtered) {
        if (matches.empty()) return nullptr;
        current = matches.front();
        filtered = false;
      }
      // A member name runs to the next '.' or '['; an empty name, as in "$..x", fails.
      std::size_t end = path.find_first_of(".[", i + 1);
      if (end == std::string::npos) end = path.size();
      if (end == i + 1 || !current->is_object()) return nullptr;
      auto it = current->find(path.substr(i + 1, end - i - 1));
      if (it == current->end()) return nullptr;
      current = &*it;
      i = end;
    } else if (path.compare(i, sizeof filter_head - 1, filter_head) == 0) {
      if (filtered || !current->is_array()) return nullptr;
      std::size_t begin = i + sizeof filter_head - 1;
      std::size_t close = path.find(")]", begin);
      if (close == std::string::npos) return nullptr;
      json wanted;
      char quote = path[begin];
      // A value quoted with ' or " at both ends is a string id; otherwise it must be an unsigned
      // 32-bit decimal.
      if ((quote == '\'' || quote == '"') && close - begin >= 2 && path[close - 1] == quote) {
        wanted = path.substr(begin + 1, close - begin - 2);
      } else {
        unsigned long id = 0;
        if (!parse_u32(path, begin, close, id)) return nullptr;
        wanted = id;
      }
      matches.clear();
      for (auto& element : *current)
        if (id_matches(element, wanted)) matches.push_back(&element);
      filtered = true;
      i = close + 2;
    } else if (path[i] == '[') {
      std::size_t close = path.find(']', i);
      unsigned long index = 0;
      if (close == std::string::npos || !parse_u32(path, i + 1, close, index)) return nullptr;
      // After a filter, the index counts among the matches, not among the elements of the array.
      if (filtered) {
        if (index >= matches.size()) return nullptr;
        current = matches[index];
        filtered = false;
      } else {
        if (!current->is_array() || index >= current->size()) return nullptr;
        current = &(*current)[index];
      }
      i = close + 1;
    } else {
      return nullptr;
    }
  }
  if (filtered) {
    if (matches.empty()) return nullptr;
    current = matches.front();
  }
  return current;
}

// Never changes the shape of target: a null value does nothing, an object only updates members the
// target already has, and a value of a different kind from an object or array target is ignored.
void merge(json& target, const json& value)
{
  if (value.is_null()) return;
  if (target.is_object()) {
    if (!value.is_object()) return;
    for (auto it = value.begin(); it != value.end(); ++it) {
      auto found = target.find(it.key());
      if (found != target.end()) merge(*found, it.value());
    }
    return;
  }
  if (target.is_array()) {
    if (!value.is_array()) return;
    bool structured = std::any_of(value.begin(), value.end(), [](const json& e) {
      return e.is_object() || e.is_null() || e.is_array();
    });
    // An array holding only numbers or texts replaces the target whole; an empty value array
    // counts as such and empties the target.
    if (!structured) {
      target = value;  // a list of numbers or texts, such as a channel map
      return;
    }
    // Elements pair by id when every value element is null or has an id and every target element
    // has an id. Each value element is merged into the first target element with an equal id, and
    // unmatched ids are dropped.
    bool by_id = std::all_of(value.begin(), value.end(), [](const json& e) {
                   return e.is_null() || (e.is_object() && e.contains("id"));
                 }) &&
                 std::all_of(target.begin(), target.end(),
                             [](const json& e) { return e.is_object() && e.contains("id"); });
    if (by_id) {
      for (const auto& element : value) {
        if (element.is_null()) continue;
        for (auto& mine : target)
          if (mine["id"] == element["id"]) {
            merge(mine, element);
            break;
          }
      }
    } else {
      // Otherwise elements pair by position over the shorter length, so the array never grows or
      // shrinks.
      for (std::size_t i = 0; i < value.size() && i < target.size(); ++i) merge(target[i], value[i]);
    }
    return;
  }
  // A scalar target takes a scalar value even of another type, such as 5 becoming "x".
  if (value.is_object() || value.is_array()) return;
  target = value;
}

// Requiring the path to be longer than head and tail leaves room for at least one digit, so
// "$.sessions.sinks[?(@.id==12)][0]" gives 12, while a quoted id gives nothing.
std::optional<unsigned long> sink_path_id(const std::string& path)
{
  static const std::string head = "$.sessions.sinks[?(@.id==";
  static const std::string tail = ")][0]";
  if (path.size() <= head.size() + tail.size() || path.compare(0, head.size(), head) != 0 ||
      path.compare(path.size() - tail.size(), tail.size(), tail) != 0)
    return std::nullopt;
  unsigned long id = 0;
  if (!parse_u32(path, head.size(), path.size() - tail.size(), id)) return std::nullopt;
  return id;
}

std::string sink_path(unsigned long id)
{
  return "$.sessions.sinks[?(@.id==" + std::to_string(id) + ")][0]";
}

namespace {

json* sinks_of(json& document)
{
  auto sessions = document.find("sessions");
  if (sessions == document.end() || !sessions->is_object()) return nullptr;
  auto sinks = sessions->find("sinks");
  if (sinks == sessions->end() || !sinks->is_array()) return nullptr;
  return &*sinks;
}

// A new sink from the record's value, under the lowest unused id above 0.
std::pair<std::string, json> create_sink(json& sinks, const json& value,
                                         const std::vector<std::string>& sessions)
{
  // The new id is one above the highest unsigned id present, and at least 1: ids 1 and 4 give 5,
  // so a gap is not reused.
  unsigned long id = 1;
  for (const auto& sink : sinks)
    if (sink.is_object() && sink.contains("id") && sink["id"].is_number_unsigned())
      id = std::max(id, sink["id"].get<unsigned long>() + 1);

  json sink = {{"id", id},          {"name", ""},         {"io", ""},
               {"source", ""},      {"delay", 0},         {"manual_SDP", false},
               {"state", {{"code", 0}}},
               {"streams", json::array({{{"codec", "L24"}, {"clockDomain", 0},
                                         {"stats", json::object()}, {"map", json::array()}}})}};
  // Keys of the value override the template, except id and state, which are set here.
  for (auto it = value.begin(); it != value.end(); ++it) {
    if (it.key() == "id" || it.key() == "state") continue;
    if (it.key() == "streams" && it.value().is_array()) {
      for (std::size_t i = 0; i < it.value().size(); ++i) {
        // A stream beyond the first starts as a copy of stream 0 as already updated, so it
        // inherits the fields given for the first stream.
        if (i >= sink["streams"].size()) sink["streams"].push_back(sink["streams"][0]);
        if (it.value()[i].is_object())
          for (auto m = it.value()[i].begin(); m != it.value()[i].end(); ++m)
            sink["streams"][i][m.key()] = m.value();
      }
      continue;
    }
    sink[it.key()] = it.value();
  }
  // Connected when the device sees the session it is asked to receive.
  std::string source = sink["source"].is_string() ? sink["source"].get<std::string>() : "";
  static const std::string prefix = "ravenna_session:";
  if (source.compare(0, prefix.size(), prefix) == 0) source.erase(0, prefix.size());
  bool seen = std::find(sessions.begin(), sessions.end(), source) != sessions.end();
  // The state code is 3 when the source, with or without the "ravenna_session:" prefix, is among
  // the given session names, and 1 otherwise.
  sink["state"]["code"] = seen ? 3 : 1;
  sinks.push_back(sink);
  return {sink_path(id), sinks.back()};
}

}  // namespace

// An empty result means nothing changed or the record was rejected.
std::vector<std::pair<std::string, json>> apply_change(json& document, const std::string& path,
                                                       const json& value,
                                                       const std::vector<std::string>& sessions)
{
  std::vector<std::pair<std::string, json>> pushes;
  // The root accepts only an object and pushes the whole merged document at "$".
  if (path == "$") {
    if (!value.is_object()) return pushes;
    merge(document, value);
    pushes.emplace_back("$", document);
    return pushes;
  }
  if (auto id = sink_path_id(path)) {
    json* sinks = sinks_of(document);
    // A sink path with no sessions.sinks array does nothing, not even the generic lookup below.
    if (!sinks) return pushes;
    // Id 0 asks for a new sink; a value that is not an object creates none.
    if (*id == 0) {
      if (value.is_object()) pushes.push_back(create_sink(*sinks, value, sessions));
      return pushes;
    }
    // A null value deletes every sink with that id, and pushes null at the path only if one was
    // removed.
    if (value.is_null()) {
      auto before = sinks->size();
      sinks->erase(std::remove_if(sinks->begin(), sinks->end(),
                                  [&](const json& s) { return id_matches(s, json(*id)); }),
                   sinks->end());
      if (sinks->size() != before) pushes.emplace_back(path, nullptr);
      return pushes;
    }
  }
  // Any other path, including a sink path with a non-null value, merges into the found value and
  // pushes it; a null value there leaves the value unchanged but still pushes it.
  json* target = find_path(document, path);
  if (!target) return pushes;
  merge(*target, value);
  pushes.emplace_back(path, *target);
  return pushes;
}

}  // namespace tavro::sim
