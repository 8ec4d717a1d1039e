// A DNS-SD client for panel tests: every browse it starts is recorded, and the test plays
// the DNS-SD poll thread, reporting resolves and removals to the newest browse's listener
// from a thread of its own.
#pragma once

#include "zeroconf/client.h"

#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace tavro::test {

class ScriptedDiscovery {
 public:
  struct Browse {
    std::string name, type, subtype;
  };

  // A factory for CPanelSettings::dnssdClientFactory.
  boost::shared_ptr<zeroconf::client> NewClient() {
    return boost::shared_ptr<zeroconf::client>(new Client(*this));
  }

  // The next `count` browses fail to start, as with no DNS-SD service running.
  void FailNextBrowses(int count) {
    std::lock_guard<std::mutex> lock(mutex_);
    failures_ = count;
  }

  std::vector<Browse> Browses() {
    std::lock_guard<std::mutex> lock(mutex_);
    return browses_;
  }
  int BrowsersAlive() const { return alive_; }

  // Reports to the newest running browse, from another thread; false when none runs.
  bool Resolve(int ifindex, const std::string& name, const std::string& address, unsigned short port) {
    return Report([&](zeroconf::browser_listener& l) {
      l.resolved(ifindex, name.c_str(), "_http._tcp.", "TAVRO_100012.local.", address.c_str(), port, {});
    });
  }
  bool Remove(int ifindex, const std::string& name) {
    return Report([&](zeroconf::browser_listener& l) { l.removed(ifindex, name.c_str(), "_http._tcp."); });
  }

 private:
  class Browser : public zeroconf::browser {
   public:
    Browser(boost::shared_ptr<zeroconf::browser_listener> listener, std::atomic<int>& alive)
        : browser(std::move(listener)), alive_(alive) {
      ++alive_;
    }
    ~Browser() override { --alive_; }

   private:
    std::atomic<int>& alive_;
  };

  class Client : public zeroconf::client {
   public:
    explicit Client(ScriptedDiscovery& owner) : client(0), owner_(owner) {}
    boost::shared_ptr<zeroconf::browser> create_browser(
        const std::string& name, const std::string& type, const std::string& subtype,
        boost::shared_ptr<zeroconf::browser_listener> listener) override {
      std::lock_guard<std::mutex> lock(owner_.mutex_);
      owner_.browses_.push_back({name, type, subtype});
      if (owner_.failures_ > 0) {
        --owner_.failures_;
        throw std::runtime_error("DNSServiceBrowse() failed (-65537).");
      }
      auto browser = boost::make_shared<Browser>(listener, owner_.alive_);
      owner_.listener_ = listener;
      owner_.browser_ = browser;
      return browser;
    }
    boost::shared_ptr<zeroconf::service> create_service_internal(
        const std::string&, const std::string&, unsigned short, const std::vector<std::string>&,
        const std::vector<std::string>&, boost::function<void(zeroconf::service::state)>) override {
      return {};
    }

   private:
    ScriptedDiscovery& owner_;
  };

  template <typename Call>
  bool Report(Call call) {
    boost::shared_ptr<zeroconf::browser_listener> listener;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (browser_.expired()) return false;  // the browse was ended
      listener = listener_.lock();
    }
    if (!listener) return false;
    std::thread poll([&] { call(*listener); });
    poll.join();
    return true;
  }

  std::mutex mutex_;
  std::vector<Browse> browses_;
  int failures_ = 0;
  boost::weak_ptr<zeroconf::browser_listener> listener_;
  boost::weak_ptr<zeroconf::browser> browser_;
  std::atomic<int> alive_{0};
};

}  // namespace tavro::test
