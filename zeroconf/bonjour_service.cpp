/*
 * Registers one service instance with DNS-SD. The public bonjour_service builds an impl, whose
 * constructor encodes the TXT strings and calls DNSServiceRegister; the impl is then put on the
 * client's poll thread so that reg_reply runs. reg_reply maps each outcome to a service state,
 * withdraws on a conflict, including a silent rename, and passes the state to the callback.
 * Destroying the outer object releases the registration while the impl is still strongly held.
 */
#include "zeroconf/bonjour_service.h"

#include "log/log.h"

#include <boost/make_shared.hpp>

#include <arpa/inet.h>

#include <exception>
#include <stdexcept>

namespace zeroconf {

namespace {

const char* const source_file = "bonjour_service";

// Joins the type and subtypes with commas: "_http._tcp" with {"_printer"} gives
// "_http._tcp,_printer"; with no subtypes the type is returned unchanged.
std::string type_text(const std::string& type, const std::vector<std::string>& subtypes) {
  std::string text = type;
  for (const std::string& subtype : subtypes) text += "," + subtype;
  return text;
}

}  // namespace

bonjour_service::bonjour_service(boost::shared_ptr<bonjour_client> client, const std::string& name,
                                 const std::string& type, unsigned short port, const std::vector<std::string>& txt,
                                 const std::vector<std::string>& subtypes,
                                 boost::function<void(service::state)> callback)
    : service(callback) {
  impl_ = boost::make_shared<impl>(std::move(client), name, type, port, txt, subtypes, callback);
  // Must come after make_shared: add_dns_service calls shared_from_this, which needs a shared_ptr
  // owner.
  impl_->add_dns_service();
}

bonjour_service::~bonjour_service() {
  // Called before the reset so the impl is still strongly held; otherwise remove_dns_service would
  // find its own weak entry expired and log an error.
  impl_->remove_dns_service();
  impl_.reset();
}

bonjour_service::impl::impl(boost::shared_ptr<bonjour_client> client, const std::string& name,
                            const std::string& type, unsigned short port, const std::vector<std::string>& txt,
                            const std::vector<std::string>& subtypes, boost::function<void(service::state)> callback)
    : service(std::move(callback)),
      dns_service(std::move(client)),
      name_(name),
      type_(type_text(type, subtypes)),
      port_(port),
      txt_(std::vector<std::string>()) {
  // A refused TXT set is only logged; the registration still goes ahead.
  if (!txt_.encoder(txt)) {
    tavro::log::write(tavro::log::error, nullptr, source_file, __LINE__,
                      "TXT strings of %s refused (a string over 127 bytes or a record over 32767 bytes); "
                      "registered without TXT record",
                      name_.c_str());
  }
  register_service();
}

bonjour_service::impl::~impl() = default;

void bonjour_service::impl::register_service() {
  // Flags 0: this DNS-SD interface refuses "no automatic renaming"; a renamed registration
  // is turned into a conflict in reg_reply instead.
  const DNSServiceErrorType result =
      DNSServiceRegister(&ref_, 0, client_->interface_index(), name_.c_str(), type_.c_str(), nullptr, nullptr,
                         htons(port_), txt_.length(), txt_.data(), &impl::reg_reply, this);
  // A conflict when starting is reported through the callback, not thrown. ref_ is cleared so the
  // poll thread never waits on it.
  if (result == kDNSServiceErr_NameConflict) {
    ref_ = nullptr;
    report(name_conflict);
    return;
  }
  if (result != kDNSServiceErr_NoError) {
    ref_ = nullptr;
    throw std::runtime_error("Could not register service (" + std::to_string(result) + ").");
  }
}

void bonjour_service::impl::unregister_service() {}

void bonjour_service::impl::report(service::state s) {
  state_ = s;
  if (callback_) callback_(s);
}

void DNSSD_API bonjour_service::impl::reg_reply(DNSServiceRef, DNSServiceFlags, DNSServiceErrorType errorCode,
                                                const char* name, const char*, const char*, void* context) {
  auto* self = static_cast<impl*>(context);
  try {
    service::state s = errorCode == kDNSServiceErr_NoError         ? registered
                       : errorCode == kDNSServiceErr_NameConflict ? name_conflict
                                                                   : error;
    // The responder renames a clashing registration on its own; a name other than the one
    // asked for means the name was taken.
    if (s == registered && !self->name_.empty() && name && self->name_ != name) s = name_conflict;
    // The poll thread holds the recursive processing lock during this callback, so releasing the
    // reference here does not deadlock.
    if (s == name_conflict) self->remove_dns_service();  // withdraw
    self->report(s);
  } catch (const std::exception& e) {
    tavro::log::write(tavro::log::error, nullptr, source_file, __LINE__, "%s", e.what());
  }
}

}  // namespace zeroconf
