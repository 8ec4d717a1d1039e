// Browse, resolve and address query on the host's DNS-SD interface.
#pragma once

#include "zeroconf/bonjour_client.h"
#include "zeroconf/browser.h"

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace zeroconf {

class resolver_context;

// Generation counter of a browse with a name filter; written and read on the poll thread.
using generation_counter = boost::shared_ptr<volatile std::uint32_t>;

namespace detail {

// The resolvers a browse started that are still running; the browse ends them when it ends
// (a query for a host without an address would otherwise never end). Whoever takes a
// context out of the group (its own callback or the end of the browse) deletes it.
class resolver_group {
 public:
  // False once the group is closed; the context is then the caller's to delete.
  bool add(resolver_context* context);
  // True when context was still in the group; it is then the caller's to delete.
  bool claim(resolver_context* context);
  // Takes every context out and refuses new ones.
  std::vector<resolver_context*> close();

 private:
  std::mutex mutex_;
  std::set<resolver_context*> contexts_;
  bool closed_ = false;
};

}  // namespace detail

class bonjour_browser : public browser {
 public:
  class impl;

  // Starts the browse; throws std::runtime_error when it cannot be started.
  bonjour_browser(boost::shared_ptr<bonjour_client> client, const std::string& name, const std::string& type,
                  boost::shared_ptr<browser_listener> listener);
  ~bonjour_browser() override;

 private:
  boost::shared_ptr<impl> impl_;
};

class bonjour_browser::impl : public browser, public dns_service {
 public:
  impl(boost::shared_ptr<bonjour_client> client, const std::string& name, const std::string& type,
       boost::shared_ptr<browser_listener> listener);
  ~impl() override;

  void add_dns_service() override;
  // Ends the browse and every resolver it started.
  void end();

  static void DNSSD_API browse_reply(DNSServiceRef ref, DNSServiceFlags flags, uint32_t ifindex,
                                     DNSServiceErrorType errorCode, const char* serviceName,
                                     const char* regtype, const char* replyDomain, void* context);

 private:
  std::string name_;
  generation_counter generation_;
  boost::shared_ptr<detail::resolver_group> resolvers_;
};

// One resolve followed by one address query, owned by its resolver_context.
class bonjour_resolver : public dns_service {
 public:
  // Starts one resolve (flags are not passed on: this interface resolves with flags 0) on
  // one of the client's starter threads, so that the resolves of several instances start
  // side by side; true when handed on (a start that fails there is logged and ends the
  // resolver).
  static bool create_resolver(generation_counter counter, boost::shared_ptr<bonjour_client> client,
                              boost::shared_ptr<browser_listener> listener, unsigned int flags,
                              unsigned int ifindex, const char* name, const char* type, const char* domain,
                              boost::shared_ptr<detail::resolver_group> group);

  bonjour_resolver(generation_counter counter, boost::shared_ptr<bonjour_client> client,
                   boost::shared_ptr<browser_listener> listener, unsigned int flags, unsigned int ifindex,
                   const char* name, const char* type, const char* domain);
  ~bonjour_resolver() override;

  void add_dns_service() override;

  // The unescaped instance part of an escaped full name ("My\.Device._http._tcp.local."
  // gives "My.Device"): "\DDD" is the byte DDD, "\X" is X, the first unescaped dot ends
  // the instance; a cut-short or non-decimal escape gives "". Throws
  // std::runtime_error("illegal service name") when no unescaped dot ends the instance.
  static std::string instance_name(const char* fullname);

  static void DNSSD_API resolve_reply(DNSServiceRef ref, DNSServiceFlags flags, uint32_t ifindex,
                                      DNSServiceErrorType errorCode, const char* fullname,
                                      const char* hosttarget, uint16_t port, uint16_t txtLen,
                                      const unsigned char* txtRecord, void* context);
  static void DNSSD_API qr_reply(DNSServiceRef ref, DNSServiceFlags flags, uint32_t ifindex,
                                 DNSServiceErrorType errorCode, const char* fullname, uint16_t rrtype,
                                 uint16_t rrclass, uint16_t rdlen, const void* rdata, uint32_t ttl,
                                 void* context);

 private:
  friend class resolver_context;
  // Takes context out of its group and deletes it, unless the end of the browse has it.
  static void finish(resolver_context* context);
  // On a starter thread: starts the resolve, then hands its reference to the poll thread.
  void start_resolve(resolver_context* context, std::uint32_t ifindex, const std::string& name,
                     const std::string& domain, bool has_domain);
  // On a starter thread: starts the address query for the resolved host, likewise.
  void start_query(resolver_context* context);

  std::string type_;
  boost::shared_ptr<browser_listener> listener_;
  generation_counter counter_;
  std::uint32_t generation_;
  std::uint32_t ifindex_ = 0;
  std::string name_;
  std::string host_;
  std::uint16_t port_ = 0;
  std::vector<std::string> txt_;
  boost::shared_ptr<detail::resolver_group> group_;
};

// The context given to the DNS-SD calls of one resolver; holds the only strong reference to
// it. Deleting the context ends whatever the resolver is doing.
class resolver_context {
 public:
  explicit resolver_context(boost::shared_ptr<bonjour_resolver> resolver);
  virtual ~resolver_context();
  resolver_context(const resolver_context&) = delete;
  resolver_context& operator=(const resolver_context&) = delete;

  boost::shared_ptr<bonjour_resolver>& ptr() { return resolver_; }

 private:
  boost::shared_ptr<bonjour_resolver> resolver_;
};

}  // namespace zeroconf
