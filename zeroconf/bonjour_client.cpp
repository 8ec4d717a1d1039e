#include "zeroconf/bonjour_client.h"

#include "log/log.h"
#include "zeroconf/bonjour_browser.h"
#include "zeroconf/bonjour_service.h"
#include "zeroconf/limits.h"

#include <boost/make_shared.hpp>
#include <boost/pointer_cast.hpp>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <exception>
#include <system_error>
#include <thread>

namespace zeroconf {

namespace {
const char* const source_file = "bonjour_client";
using lock = boost::lock_guard<boost::recursive_mutex>;
}  // namespace

namespace detail {

void starter::post(std::function<void()> job, const boost::shared_ptr<poll_state>& owner) {
  const std::size_t most = limits::starter_threads();
  if (most == 0) {
    job();  // on the calling thread, as if no starter were there
    return;
  }
  {
    std::lock_guard<std::mutex> guard(mutex_);
    if (!stopping_) {
      jobs_.push_back(std::move(job));
      if (jobs_.size() > idle_ && threads_ < most) {
        try {
          std::thread(&starter::run, this, owner).detach();
          ++threads_;
        } catch (const std::system_error& e) {
          // The job waits for a thread that is running already, if any.
          tavro::log::write(tavro::log::error, nullptr, source_file, __LINE__, "starter thread: %s", e.what());
        }
      } else {
        wake_.notify_one();
      }
      return;
    }
  }
  // Refused: job (and what it holds) is destroyed here, outside the lock.
}

void starter::stop() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    stopping_ = true;
    dropped.swap(jobs_);
  }
  wake_.notify_all();
}

std::size_t starter::threads() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return threads_;
}

void starter::run(boost::shared_ptr<poll_state> owner) {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    while (jobs_.empty() && !stopping_) {
      ++idle_;
      const bool woken = wake_.wait_for(lock, limits::starter_idle) == std::cv_status::no_timeout;
      --idle_;
      if (!woken && jobs_.empty()) break;
    }
    if (jobs_.empty() || stopping_) break;
    std::function<void()> job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    try {
      job();
    } catch (const std::exception& e) {
      tavro::log::write(tavro::log::error, nullptr, source_file, __LINE__, "starter thread: %s", e.what());
    }
    // What the job holds goes here, outside the lock: it may be the last reference to the
    // client, whose destruction stops this starter.
    job = nullptr;
    lock.lock();
  }
  --threads_;
  lock.unlock();
  owner.reset();  // may destroy the state, this starter included: nothing is touched after
}

poll_state::poll_state() : wake_fd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

poll_state::~poll_state() {
  if (wake_fd >= 0) ::close(wake_fd);
}

void poll_state::wake() {
  std::uint64_t one = 1;
  if (wake_fd >= 0 && ::write(wake_fd, &one, sizeof one) < 0) {
    // The counter is saturated: a wake-up is pending anyway.
  }
}

}  // namespace detail

bonjour_client::bonjour_client(int ifindex)
    : client(ifindex), state_(boost::make_shared<detail::poll_state>()) {
  poll_thread_ = boost::make_shared<boost::thread>(&bonjour_client::threadfunc, state_);
}

bonjour_client::~bonjour_client() {
  state_->stop = true;
  state_->wake();
  state_->starter.stop();
  if (!poll_thread_) return;
  if (boost::this_thread::get_id() == poll_thread_->get_id()) {
    // The last reference went on the poll thread itself: it cannot wait for itself. The
    // loop keeps its own share of the state and ends at its next test of the flag.
    tavro::log::write(tavro::log::info, nullptr, source_file, __LINE__, "destroyed from poll_thread_\n");
    poll_thread_->detach();
  } else {
    poll_thread_->join();
  }
}

void bonjour_client::post_start(std::function<void()> job) { state_->starter.post(std::move(job), state_); }

boost::shared_ptr<browser> bonjour_client::create_browser(const std::string& name, const std::string& type,
                                                          const std::string& subtype,
                                                          boost::shared_ptr<browser_listener> listener) {
  const std::string type_text = subtype.empty() ? type : type + "," + subtype;
  return boost::make_shared<bonjour_browser>(boost::static_pointer_cast<bonjour_client>(shared_from_this()),
                                             name, type_text, listener);
}

boost::shared_ptr<service> bonjour_client::create_service_internal(
    const std::string& name, const std::string& type, unsigned short port, const std::vector<std::string>& txt,
    const std::vector<std::string>& subtypes, boost::function<void(service::state)> callback) {
  return boost::make_shared<bonjour_service>(boost::static_pointer_cast<bonjour_client>(shared_from_this()),
                                             name, type, port, txt, subtypes, callback);
}

void bonjour_client::threadfunc(boost::shared_ptr<detail::poll_state> st) {
  // Only st is touched here: the client may be destroyed at any moment, even on this thread.
  struct waited {
    boost::weak_ptr<dns_service> service;
    DNSServiceRef ref;
  };
  std::vector<pollfd> fds;
  std::vector<waited> entries;
  std::vector<waited> ready;
  std::vector<boost::shared_ptr<dns_service>> held;
  const int timeout_ms = static_cast<int>(limits::poll_interval.count());

  while (!st->stop) {
    try {
      fds.clear();
      entries.clear();
      ready.clear();
      fds.push_back(pollfd{st->wake_fd, POLLIN, 0});
      {
        lock processing(st->process_mutex);
        lock services(st->services_mutex);
        for (const boost::weak_ptr<dns_service>& weak : st->services) {
          boost::shared_ptr<dns_service> service = weak.lock();
          if (!service) continue;
          held.push_back(service);  // released outside the locks: its destructor takes them
          if (!service->ref_ || service->ref_ == service->failed_ref_) continue;
          const int fd = DNSServiceRefSockFD(service->ref_);
          if (fd < 0) continue;
          fds.push_back(pollfd{fd, POLLIN, 0});
          entries.push_back(waited{weak, service->ref_});
        }
      }
      held.clear();

      // With nothing registered this is the idle wait; a registration or a stop ends it early.
      const int count = ::poll(fds.data(), fds.size(), timeout_ms);
      if (st->stop) continue;
      if (count < 0) {
        const int err = errno;
        if (err != EINTR) {
          tavro::log::write(tavro::log::error, nullptr, source_file, __LINE__, "select() returned %d errno %d %s\n",
                            count, err, std::strerror(err));
        }
        continue;
      }
      if (count == 0) continue;
      if (fds[0].revents & POLLIN) {
        std::uint64_t drained;
        if (::read(st->wake_fd, &drained, sizeof drained) < 0) {
          // Already drained.
        }
      }
      for (std::size_t i = 1; i < fds.size(); ++i) {
        if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) ready.push_back(entries[i - 1]);
      }

      for (const waited& entry : ready) {
        boost::shared_ptr<dns_service> service = entry.service.lock();
        if (!service) {
          tavro::log::write(tavro::log::warning, nullptr, source_file, __LINE__, "dns_service has been destoryed");
          continue;
        }
        DNSServiceErrorType result;
        {
          lock processing(st->process_mutex);
          // A reference released (or replaced) since the wait must not be read from: its
          // socket is gone and the read would block or touch freed memory.
          if (service->ref_ != entry.ref) {
            result = limits::released_reference_error;
          } else {
            result = DNSServiceProcessResult(entry.ref);
            if (result != 0 && result != limits::released_reference_error && service->ref_ == entry.ref) {
              // A broken reference stays readable; waiting on it again would spin.
              service->failed_ref_ = entry.ref;
            }
          }
        }
        if (result == limits::released_reference_error) {
          tavro::log::write(tavro::log::debug, nullptr, source_file, __LINE__, "DNSServiceProcessResult returned %d",
                            result);
        } else if (result != 0) {
          tavro::log::write(tavro::log::error, nullptr, source_file, __LINE__, "DNSServiceProcessResult returned %d",
                            result);
        }
      }
      ready.clear();
    } catch (const std::exception& e) {
      tavro::log::write(tavro::log::error, nullptr, source_file, __LINE__, "poll thread: %s", e.what());
    }
  }
}

dns_service::dns_service(boost::shared_ptr<bonjour_client> client) : ref_(nullptr), client_(std::move(client)) {}

dns_service::~dns_service() {
  remove_dns_service();
  client_.reset();
}

void dns_service::add_dns_service() {
  detail::poll_state& st = client_->state();
  {
    lock services(st.services_mutex);
    st.services.push_back(shared_from_this());
  }
  st.wake();
}

void dns_service::remove_dns_service() {
  if (!client_) return;
  detail::poll_state& st = client_->state();
  std::vector<boost::shared_ptr<dns_service>> held;  // released after the locks
  {
    lock services(st.services_mutex);
    for (auto it = st.services.begin(); it != st.services.end(); ++it) {
      boost::shared_ptr<dns_service> service = it->lock();
      if (!service) {
        tavro::log::write(tavro::log::error, nullptr, source_file, __LINE__,
                          "dns_service::remove_dns_service: must have been called before shared_ptr's counter "
                          "reaches 0\n");
        continue;
      }
      held.push_back(service);
      if (service.get() == this) {
        st.services.erase(it);
        break;
      }
    }
  }
  {
    lock processing(st.process_mutex);
    removed_ = true;
    if (ref_) {
      DNSServiceRefDeallocate(ref_);
      ref_ = nullptr;
    }
    failed_ref_ = nullptr;
  }
}

bool dns_service::adopt_reference(DNSServiceRef ref) {
  detail::poll_state& st = client_->state();
  {
    lock processing(st.process_mutex);
    if (removed_) {
      DNSServiceRefDeallocate(ref);
      return false;
    }
    ref_ = ref;
  }
  st.wake();
  return true;
}

}  // namespace zeroconf
