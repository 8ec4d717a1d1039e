/*
 * Makes message identifiers and keeps one session's set of subscribed channel names. Every access
 * to the set happens under the session's own lock.
 */
#include "cometd/base.h"

#include <atomic>
#include <cstdint>

namespace cometd {

namespace {
// Shared by all sessions; fetch_add gives concurrent callers distinct numbers.
std::atomic<int32_t> message_counter{0};
}  // namespace

base::base() : id_(generate_id()) {}

base::~base() = default;

std::string base::generate_id() const {
  // E.g. an object at address 4096 taking counter value 7 yields "4096-7".
  const auto address = static_cast<int64_t>(reinterpret_cast<intptr_t>(this));
  return std::to_string(address) + "-" + std::to_string(message_counter.fetch_add(1));
}

void base::subscribe(const std::string& channel) {
  boost::lock_guard<boost::recursive_mutex> lock(mutex_);
  subscriptions_.insert(channel);
}

void base::unsubscribe(const std::string& channel) {
  boost::lock_guard<boost::recursive_mutex> lock(mutex_);
  subscriptions_.erase(channel);
}

bool base::subscribed(const std::string& channel) const {
  static const std::string wildcard = "/**";
  boost::lock_guard<boost::recursive_mutex> lock(mutex_);
  if (subscriptions_.count(channel)) return true;
  for (const std::string& member : subscriptions_) {
    if (member.size() < 4 || member.compare(member.size() - 3, 3, wildcard) != 0) continue;
    const size_t prefix = member.size() - 3;
    if (channel.compare(0, prefix, member, 0, prefix) == 0 && channel.size() >= prefix) return true;
  }
  return false;
}

bool base::subscribed_to_any() const {
  boost::lock_guard<boost::recursive_mutex> lock(mutex_);
  return !subscriptions_.empty();
}

}  // namespace cometd
