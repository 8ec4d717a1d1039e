// Message identifiers and the set of subscribed channel names of one Bayeux session.
#pragma once

#include <boost/noncopyable.hpp>
#include <boost/thread/lock_guard.hpp>
#include <boost/thread/recursive_mutex.hpp>

#include <set>
#include <string>

namespace cometd {

class base : private boost::noncopyable {
 public:
  base();
  virtual ~base();

  // "<address of this object>-<process-wide counter>": unique among all sessions of the
  // process; the counter is shared by every session and taken atomically.
  std::string generate_id() const;

  void subscribe(const std::string& channel);
  void unsubscribe(const std::string& channel);
  // True when the set holds the channel, or a member "<prefix>/**" (of at least four
  // characters) whose prefix begins the channel.
  bool subscribed(const std::string& channel) const;
  bool subscribed_to_any() const;

 private:
  std::string id_;
  std::set<std::string> subscriptions_;
  mutable boost::recursive_mutex mutex_;
};

}  // namespace cometd
