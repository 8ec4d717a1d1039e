// Wall-clock room that tests give the machine: how long they wait for what should happen,
// and how long they watch for what should not. A slow or loaded machine is given more by one
// setting, TAVRO_TEST_SLACK=<factor> (1 when unset; smaller values count as 1), which
// multiplies every such bound. Delays under test (a restart delay, a hold) are not slack and
// stay as they are.
#pragma once

#include <algorithm>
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

// Whether this build runs under AddressSanitizer or ThreadSanitizer, which make the code
// several times slower.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif
#else
inline constexpr bool kSanitized = false;
#endif

// The deadline: how long a test waits for something that should happen when that wait is
// not what the test measures (a reply, a push, a signal, a thread or process that ends). Such
// a wait ends as soon as the thing happens, so the bound costs nothing when all is well; it
// is long enough that a sanitizer build on a machine whose every core is busy, with tests
// running side by side, still sees it happen.
inline const int kDeadlineMs = SlackMs(kSanitized ? 20000 : 8000);
inline const std::chrono::milliseconds kDeadline{kDeadlineMs};

// The deadline, or `room` (scaled) where that is longer: for what needs more time than the
// deadline gives on a plain build whatever our code does (a responder's probes, the start
// of another program).
inline std::chrono::milliseconds DeadlineAtLeast(std::chrono::milliseconds room) {
  return std::max(kDeadline, Slack(room));
}

// The request wait of a device session in tests that are not about that wait: as long as
// the test waits for anything. A long-poll that a loaded machine answers late then cannot end
// the session before the test itself would have given up.
inline const long long kUntestedRequestWaitMs = kDeadlineMs;

}  // namespace tavro::test
