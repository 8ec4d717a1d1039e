// Moves the calling thread into a network namespace of its own, with /sys remounted so that
// /sys/class/net shows that namespace's interfaces. Root only; the tests that need it skip
// otherwise. Every test program runs one test per process under ctest, so the namespace
// ends with the test.
#pragma once

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace prefpane_test {

// Empty on success, otherwise why the namespace could not be made.
inline std::string enterPrivateNetworkNamespace() {
  if (::geteuid() != 0) return "needs root";
  if (::unshare(CLONE_NEWNET | CLONE_NEWNS) != 0) return "unshare failed";
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    return "cannot make mounts private";
  if (::mount("sysfs", "/sys", "sysfs", 0, nullptr) != 0) return "cannot mount sysfs";
  if (std::system("ip link set lo up") != 0) return "no ip command";
  return {};
}

// Runs an ip(8) command line inside the namespace; true when it succeeded.
inline bool ip(const std::string& arguments) {
  return std::system(("ip " + arguments + " >/dev/null 2>&1").c_str()) == 0;
}

}  // namespace prefpane_test
