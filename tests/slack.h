// Wall-clock room that tests give the machine: how long they wait for what should happen,
// and how long they watch for what should not. A slow or loaded machine is given more by one
// setting, TAVRO_TEST_SLACK=<factor> (1 when unset; smaller values count as 1), which
// multiplies every such bound. Delays under test (a restart delay, a hold) are not slack and
// stay as they are.
#pragma once

#include <chrono>
#include <cstdlib>

namespace tavro::test {

inline double SlackFactor() {
  static const double factor = [] {
    const char* text = std::getenv("TAVRO_TEST_SLACK");
    const double f = text ? std::strtod(text, nullptr) : 1.0;
    return f > 1.0 ? f : 1.0;
  }();
  return factor;
}

// A bound of `ms` milliseconds, scaled for this machine.
inline int SlackMs(int ms) { return static_cast<int>(ms * SlackFactor()); }

template <typename Rep, typename Period>
std::chrono::milliseconds Slack(std::chrono::duration<Rep, Period> bound) {
  return std::chrono::milliseconds(
      SlackMs(static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(bound).count())));
}

}  // namespace tavro::test
