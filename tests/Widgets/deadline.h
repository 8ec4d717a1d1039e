// How long panel tests wait for a condition: room for scheduling beside the waits under
// test, since a sanitizer build runs several times slower and tests run side by side
// (TAVRO_TEST_SLACK gives a slow machine more, see tests/slack.h).
#pragma once

#include "../slack.h"

namespace tavro::test {

#if defined(__has_feature)
#if __has_feature(thread_sanitizer) || __has_feature(address_sanitizer)
inline const int kDeadlineMs = SlackMs(20000);
#else
inline const int kDeadlineMs = SlackMs(8000);
#endif
#else
inline const int kDeadlineMs = SlackMs(8000);
#endif

// The device client's request wait in panel tests that are not about that wait: as long as
// the test waits for anything. A long-poll that a loaded machine answers late then cannot end
// the session, and take the panel's pages away, before the test itself would have given up.
inline const long long kUntestedRequestWaitMs = kDeadlineMs;

}  // namespace tavro::test
