// The library against the real responder of the project's fixture (avahi-daemon in a
// private network namespace). Every wait has a deadline; instance names carry the process
// id because the tests of one run share the responder and run in parallel.
#include "tests/zeroconf/responder_support.h"
#include "tests/zeroconf/support.h"
#include "zeroconf/client.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

// Used by posix_spawnp: children inherit this process's environment, including the bus address set
// by use_fixture_responder, so avahi-publish reaches the fixture's responder.
extern char** environ;

using zeroconf_test::event;
using zeroconf_test::recording_listener;

namespace {

// A responder probes and announces before a browse hears of a service: seconds on a loaded
// machine, whatever the build.
const auto deadline = tavro::test::DeadlineAtLeast(std::chrono::seconds(10));

// For example, unique("Taken") in process 4242 gives "Taken 4242".
std::string unique(const std::string& base) { return base + " " + std::to_string(::getpid()); }

// A child process (avahi-publish) that lives as long as this object.
class child {
 public:
  // argv points into the strings of args, which live until the constructor returns. The child's
  // stdout and stderr go to /dev/null, and posix_spawnp looks argv[0] up on PATH. When it reports
  // an error, pid_ is -1, so started() is false and the destructor does nothing.
  explicit child(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t quiet;
    ::posix_spawn_file_actions_init(&quiet);
    ::posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
    ::posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
    if (::posix_spawnp(&pid_, argv[0], &quiet, nullptr, argv.data(), environ) != 0) pid_ = -1;
    ::posix_spawn_file_actions_destroy(&quiet);
  }
  // Terminates the child and reaps it, so it never outlives this object.
  ~child() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  bool started() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

class Responder : public ::testing::Test {
 protected:
  // The macro runs first: it may skip or fail the test, and it sets the bus address before either
  // client makes a DNS-SD call.
  void SetUp() override {
    ZEROCONF_REQUIRE_RESPONDER(&fixture_);
    browsing_ = boost::shared_ptr<zeroconf::client>(zeroconf::client::instance(-1));
    announcing_ = boost::shared_ptr<zeroconf::client>(zeroconf::client::instance(-1));
  }

  // A TAVRO_DNSSD_HOST of "box" gives "box.local.", the fully qualified form that events carry.
  std::string responder_host() { return fixture_["TAVRO_DNSSD_HOST"] + ".local."; }

  static std::function<bool(const event&)> resolved_named(const std::string& name) {
    return [name](const event& e) { return e.resolved && e.name == name; };
  }
  static std::function<bool(const event&)> removed_named(const std::string& name) {
    return [name](const event& e) { return !e.resolved && e.name == name; };
  }
  // Returns the first matching event, or a default event when none matches; callers use it only
  // after wait_for succeeded.
  static event find(const recording_listener& l, const std::function<bool(const event&)>& pred) {
    for (const event& e : l.events())
      if (pred(e)) return e;
    return event{};
  }

  std::map<std::string, std::string> fixture_;
  boost::shared_ptr<zeroconf::client> browsing_;
  boost::shared_ptr<zeroconf::client> announcing_;
};

TEST_F(Responder, OwnRegistrationIsBrowsedAndResolvedWithHostAddressPortAndTxt) {
  const std::string name = unique("Tavro Reg");
  auto service = announcing_->create_service(name, "_http._tcp", 8080, {"a=1", "b=22"}, {});
  auto listener = boost::make_shared<recording_listener>();
  auto browser = browsing_->create_browser("", "_http._tcp", "", listener);
  ASSERT_TRUE(listener->wait_for(resolved_named(name), deadline));
  event e = find(*listener, resolved_named(name));
  EXPECT_EQ(e.type, "_http._tcp.");
  EXPECT_EQ(e.host, responder_host());
  // rfind at position 0 tests only the prefix, so any 127.0.0.x address passes.
  EXPECT_EQ(e.address.rfind("127.0.0.", 0), 0u) << e.address;
  EXPECT_EQ(e.port, 8080);
  std::sort(e.txt.begin(), e.txt.end());  // this responder returns them in reverse order
  EXPECT_EQ(e.txt, (std::vector<std::string>{"a=1", "b=22"}));
}

TEST_F(Responder, PublishedHostIsResolvedToItsAddress) {
  const std::string host = "tavro-zc-" + std::to_string(::getpid()) + ".local";
  const std::string name = unique("Published");
  // One publisher announces the host's address and the other a service on that host, and the
  // resolved event must combine the two.
  child address({"avahi-publish", "-a", "-R", host, "127.0.0.5"});
  child service({"avahi-publish", "-s", "-H", host, name, "_http._tcp", "80"});
  ASSERT_TRUE(address.started() && service.started()) << "avahi-publish could not be started";
  auto listener = boost::make_shared<recording_listener>();
  auto browser = browsing_->create_browser("", "_http._tcp", "", listener);
  ASSERT_TRUE(listener->wait_for(resolved_named(name), deadline));
  event e = find(*listener, resolved_named(name));
  EXPECT_EQ(e.host, host + ".");
  EXPECT_EQ(e.address, "127.0.0.5");
  EXPECT_EQ(e.port, 80);
}

TEST_F(Responder, NameFilterReportsOnlyThatInstance) {
  const std::string wanted = unique("Filter Wanted");
  const std::string other = unique("Filter Other");
  auto ignore = [](zeroconf::service::state) {};
  auto s1 = announcing_->create_service(other, "_http._tcp", 81, {}, {}, ignore);
  auto s2 = announcing_->create_service(wanted, "_http._tcp", 82, {}, {}, ignore);
  auto filtered_listener = boost::make_shared<recording_listener>();
  auto all_listener = boost::make_shared<recording_listener>();
  // Both browsers watch the same two registrations at once: the unfiltered one proves the other
  // instance was visible, while the filtered one must stay silent about it.
  auto filtered = browsing_->create_browser(wanted, "_http._tcp", "", filtered_listener);
  auto all = browsing_->create_browser("", "_http._tcp", "", all_listener);

  ASSERT_TRUE(filtered_listener->wait_for(resolved_named(wanted), deadline));
  // The other instance was there to be seen: the unfiltered browse resolves it.
  ASSERT_TRUE(all_listener->wait_for(resolved_named(other), deadline));
  // Every event the filtered browser delivers, whether resolved or removed, must carry the wanted
  // name.
  for (const event& e : filtered_listener->events()) EXPECT_EQ(e.name, wanted);
  EXPECT_EQ(find(*filtered_listener, resolved_named(wanted)).port, 82);
}

TEST_F(Responder, WithdrawnRegistrationIsReportedRemoved) {
  const std::string name = unique("Withdrawn");
  auto service = announcing_->create_service(name, "_http._tcp", 8081, {}, {});
  auto listener = boost::make_shared<recording_listener>();
  auto browser = browsing_->create_browser("", "_http._tcp", "", listener);
  ASSERT_TRUE(listener->wait_for(resolved_named(name), deadline));
  // Dropping the only handle to the registration is expected to withdraw it, and the browser must
  // then report a removal.
  service.reset();
  EXPECT_TRUE(listener->wait_for(removed_named(name), deadline));
}

TEST_F(Responder, RegisteringATakenNameFails) {
  const std::string name = unique("Taken");
  auto first = announcing_->create_service(name, "_http._tcp", 8082, {}, {});
  auto second_client = boost::shared_ptr<zeroconf::client>(zeroconf::client::instance(-1));
  try {
    // The same name registered through a second client must throw with the message checked below.
    second_client->create_service(name, "_http._tcp", 8083, {}, {});
    ADD_FAILURE() << "the second registration of one name succeeded";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Service registration failed.");
  }
  // The first registration is untouched.
  auto listener = boost::make_shared<recording_listener>();
  // Filtering on the name shows that the surviving instance still resolves with the first
  // registration's port, 8082, not 8083.
  auto browser = browsing_->create_browser(name, "_http._tcp", "", listener);
  ASSERT_TRUE(listener->wait_for(resolved_named(name), deadline));
  EXPECT_EQ(find(*listener, resolved_named(name)).port, 8082);
}

}  // namespace
