#include "zeroconf/client.h"

#include "zeroconf/bonjour_client.h"
#include "zeroconf/bonjour_service.h"
#include "zeroconf/limits.h"

#include <boost/bind/bind.hpp>
#include <boost/make_shared.hpp>

#include <atomic>
#include <cstdlib>
#include <stdexcept>

namespace zeroconf {

namespace limits {
namespace {
std::atomic<long long> registration_wait_ms{30000};
std::atomic<std::size_t> starter_thread_count{4};
}  // namespace
std::chrono::milliseconds registration_wait() { return std::chrono::milliseconds(registration_wait_ms.load()); }
void set_registration_wait(std::chrono::milliseconds wait) { registration_wait_ms = wait.count(); }
std::size_t starter_threads() { return starter_thread_count.load(); }
void set_starter_threads(std::size_t threads) { starter_thread_count = threads; }
}  // namespace limits

void browser_listener::browse_failed(int) {}

bool responder_lost(int error) {
  return error == limits::responder_failed_error || error == limits::responder_not_running_error;
}

browser::browser(boost::shared_ptr<browser_listener> listener) : listener_(std::move(listener)) {}
browser::~browser() = default;

service::service(boost::function<void(state)> callback) : state_(unknown), callback_(std::move(callback)) {}
service::~service() = default;

client* client::instance(int ifindex) {
  // The compatibility layer prints a warning banner at first use unless told not to; the
  // user's own setting wins.
  ::setenv("AVAHI_COMPAT_NOWARN", "1", 0);
  return new bonjour_client(ifindex < 0 ? 0 : ifindex);
}

client::client(int ifindex) : interface_index_(static_cast<std::uint32_t>(ifindex)) {}
client::~client() = default;

boost::shared_ptr<service> client::create_service(const std::string& name, const std::string& type,
                                                  unsigned short port, const std::vector<std::string>& txt,
                                                  const std::vector<std::string>& subtypes,
                                                  boost::function<void(service::state)> callback) {
  if (callback) return create_service_internal(name, type, port, txt, subtypes, callback);

  // The listener is bound by shared ownership: an outcome that arrives after this call has
  // given up waiting, or a later conflict, still finds it alive.
  auto listener = boost::make_shared<my_service_listener>();
  boost::future<service::state> outcome = listener->promise.get_future();
  boost::shared_ptr<service> handle = create_service_internal(
      name, type, port, txt, subtypes,
      boost::bind(&my_service_listener::on_state, listener, boost::placeholders::_1));
  service::state first = service::error;
  if (outcome.wait_for(boost::chrono::milliseconds(limits::registration_wait().count())) ==
      boost::future_status::ready) {
    first = outcome.get();
  }
  if (first != service::registered) throw std::runtime_error("Service registration failed.");
  return handle;
}

my_service_listener::~my_service_listener() = default;

void my_service_listener::on_state(service::state s) {
  try {
    promise.set_value(s);
  } catch (const boost::promise_already_satisfied&) {
    // Only the first outcome is waited for.
  }
}

}  // namespace zeroconf
