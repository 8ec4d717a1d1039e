/*
 * Keeps one sink's attributes and moves them between pushed change records and JSON. update
 * builds, for each attribute, its full path in the sessions document, with the sink picked by its
 * id, and asks follow_path whether the value pushed at `path` reaches it. Each part found goes
 * through a setter that takes only values of the right kind. to_json writes the record back in the
 * device's sink shape.
 */
#include "client/sink_info.h"

#include "client/vocabulary.h"

#include <limits>

namespace {

// A sink's decimal delay text; false for anything but 1 to 10 digits within 32 bits
// (a sign, spaces or a fraction included).
bool parse_delay(const char* text, size_t length, uint32_t& delay) {
  // Ten digits are enough for the 32-bit maximum 4294967295, and a 64-bit sum of ten digits cannot
  // overflow.
  if (length == 0 || length > 10) return false;
  uint64_t number = 0;
  for (size_t i = 0; i < length; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    number = number * 10 + static_cast<unsigned>(text[i] - '0');
  }
  // E.g. "4294967296" has ten digits but exceeds the maximum, so it is refused and the caller
  // keeps its old delay.
  if (number > std::numeric_limits<uint32_t>::max()) return false;
  delay = static_cast<uint32_t>(number);
  return true;
}

// The index of a step "[digits]"; false when the step is not of that form or the number
// is too large to be an index of any array.
bool parse_index(const std::string& step, rapidjson::SizeType& index) {
  // At least one character must sit between the brackets, so "[]" is refused here.
  if (step.size() < 3 || step.front() != '[' || step.back() != ']') return false;
  uint64_t number = 0;
  for (size_t i = 1; i + 1 < step.size(); ++i) {
    const char c = step[i];
    if (c < '0' || c > '9') return false;
    number = number * 10 + static_cast<unsigned>(c - '0');
    // Checked after each digit, so a long digit run is refused before the 64-bit sum could
    // overflow.
    if (number > std::numeric_limits<rapidjson::SizeType>::max()) return false;
  }
  index = static_cast<rapidjson::SizeType>(number);
  return true;
}

}  // namespace

CSinkInfo::CSinkInfo(unsigned id) : m_uiId(id) {}

CSinkInfo::~CSinkInfo() = default;

void CSinkInfo::update(const std::string& path, const rapidjson::Value& value) {
  // E.g. id 4 gives "$.sessions.sinks[?(@.id==4)][0]". The filter contains a '.' and so can never
  // be walked as a step. Only values pushed at this exact prefix, or inside it, reach the sink.
  const std::string base = "$.sessions.sinks[?(@.id==" + std::to_string(m_uiId) + ")][0]";
  if (const rapidjson::Value* found = follow_path(base + ".io", value, path)) set_io(*found);
  // A name that is neither null nor a string leaves the name as it was.
  if (const rapidjson::Value* found = follow_path(base + ".name", value, path)) {
    if (found->IsNull())
      set_name(std::string());
    else if (found->IsString())
      set_name(std::string(found->GetString(), found->GetStringLength()));
  }
  // Only the first stream's map is taken; any other streams in the value are ignored.
  if (const rapidjson::Value* found = follow_path(base + ".streams[0].map", value, path))
    set_map(*found);
  if (const rapidjson::Value* found = follow_path(base + ".delay", value, path)) set_delay(*found);
  if (const rapidjson::Value* found = follow_path(base + ".source", value, path))
    set_source(*found);
  if (const rapidjson::Value* found = follow_path(base + ".state.code", value, path))
    set_state_code(*found);
}

void CSinkInfo::to_json(rapidjson::Value& object, Allocator& allocator) {
  using rapidjson::Value;
  object.AddMemberRef(device::fields::id, m_uiId, allocator);
  object.AddMemberRef(device::fields::name, m_strName, allocator);
  object.AddMemberRef(device::fields::io, m_strIo, allocator);
  object.AddMemberRef(device::fields::source, m_strSource, allocator);
  // Written signed, so the null marker comes out as -1.
  object.AddMemberRef(device::fields::delay, static_cast<int>(m_uiDelay), allocator);
  // The state object carries only the code, and stats stays empty because the record keeps no
  // statistics.
  Value state(rapidjson::kObjectType);
  state.AddMemberRef(device::fields::code, static_cast<int>(m_iStateCode), allocator);
  object.AddMemberRef(device::fields::state, state, allocator);
  Value stats(rapidjson::kObjectType);
  Value map(rapidjson::kArrayType);
  to_array(map, allocator, m_vecMap);
  Value stream(rapidjson::kObjectType);
  stream.AddMemberRef(device::fields::stats, stats, allocator);
  stream.AddMemberRef(device::fields::map, map, allocator);
  Value streams(rapidjson::kArrayType);
  // Exactly one stream is written, holding the map taken from the device's first stream.
  streams.PushBack(stream, allocator);
  object.AddMemberRef(device::fields::streams, streams, allocator);
}

void CSinkInfo::set_name(const std::string& name) { m_strName = name; }

void CSinkInfo::set_io(const rapidjson::Value& value) {
  if (value.IsNull())
    m_strIo.clear();
  else if (value.IsString())
    m_strIo.assign(value.GetString(), value.GetStringLength());
}

void CSinkInfo::set_source(const rapidjson::Value& value) {
  if (value.IsNull())
    m_strSource.clear();
  else if (value.IsString())
    m_strSource.assign(value.GetString(), value.GetStringLength());
}

// Null stores no_delay. A string must be plain decimal digits, and a number must fit unsigned 32
// bits. Anything else, or a string that fails to parse, keeps the old delay.
void CSinkInfo::set_delay(const rapidjson::Value& value) {
  if (value.IsNull()) {
    m_uiDelay = no_delay;
  } else if (value.IsString()) {
    uint32_t delay;
    if (parse_delay(value.GetString(), value.GetStringLength(), delay)) m_uiDelay = delay;
  } else if (value.IsUint()) {
    m_uiDelay = value.GetUint();
  }
}

void CSinkInfo::set_state_code(const rapidjson::Value& value) {
  // Only an integer is taken; a double such as 1.0 or any other kind leaves the code unchanged.
  if (value.IsInt()) m_iStateCode = value.GetInt();
}

void CSinkInfo::set_map(const rapidjson::Value& value) { to_vector(m_vecMap, value); }

const rapidjson::Value* CSinkInfo::follow_path(const std::string& wanted,
                                               const rapidjson::Value& value,
                                               const std::string& path) {
  // Iterative: a pushed value may be nested deeply, the wanted path never is.
  const rapidjson::Value* current = &value;
  std::string at = path;
  while (true) {
    if (wanted == at) return current;
    // The wanted path must extend the current position, or the value cannot contain it.
    if (wanted.size() < at.size() || wanted.compare(0, at.size(), at) != 0) return nullptr;
    // The search starts one past the current end, so the step's own leading separator is skipped.
    // E.g. at "$.a", wanting "$.a.b[2]", the steps are ".b" and then "[2]".
    const size_t end = wanted.find_first_of(".[", at.size() + 1);
    const std::string step =
        wanted.substr(at.size(), end == std::string::npos ? std::string::npos : end - at.size());
    // A one-character step, a bare separator, names nothing.
    if (step.size() < 2) return nullptr;
    if (step[0] == '.') {
      if (!current->IsObject()) return nullptr;
      // The reference points into `step`, which outlives the lookup.
      const auto member = current->FindMember(
          rapidjson::Value(rapidjson::StringRef(step.data() + 1, step.size() - 1)));
      if (member == current->MemberEnd()) return nullptr;
      current = &member->value;
    } else {
      rapidjson::SizeType index;
      // A bracket that is not all digits, or an index at or past the end, ends the walk.
      if (!parse_index(step, index) || !current->IsArray() || index >= current->Size())
        return nullptr;
      current = &(*current)[index];
    }
    at += step;
  }
}

void CSinkInfo::to_array(rapidjson::Value& array, Allocator& allocator,
                         const std::vector<int>& numbers) const {
  array.SetArray();
  for (int number : numbers) array.PushBack(number, allocator);
}

void CSinkInfo::to_vector(std::vector<int>& numbers, const rapidjson::Value& array) const {
  if (!array.IsArray()) {
    numbers.clear();
    return;
  }
  // Elements are gathered apart, so a non-integer part way through leaves the old vector whole
  // rather than half replaced.
  std::vector<int> taken;
  taken.reserve(array.Size());
  for (const auto& element : array.GetArray()) {
    if (!element.IsInt()) return;
    taken.push_back(element.GetInt());
  }
  numbers.swap(taken);
}
