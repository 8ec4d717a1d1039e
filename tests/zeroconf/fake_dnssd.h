// A scripted stand-in for the seven DNS-SD calls the library uses, linked instead of the
// host's DNS-SD library. Every started operation gets a socket pair: a scripted answer is
// queued on the operation and makes its socket readable, and DNSServiceProcessResult runs
// the next queued answer through the operation's callback, so the library's real poll
// thread drives everything. Misuse that would hurt with a real library (processing or
// reading a released reference, releasing a reference while another thread processes it,
// processing a socket with nothing to read) is recorded as a violation.
#pragma once

#include "tests/slack.h"

#include <dns_sd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace fake_dnssd {

enum class kind { browse, resolve, query, registration };

// One started operation, as the library asked for it.
struct call {
  kind what;
  DNSServiceRef ref;
  DNSServiceFlags flags;
  uint32_t ifindex;
  std::string name;    // resolve: instance; query: full name; registration: instance
  std::string regtype; // browse, resolve, registration
  bool has_domain;
  std::string domain;
  bool has_host;
  uint16_t port;       // registration, network byte order
  std::string txt;     // registration: the TXT record bytes
  uint16_t rrtype, rrclass;
  int fd;              // the socket the library waits on
  bool released;
};

// Forgets every operation and scripted failure (releases their sockets).
void reset();

// The next start of an operation of this kind returns code instead of starting.
void fail_next(kind what, DNSServiceErrorType code);

// Every start of an operation of this kind takes this long (as a real one waits for its
// connection to the responder); the most starts of the kind in progress at once is recorded.
void set_start_delay(kind what, std::chrono::milliseconds delay);
std::size_t most_concurrent_starts(kind what);

// Snapshot of every operation started so far, in order.
std::vector<call> calls();
std::vector<call> calls(kind what);
// Waits (up to deadline) until at least count operations of this kind were started and
// returns the one at index count - 1; fails the current test when none comes.
call wait_for_call(kind what, std::size_t count, std::chrono::milliseconds deadline = tavro::test::kDeadline);
// The operation behind ref, freshly read.
call lookup(DNSServiceRef ref);
// Waits until ref is released; false when the deadline passed first.
bool wait_released(DNSServiceRef ref, std::chrono::milliseconds deadline = tavro::test::kDeadline);
// Operations started and not yet released.
std::size_t open_count();

// Scripted answers, each delivered by the next DNSServiceProcessResult of ref.
void browse_answer(DNSServiceRef ref, DNSServiceFlags flags, uint32_t ifindex, DNSServiceErrorType error,
                   const std::string& name, const std::string& type = "_http._tcp.",
                   const std::string& domain = "local.");
void resolve_answer(DNSServiceRef ref, uint32_t ifindex, DNSServiceErrorType error, const std::string& fullname,
                    const std::string& host, uint16_t port_host_order, const std::string& txt = std::string(1, '\0'));
void query_answer(DNSServiceRef ref, DNSServiceErrorType error, const std::string& rdata);
void register_answer(DNSServiceRef ref, DNSServiceErrorType error, const std::string& name,
                     const std::string& type = "_http._tcp.", const std::string& domain = "local.");
// Makes ref readable and has its next `times` processings fail with code, consuming nothing
// (the socket stays readable, as a broken connection does).
void fail_processing(DNSServiceRef ref, DNSServiceErrorType code, int times = 1);

// How often DNSServiceProcessResult was called on ref.
std::size_t process_count(DNSServiceRef ref);
// Answers processed so far, over all operations.
std::size_t answers_delivered();
// Recorded misuse, in order.
std::vector<std::string> violations();

}  // namespace fake_dnssd
