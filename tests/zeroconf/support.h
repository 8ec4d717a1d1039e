// Helpers shared by the zeroconf tests: a listener that records what it is told, and waits
// with deadlines (the tests' deadline unless a test says otherwise).
#pragma once

#include "tests/slack.h"
#include "zeroconf/browser.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zeroconf_test {

// One record per listener callback; removal records carry an empty host and address, port 0 and no
// TXT strings, since removed() is given none of them.
struct event {
  bool resolved;  // false: removed
  int ifindex;
  std::string name, type, host, address;
  unsigned short port;
  std::vector<std::string> txt;
};

// Callbacks may come from another thread. Each one appends under mutex_ and then notifies
// changed_, so every wait_* method wakes and re-checks its predicate. Events and browse failures
// are kept in separate lists.
class recording_listener final : public zeroconf::browser_listener {
 public:
  void resolved(int ifindex, const char* name, const char* type, const char* host, const char* address,
                unsigned short port, const std::vector<std::string>& txt) override {
    record(event{true, ifindex, name, type, host, address, port, txt});
  }
  void removed(int ifindex, const char* name, const char* type) override {
    record(event{false, ifindex, name, type, "", "", 0, {}});
  }
  // Failures go only to failures_, so wait_for and wait_for_count never see them; only
  // wait_for_failure and failures() do.
  void browse_failed(int error) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      failures_.push_back(error);
    }
    changed_.notify_all();
  }

  // Returns a copy taken under the lock, so the caller can inspect it while callbacks keep
  // arriving.
  std::vector<int> failures() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return failures_;
  }
  // The predicate is checked before any waiting, so a failure recorded before the call makes this
  // return true at once.
  bool wait_for_failure(std::chrono::milliseconds deadline = tavro::test::kDeadline) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, deadline, [&] { return !failures_.empty(); });
  }

  std::vector<event> events() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }

  // Waits until some recorded event satisfies pred; false when the deadline passed first.
  bool wait_for(const std::function<bool(const event&)>& pred,
                std::chrono::milliseconds deadline = tavro::test::kDeadline) const {
    std::unique_lock<std::mutex> lock(mutex_);
    // pred runs with mutex_ held, so it must not call this listener's locking methods; std::mutex
    // is not recursive.
    return changed_.wait_for(lock, deadline, [&] {
      for (const event& e : events_)
        if (pred(e)) return true;
      return false;
    });
  }
  // Counts resolved and removed events alike: a count of 2 is met by one resolve followed by one
  // removal.
  bool wait_for_count(std::size_t count, std::chrono::milliseconds deadline = tavro::test::kDeadline) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, deadline, [&] { return events_.size() >= count; });
  }

  // Runs on the poll thread after each event is recorded.
  void set_hook(std::function<void(const event&)> hook) {
    std::lock_guard<std::mutex> lock(mutex_);
    hook_ = std::move(hook);
  }

 private:
  // The hook is copied under the lock and run after the lock is released and waiters are notified.
  // That lets a hook call events() or set_hook() without deadlocking, and a concurrent set_hook
  // cannot change the copy already taken.
  void record(event e) {
    std::function<void(const event&)> hook;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      events_.push_back(e);
      hook = hook_;
    }
    changed_.notify_all();
    if (hook) hook(e);
  }

  // Mutable so that the const readers and waits can lock and wait.
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<event> events_;
  std::vector<int> failures_;
  std::function<void(const event&)> hook_;
};

// Polls cond until it holds or the deadline passes.
inline bool eventually(const std::function<bool()>& cond,
                       std::chrono::milliseconds deadline = tavro::test::kDeadline) {
  // cond is evaluated before the deadline is checked, so it runs at least once even with a zero
  // deadline. It is then rechecked every 2 ms.
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// A one-shot gate: wait() blocks until open().
class gate {
 public:
  // There is no reset, so once opened the gate stays open. Opening it again only repeats the
  // notify.
  void open() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      open_ = true;
    }
    cv_.notify_all();
  }
  // Returns true at once if open() already ran, and false if the deadline passes first.
  bool wait(std::chrono::milliseconds deadline = tavro::test::kDeadline) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, deadline, [&] { return open_; });
  }
  bool is_open() {
    std::lock_guard<std::mutex> lock(mutex_);
    return open_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool open_ = false;
};

}  // namespace zeroconf_test
