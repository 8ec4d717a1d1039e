// The body of a Qt slot or event handler, run so that nothing it throws escapes into Qt's
// dispatch: an exception is logged at error priority under the given source and the program
// carries on. Include log/log.h before any Qt header in the file that uses it.
#pragma once

#include "log/log.h"

#include <exception>

template <typename Body>
void RunSlotGuarded(const char* source, const char* slot, Body body) {
  try {
    body();
  } catch (const std::exception& e) {
    tavro::log::write(tavro::log::error, nullptr, source, __LINE__, "%s: %s", slot, e.what());
  } catch (...) {
    tavro::log::write(tavro::log::error, nullptr, source, __LINE__, "%s: unknown exception", slot);
  }
}
