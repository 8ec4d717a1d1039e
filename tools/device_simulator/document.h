// The simulated device's own handling of its configuration document: JSON paths such as
// $._modules[?(@.id==6)][0].analogouts[1] and the application of change records.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tools/device_simulator/device.h"

namespace tavro::sim {

// The value that a path names in the document, or nullptr. Steps: ".name", "[n]" and
// the filter "[?(@.id==N)]" (N a number or a quoted text) selecting the elements whose
// "id" equals N, normally followed by "[0]". Anything else names nothing.
json* find_path(json& document, const std::string& path);

// Merges a value into what the device holds: objects member by member (members the device
// does not have are ignored), arrays of objects element by element (by "id" when both
// sides carry ids, else by index; null elements leave theirs alone), anything else is
// replaced when it keeps its kind (a scalar never replaces an object or array).
void merge(json& target, const json& value);

// The sink paths: "$.sessions.sinks[?(@.id==N)][0]". The id when `path` is one, nullopt
// otherwise (also when N does not fit 32 bits).
std::optional<unsigned long> sink_path_id(const std::string& path);
std::string sink_path(unsigned long id);

// Applies a change record to the document. Returns the settings to push as (path, value):
// the record's path with the value it now has (the whole document for "$"); a sink
// created at id 0 under its new id; a removed sink with null. A path the document does
// not hold changes nothing and pushes nothing.
std::vector<std::pair<std::string, json>> apply_change(json& document, const std::string& path,
                                                       const json& value,
                                                       const std::vector<std::string>& sessions);

}  // namespace tavro::sim
