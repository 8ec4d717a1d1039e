// Keeps a "/meta/connect" long-poll pending on one session for as long as it lives, and
// hands every channel message of each answer, as a fresh read-only document, to the
// registered receivers. Session failures are reported to them; after one the thread
// pauses and polls again, until the listener is destroyed.
#pragma once

#include "cometd/client.h"

#include "rapidjson/document.h"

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
  // Interrupts the thread and joins it (it returns from a pending poll or pause at once).
  virtual ~listener();

  void add_handler(boost::shared_ptr<listener_handler> receiver);

  // True for the acknowledgement of the poll itself: an object with "id", "clientId" and
  // the "channel" "/meta/connect".
  static bool metamessage(const rapidjson::Value& message);
  // Whether `message` is a channel message: not a metamessage, with a string "channel"
  // and a "data" member.
  static bool channel_message(const rapidjson::Value& message);

  void listen();

  // Hands each channel message of an answer to the receiver; one that throws costs only
  // its own message.
  static void dispatch(const rapidjson::Value& answer, listener_handler& receiver);

 private:
  void start();
  // Reports a failure to every receiver and pauses; false when interrupted meanwhile.
  bool report(int code, const char* text);

  boost::shared_ptr<client_base> session_;
  boost::shared_ptr<boost::thread> thread_;
  std::vector<boost::shared_ptr<listener_handler>> receivers_;
  boost::recursive_mutex mutex_;
};

}  // namespace ravenna
