// The client, its poll thread and the registration, driven through the scripted DNS-SD fake.
#include "log/log.h"
#include "tests/zeroconf/fake_dnssd.h"
#include "tests/zeroconf/support.h"
#include "zeroconf/bonjour_client.h"
#include "zeroconf/client.h"
#include "zeroconf/limits.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <arpa/inet.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

using fake_dnssd::kind;
using zeroconf::service;
using zeroconf_test::event;
using zeroconf_test::recording_listener;

namespace {

using clock_type = std::chrono::steady_clock;

bool has_line(const tavro::log::capture& cap, int priority, const std::string& text) {
  for (const auto& e : cap.lines())
    if (e.priority == priority && e.line.find(text) != std::string::npos) return true;
  return false;
}

std::size_t count_lines(const tavro::log::capture& cap, const std::string& text) {
  std::size_t n = 0;
  for (const auto& e : cap.lines())
    if (e.line.find(text) != std::string::npos) ++n;
  return n;
}

class Fixture : public ::testing::Test {
 protected:
  void SetUp() override { fake_dnssd::reset(); }
  void TearDown() override {
    EXPECT_EQ(fake_dnssd::violations(), std::vector<std::string>());
    fake_dnssd::reset();
    zeroconf::limits::set_registration_wait(std::chrono::seconds(30));
  }
  boost::shared_ptr<zeroconf::client> make_client(int ifindex = -1) {
    return boost::shared_ptr<zeroconf::client>(zeroconf::client::instance(ifindex));
  }
  tavro::log::capture log_;
};

using Client = Fixture;
using PollThread = Fixture;
using Registration = Fixture;

// The rows show that -1, -5 and 0 all end up as 0, while a positive index such as 4 is passed
// through unchanged.
TEST_F(Client, NegativeInterfaceIndexMeansAllInterfaces) {
  struct row {
    int requested;
    uint32_t used;
  };
  for (const row& r : {row{-1, 0}, row{-5, 0}, row{0, 0}, row{4, 4}}) {
    auto c = make_client(r.requested);
    EXPECT_EQ(c->interface_index(), r.used) << r.requested;
  }
}

// The variable is cleared first so the result does not depend on the environment the test was
// started in. Creating a client sets it to "1" only when it is absent, and a value already chosen,
// here "0", is kept.
TEST_F(Client, CompatibilityWarningIsSilencedUnlessTheUserChose) {
  ::unsetenv("AVAHI_COMPAT_NOWARN");
  make_client();
  EXPECT_STREQ(std::getenv("AVAHI_COMPAT_NOWARN"), "1");
  ::setenv("AVAHI_COMPAT_NOWARN", "0", 1);
  make_client();
  EXPECT_STREQ(std::getenv("AVAHI_COMPAT_NOWARN"), "0");
}

// Two cases are timed against the poll interval plus 100 ms. The first is an idle client. The
// second is a client kept alive only by its browser after the browser's last answer has been
// handled.
TEST_F(PollThread, DestroyingAClientReturnsWithinOnePollInterval) {
  // One poll interval, plus room for a loaded machine to schedule the thread.
  const auto stop_bound = zeroconf::limits::poll_interval + std::chrono::milliseconds(100);
  auto idle = make_client();
  // The yield gives the freshly started poll thread a chance to enter its wait before the
  // destruction is timed.
  std::this_thread::yield();
  auto start = clock_type::now();
  idle.reset();
  EXPECT_LT(clock_type::now() - start, stop_bound);

  // A client whose last operation has just ended, with its thread inside a wait.
  auto busy = make_client();
  auto listener = boost::make_shared<recording_listener>();
  auto browser = busy->create_browser("", "_http._tcp", "", listener);
  fake_dnssd::browse_answer(fake_dnssd::wait_for_call(kind::browse, 1).ref, 0, 1, 0, "x");
  ASSERT_TRUE(listener->wait_for_count(1));
  // Once busy is dropped, the browser holds the last reference to the client. Resetting the
  // browser is therefore what destroys the client, so that is the step being timed.
  busy.reset();
  start = clock_type::now();
  browser.reset();
  EXPECT_LT(clock_type::now() - start, stop_bound);
}

// The last reference is dropped inside a listener callback, on the poll thread itself. That thread
// cannot be joined from itself, so the client must detach it and let its loop end on its own.
TEST_F(PollThread, LastReferenceReleasedOnThePollThreadDetachesIt) {
  auto client = make_client();
  auto listener = boost::make_shared<recording_listener>();
  std::mutex mutex;
  boost::shared_ptr<zeroconf::browser> browser = client->create_browser("", "_http._tcp", "", listener);
  std::atomic<pid_t> poll_thread{0};
  listener->set_hook([&](const event&) {
    // This records the kernel thread id of the thread running the callback, so its entry under
    // /proc can be watched disappear later.
    poll_thread = static_cast<pid_t>(::syscall(SYS_gettid));
    std::lock_guard<std::mutex> lock(mutex);
    browser.reset();  // the last reference to the browse, and through it to the client
  });
  // Dropping the test's own client reference leaves the browser as the only owner. The reset in
  // the hook then destroys both.
  client.reset();
  fake_dnssd::browse_answer(fake_dnssd::wait_for_call(kind::browse, 1).ref, 0, 1, 0, "x");
  // The hook has run (a line of another test's client, ending late, does not count).
  ASSERT_TRUE(zeroconf_test::eventually(
      [&] { return poll_thread != 0 && has_line(log_, tavro::log::info, "In bonjour_client, line "); }));
  EXPECT_TRUE(has_line(log_, tavro::log::info, ": destroyed from poll_thread_\n"));
  // The detached loop notices the stop and ends by itself.
  const std::string task = "/proc/self/task/" + std::to_string(poll_thread.load());
  // The directory /proc/self/task/<tid> exists only while that thread lives, so its absence shows
  // the detached loop has finished.
  EXPECT_TRUE(zeroconf_test::eventually([&] { return ::access(task.c_str(), F_OK) != 0; }));
  EXPECT_TRUE(zeroconf_test::eventually([] { return fake_dnssd::open_count() == 0u; }));
}

// Two rows are checked. With -65537 the failure is logged as an error, and the reference is never
// processed again. With -65540 it is logged at debug level, and the same reference is processed
// again on a later pass.
TEST_F(PollThread, ProcessingFailureStopsTheWaitOnThatReferenceOnly) {
  struct row {
    DNSServiceErrorType code;
    int priority;
    bool still_waited_on;
  };
  // Each row starts from a fresh fake and an empty log, so process counts and log lines belong to
  // that row alone.
  for (const row& r : {row{-65537, tavro::log::error, false}, row{-65540, tavro::log::debug, true}}) {
    fake_dnssd::reset();
    log_.clear();
    auto client = make_client();
    auto broken_listener = boost::make_shared<recording_listener>();
    auto healthy_listener = boost::make_shared<recording_listener>();
    auto broken = client->create_browser("", "_http._tcp", "", broken_listener);
    auto healthy = client->create_browser("", "_ipp._tcp", "", healthy_listener);
    DNSServiceRef broken_ref = fake_dnssd::wait_for_call(kind::browse, 1).ref;
    DNSServiceRef healthy_ref = fake_dnssd::wait_for_call(kind::browse, 2).ref;

    // Both browses share the one poll thread. Only the broken reference is told to fail when
    // processed, and the healthy one must keep being served.
    fake_dnssd::fail_processing(broken_ref, r.code);
    ASSERT_TRUE(zeroconf_test::eventually([&] { return fake_dnssd::process_count(broken_ref) >= 1; }));
    // Two more answers on the healthy reference: at least two more passes of the loop.
    for (int i = 1; i <= 2; ++i) {
      // Each answer on the healthy reference forces another pass of the loop. A still-watched
      // broken reference would be processed again within these two passes.
      fake_dnssd::browse_answer(healthy_ref, 0, 1, 0, "h" + std::to_string(i));
      ASSERT_TRUE(healthy_listener->wait_for_count(i));
    }
    const std::string line = "DNSServiceProcessResult returned " + std::to_string(r.code);
    EXPECT_TRUE(has_line(log_, r.priority, line)) << r.code;
    if (r.still_waited_on) {
      // The failure was one-off: the pending answer is processed on a later pass.
      EXPECT_TRUE(zeroconf_test::eventually([&] { return fake_dnssd::process_count(broken_ref) == 2; }));
    } else {
      // A single processing and a single log line together show the broken reference was dropped
      // from the wait set, not retried and logged on every pass.
      EXPECT_EQ(fake_dnssd::process_count(broken_ref), 1u) << "a broken reference is not waited on again";
      EXPECT_EQ(count_lines(log_, line), 1u);
    }
  }
}

// The scenario checks that removing an operation after the wait has found it ready, but before it
// is processed, makes the loop skip it rather than process a released reference.
TEST_F(PollThread, OperationRemovedDuringAPassIsSkipped) {
  auto client = make_client();
  auto blocker_listener = boost::make_shared<recording_listener>();
  auto first_listener = boost::make_shared<recording_listener>();
  auto second_listener = boost::make_shared<recording_listener>();
  auto blocker = client->create_browser("", "_a._tcp", "", blocker_listener);
  auto first = client->create_browser("", "_b._tcp", "", first_listener);
  std::mutex mutex;
  boost::shared_ptr<zeroconf::browser> second = client->create_browser("", "_c._tcp", "", second_listener);
  DNSServiceRef blocker_ref = fake_dnssd::wait_for_call(kind::browse, 1).ref;
  DNSServiceRef first_ref = fake_dnssd::wait_for_call(kind::browse, 2).ref;
  DNSServiceRef second_ref = fake_dnssd::wait_for_call(kind::browse, 3).ref;

  // Hold the poll thread inside a callback while both other references become readable,
  // so that both are found ready in the same pass.
  zeroconf_test::gate entered, release;
  // The blocker's hook parks the poll thread inside a callback until release opens. The answers
  // for first and second arrive meanwhile and are found ready together.
  blocker_listener->set_hook([&](const event&) {
    entered.open();
    release.wait();
  });
  first_listener->set_hook([&](const event& e) {
    if (e.name != "first") return;
    std::lock_guard<std::mutex> lock(mutex);
    // The reset runs on the poll thread while second is still in the current pass's ready list.
    second.reset();  // removes the other operation between the wait and its processing
  });
  fake_dnssd::browse_answer(blocker_ref, 0, 1, 0, "block");
  ASSERT_TRUE(entered.wait());
  fake_dnssd::browse_answer(first_ref, 0, 1, 0, "first");
  fake_dnssd::browse_answer(second_ref, 0, 1, 0, "second");
  release.open();

  ASSERT_TRUE(first_listener->wait_for_count(1));
  // The warning text is matched as logged. It shows the loop noticed that the ready reference no
  // longer had an operation.
  ASSERT_TRUE(zeroconf_test::eventually(
      [&] { return has_line(log_, tavro::log::warning, ": dns_service has been destoryed"); }));
  // Second was released without ever being processed, and its listener heard nothing. The loop
  // then keeps serving first.
  EXPECT_TRUE(fake_dnssd::lookup(second_ref).released);
  EXPECT_EQ(fake_dnssd::process_count(second_ref), 0u);
  EXPECT_TRUE(second_listener->events().empty());
  // The loop goes on.
  fake_dnssd::browse_answer(first_ref, 0, 1, 0, "again");
  EXPECT_TRUE(first_listener->wait_for_count(2));
}

// Releasing a browser from another thread must block until the callback running on the poll thread
// has returned.
TEST_F(PollThread, ReleaseWaitsForTheCallbackInProgress) {
  auto client = make_client();
  auto listener = boost::make_shared<recording_listener>();
  auto browser = client->create_browser("", "_http._tcp", "", listener);
  DNSServiceRef ref = fake_dnssd::wait_for_call(kind::browse, 1).ref;
  zeroconf_test::gate entered, release;
  std::atomic<bool> callback_done{false};
  listener->set_hook([&](const event&) {
    entered.open();
    release.wait();
    callback_done = true;
  });
  fake_dnssd::browse_answer(ref, 0, 1, 0, "slow");
  ASSERT_TRUE(entered.wait());

  std::atomic<bool> released_early{false};
  // The reset runs on its own thread, so it can block while the test thread still holds the gate
  // closed.
  auto dropper = std::async(std::launch::async, [&] {
    browser.reset();
    released_early = !callback_done;
  });
  // The release must not overtake the callback (the fake would also record a violation).
  EXPECT_EQ(dropper.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  release.open();
  dropper.get();
  // Had reset returned before the hook set callback_done, released_early would be true.
  EXPECT_FALSE(released_early);
  EXPECT_TRUE(fake_dnssd::lookup(ref).released);
}

// This shows the poll thread is not bound by the descriptor-set size of select().
TEST_F(PollThread, ServesMoreThan1024OperationsAtOnce) {
  // Each operation of the fake holds two descriptors; a default soft limit of 1024 would end
  // the test before the poll thread is reached.
  constexpr rlim_t needed = 4096;
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  // 1100 operations at two descriptors each already need about 2200 descriptors, so the soft limit
  // is raised to 4096 when it is lower.
  if (limit.rlim_cur < needed) {
    rlimit raised = limit;
    raised.rlim_cur = needed;
    // Raising the hard limit needs privilege. Without it setrlimit fails, and the test is skipped
    // instead of failing.
    if (raised.rlim_max < needed) raised.rlim_max = needed;  // allowed for root
    if (::setrlimit(RLIMIT_NOFILE, &raised) != 0) {
      GTEST_SKIP() << "descriptor limit " << limit.rlim_max << " is below the " << needed << " this test needs";
    }
  }
  auto client = make_client();
  auto listener = boost::make_shared<recording_listener>();
  std::vector<boost::shared_ptr<zeroconf::browser>> browsers;
  const std::size_t count = 1100;
  for (std::size_t i = 0; i < count; ++i) browsers.push_back(client->create_browser("", "_http._tcp", "", listener));
  auto calls = fake_dnssd::calls(kind::browse);
  ASSERT_EQ(calls.size(), count);
  EXPECT_GT(calls.back().fd, 1023);  // beyond what a select() descriptor set can hold

  // Answers go to operation 0, 550 and 1099, covering both the lowest descriptors and those above
  // 1023.
  for (std::size_t i : {std::size_t(0), count / 2, count - 1})
    fake_dnssd::browse_answer(calls[i].ref, 0, 1, 0, "n" + std::to_string(i));
  ASSERT_TRUE(listener->wait_for_count(3));
  for (std::size_t i : {std::size_t(0), count / 2, count - 1})
    EXPECT_TRUE(listener->wait_for([&](const event& e) { return e.name == "n" + std::to_string(i); }));
  // Clearing the vector drops every browser, and with them the client, and all 2200 descriptors
  // are released.
  browsers.clear();
  EXPECT_EQ(fake_dnssd::open_count(), 0u);
}

// --- registration ---

TEST_F(Registration, RegistersTypeWithSubtypesPortAndTxt) {
  // The TXT list {"a=1", "", "b=22"} is encoded with a one-byte length before each entry. The
  // empty entry is left out, which gives "\x03a=1\x04b=22". The port is passed in network byte
  // order, hence the ntohs.
  auto client = make_client(3);
  auto handle = client->create_service("My Service", "_http._tcp", 8080, {"a=1", "", "b=22"}, {"_s1", "_s2"},
                                       [](service::state) {});
  auto call = fake_dnssd::wait_for_call(kind::registration, 1);
  EXPECT_EQ(call.name, "My Service");
  EXPECT_EQ(call.regtype, "_http._tcp,_s1,_s2");
  EXPECT_EQ(call.flags, 0u);  // this interface refuses "no automatic renaming"
  EXPECT_EQ(call.ifindex, 3u);
  EXPECT_FALSE(call.has_domain);
  EXPECT_FALSE(call.has_host);
  EXPECT_EQ(ntohs(call.port), 8080);
  EXPECT_EQ(call.txt, std::string("\x03" "a=1" "\x04" "b=22"));
  handle.reset();
  EXPECT_TRUE(fake_dnssd::lookup(call.ref).released);  // withdrawn
}

// An answer naming a different instance than the one requested is treated like a reported name
// conflict: the state is name_conflict and the registration is withdrawn. Any other error gives
// the error state and keeps the registration.
TEST_F(Registration, AnswersMapToStates) {
  struct row {
    const char* what;
    DNSServiceErrorType code;
    std::string answered_name;
    service::state state;
    bool withdrawn;
  };
  const std::vector<row> rows = {
      {"registered", 0, "Dev", service::registered, false},
      {"renamed by the responder", 0, "Dev #2", service::name_conflict, true},
      {"name conflict", -65548, "Dev", service::name_conflict, true},
      {"other error", -65537, "Dev", service::error, false},
  };
  for (const row& r : rows) {
    fake_dnssd::reset();
    auto client = make_client();
    std::mutex mutex;
    std::vector<service::state> states;
    auto handle = client->create_service("Dev", "_http._tcp", 80, {}, {}, [&](service::state s) {
      std::lock_guard<std::mutex> lock(mutex);
      states.push_back(s);
    });
    auto call = fake_dnssd::wait_for_call(kind::registration, 1);
    fake_dnssd::register_answer(call.ref, r.code, r.answered_name);
    // Waiting on the fake's delivery count, not on the collected states, lets a wrong or extra
    // state show up in the comparison that follows.
    ASSERT_TRUE(zeroconf_test::eventually([&] { return fake_dnssd::answers_delivered() == 1; })) << r.what;
    {
      std::lock_guard<std::mutex> lock(mutex);
      EXPECT_EQ(states, std::vector<service::state>{r.state}) << r.what;
    }
    EXPECT_EQ(fake_dnssd::lookup(call.ref).released, r.withdrawn) << r.what;
  }
}

// The overload without a callback blocks until the outcome arrives. It runs on an async thread so
// the test can answer the registration while the call waits.
TEST_F(Registration, BlockingCreateReturnsOnceRegistered) {
  auto client = make_client();
  auto pending = std::async(std::launch::async, [&] { return client->create_service("Dev", "_http._tcp", 80, {}, {}); });
  auto call = fake_dnssd::wait_for_call(kind::registration, 1);
  EXPECT_EQ(pending.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  fake_dnssd::register_answer(call.ref, 0, "Dev");
  boost::shared_ptr<service> handle = pending.get();
  ASSERT_TRUE(handle);
  // A conflict after the wait ended reaches a listener that is still alive.
  fake_dnssd::register_answer(call.ref, 0, "Dev #2");
  EXPECT_TRUE(fake_dnssd::wait_released(call.ref));
}

TEST_F(Registration, BlockingCreateThrowsUnlessRegistered) {
  struct row {
    const char* what;
    std::function<void()> script;
    std::string message;
  };
  auto answer = [](DNSServiceErrorType code, std::string name) {
    return [=] { fake_dnssd::register_answer(fake_dnssd::wait_for_call(kind::registration, 1).ref, code, name); };
  };
  const std::vector<row> rows = {
      {"conflict answered", answer(-65548, "Dev"), "Service registration failed."},
      {"renamed", answer(0, "Dev #2"), "Service registration failed."},
      {"error answered", answer(-65537, "Dev"), "Service registration failed."},
      {"conflict at the call", [] { fake_dnssd::fail_next(kind::registration, -65548); },
       "Service registration failed."},
      {"refused at the call", [] { fake_dnssd::fail_next(kind::registration, -65537); },
       "Could not register service (-65537)."},
      {"no outcome in time", [] { zeroconf::limits::set_registration_wait(std::chrono::milliseconds(30)); },
       "Service registration failed."},
  };
  for (const row& r : rows) {
    fake_dnssd::reset();
    auto client = make_client();
    std::thread script;
    // Rows whose answer must arrive while create_service blocks run on a separate thread, which
    // waits for the registration call itself. The rows that arm a failure or shorten the wait must
    // act before the call, so they run inline.
    if (std::string(r.what).find("answered") != std::string::npos || std::string(r.what) == "renamed") {
      script = std::thread(r.script);
    } else {
      r.script();
    }
    try {
      client->create_service("Dev", "_http._tcp", 80, {}, {});
      ADD_FAILURE() << r.what << ": no exception";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), r.message) << r.what;
    }
    if (script.joinable()) script.join();
    // Every failure path, including a timeout, leaves no reference open in the fake.
    EXPECT_EQ(fake_dnssd::open_count(), 0u) << r.what;  // nothing left announced
    // The 30 second wait is restored after each row, so the 30 ms set by the timeout row cannot
    // cut short the rows after it.
    zeroconf::limits::set_registration_wait(std::chrono::seconds(30));
  }
}

// One 128-character entry makes the whole TXT list go unregistered, not just that entry. The
// registration still goes ahead with an empty TXT, and an error line from bonjour_service is
// logged.
TEST_F(Registration, RefusedTxtListIsLoggedAndRegisteredEmpty) {
  auto client = make_client();
  auto handle = client->create_service("Dev", "_http._tcp", 80, {"ok=1", std::string(128, 'x')}, {},
                                       [](service::state) {});
  auto call = fake_dnssd::wait_for_call(kind::registration, 1);
  EXPECT_TRUE(call.txt.empty());
  EXPECT_TRUE(has_line(log_, tavro::log::error, "In bonjour_service, line "));
}

}  // namespace
