// Browse, resolve and address query, driven through the scripted DNS-SD fake by the
// library's own poll thread.
#include "log/log.h"
#include "tests/zeroconf/fake_dnssd.h"
#include "tests/zeroconf/support.h"
#include "zeroconf/bonjour_browser.h"
#include "zeroconf/client.h"
#include "zeroconf/limits.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <algorithm>
#include <mutex>
#include <stdexcept>

using fake_dnssd::kind;
using zeroconf_test::event;
using zeroconf_test::recording_listener;

namespace {

const std::string a_record = std::string("\xC0\xA8\x01\x0A", 4);  // 192.168.1.10

bool has_line(const tavro::log::capture& cap, int priority, const std::string& text) {
  for (const auto& e : cap.lines())
    if (e.priority == priority && e.line.find(text) != std::string::npos) return true;
  return false;
}

class Browse : public ::testing::Test {
 protected:
  void SetUp() override { fake_dnssd::reset(); }
  void TearDown() override {
    end_browse();
    EXPECT_EQ(fake_dnssd::violations(), std::vector<std::string>());
    fake_dnssd::reset();
  }

  // Ends the browse and waits until the client is gone: a start may still be on a starter
  // thread, holding the client, and must be through with the fake before it is reset.
  void end_browse() {
    boost::weak_ptr<zeroconf::client> weak = client_;
    browser_.reset();
    client_.reset();
    EXPECT_TRUE(zeroconf_test::eventually([&] { return weak.expired(); }));
  }

  // Starts a browse of _http._tcp with the given filter; returns its DNS-SD reference.
  DNSServiceRef start(const std::string& filter = "") {
    client_.reset(zeroconf::client::instance(-1));
    browser_ = client_->create_browser(filter, "_http._tcp", "", listener_);
    return fake_dnssd::wait_for_call(kind::browse, 1).ref;
  }

  // Answers the count-th resolve and its address query.
  void resolve(std::size_t count, const std::string& fullname, const std::string& rdata = a_record) {
    auto res = fake_dnssd::wait_for_call(kind::resolve, count);
    fake_dnssd::resolve_answer(res.ref, 2, 0, fullname, "dev.local.", 8080, std::string("\x03" "a=1", 4));
    auto query = fake_dnssd::wait_for_call(kind::query, count);
    fake_dnssd::query_answer(query.ref, 0, rdata);
  }

  tavro::log::capture log_;
  boost::shared_ptr<recording_listener> listener_ = boost::make_shared<recording_listener>();
  boost::shared_ptr<zeroconf::client> client_;
  boost::shared_ptr<zeroconf::browser> browser_;
};

TEST_F(Browse, SubtypeIsJoinedToTheTypeWithAComma) {
  client_.reset(zeroconf::client::instance(4));
  browser_ = client_->create_browser("", "_http._tcp", "_printer", listener_);
  auto call = fake_dnssd::wait_for_call(kind::browse, 1);
  EXPECT_EQ(call.regtype, "_http._tcp,_printer");
  EXPECT_EQ(call.flags, 0u);
  EXPECT_EQ(call.ifindex, 4u);
  EXPECT_FALSE(call.has_domain);
}

TEST_F(Browse, StartFailureThrowsWithTheErrorCode) {
  fake_dnssd::fail_next(kind::browse, -65537);
  client_.reset(zeroconf::client::instance(-1));
  try {
    client_->create_browser("", "_http._tcp", "", listener_);
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "DNSServiceBrowse() failed (-65537).");
  }
}

TEST_F(Browse, AddedInstanceIsResolvedThenQueriedThenReportedOnce) {
  DNSServiceRef ref = start();
  fake_dnssd::browse_answer(ref, kDNSServiceFlagsAdd, 2, 0, "Dev");
  auto res = fake_dnssd::wait_for_call(kind::resolve, 1);
  EXPECT_EQ(res.flags, 0u);  // not the answer's flags: this interface refuses them
  EXPECT_EQ(res.ifindex, 2u);
  EXPECT_EQ(res.name, "Dev");
  EXPECT_EQ(res.regtype, "_http._tcp.");
  EXPECT_EQ(res.domain, "local.");

  fake_dnssd::resolve_answer(res.ref, 2, 0, "Dev._http._tcp.local.", "dev.local.", 8080,
                             std::string("\x03" "a=1" "\x00" "\x04" "b=22", 10));
  auto query = fake_dnssd::wait_for_call(kind::query, 1);
  EXPECT_TRUE(fake_dnssd::wait_released(res.ref));
  EXPECT_EQ(query.name, "dev.local.");
  EXPECT_EQ(query.flags, 0u);
  EXPECT_EQ(query.rrtype, 1);
  EXPECT_EQ(query.rrclass, 1);

  fake_dnssd::query_answer(query.ref, 0, a_record);
  ASSERT_TRUE(listener_->wait_for_count(1));
  EXPECT_TRUE(fake_dnssd::wait_released(query.ref));  // no later answer can be delivered
  auto events = listener_->events();
  ASSERT_EQ(events.size(), 1u);
  const event& e = events[0];
  EXPECT_TRUE(e.resolved);
  EXPECT_EQ(e.ifindex, 2);
  EXPECT_EQ(e.name, "Dev");
  EXPECT_EQ(e.type, "_http._tcp.");
  EXPECT_EQ(e.host, "dev.local.");
  EXPECT_EQ(e.address, "192.168.1.10");
  EXPECT_EQ(e.port, 8080);
  EXPECT_EQ(e.txt, (std::vector<std::string>{"a=1", "", "b=22"}));
}

TEST_F(Browse, AnswerWithoutAddFlagReportsRemoval) {
  DNSServiceRef ref = start();
  fake_dnssd::browse_answer(ref, 0, 3, 0, "Gone", "_http._tcp.");
  ASSERT_TRUE(listener_->wait_for_count(1));
  auto e = listener_->events()[0];
  EXPECT_FALSE(e.resolved);
  EXPECT_EQ(e.ifindex, 3);
  EXPECT_EQ(e.name, "Gone");
  EXPECT_EQ(e.type, "_http._tcp.");
  EXPECT_TRUE(fake_dnssd::calls(kind::resolve).empty());
}

TEST_F(Browse, QueryWaitsForAFourByteAnswer) {
  DNSServiceRef ref = start();
  fake_dnssd::browse_answer(ref, kDNSServiceFlagsAdd, 2, 0, "Dev");
  auto res = fake_dnssd::wait_for_call(kind::resolve, 1);
  fake_dnssd::resolve_answer(res.ref, 2, 0, "Dev._http._tcp.local.", "dev.local.", 80);
  auto query = fake_dnssd::wait_for_call(kind::query, 1);
  fake_dnssd::query_answer(query.ref, 0, std::string(16, '\x01'));  // not IPv4
  fake_dnssd::query_answer(query.ref, 0, std::string("\x7F\x00\x00\x05", 4));
  ASSERT_TRUE(listener_->wait_for_count(1));
  EXPECT_EQ(listener_->events()[0].address, "127.0.0.5");
  EXPECT_EQ(listener_->events()[0].txt, std::vector<std::string>{""});  // the empty record
}

// The name filter with its generation counter: add(dev), add(other), remove(dev), add(dev)
// moves the counter 1, 1, 2, 3. The first resolution of dev finishes after the counter
// moved on and stays silent; only the newest one reports; other is never resolved.
TEST_F(Browse, NameFilterReportsOnlyTheNewestResolutionOfThatName) {
  DNSServiceRef ref = start("dev");
  fake_dnssd::browse_answer(ref, kDNSServiceFlagsAdd, 2, 0, "dev");
  fake_dnssd::browse_answer(ref, kDNSServiceFlagsAdd, 2, 0, "other");
  // Resolves start on starter threads in no set order: the second add waits for the first
  // start, so that the calls come in the order of the resolvers.
  fake_dnssd::wait_for_call(kind::resolve, 1);
  fake_dnssd::browse_answer(ref, 0, 2, 0, "dev");
  fake_dnssd::browse_answer(ref, kDNSServiceFlagsAdd, 2, 0, "dev");
  auto second = fake_dnssd::wait_for_call(kind::resolve, 2);
  ASSERT_TRUE(listener_->wait_for_count(1));  // the removal

  resolve(1, "dev._http._tcp.local.", std::string("\x0A\x00\x00\x01", 4));
  auto first_query = fake_dnssd::wait_for_call(kind::query, 1);
  ASSERT_TRUE(fake_dnssd::wait_released(first_query.ref));  // finished, silently
  resolve(2, "dev._http._tcp.local.", std::string("\x0A\x00\x00\x02", 4));
  ASSERT_TRUE(listener_->wait_for_count(2));

  auto events = listener_->events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_FALSE(events[0].resolved);
  EXPECT_EQ(events[0].name, "dev");
  EXPECT_TRUE(events[1].resolved);
  EXPECT_EQ(events[1].address, "10.0.0.2");
  for (const auto& c : fake_dnssd::calls(kind::resolve)) EXPECT_EQ(c.name, "dev");
  EXPECT_EQ(fake_dnssd::calls(kind::resolve).size(), 2u);
  (void)second;
}

TEST_F(Browse, NameFilterComparesExactly) {
  struct row {
    std::string filter, announced;
    bool resolved;
  };
  const std::vector<row> rows = {
      {"dev", "dev", true}, {"dev", "Dev", false}, {"dev", "dev ", false}, {"dev", "de", false}, {"", "any", true},
  };
  for (const row& r : rows) {
    fake_dnssd::reset();
    listener_ = boost::make_shared<recording_listener>();
    DNSServiceRef ref = start(r.filter);
    fake_dnssd::browse_answer(ref, kDNSServiceFlagsAdd, 2, 0, r.announced);
    fake_dnssd::browse_answer(ref, 0, 2, 0, "marker");
    if (r.filter.empty()) {
      ASSERT_TRUE(listener_->wait_for([](const event& e) { return e.name == "marker"; }));
    } else {
      // The marker is filtered out too; wait until both answers went through.
      ASSERT_TRUE(zeroconf_test::eventually([] { return fake_dnssd::answers_delivered() >= 2; }));
    }
    // A resolve starts on a starter thread: wait for one where it is due.
    if (r.resolved) zeroconf_test::eventually([] { return !fake_dnssd::calls(kind::resolve).empty(); });
    EXPECT_EQ(fake_dnssd::calls(kind::resolve).size(), r.resolved ? 1u : 0u) << r.filter << " / " << r.announced;
    end_browse();
  }
}

TEST_F(Browse, ErrorsAreLoggedAndEndOnlyTheFailingStep) {
  struct row {
    const char* what;
    std::function<void(DNSServiceRef browse)> script;
    std::string line;
  };
  auto add_dev = [](DNSServiceRef ref) { fake_dnssd::browse_answer(ref, kDNSServiceFlagsAdd, 2, 0, "Dev"); };
  auto answer_resolve = [](DNSServiceRef) {
    auto res = fake_dnssd::wait_for_call(kind::resolve, 1);
    fake_dnssd::resolve_answer(res.ref, 2, 0, "Dev._http._tcp.local.", "dev.local.", 80);
  };
  const std::vector<row> rows = {
      {"browse answer", [](DNSServiceRef ref) { fake_dnssd::browse_answer(ref, kDNSServiceFlagsAdd, 2, -65537, "X"); },
       "errorCode = -65537"},
      {"resolve start",
       [&](DNSServiceRef ref) {
         fake_dnssd::fail_next(kind::resolve, -65540);
         add_dev(ref);
       },
       "DNSServiceResolve() failed (-65540)."},
      {"resolve answer",
       [&](DNSServiceRef ref) {
         add_dev(ref);
         auto res = fake_dnssd::wait_for_call(kind::resolve, 1);
         fake_dnssd::resolve_answer(res.ref, 2, -65537, "", "", 0);
       },
       "errorCode = -65537"},
      {"query start",
       [&](DNSServiceRef ref) {
         fake_dnssd::fail_next(kind::query, -65539);
         add_dev(ref);
         answer_resolve(ref);
       },
       "DNSServiceQueryRecord failed (-65539)."},
      {"query answer",
       [&](DNSServiceRef ref) {
         add_dev(ref);
         answer_resolve(ref);
         auto q = fake_dnssd::wait_for_call(kind::query, 1);
         fake_dnssd::query_answer(q.ref, -65537, "");
       },
       "errorCode = -65537"},
      {"name without an unescaped dot",
       [&](DNSServiceRef ref) {
         add_dev(ref);
         auto res = fake_dnssd::wait_for_call(kind::resolve, 1);
         fake_dnssd::resolve_answer(res.ref, 2, 0, "Dev\\.local", "dev.local.", 80);
       },
       "illegal service name"},
  };
  for (const row& r : rows) {
    fake_dnssd::reset();
    log_.clear();
    listener_ = boost::make_shared<recording_listener>();
    DNSServiceRef ref = start();
    r.script(ref);
    ASSERT_TRUE(zeroconf_test::eventually([&] {
      return has_line(log_, tavro::log::error, "[zeroconf_category] In bonjour_browser, line ");
    })) << r.what;
    EXPECT_TRUE(has_line(log_, tavro::log::error, r.line)) << r.what;
    // Whatever failed was released; only the browse itself is left, and it still works.
    EXPECT_TRUE(zeroconf_test::eventually([] { return fake_dnssd::open_count() == 1; })) << r.what;
    fake_dnssd::browse_answer(ref, 0, 2, 0, "still-browsing");
    EXPECT_TRUE(listener_->wait_for([](const event& e) { return e.name == "still-browsing"; })) << r.what;
    const auto events = listener_->events();
    EXPECT_TRUE(std::none_of(events.begin(), events.end(), [](const event& e) { return e.resolved; })) << r.what;
    end_browse();
  }
}

TEST_F(Browse, BrowseErrorIsHandedToTheListenerAndTheBrowseStays) {
  DNSServiceRef ref = start();
  fake_dnssd::browse_answer(ref, kDNSServiceFlagsAdd, 2, kDNSServiceErr_Unknown, "X");
  ASSERT_TRUE(listener_->wait_for_failure());
  EXPECT_EQ(listener_->failures(), std::vector<int>{kDNSServiceErr_Unknown});
  EXPECT_TRUE(has_line(log_, tavro::log::error, "errorCode = -65537"));
  // Its owner decides what the error means; until then the browse is served as before.
  fake_dnssd::browse_answer(ref, 0, 2, 0, "still-browsing");
  EXPECT_TRUE(listener_->wait_for([](const event& e) { return e.name == "still-browsing"; }));
  EXPECT_EQ(listener_->failures().size(), 1u);
}

TEST(ResponderLost, OnlyTheErrorsOfAGoneResponderCount) {
  EXPECT_TRUE(zeroconf::responder_lost(kDNSServiceErr_Unknown));  // -65537
  EXPECT_TRUE(zeroconf::responder_lost(-65563));  // ServiceNotRunning
  EXPECT_FALSE(zeroconf::responder_lost(kDNSServiceErr_NoError));
  EXPECT_FALSE(zeroconf::responder_lost(kDNSServiceErr_NoMemory));
  EXPECT_FALSE(zeroconf::responder_lost(kDNSServiceErr_BadParam));
}

TEST_F(Browse, ResolvedNameIsUnescaped) {
  DNSServiceRef ref = start();
  fake_dnssd::browse_answer(ref, kDNSServiceFlagsAdd, 2, 0, "Caf\xC3\xA9 My.Device");
  resolve(1, "Caf\\195\\169\\032My\\.Device._http._tcp.local.");
  ASSERT_TRUE(listener_->wait_for_count(1));
  EXPECT_EQ(listener_->events()[0].name, "Caf\xC3\xA9 My.Device");
}

TEST_F(Browse, EndingTheBrowseEndsItsResolvesAndQueries) {
  DNSServiceRef ref = start();
  fake_dnssd::browse_answer(ref, kDNSServiceFlagsAdd, 2, 0, "Resolving");
  fake_dnssd::browse_answer(ref, kDNSServiceFlagsAdd, 2, 0, "Querying");
  auto second = fake_dnssd::wait_for_call(kind::resolve, 2);
  fake_dnssd::resolve_answer(second.ref, 2, 0, "Querying._http._tcp.local.", "noaddress.local.", 80);
  fake_dnssd::wait_for_call(kind::query, 1);
  ASSERT_EQ(fake_dnssd::open_count(), 3u);  // browse, one resolve, one query

  boost::weak_ptr<zeroconf::client> weak = client_;
  client_.reset();
  browser_.reset();
  // A start still on its starter thread releases what it started as soon as it returns.
  EXPECT_TRUE(zeroconf_test::eventually([] { return fake_dnssd::open_count() == 0u; }));
  // Nothing in flight keeps the client and its thread (the poll thread may still hold a
  // finished resolver for a moment).
  EXPECT_TRUE(zeroconf_test::eventually([&] { return weak.expired(); }));
  EXPECT_TRUE(listener_->events().empty());
}

// Each start waits for its connection to the responder; the starts of several instances
// overlap instead of queueing on the poll thread, and the threads that ran them end when idle.
// With no starter threads, everything starts on the poll thread, one after the other.
TEST_F(Browse, ResolvesAndQueriesOfSeveralInstancesStartSideBySide) {
  constexpr int instances = 6;
  const std::size_t usual = zeroconf::limits::starter_threads();
  for (const std::size_t threads : {usual, std::size_t{0}}) {
    fake_dnssd::reset();
    listener_ = boost::make_shared<recording_listener>();
    zeroconf::limits::set_starter_threads(threads);
    fake_dnssd::set_start_delay(kind::resolve, std::chrono::milliseconds(60));
    fake_dnssd::set_start_delay(kind::query, std::chrono::milliseconds(60));
    DNSServiceRef ref = start();
    auto& starter = boost::static_pointer_cast<zeroconf::bonjour_client>(client_)->state().starter;
    EXPECT_EQ(starter.threads(), 0u);  // a client costs its poll thread only
    for (int i = 0; i < instances; ++i)
      fake_dnssd::browse_answer(ref, kDNSServiceFlagsAdd, 2, 0, "dev" + std::to_string(i));
    for (int i = 1; i <= instances; ++i) {
      auto res = fake_dnssd::wait_for_call(kind::resolve, i);
      fake_dnssd::resolve_answer(res.ref, 2, 0, "dev" + std::to_string(i - 1) + "._http._tcp.local.", "dev.local.",
                                 80);
    }
    for (int i = 1; i <= instances; ++i)
      fake_dnssd::query_answer(fake_dnssd::wait_for_call(kind::query, i).ref, 0, a_record);
    ASSERT_TRUE(listener_->wait_for_count(instances)) << threads;
    if (threads > 0) {
      EXPECT_GE(fake_dnssd::most_concurrent_starts(kind::resolve), 2u);
      EXPECT_GE(fake_dnssd::most_concurrent_starts(kind::query), 2u);
      EXPECT_LE(starter.threads(), threads);
      EXPECT_TRUE(zeroconf_test::eventually([&] { return starter.threads() == 0u; },
                                            zeroconf::limits::starter_idle + tavro::test::kDeadline));
    } else {
      EXPECT_EQ(fake_dnssd::most_concurrent_starts(kind::resolve), 1u);
      EXPECT_EQ(fake_dnssd::most_concurrent_starts(kind::query), 1u);
      EXPECT_EQ(starter.threads(), 0u);
    }
    end_browse();
  }
  zeroconf::limits::set_starter_threads(usual);
}

TEST_F(Browse, ListenerMayEndTheBrowseFromItsCallback) {
  DNSServiceRef ref = start();
  std::mutex mutex;
  boost::shared_ptr<zeroconf::browser> held = std::move(browser_);
  boost::weak_ptr<zeroconf::browser> weak = held;
  listener_->set_hook([&](const event&) {
    std::lock_guard<std::mutex> lock(mutex);
    held.reset();
  });
  fake_dnssd::browse_answer(ref, kDNSServiceFlagsAdd, 2, 0, "A");
  fake_dnssd::browse_answer(ref, kDNSServiceFlagsAdd, 2, 0, "B");
  fake_dnssd::wait_for_call(kind::resolve, 2);
  resolve(1, "A._http._tcp.local.");
  ASSERT_TRUE(listener_->wait_for_count(1));
  EXPECT_TRUE(zeroconf_test::eventually([&] { return weak.expired() && fake_dnssd::open_count() == 0; }));
  EXPECT_EQ(listener_->events().size(), 1u);
}

// Unescaping of the instance part of a full name: one left-to-right scan.
TEST(InstanceName, EscapesAreDecodedInOneScan) {
  struct row {
    const char* fullname;
    std::string instance;
  };
  const std::vector<row> rows = {
      {"My\\.Device._http._tcp.local.", "My.Device"},
      {"Caf\\195\\169._http._tcp.local.", "Caf\xC3\xA9"},
      {"Living\\032Room._http._tcp.local.", "Living Room"},
      {"Dev\\12._http._tcp.local.", ""},       // cut short
      {"Dev\\1a2._http._tcp.local.", ""},      // not decimal
      {"Back\\\\slash._http._tcp.local.", "Back\\slash"},
      {"Back\\\\032._http._tcp.local.", "Back\\032"},  // a literal backslash before digits
      {"Ends\\\\._http._tcp.local.", "Ends\\"},        // the dot after an escaped backslash ends it
      {"Paren\\(1\\)._http._tcp.local.", "Paren(1)"},
      {"plain._http._tcp.local.", "plain"},
      {"._http._tcp.local.", ""},
  };
  for (const row& r : rows) EXPECT_EQ(zeroconf::bonjour_resolver::instance_name(r.fullname), r.instance) << r.fullname;
}

TEST(InstanceName, NameWithoutUnescapedDotIsIllegal) {
  for (const char* fullname : {"nodot", "escaped\\.dot", "trailing\\"}) {
    try {
      zeroconf::bonjour_resolver::instance_name(fullname);
      ADD_FAILURE() << fullname;
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "illegal service name");
    }
  }
}

}  // namespace
