// How long panel tests wait for a condition: room for scheduling beside the waits under
// test, since a sanitizer build runs several times slower and tests run side by side.
#pragma once

namespace tavro::test {

#if defined(__has_feature)
#if __has_feature(thread_sanitizer) || __has_feature(address_sanitizer)
constexpr int kDeadlineMs = 20000;
#else
constexpr int kDeadlineMs = 8000;
#endif
#else
constexpr int kDeadlineMs = 8000;
#endif

}  // namespace tavro::test
