#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace tavro::test {

// The qDebug lines written since the last call.
std::vector<std::string> take_debug_lines();

// Runs the test thread's event loop until the condition holds or the time is up.
bool process_events_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout);

}  // namespace tavro::test
