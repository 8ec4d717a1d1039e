// Access to the project's real DNS-SD responder fixture (tools/dnssd-fixture.sh), which
// ctest starts before these tests and stops after them.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

namespace zeroconf_test {

// Reads $TAVRO_DNSSD_DIR/env and points this process's DNS-SD calls at that responder
// (before the first call). Returns the reason why no responder is available, or "".
inline std::string use_fixture_responder(std::map<std::string, std::string>* values = nullptr) {
  ::setenv("AVAHI_COMPAT_NOWARN", "1", 0);
  const char* dir = std::getenv("TAVRO_DNSSD_DIR");
  if (!dir || !*dir) return "TAVRO_DNSSD_DIR is not set (these tests run through ctest, which starts the responder)";
  std::ifstream skip(std::string(dir) + "/skip");
  std::string reason;
  if (skip && std::getline(skip, reason)) return reason;
  std::ifstream env(std::string(dir) + "/env");
  if (!env) return std::string("no responder running: ") + dir + "/env is missing";
  std::map<std::string, std::string> found;
  for (std::string line; std::getline(env, line);) {
    auto eq = line.find('=');
    if (eq != std::string::npos) found[line.substr(0, eq)] = line.substr(eq + 1);
  }
  if (found["DBUS_SYSTEM_BUS_ADDRESS"].empty()) return std::string("no bus address in ") + dir + "/env";
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", found["DBUS_SYSTEM_BUS_ADDRESS"].c_str(), 1);
  if (values) *values = found;
  return "";
}

inline bool in_ci() {
  const char* ci = std::getenv("CI");
  return ci && std::string(ci) == "true";
}

}  // namespace zeroconf_test

// In a test's SetUp: skips (outside CI) or fails (in CI) when no responder is available.
#define ZEROCONF_REQUIRE_RESPONDER(values)                                                     \
  do {                                                                                         \
    const std::string reason_ = zeroconf_test::use_fixture_responder(values);                  \
    if (!reason_.empty()) {                                                                    \
      if (zeroconf_test::in_ci()) FAIL() << "real DNS-SD responder required in CI: " << reason_; \
      GTEST_SKIP() << "real DNS-SD responder not available, test skipped: " << reason_;        \
    }                                                                                          \
  } while (0)
