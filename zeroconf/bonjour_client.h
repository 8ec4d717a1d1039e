// The client implementation on the host's DNS-SD interface, its poll thread, and the base
// of every object that owns a DNS-SD reference.
#pragma once

#include "zeroconf/client.h"

#include <dns_sd.h>

#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/thread/recursive_mutex.hpp>
#include <boost/thread/thread.hpp>
#include <boost/weak_ptr.hpp>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

namespace zeroconf {

class dns_service;

namespace detail {

struct poll_state;

// Runs the starts of a client's DNS-SD operations. Each start opens a connection to the
// responder and waits for it, so starts made one after the other on the poll thread queue
// behind each other; here the starts of several operations (of different services) overlap.
// Threads are made while work waits, up to limits::starter_threads, and end after
// limits::starter_idle without work, so an idle client keeps none.
class starter {
 public:
  // Runs job on a starter thread; owner (the state this starter belongs to) is kept alive by
  // every starter thread. Dropped (destroyed unrun) once stop() was called.
  void post(std::function<void()> job, const boost::shared_ptr<poll_state>& owner);
  // Refuses further jobs and drops queued ones; the threads end (none is waited for: the
  // last reference to a client may go on a starter thread).
  void stop();
  // Threads currently running (for tests).
  std::size_t threads() const;

 private:
  void run(boost::shared_ptr<poll_state> owner);

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  std::size_t threads_ = 0;
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

// What the poll thread and its client share. The thread co-owns it, so a client destroyed
// on its own poll thread leaves the loop nothing freed to read.
struct poll_state {
  poll_state();
  ~poll_state();
  poll_state(const poll_state&) = delete;
  poll_state& operator=(const poll_state&) = delete;

  // Interrupts the current wait of the poll thread (a registration or a stop).
  void wake();

  std::atomic<bool> stop{false};
  // One weak reference per registered operation, in order of registration.
  std::vector<boost::weak_ptr<dns_service>> services;
  boost::recursive_mutex services_mutex;
  // Held while a reference is processed and while one is read or released, so that a
  // reference is never released while it is being processed. Recursive: a callback may
  // release its own reference or another one of the same client. Never taken while
  // services_mutex is held.
  boost::recursive_mutex process_mutex;
  int wake_fd = -1;
  detail::starter starter;
};

}  // namespace detail

class bonjour_client : public client {
 public:
  explicit bonjour_client(int ifindex);
  ~bonjour_client() override;

  boost::shared_ptr<browser> create_browser(const std::string& name, const std::string& type,
                                            const std::string& subtype,
                                            boost::shared_ptr<browser_listener> listener) override;

  boost::shared_ptr<service> create_service_internal(const std::string& name, const std::string& type,
                                                     unsigned short port,
                                                     const std::vector<std::string>& txt,
                                                     const std::vector<std::string>& subtypes,
                                                     boost::function<void(service::state)> callback) override;

  detail::poll_state& state() { return *state_; }
  // Runs job on one of the client's starter threads (see detail::starter).
  void post_start(std::function<void()> job);

 private:
  static void threadfunc(boost::shared_ptr<detail::poll_state> state);

  boost::shared_ptr<detail::poll_state> state_;
  boost::shared_ptr<boost::thread> poll_thread_;
};

// Owner of one DNS-SD reference, served by its client's poll thread while registered.
// Must be owned by a boost::shared_ptr before add_dns_service() is called.
class dns_service : public boost::enable_shared_from_this<dns_service> {
 public:
  explicit dns_service(boost::shared_ptr<bonjour_client> client);
  virtual ~dns_service();
  dns_service(const dns_service&) = delete;
  dns_service& operator=(const dns_service&) = delete;

  // Registers this object with the client's poll thread.
  virtual void add_dns_service();
  // Unregisters it and releases its reference (ending the operation); may be called more
  // than once. Owners call it while they still hold a strong reference.
  void remove_dns_service();

  // Takes ref, started on another thread, as this operation's reference, and wakes the poll
  // thread to wait on it; when the operation was removed meanwhile, releases ref instead
  // and returns false.
  bool adopt_reference(DNSServiceRef ref);

 protected:
  // The lock under which references are processed, read and released.
  boost::recursive_mutex& processing_mutex() { return client_->state().process_mutex; }

  DNSServiceRef ref_;
  boost::shared_ptr<bonjour_client> client_;
  // Set by remove_dns_service under the processing lock: nothing is adopted after it.
  bool removed_ = false;

 private:
  friend class bonjour_client;
  // A reference whose processing failed for good: no longer waited on.
  DNSServiceRef failed_ref_ = nullptr;
};

}  // namespace zeroconf
