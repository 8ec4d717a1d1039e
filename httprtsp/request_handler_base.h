// What a connection does with the requests its peer sends: it hands each one to a
// request handler, and tells the same handler when it stops because of an error.
#pragma once

#include <boost/noncopyable.hpp>
#include <boost/shared_ptr.hpp>

namespace httprtsp {

class connection;
class request;

class request_handler_base : private boost::noncopyable {
 public:
  virtual ~request_handler_base();

  // Called on an I/O thread of the connection's service: once per request the peer
  // sends (its endpoints already set), and once with a null request when the connection
  // stops with an error. A handler may answer through connection->send_message(); if it
  // throws, the connection answers 500 and stays open. It may also answer later, from a
  // timer or another thread, while it holds the `connection` it was given: until the
  // final reply is queued (a reply that is not 1xx, or 101) or the handler has let go of
  // every copy of that pointer, the connection reads no further request and is not timed
  // out as idle. A weak pointer that should outlive the request is taken from
  // connection->shared_from_this().
  virtual void handle_request(boost::shared_ptr<connection> connection, boost::shared_ptr<const request> request) = 0;
};

}  // namespace httprtsp
