// The tests' deadline and the untested request wait live with the rest of the slack, in
// tests/slack.h; this header stays for the tests that include it.
#pragma once

#include "../slack.h"
