// Stock RapidJSON 1.1.0, as installed, for comparison: its own namespace, so that it never
// meets the patched library that the rest of the benchmark links.
#define RAPIDJSON_NAMESPACE stock_rapidjson
#define RAPIDJSON_NAMESPACE_BEGIN namespace stock_rapidjson {
#define RAPIDJSON_NAMESPACE_END }
#include <rapidjson/document.h>

#ifdef RAPIDJSON_FIXED_CAPACITY_STRINGS
#error "this file must see the installed RapidJSON headers, not the patched copy"
#endif

#include <cstddef>
#include <string>

namespace tavro::bench {

// Parses a full state and copies its value into a fresh document; returns a size so that
// nothing is optimised away.
template <unsigned flags>
std::size_t apply(const std::string& text) {
  stock_rapidjson::Document message;
  message.Parse<flags>(text.data(), text.size());
  if (message.HasParseError()) return 0;
  stock_rapidjson::Document config;
  config.CopyFrom(message["value"], config.GetAllocator());
  return config.MemberCount() + config.GetAllocator().Size();
}

std::size_t stock_apply_full_state(const std::string& text) { return apply<0>(text); }

// The same with the iterative parser, which the patched library always uses.
std::size_t stock_apply_full_state_iterative(const std::string& text) {
  return apply<stock_rapidjson::kParseIterativeFlag>(text);
}

}  // namespace tavro::bench
