// The library on the host's DNS-SD library when no responder can be reached. Needs no
// privileges: the bus address points at a socket that does not exist.
#include "tests/zeroconf/support.h"
#include "zeroconf/client.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <cstdlib>
#include <stdexcept>

namespace {

class NoResponder : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/tavro-zc-no-responder.sock", 1);
    client_.reset(zeroconf::client::instance(-1));
  }
  boost::shared_ptr<zeroconf::client> client_;
};

TEST_F(NoResponder, BrowseFailsAtOnceWithTheErrorCode) {
  try {
    client_->create_browser("", "_http._tcp", "", boost::make_shared<zeroconf_test::recording_listener>());
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "DNSServiceBrowse() failed (-65537).");
  }
}

TEST_F(NoResponder, RegistrationFailsAtOnceWithTheErrorCode) {
  try {
    client_->create_service("Dev", "_http._tcp", 80, {}, {});
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Could not register service (-65537).");
  }
}

}  // namespace
