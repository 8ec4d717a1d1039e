// Keeps a "/meta/connect" long-poll pending on one session for as long as it lives, and
// hands every channel message of each answer, as a fresh read-only document, to the
// registered receivers. Session failures are reported to them; after one the thread
// pauses and polls again, until the listener is destroyed.
#pragma once

#include "cometd/client.h"

#include "rapidjson/document.h"

#include <boost/optional.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/thread/lock_guard.hpp>
#include <boost/thread/recursive_mutex.hpp>
#include <boost/thread/thread.hpp>

#include <string>
#include <vector>

namespace ravenna {

class listener_handler {
 public:
  // One channel message; the document holds a copy of its "data", for this receiver alone.
  virtual void process(const std::string& channel, boost::shared_ptr<const rapidjson::Document> data) = 0;
  // One failure of the session: 0 interruption, 15 no acknowledged answer, -1 other
  // exceptions, otherwise the transport error's value.
  virtual void error(int code, const char* text) = 0;

 protected:
  ~listener_handler() = default;
};

class listener {
 public:
  // Starts polling at once, before any receiver is registered.
  explicit listener(boost::shared_ptr<client_base> session);
  // Registers `receiver` first, then starts polling, so no answer reaches an empty list.
  listener(boost::shared_ptr<client_base> session, boost::shared_ptr<listener_handler> receiver);
  // stop() within the session's teardown wait, unless stopped already. Safe on any thread,
  // the listener's own included (a receiver may release the last hold on its listener).
  virtual ~listener();

  // Ends the polling: interrupts the thread, which is woken where it waits (a pending
  // poll, the pause after an error) and tells the receivers error 0, and waits up to
  // `wait_ms` for it to end. A thread that cannot be woken (resolving the device's name,
  // opening a TCP connection) is let go: it is cut off from the receivers, so none of
  // them hears from it again, and it ends by itself once that step is over. On the
  // listener's own thread (a receiver stopping it) nothing is interrupted or waited for:
  // the receiver's call runs to its end, then the thread ends without calling anyone or
  // polling again. True when the session is free for the caller (the thread has ended,
  // or it is the caller's own); false when the thread was let go and may still use the
  // session for a while. No receiver is called after stop() has returned, apart from the
  // rest of the call that stopped it. Later calls only give the first result.
  bool stop(long long wait_ms);

  void add_handler(boost::shared_ptr<listener_handler> receiver);

  // True for the acknowledgement of the poll itself: an object with "id", "clientId" and
  // the "channel" "/meta/connect".
  static bool metamessage(const rapidjson::Value& message);
  // Whether `message` is a channel message: not a metamessage, with a string "channel"
  // and a "data" member.
  static bool channel_message(const rapidjson::Value& message);

  // Hands each channel message of an answer to the receiver; one that throws costs only
  // its own message.
  static void dispatch(const rapidjson::Value& answer, listener_handler& receiver);

 private:
  // What the thread uses, kept alive by the thread itself, so that the listener object
  // may go while the thread still runs (let go, or released from its own thread).
  struct state {
    explicit state(boost::shared_ptr<client_base> polled) : session(std::move(polled)) {}
    const boost::shared_ptr<client_base> session;
    boost::recursive_mutex mutex;
    std::vector<boost::shared_ptr<listener_handler>> receivers;  // under mutex
    bool ended = false;  // under mutex: the listener stopped; receivers hear nothing more
  };

  void start();
  // The thread's body: poll cycles until interrupted or stopped.
  static void listen(const boost::shared_ptr<state>& shared);
  static void dispatch(const rapidjson::Value& answer, listener_handler& receiver, const bool* ended);
  // Reports a failure to every receiver and pauses; false when the thread is to end.
  static bool report(state& shared, int code, const char* text);
  // The receivers to call now, under the lock; empty once the listener has stopped.
  static std::vector<boost::shared_ptr<listener_handler>> receivers_of(state& shared);

  boost::shared_ptr<state> state_;
  boost::shared_ptr<boost::thread> thread_;
  boost::optional<bool> stopped_;  // the result of the first stop()
};

}  // namespace ravenna
