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

}  // namespace tavro::test
