/*
 * Browses for DNS-SD service instances and reports each one, resolved down to host, port, TXT
 * records and IPv4 address, to a browser_listener. A bonjour_browser handle owns a shared impl
 * that runs DNSServiceBrowse. Each add answer creates a bonjour_resolver, which resolves the
 * instance and then queries its A record, each step started through the client's post_start. Each
 * resolver reaches the C callbacks through a heap resolver_context that its resolver_group holds
 * until exactly one of finish, qr_reply or end claims and deletes it. When a single name is
 * browsed, a shared generation counter lets late answers from superseded resolves be dropped.
 */
#include "zeroconf/bonjour_browser.h"

#include "log/log.h"
#include "zeroconf/dns_txt_records.h"

#include <boost/make_shared.hpp>

#include <arpa/inet.h>

#include <cstdio>
#include <exception>
#include <memory>
#include <stdexcept>

namespace zeroconf {

namespace {

// source_file and category are passed to every log write in this file.
const char* const source_file = "bonjour_browser";
const char* const category = "zeroconf_category";
using lock = boost::lock_guard<boost::recursive_mutex>;

// DNS record type A and class IN.
constexpr uint16_t record_type_a = 1;
constexpr uint16_t record_class_in = 1;

// Plain ASCII decimal test, used by instance_name to read three-digit escapes.
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Nothing may leave a DNS-SD callback: it returns through the DNS-SD library's C frames.
template <typename Body>
void contained(int line, Body body) {
  // Only std::exception-derived errors are caught; each is logged with the line number the
  // callback passes in.
  try {
    body();
  } catch (const std::exception& e) {
    tavro::log::write(tavro::log::error, category, source_file, line, "%s", e.what());
  }
}

}  // namespace

namespace detail {

// Once close has run, add refuses the context and returns false, so a resolver created while the
// browse is ending is deleted by its creator instead.
bool resolver_group::add(resolver_context* context) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (closed_) return false;
  contexts_.insert(context);
  return true;
}

// Returns true only for the single caller that still finds the context in the set; that caller
// owns it and deletes it, so finish, qr_reply and end never delete the same context twice.
bool resolver_group::claim(resolver_context* context) {
  std::lock_guard<std::mutex> guard(mutex_);
  return contexts_.erase(context) > 0;
}

// Marks the group closed and hands every held context to the caller, leaving the set empty, so any
// later claim returns false.
std::vector<resolver_context*> resolver_group::close() {
  std::lock_guard<std::mutex> guard(mutex_);
  closed_ = true;
  std::vector<resolver_context*> all(contexts_.begin(), contexts_.end());
  contexts_.clear();
  return all;
}

}  // namespace detail

// --- browse handle ---

bonjour_browser::bonjour_browser(boost::shared_ptr<bonjour_client> client, const std::string& name,
                                 const std::string& type, boost::shared_ptr<browser_listener> listener)
    : browser(std::move(listener)) {
  // The listener goes to the impl and is then dropped from the handle, so only the impl holds it.
  impl_ = boost::make_shared<impl>(std::move(client), name, type, listener_);
  listener_.reset();
  // Registration happens only after the impl is fully built; if DNSServiceBrowse fails, the impl
  // constructor throws and the exception leaves this constructor before any registration.
  impl_->add_dns_service();
}

// The browse and all its resolvers are stopped before the impl reference is dropped.
bonjour_browser::~bonjour_browser() {
  impl_->end();
  impl_.reset();
}

// --- browse state ---

bonjour_browser::impl::impl(boost::shared_ptr<bonjour_client> client, const std::string& name,
                            const std::string& type, boost::shared_ptr<browser_listener> listener)
    : browser(std::move(listener)),
      dns_service(std::move(client)),
      name_(name),
      generation_(new volatile std::uint32_t(0)),
      resolvers_(boost::make_shared<detail::resolver_group>()) {
  // A null domain browses the default domains. this is the callback context, so the impl must stay
  // alive until end removes the service.
  const DNSServiceErrorType result = DNSServiceBrowse(&ref_, 0, client_->interface_index(), type.c_str(), nullptr,
                                                      &impl::browse_reply, this);
  if (result != kDNSServiceErr_NoError) {
    ref_ = nullptr;
    throw std::runtime_error("DNSServiceBrowse() failed (" + std::to_string(result) + ").");
  }
}

bonjour_browser::impl::~impl() = default;

void bonjour_browser::impl::add_dns_service() { dns_service::add_dns_service(); }

void bonjour_browser::impl::end() {
  remove_dns_service();
  // The resolvers are stopped under the processing lock, so none of their callbacks runs
  // meanwhile; they are deleted after it, because deleting may release the client.
  std::vector<resolver_context*> contexts;
  {
    lock processing(client_->state().process_mutex);
    contexts = resolvers_->close();
    // Each removal happens under the recursive process_mutex, which this thread may already hold.
    for (resolver_context* context : contexts) context->ptr()->remove_dns_service();
  }
  for (resolver_context* context : contexts) delete context;
}

void DNSSD_API bonjour_browser::impl::browse_reply(DNSServiceRef, DNSServiceFlags flags, uint32_t ifindex,
                                                   DNSServiceErrorType errorCode, const char* serviceName,
                                                   const char* regtype, const char* replyDomain, void* context) {
  contained(__LINE__, [&] {
    auto* self = static_cast<impl*>(context);
    if (errorCode != kDNSServiceErr_NoError) {
      tavro::log::write(tavro::log::error, category, source_file, __LINE__, "errorCode = %d", errorCode);
      // The browse stays; its owner decides (a lost responder ends it for good).
      self->listener_->browse_failed(errorCode);
      return;
    }
    // With a name set, only that instance is handled, and each add or remove of it bumps the
    // generation. Example: an add sets 1 and its resolver records 1, a remove sets 2 and an add
    // sets 3; when the first resolver's address arrives, 1 != 3, so nothing is reported.
    if (!self->name_.empty()) {
      if (self->name_ != serviceName) return;
      *self->generation_ = *self->generation_ + 1;
    }
    // Without the Add flag the answer is a removal. It is reported at once, with no resolve.
    if (!(flags & kDNSServiceFlagsAdd)) {
      self->listener_->removed(static_cast<int>(ifindex), serviceName, regtype);
      return;
    }
    // The result is not checked: when the group has closed, create_resolver has already deleted
    // its context.
    bonjour_resolver::create_resolver(self->generation_, self->client_, self->listener_, flags, ifindex,
                                      serviceName, regtype, replyDomain, self->resolvers_);
  });
}

// --- resolver ---

resolver_context::resolver_context(boost::shared_ptr<bonjour_resolver> resolver) : resolver_(std::move(resolver)) {}

// Removes the resolver's registration if it still holds the resolver, then drops its reference.
// Lambdas that are still posted may keep the resolver itself alive.
resolver_context::~resolver_context() {
  if (resolver_) {
    resolver_->remove_dns_service();
    resolver_.reset();
  }
}

// The flags, interface, name and domain arguments are ignored here. generation_ is a snapshot of
// the shared counter at creation, which qr_reply compares against.
bonjour_resolver::bonjour_resolver(generation_counter counter, boost::shared_ptr<bonjour_client> client,
                                   boost::shared_ptr<browser_listener> listener, unsigned int, unsigned int,
                                   const char*, const char* type, const char*)
    : dns_service(std::move(client)),
      type_(type),
      listener_(std::move(listener)),
      counter_(std::move(counter)),
      generation_(*counter_) {}

bonjour_resolver::~bonjour_resolver() = default;

void bonjour_resolver::add_dns_service() { dns_service::add_dns_service(); }

bool bonjour_resolver::create_resolver(generation_counter counter, boost::shared_ptr<bonjour_client> client,
                                       boost::shared_ptr<browser_listener> listener, unsigned int flags,
                                       unsigned int ifindex, const char* name, const char* type,
                                       const char* domain, boost::shared_ptr<detail::resolver_group> group) {
  auto resolver = boost::make_shared<bonjour_resolver>(std::move(counter), client, std::move(listener), flags,
                                                       ifindex, name, type, domain);
  // group_ is set before the context exists, so finish can always reach the group through the
  // context.
  resolver->group_ = group;
  auto* context = new resolver_context(resolver);
  if (!group->add(context)) {  // the browse has ended meanwhile
    delete context;
    return false;
  }
  // Registered now, without a reference yet: the poll thread waits on it once the start
  // hands one over, and the end of the browse finds it either way.
  resolver->add_dns_service();
  // The name and domain are copied into strings because the browse answer's char pointers are only
  // valid during the callback. has_domain keeps a null domain apart from an empty one.
  client->post_start([resolver, context, ifindex, name = std::string(name), has_domain = domain != nullptr,
                      domain = std::string(domain ? domain : "")] {
    resolver->start_resolve(context, ifindex, name, domain, has_domain);
  });
  return true;
}

void bonjour_resolver::start_resolve(resolver_context* context, std::uint32_t ifindex, const std::string& name,
                                     const std::string& domain, bool has_domain) {
  {
    lock processing(processing_mutex());
    if (removed_) return;  // the browse ended before the start: the context is gone
  }
  // The DNS-SD call runs without the lock. The lock is taken again afterwards, so the new
  // reference is handed over, or the failure is handled, under the processing lock.
  DNSServiceRef ref = nullptr;
  // Flags 0: the browse answer's flags carry nothing for a resolve, and this DNS-SD
  // interface refuses them.
  const DNSServiceErrorType result =
      DNSServiceResolve(&ref, 0, ifindex, name.c_str(), type_.c_str(), has_domain ? domain.c_str() : nullptr,
                        &bonjour_resolver::resolve_reply, context);
  lock processing(processing_mutex());
  if (result == kDNSServiceErr_NoError) {
    adopt_reference(ref);
    return;
  }
  tavro::log::write(tavro::log::error, category, source_file, __LINE__, "DNSServiceResolve() failed (%d).", result);
  if (!removed_) finish(context);  // not removed: the context is still the group's
}

// Follows the same pattern as start_resolve, but asks for the A record of the host that the
// resolve returned, on the interface it came from.
void bonjour_resolver::start_query(resolver_context* context) {
  {
    lock processing(processing_mutex());
    if (removed_) return;
  }
  DNSServiceRef ref = nullptr;
  const DNSServiceErrorType result = DNSServiceQueryRecord(&ref, 0, ifindex_, host_.c_str(), record_type_a,
                                                           record_class_in, &bonjour_resolver::qr_reply, context);
  lock processing(processing_mutex());
  if (result == kDNSServiceErr_NoError) {
    adopt_reference(ref);
    return;
  }
  tavro::log::write(tavro::log::error, category, source_file, __LINE__, "DNSServiceQueryRecord failed (%d).",
                    result);
  if (!removed_) finish(context);
}

// Returns the first label of a full service name and undoes its escapes: "\DDD" is a decimal byte
// and "\c" is c itself. Example: "A\.B._x._tcp.local." gives "A.B", and "\065" adds 'A' (6*10+5).
// A malformed escape yields an empty string. A name with no unescaped dot throws.
std::string bonjour_resolver::instance_name(const char* fullname) {
  std::string name;
  bool broken = false;
  for (const char* p = fullname;;) {
    const char c = *p;
    if (c == '\0') throw std::runtime_error("illegal service name");
    if (c == '.') return broken ? std::string() : name;
    if (c != '\\') {
      name += c;
      ++p;
      continue;
    }
    // The && order reads p[2] only when p[1] is a digit, and p[3] only when p[2] is one, so the
    // scan never reads past the terminator.
    if (is_digit(p[1])) {
      if (is_digit(p[2]) && is_digit(p[3])) {
        const int value = (p[1] - '0') * 100 + (p[2] - '0') * 10 + (p[3] - '0');
        name += static_cast<char>(static_cast<unsigned char>(value));
        p += 4;
      } else {
        broken = true;  // cut short or not decimal; the scan goes on to find the end
        ++p;
      }
    } else if (p[1] != '\0') {
      name += p[1];
      p += 2;
    } else {
      broken = true;
      ++p;
    }
  }
}

// If end has already taken the context, claim fails, and end deletes the context instead.
void bonjour_resolver::finish(resolver_context* context) {
  if (context->ptr()->group_->claim(context)) delete context;
}

void DNSSD_API bonjour_resolver::resolve_reply(DNSServiceRef, DNSServiceFlags, uint32_t ifindex,
                                               DNSServiceErrorType errorCode, const char* fullname,
                                               const char* hosttarget, uint16_t port, uint16_t txtLen,
                                               const unsigned char* txtRecord, void* context) {
  auto* ctx = static_cast<resolver_context*>(context);
  contained(__LINE__, [&] {
    bonjour_resolver& self = *ctx->ptr();
    if (errorCode != kDNSServiceErr_NoError) {
      tavro::log::write(tavro::log::error, category, source_file, __LINE__, "errorCode = %d", errorCode);
      finish(ctx);
      return;
    }
    try {
      // A malformed name is caught here rather than in contained, so the context is still
      // finished.
      self.name_ = instance_name(fullname);
    } catch (const std::runtime_error& e) {
      tavro::log::write(tavro::log::error, category, source_file, __LINE__, "%s", e.what());
      finish(ctx);
      return;
    }
    self.ifindex_ = ifindex;
    self.host_ = hosttarget;
    self.port_ = ntohs(port);
    dns_txt_records::parser(self.txt_, txtLen, txtRecord);

    // The resolve ends (the answer's strings die with it; copies were taken above) and the
    // address query takes its place under the same registration, started on a starter
    // thread like the resolve, so that this thread goes on serving the other operations.
    DNSServiceRefDeallocate(self.ref_);
    self.ref_ = nullptr;
    // This copy of the shared pointer keeps the resolver alive until the posted start_query runs.
    boost::shared_ptr<bonjour_resolver> resolver = ctx->ptr();
    self.client_->post_start([resolver, ctx] { resolver->start_query(ctx); });
  });
}

void DNSSD_API bonjour_resolver::qr_reply(DNSServiceRef, DNSServiceFlags, uint32_t, DNSServiceErrorType errorCode,
                                          const char*, uint16_t, uint16_t, uint16_t rdlen, const void* rdata,
                                          uint32_t, void* context) {
  auto* ctx = static_cast<resolver_context*>(context);
  contained(__LINE__, [&] {
    if (errorCode != kDNSServiceErr_NoError) {
      tavro::log::write(tavro::log::error, category, source_file, __LINE__, "errorCode = %d", errorCode);
      finish(ctx);
      return;
    }
    if (rdlen != 4) return;  // not an IPv4 address: wait for the next answer
    const auto* b = static_cast<const unsigned char*>(rdata);
    char address[16];
    std::snprintf(address, sizeof address, "%d.%d.%d.%d", b[0], b[1], b[2], b[3]);
    bonjour_resolver& self = *ctx->ptr();
    // If the browse has ended and taken the context, nothing is reported and nothing is deleted
    // here.
    if (!self.group_->claim(ctx)) return;
    // Deleted however the listener returns; the listener may even end the browse.
    std::unique_ptr<resolver_context> owned(ctx);
    if (self.generation_ == *self.counter_) {
      self.listener_->resolved(static_cast<int>(self.ifindex_), self.name_.c_str(), self.type_.c_str(),
                               self.host_.c_str(), address, self.port_, self.txt_);
    }
  });
}

}  // namespace zeroconf
