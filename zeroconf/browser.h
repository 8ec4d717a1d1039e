// A browse of one DNS-SD service type and the callback interface of its user.
#pragma once

#include <boost/shared_ptr.hpp>

#include <string>
#include <vector>

namespace zeroconf {

// Implemented by the user of a browse. Every call arrives on the poll thread of the client
// that started the browse; the pointers are valid during the call only.
class browser_listener {
 public:
  // An instance has been resolved: interface index of the resolve answer, unescaped
  // instance name, service type as browsed (with its trailing dot), target host, IPv4
  // address in dotted decimal, port in host byte order, every TXT string (empty ones too).
  virtual void resolved(int ifindex, const char* name, const char* type, const char* host,
                        const char* address, unsigned short port,
                        const std::vector<std::string>& txt) = 0;
  // An instance has gone; name and type as the browse answer gave them.
  virtual void removed(int ifindex, const char* name, const char* type) = 0;
  // The browse itself reported an error (it has been logged). With responder_lost(error)
  // the browse is dead: nothing more will be reported through it, and every instance it
  // reported should be taken as gone. By default nothing is done.
  virtual void browse_failed(int error);

 protected:
  // Owners hold listeners through shared pointers made from the derived type.
  ~browser_listener() = default;
};

// Whether a DNS-SD error means that the discovery client lost its responder (the daemon
// went away, or is not running): the operation that reported it is dead for good.
bool responder_lost(int error);

// Handle of one browse; releasing the last reference ends the browse.
class browser {
 public:
  explicit browser(boost::shared_ptr<browser_listener> listener);
  virtual ~browser();

 protected:
  boost::shared_ptr<browser_listener> listener_;
};

}  // namespace zeroconf
