// JSON path queries relative to the path at which a value sits.
//
// A path such as $.identity, $._modules[?(@.id==6)][0].routing[0] or
// $.sessions.sinks[?(@.id=="abc")][0] is read as tokens only: it is cut at each of
// @ ? ( ) = . [ ] and empty tokens are dropped. The token "id" opens an id filter: the next
// token is the id (a number, or a text between double quotes) and the one after it is skipped.
#pragma once

#include <cstddef>
#include <string>

#include "rapidjson/document.h"

namespace rapidjson {

// Walks one query, token by token. T is rapidjson::Value or const rapidjson::Value.
template <typename T>
class fct_getSubValue2 {
 public:
  explicit fct_getSubValue2(T* start) : current_(start) {}

  // Applies one token (non-empty); does nothing once the result is not found.
  void operator()(const std::string& token);
  void apply(const char* token, std::size_t size);

  // The result so far: null when not found (a JSON null counts as not found).
  T* result() const { return current_ && !current_->IsNull() ? current_ : nullptr; }

  // True when the rest of the path cannot change the result any more.
  bool done() const { return !current_ || current_->IsNull(); }

  // strtol in base 0 (decimal, 0x hexadecimal, leading 0 octal); true only when the whole
  // token was consumed.
  static bool my_atol(const std::string& token, long& number);

 private:
  void select_by_id(const char* token, std::size_t size);

  T* current_;
  bool id_value_ = false;  // the next token is the value of an id filter
  bool skip_ = false;      // the next token is ignored
};

// The part of value (which sits at value_path) that wanted_path names, or null when the
// wanted path does not begin with value_path (a plain text comparison) or names nothing.
// A JSON null counts as not found. Documents convert to their root value.
Value* getSubValue2(const std::string& value_path, Value& value, const std::string& wanted_path);
const Value* getSubValue2(const std::string& value_path, const Value& value,
                          const std::string& wanted_path);

extern template class fct_getSubValue2<Value>;
extern template class fct_getSubValue2<const Value>;

}  // namespace rapidjson
