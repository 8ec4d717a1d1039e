// Client of the host's DNS Service Discovery service: browses and registrations, each
// served by the client's own poll thread.
#pragma once

#include "zeroconf/browser.h"
#include "zeroconf/service.h"

#include <boost/enable_shared_from_this.hpp>
#include <boost/function.hpp>
#include <boost/noncopyable.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/thread/recursive_mutex.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace zeroconf {

class client : public boost::enable_shared_from_this<client>, private boost::noncopyable {
 public:
  // A new client with its poll thread already running, on interface index ifindex (a
  // negative index means all interfaces, 0). The caller owns it and must hold it in a
  // boost::shared_ptr<client> before using it.
  static client* instance(int ifindex);

  explicit client(int ifindex);
  virtual ~client();

  std::uint32_t interface_index() const { return interface_index_; }

  // Starts a browse of type (or of "type,subtype" when subtype is not empty), reporting
  // to listener; with a non-empty name only that instance is followed. Throws
  // std::runtime_error when the browse cannot be started.
  virtual boost::shared_ptr<browser> create_browser(const std::string& name, const std::string& type,
                                                    const std::string& subtype,
                                                    boost::shared_ptr<browser_listener> listener) = 0;

  // Announces a service. With a callback, returns at once and reports each outcome to it on
  // the poll thread. Without one, waits for the first outcome and throws
  // std::runtime_error("Service registration failed.") unless it is service::registered.
  // Must not be called on the poll thread without a callback.
  boost::shared_ptr<service> create_service(const std::string& name, const std::string& type,
                                            unsigned short port, const std::vector<std::string>& txt,
                                            const std::vector<std::string>& subtypes,
                                            boost::function<void(service::state)> callback =
                                                boost::function<void(service::state)>());

  virtual boost::shared_ptr<service> create_service_internal(
      const std::string& name, const std::string& type, unsigned short port,
      const std::vector<std::string>& txt, const std::vector<std::string>& subtypes,
      boost::function<void(service::state)> callback) = 0;

 private:
  std::uint32_t interface_index_;
  boost::recursive_mutex mutex_;
};

}  // namespace zeroconf
