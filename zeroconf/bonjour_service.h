// Service registration on the host's DNS-SD interface.
#pragma once

#include "zeroconf/bonjour_client.h"
#include "zeroconf/dns_txt_records.h"
#include "zeroconf/service.h"

#include <boost/shared_ptr.hpp>
#include <boost/thread/future.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace zeroconf {

class bonjour_service : public service {
 public:
  class impl;

  // Starts the registration; throws std::runtime_error when it cannot be started.
  bonjour_service(boost::shared_ptr<bonjour_client> client, const std::string& name, const std::string& type,
                  unsigned short port, const std::vector<std::string>& txt,
                  const std::vector<std::string>& subtypes, boost::function<void(service::state)> callback);
  // Withdraws the announcement.
  ~bonjour_service() override;

 private:
  boost::shared_ptr<impl> impl_;
};

class bonjour_service::impl : public service, public dns_service {
 public:
  impl(boost::shared_ptr<bonjour_client> client, const std::string& name, const std::string& type,
       unsigned short port, const std::vector<std::string>& txt, const std::vector<std::string>& subtypes,
       boost::function<void(service::state)> callback);
  ~impl() override;

  void register_service();
  void unregister_service();

  static void DNSSD_API reg_reply(DNSServiceRef ref, DNSServiceFlags flags, DNSServiceErrorType errorCode,
                                  const char* name, const char* regtype, const char* domain, void* context);

 private:
  void report(service::state s);

  std::string name_;
  std::string type_;
  std::uint16_t port_;
  dns_txt_records txt_;
};

// What create_service without a callback waits on: the first outcome of the registration.
class my_service_listener {
 public:
  virtual ~my_service_listener();
  // Sets the promise's value; later outcomes are ignored.
  virtual void on_state(service::state s);

  boost::promise<service::state> promise;
};

}  // namespace zeroconf
