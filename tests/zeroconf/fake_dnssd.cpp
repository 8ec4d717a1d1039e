/*
 * Implements the DNS-SD entry points on a process-wide registry, so tests can script what each
 * operation sees. A start call records its arguments in a call, gives the operation a socket pair
 * whose library end is nonblocking, and keeps the reference in the registry until reset. Test
 * helpers queue answers, and each one writes one byte to the operation's socket.
 * DNSServiceProcessResult reads one byte and runs one queued answer through the stored callback.
 * Releasing only marks the reference and closes its sockets, so later use of it is recognised and
 * recorded as a violation; one mutex guards all registry state, and the condition variable wakes
 * waiting tests.
 */
#include "tests/zeroconf/fake_dnssd.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

using fake_dnssd::kind;

// Per-operation state behind a DNSServiceRef; the object outlives its release, so a stale pointer
// still matches in known() and its released flag can still be checked.
struct _DNSServiceRef_t {
  fake_dnssd::call info;
  int fds[2] = {-1, -1};  // [0] handed to the library, [1] written by the script
  // Answers run in queue order, one per processing, and each has one matching byte written to
  // fds[1].
  std::deque<std::function<void()>> answers;
  DNSServiceErrorType failure = 0;
  // While failures_left is above zero, processing returns failure before reading, so the pending
  // byte and the socket's readiness stay in place.
  int failures_left = 0;
  // Counts every DNSServiceProcessResult on this reference, including those that fail or record a
  // violation.
  std::size_t processed = 0;
  // Set, together with the running thread, only while an answer runs outside the lock, so a
  // release from inside the callback can be told apart from one made by another thread.
  bool processing = false;
  std::thread::id processing_thread;
  DNSServiceBrowseReply browse_cb = nullptr;
  DNSServiceResolveReply resolve_cb = nullptr;
  DNSServiceQueryRecordReply query_cb = nullptr;
  DNSServiceRegisterReply register_cb = nullptr;
  void* context = nullptr;
};

namespace fake_dnssd {
namespace {

struct registry {
  std::mutex mutex;
  // Notified when an operation starts, when one is released and after each delivered answer;
  // wait_for_call and wait_released wait on it.
  std::condition_variable changed;
  std::vector<std::unique_ptr<_DNSServiceRef_t>> refs;
  // Scripted start failures per kind, consumed oldest first.
  std::map<kind, std::deque<DNSServiceErrorType>> failures;
  std::vector<std::string> violations;
  std::size_t delivered = 0;
  std::map<kind, std::chrono::milliseconds> start_delay;
  // starting counts starts of a kind currently inside start(); most_starting keeps the highest
  // value that count has reached.
  std::map<kind, std::size_t> starting, most_starting;
};

// A function-local static, built on first use and shared by every thread and test in the process.
registry& reg() {
  static registry r;
  return r;
}

// Linear search by pointer identity; it tells a reference handed out earlier, released or not,
// apart from any other pointer.
bool known(registry& r, DNSServiceRef ref) {
  for (auto& owned : r.refs)
    if (owned.get() == ref) return true;
  return false;
}

// Each slot is set to -1 after closing, so a second call closes nothing.
void close_fds(_DNSServiceRef_t* ref) {
  for (int& fd : ref->fds) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
}

// Starts an operation of this kind unless a failure is scripted for it.
DNSServiceErrorType start(DNSServiceRef* out, call info, const std::function<void(_DNSServiceRef_t*)>& setup) {
  registry& r = reg();
  std::chrono::milliseconds delay{0};
  {
    std::lock_guard<std::mutex> lock(r.mutex);
    // The delay is read and the counter raised under the lock, but the sleep runs without it, so
    // starts can overlap: two threads starting a browse with a 50 ms delay raise starting to 1 and
    // then 2 before either wakes, leaving most_starting at 2.
    delay = r.start_delay[info.what];
    const std::size_t now = ++r.starting[info.what];
    r.most_starting[info.what] = std::max(r.most_starting[info.what], now);
  }
  if (delay.count() > 0) std::this_thread::sleep_for(delay);
  std::lock_guard<std::mutex> lock(r.mutex);
  --r.starting[info.what];
  // A scripted failure is taken only after the delay; it leaves *out untouched and adds nothing to
  // refs, so calls() never shows a failed start.
  auto& pending = r.failures[info.what];
  if (!pending.empty()) {
    DNSServiceErrorType code = pending.front();
    pending.pop_front();
    return code;
  }
  auto ref = std::make_unique<_DNSServiceRef_t>();
  // A failed socketpair is reported as an out-of-memory error, again without recording the
  // operation.
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ref->fds) != 0) return kDNSServiceErr_NoMemory;
  ::fcntl(ref->fds[0], F_SETFL, O_NONBLOCK);
  info.ref = ref.get();
  info.fd = ref->fds[0];
  info.released = false;
  ref->info = info;
  // Runs under the registry lock and before *out is written.
  setup(ref.get());
  *out = ref.get();
  r.refs.push_back(std::move(ref));
  r.changed.notify_all();
  return kDNSServiceErr_NoError;
}

// A value-initialised call: empty strings, zero numbers, false flags and a null ref, with only the
// kind set; returned for failed waits and unknown references.
call blank(kind what) {
  call c{};
  c.what = what;
  return c;
}

// One byte per answer keeps the unread byte count equal to the pending answer count, so the socket
// stays readable until the last answer is processed.
void queue(DNSServiceRef ref, std::function<void()> answer) {
  registry& r = reg();
  std::lock_guard<std::mutex> lock(r.mutex);
  if (!known(r, ref) || ref->info.released) {
    ADD_FAILURE() << "answer scripted for a released or unknown reference";
    return;
  }
  ref->answers.push_back(std::move(answer));
  char byte = 1;
  if (::write(ref->fds[1], &byte, 1) != 1) ADD_FAILURE() << "fake socket write failed";
}

}  // namespace

// Every reference handed out earlier becomes invalid: its sockets are closed and its object is
// destroyed.
void reset() {
  registry& r = reg();
  std::lock_guard<std::mutex> lock(r.mutex);
  for (auto& ref : r.refs) close_fds(ref.get());
  r.refs.clear();
  r.failures.clear();
  r.violations.clear();
  r.delivered = 0;
  r.start_delay.clear();
  r.most_starting.clear();
}

void set_start_delay(kind what, std::chrono::milliseconds delay) {
  registry& r = reg();
  std::lock_guard<std::mutex> lock(r.mutex);
  r.start_delay[what] = delay;
}

std::size_t most_concurrent_starts(kind what) {
  registry& r = reg();
  std::lock_guard<std::mutex> lock(r.mutex);
  return r.most_starting[what];
}

// Repeated calls queue several failures, which successive starts of the kind consume one each.
void fail_next(kind what, DNSServiceErrorType code) {
  registry& r = reg();
  std::lock_guard<std::mutex> lock(r.mutex);
  r.failures[what].push_back(code);
}

std::vector<call> calls() {
  registry& r = reg();
  std::lock_guard<std::mutex> lock(r.mutex);
  std::vector<call> out;
  for (auto& ref : r.refs) out.push_back(ref->info);
  return out;
}

// Filters a single snapshot, so the registry lock is taken only once.
std::vector<call> calls(kind what) {
  std::vector<call> out;
  for (const call& c : calls())
    if (c.what == what) out.push_back(c);
  return out;
}

// count is 1-based: count 3 waits until three operations of the kind exist and returns the third
// one started.
call wait_for_call(kind what, std::size_t count, std::chrono::milliseconds deadline) {
  registry& r = reg();
  std::unique_lock<std::mutex> lock(r.mutex);
  std::vector<call> found;
  // The predicate rebuilds found on every wakeup, so found matches the registry as it was when the
  // wait ended.
  auto enough = [&] {
    found.clear();
    for (auto& ref : r.refs)
      if (ref->info.what == what) found.push_back(ref->info);
    return found.size() >= count;
  };
  if (!r.changed.wait_for(lock, deadline, enough)) {
    ADD_FAILURE() << "operation " << count << " of kind " << static_cast<int>(what) << " was not started";
    return blank(what);
  }
  return found[count - 1];
}

call lookup(DNSServiceRef ref) {
  registry& r = reg();
  std::lock_guard<std::mutex> lock(r.mutex);
  // A pointer the registry never handed out yields a blank call of kind browse.
  return known(r, ref) ? ref->info : blank(kind::browse);
}

bool wait_released(DNSServiceRef ref, std::chrono::milliseconds deadline) {
  registry& r = reg();
  std::unique_lock<std::mutex> lock(r.mutex);
  // A reference unknown to the registry never satisfies the predicate, so waiting on one always
  // runs to the deadline.
  return r.changed.wait_for(lock, deadline, [&] { return known(r, ref) && ref->info.released; });
}

std::size_t open_count() {
  registry& r = reg();
  std::lock_guard<std::mutex> lock(r.mutex);
  std::size_t n = 0;
  for (auto& ref : r.refs)
    if (!ref->info.released) ++n;
  return n;
}

void browse_answer(DNSServiceRef ref, DNSServiceFlags flags, uint32_t ifindex, DNSServiceErrorType error,
                   const std::string& name, const std::string& type, const std::string& domain) {
  // The strings are captured by value, so their c_str pointers stay valid while the callback runs.
  queue(ref, [=] { ref->browse_cb(ref, flags, ifindex, error, name.c_str(), type.c_str(), domain.c_str(), ref->context); });
}

void resolve_answer(DNSServiceRef ref, uint32_t ifindex, DNSServiceErrorType error, const std::string& fullname,
                    const std::string& host, uint16_t port_host_order, const std::string& txt) {
  queue(ref, [=] {
    // The port is converted from host to network order; flags are always 0 and the TXT length is
    // the byte count of txt.
    ref->resolve_cb(ref, 0, ifindex, error, fullname.c_str(), host.c_str(), htons(port_host_order),
                    static_cast<uint16_t>(txt.size()), reinterpret_cast<const unsigned char*>(txt.data()),
                    ref->context);
  });
}

void query_answer(DNSServiceRef ref, DNSServiceErrorType error, const std::string& rdata) {
  queue(ref, [=] {
    // Name, type and class are read from the query's own call when the answer is delivered, so the
    // answer echoes what was asked; the TTL passed is 0.
    ref->query_cb(ref, 0, ref->info.ifindex, error, ref->info.name.c_str(), ref->info.rrtype, ref->info.rrclass,
                  static_cast<uint16_t>(rdata.size()), rdata.data(), 0, ref->context);
  });
}

void register_answer(DNSServiceRef ref, DNSServiceErrorType error, const std::string& name, const std::string& type,
                     const std::string& domain) {
  queue(ref, [=] { ref->register_cb(ref, 0, error, name.c_str(), type.c_str(), domain.c_str(), ref->context); });
}

// With times 2, the next two processings return code and leave the byte in place; the third reads
// it and runs the empty answer, counting as one delivery.
void fail_processing(DNSServiceRef ref, DNSServiceErrorType code, int times) {
  {
    registry& r = reg();
    std::lock_guard<std::mutex> lock(r.mutex);
    ref->failure = code;
    ref->failures_left = times;
  }
  queue(ref, [] {});
}

std::size_t process_count(DNSServiceRef ref) {
  registry& r = reg();
  std::lock_guard<std::mutex> lock(r.mutex);
  return ref->processed;
}

std::size_t answers_delivered() {
  registry& r = reg();
  std::lock_guard<std::mutex> lock(r.mutex);
  return r.delivered;
}

std::vector<std::string> violations() {
  registry& r = reg();
  std::lock_guard<std::mutex> lock(r.mutex);
  return r.violations;
}

}  // namespace fake_dnssd

// --- the seven calls ---

using fake_dnssd::reg;

extern "C" {

DNSServiceErrorType DNSSD_API DNSServiceBrowse(DNSServiceRef* sdRef, DNSServiceFlags flags, uint32_t interfaceIndex,
                                               const char* regtype, const char* domain,
                                               DNSServiceBrowseReply callBack, void* context) {
  fake_dnssd::call c = fake_dnssd::blank(kind::browse);
  c.flags = flags;
  c.ifindex = interfaceIndex;
  c.regtype = regtype;
  // has_domain keeps a null domain apart from an empty one.
  c.has_domain = domain != nullptr;
  if (domain) c.domain = domain;
  // callBack and context are captured by reference, which holds because start() runs setup before
  // it returns.
  return fake_dnssd::start(sdRef, c, [&](_DNSServiceRef_t* ref) {
    ref->browse_cb = callBack;
    ref->context = context;
  });
}

DNSServiceErrorType DNSSD_API DNSServiceResolve(DNSServiceRef* sdRef, DNSServiceFlags flags, uint32_t interfaceIndex,
                                                const char* name, const char* regtype, const char* domain,
                                                DNSServiceResolveReply callBack, void* context) {
  fake_dnssd::call c = fake_dnssd::blank(kind::resolve);
  c.flags = flags;
  c.ifindex = interfaceIndex;
  c.name = name;
  c.regtype = regtype;
  c.has_domain = domain != nullptr;
  if (domain) c.domain = domain;
  return fake_dnssd::start(sdRef, c, [&](_DNSServiceRef_t* ref) {
    ref->resolve_cb = callBack;
    ref->context = context;
  });
}

DNSServiceErrorType DNSSD_API DNSServiceQueryRecord(DNSServiceRef* sdRef, DNSServiceFlags flags,
                                                    uint32_t interfaceIndex, const char* fullname, uint16_t rrtype,
                                                    uint16_t rrclass, DNSServiceQueryRecordReply callBack,
                                                    void* context) {
  fake_dnssd::call c = fake_dnssd::blank(kind::query);
  c.flags = flags;
  c.ifindex = interfaceIndex;
  c.name = fullname;
  c.rrtype = rrtype;
  c.rrclass = rrclass;
  return fake_dnssd::start(sdRef, c, [&](_DNSServiceRef_t* ref) {
    ref->query_cb = callBack;
    ref->context = context;
  });
}

DNSServiceErrorType DNSSD_API DNSServiceRegister(DNSServiceRef* sdRef, DNSServiceFlags flags, uint32_t interfaceIndex,
                                                 const char* name, const char* regtype, const char* domain,
                                                 const char* host, uint16_t port, uint16_t txtLen,
                                                 const void* txtRecord, DNSServiceRegisterReply callBack,
                                                 void* context) {
  fake_dnssd::call c = fake_dnssd::blank(kind::registration);
  c.flags = flags;
  c.ifindex = interfaceIndex;
  if (name) c.name = name;
  c.regtype = regtype;
  c.has_domain = domain != nullptr;
  if (domain) c.domain = domain;
  c.has_host = host != nullptr;
  // Stored as passed, in network byte order.
  c.port = port;
  // Keeps txtLen raw bytes, embedded zeros included; a null record leaves txt empty.
  if (txtRecord) c.txt.assign(static_cast<const char*>(txtRecord), txtLen);
  return fake_dnssd::start(sdRef, c, [&](_DNSServiceRef_t* ref) {
    ref->register_cb = callBack;
    ref->context = context;
  });
}

int DNSSD_API DNSServiceRefSockFD(DNSServiceRef sdRef) {
  auto& r = reg();
  std::lock_guard<std::mutex> lock(r.mutex);
  // A released or unknown reference yields -1 and a recorded violation instead of a closed
  // descriptor.
  if (!fake_dnssd::known(r, sdRef) || sdRef->info.released) {
    r.violations.push_back("socket of a released reference asked for");
    return -1;
  }
  return sdRef->fds[0];
}

DNSServiceErrorType DNSSD_API DNSServiceProcessResult(DNSServiceRef sdRef) {
  auto& r = reg();
  std::function<void()> answer;
  {
    std::lock_guard<std::mutex> lock(r.mutex);
    // Unknown pointers are rejected without being counted; known ones are counted before any other
    // check.
    if (!fake_dnssd::known(r, sdRef)) return kDNSServiceErr_BadParam;
    ++sdRef->processed;
    if (sdRef->info.released) {
      r.violations.push_back("released reference processed");
      return kDNSServiceErr_BadParam;
    }
    if (sdRef->failures_left > 0) {
      --sdRef->failures_left;
      return sdRef->failure;
    }
    char byte;
    // With nothing pending, the nonblocking read fails; the call records a violation and still
    // returns success.
    if (::read(sdRef->fds[0], &byte, 1) != 1 || sdRef->answers.empty()) {
      // A real library would block here until the daemon writes.
      r.violations.push_back("reference processed with nothing to read");
      return kDNSServiceErr_NoError;
    }
    answer = std::move(sdRef->answers.front());
    sdRef->answers.pop_front();
    sdRef->processing = true;
    sdRef->processing_thread = std::this_thread::get_id();
  }
  // Runs without the lock, so the callback may call back into these functions, for instance to
  // release its own reference.
  answer();  // may release sdRef itself
  {
    std::lock_guard<std::mutex> lock(r.mutex);
    // sdRef is still valid here even after a release, because a release never destroys the object.
    sdRef->processing = false;
    ++r.delivered;
    r.changed.notify_all();
  }
  return kDNSServiceErr_NoError;
}

// Marks the reference released and closes both sockets but keeps the object, so a double release
// or later use shows up as a violation.
void DNSSD_API DNSServiceRefDeallocate(DNSServiceRef sdRef) {
  auto& r = reg();
  std::lock_guard<std::mutex> lock(r.mutex);
  if (!fake_dnssd::known(r, sdRef)) {
    r.violations.push_back("unknown reference released");
    return;
  }
  if (sdRef->info.released) {
    r.violations.push_back("reference released twice");
    return;
  }
  // A release from inside the reference's own callback is accepted; one from another thread during
  // that window is recorded, and the release still goes ahead.
  if (sdRef->processing && sdRef->processing_thread != std::this_thread::get_id()) {
    r.violations.push_back("reference released while another thread processes it");
  }
  sdRef->info.released = true;
  fake_dnssd::close_fds(sdRef);
  r.changed.notify_all();
}

}  // extern "C"
