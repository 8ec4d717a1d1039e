// The client end towards one peer, named by host and service: it opens a connection on
// demand, keeps it while it is open, replaces it once it has closed, and issues requests
// over it. Every connection it makes gets the client's request handler and limits.
#pragma once

#include "httprtsp/connection.h"
#include "httprtsp/limits.h"
#include "httprtsp/request_handler_base.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/function.hpp>
#include <boost/noncopyable.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/thread/mutex.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace httprtsp {

class client : private boost::noncopyable {
 public:
  // Turns host and service into the addresses to try, in order; throws
  // boost::system::system_error when the name does not resolve.
  typedef boost::function<std::vector<boost::asio::ip::tcp::endpoint>(const std::string& host,
                                                                       const std::string& service)>
      resolve_function;

  // Stores the peer and the service to run on; no connection is made yet.
  client(const std::string& host, const std::string& service, boost::shared_ptr<request_handler_base> handler,
         boost::shared_ptr<boost::asio::io_context> io_service, const limits& bounds = limits());
  virtual ~client();  // disconnect()

  // Makes sure the current connection is open: reuses an open one, else resolves the
  // peer and connects a new connection to the first address that accepts, all within
  // limits.connect_timeout; each address gets an equal share of the time that is left,
  // so one that never answers cannot use up the wait of those behind it. Throws
  // boost::system::system_error (the refusal, timed_out, host_not_found...); then
  // connection() returns the new, closed connection (or the previous one when the name
  // did not resolve). A new connection is published only once it is connected, or
  // closed for good.
  void connect();
  // Replaces name resolution (the system's resolver by default); for tests that need a
  // name with addresses of their choosing.
  void resolver(resolve_function resolve);
  // Closes and drops the current connection.
  void disconnect();
  // Ends what this client is doing on another thread and refuses what it would do next:
  // the current connection is closed (a request waiting on it gets its empty reply at
  // once), a connect under way gives up, and every later connect throws
  // boost::system::system_error (operation_aborted). For a teardown that must not wait
  // for a peer that has stopped answering.
  void cancel();
  // Waits `duration`, or only until cancel() is called, if it is meanwhile; false when the
  // client is cancelled (before the wait or during it). For a pause between requests that
  // a teardown must be able to end.
  bool pause(std::chrono::milliseconds duration);
  // The current connection: null before the first connect, possibly closed.
  boost::shared_ptr<httprtsp::connection> connection() const;

  // connect(), then the connection's blocking issue_request (no time limit).
  boost::shared_ptr<reply> issue_request(boost::shared_ptr<const request> request);
  // connect(), then the connection's callback issue_request; returns at once.
  void issue_request(boost::shared_ptr<const request> request, const connection::reply_callback& callback);

 private:
  std::string host_;
  std::string service_;
  boost::shared_ptr<boost::asio::io_context> io_service_;
  boost::shared_ptr<httprtsp::connection> connection_;
  boost::shared_ptr<request_handler_base> handler_;
  limits limits_;
  resolve_function resolve_;
  mutable boost::mutex mutex_;  // guards connection_ (connect may race connection())
  boost::mutex connect_mutex_;  // one connect at a time
  std::atomic<bool> cancelled_{false};  // set once by cancel(); a connection is published
                                        // only while it is false (checked under mutex_)
  std::mutex pause_mutex_;  // cancel() sets cancelled_ under it, so a pause cannot miss it
  std::condition_variable pause_end_;
};

}  // namespace httprtsp
