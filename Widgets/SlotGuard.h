// The body of a Qt slot or event handler, run so that nothing it throws escapes into Qt's
// dispatch: an exception is logged at error priority under the given source and the line
// of the call, and the program carries on. Include log/log.h before any Qt header in the
// file that uses it.
#pragma once

#include "log/log.h"

#include <exception>

template <typename Body>
void RunSlotGuardedAt(const char* source, int line, const char* slot, Body body) {
  try {
    body();
  } catch (const std::exception& e) {
    tavro::log::write(tavro::log::error, nullptr, source, line, "%s: %s", slot, e.what());
  } catch (...) {
    tavro::log::write(tavro::log::error, nullptr, source, line, "%s: unknown exception", slot);
  }
}

// RunSlotGuarded(source, slot, body): the log line names the line where it is called. The
// body goes through as the variadic rest, so commas inside a lambda need no parentheses.
#define RunSlotGuarded(source, slot, ...) RunSlotGuardedAt((source), __LINE__, (slot), __VA_ARGS__)
