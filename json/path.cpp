/*
 * Resolves a path query against a RapidJSON value. query checks that the wanted path begins with
 * the value's own path, cuts the rest into tokens at separator characters and feeds them one by
 * one to a fct_getSubValue2 walker. The walker steps into object members, array indexes or the
 * array element whose "id" matches. Its current_ pointer is the state carried from step to step
 * and turns null on the first miss. The id_value_ and skip_ flags make the token after "id" the id
 * to match and drop the token after that. Value and const Value walkers are both instantiated
 * here, one for each getSubValue2 overload.
 */
#include "json/path.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace rapidjson {
namespace {

bool is_separator(char c) {
  switch (c) {
    case '@': case '?': case '(': case ')': case '=': case '.': case '[': case ']':
      return true;
    default:
      return false;
  }
}

// strtol in base 0 over a token that is not NUL-terminated; true only when all of it is read.
bool parse_long(const char* text, std::size_t size, long& number) {
  if (size == 0) return false;
  // Plain decimal digits without a leading zero (the usual index or id): the same result as
  // strtol, without its locale and sign handling.
  if (size <= 9 && text[0] >= '1' && text[0] <= '9') {
    long n = 0;
    std::size_t i = 0;
    for (; i < size && text[i] >= '0' && text[i] <= '9'; ++i) n = n * 10 + (text[i] - '0');
    if (i == size) {
      number = n;
      return true;
    }
  }
  // strtol needs a NUL-terminated string, so the token is copied first. In base 0, "0x1f" reads as
  // 31 and "010" as 8.
  const std::string token(text, size);
  char* end = nullptr;
  const long n = std::strtol(token.c_str(), &end, 0);
  if (end != token.c_str() + token.size()) return false;
  number = n;
  return true;
}

}  // namespace

template <typename T>
bool fct_getSubValue2<T>::my_atol(const std::string& token, long& number) {
  return parse_long(token.data(), token.size(), number);
}

template <typename T>
void fct_getSubValue2<T>::select_by_id(const char* token, std::size_t size) {
  // A text id keeps its quotes in the token, so the id is the size-2 bytes after the first quote:
  // a quoted abc of size 5 compares the 3 bytes abc.
  const bool text_id = token[0] == '"';
  long number = 0;
  if (!text_id && !parse_long(token, size, number)) {
    current_ = nullptr;
    return;
  }
  if (!current_->IsArray()) {
    current_ = nullptr;
    return;
  }
  const char* text = token + 1;
  const SizeType text_length = size > 2 ? SizeType(size - 2) : 0;
  for (auto& element : current_->GetArray()) {
    if (!element.IsObject()) continue;
    auto id = element.FindMember("id");
    if (id == element.MemberEnd()) continue;
    const auto& v = id->value;
    // A numeric id matches only an integer "id" member, and a text id only a string of the same
    // length and bytes. The first element that matches wins.
    const bool match =
        text_id ? v.IsString() && v.GetStringLength() == text_length &&
                      std::memcmp(v.GetString(), text, text_length) == 0
                : v.IsInt() && static_cast<int64_t>(v.GetInt()) == static_cast<int64_t>(number);
    if (match) {
      current_ = &element;
      return;
    }
  }
  current_ = nullptr;
}

template <typename T>
void fct_getSubValue2<T>::operator()(const std::string& token) {
  if (!token.empty()) apply(token.data(), token.size());
}

template <typename T>
void fct_getSubValue2<T>::apply(const char* token, std::size_t size) {
  if (done()) return;
  // Example: in _modules[?(@.id==6)][0] the tokens are _modules, id, 6, 0. Here 6 selects the
  // element, and skip_ drops the 0 that follows it.
  if (id_value_) {
    id_value_ = false;
    skip_ = true;
    select_by_id(token, size);
    return;
  }
  if (skip_) {
    skip_ = false;
    return;
  }
  // "id" is checked before any member lookup, so an object member named id is never reached
  // through a plain path token.
  if (size == 2 && token[0] == 'i' && token[1] == 'd') {
    id_value_ = true;
    return;
  }
  if (current_->IsObject()) {
    auto member = current_->FindMember(Value(StringRef(token, SizeType(size))));
    if (member != current_->MemberEnd()) {
      current_ = &member->value;
      return;
    }
  }
  if (current_->IsArray()) {
    long index = 0;
    // The index must be read in full, be non-negative and be below Size(). For example "3" on a
    // 3-element array gives null.
    if (!parse_long(token, size, index) || index < 0 ||
        static_cast<unsigned long>(index) >= current_->Size()) {
      current_ = nullptr;
      return;
    }
    current_ = &(*current_)[SizeType(index)];
    return;
  }
  current_ = nullptr;
}

namespace {

template <typename T>
T* query(const std::string& value_path, T& value, const std::string& wanted_path) {
  // A plain text prefix test; the walk starts right after the prefix.
  if (value_path.size() > wanted_path.size() ||
      wanted_path.compare(0, value_path.size(), value_path) != 0)
    return nullptr;
  fct_getSubValue2<T> walk(&value);
  const char* const path = wanted_path.data();
  const std::size_t end = wanted_path.size();
  std::size_t i = value_path.size();
  // Each pass skips a run of separators, then takes the next run of non-separators as one token.
  // It stops at the end of the path or once the result can no longer change.
  while (i < end && !walk.done()) {
    while (i < end && is_separator(path[i])) ++i;
    const std::size_t start = i;
    while (i < end && !is_separator(path[i])) ++i;
    // An empty token only happens when separators ran to the end of the path.
    if (i == start) break;
    walk.apply(path + start, i - start);
  }
  return walk.result();
}

}  // namespace

// These match the extern template declarations in the header, so other files use these
// instantiations.
template class fct_getSubValue2<Value>;
template class fct_getSubValue2<const Value>;

Value* getSubValue2(const std::string& value_path, Value& value, const std::string& wanted_path) {
  return query(value_path, value, wanted_path);
}

const Value* getSubValue2(const std::string& value_path, const Value& value,
                          const std::string& wanted_path) {
  return query(value_path, value, wanted_path);
}

}  // namespace rapidjson
