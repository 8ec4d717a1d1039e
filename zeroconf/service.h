// Handle of one service registration.
#pragma once

#include <boost/function.hpp>

namespace zeroconf {

class service {
 public:
  // Outcome of a registration.
  enum state {
    unknown = 0,        // not yet known
    error = 1,          // the responder refused it, or no outcome in time
    name_conflict = 2,  // the name is already in use on the network
    registered = 3,     // announced
  };

  explicit service(boost::function<void(state)> callback);
  virtual ~service();

 protected:
  state state_;
  boost::function<void(state)> callback_;
};

}  // namespace zeroconf
