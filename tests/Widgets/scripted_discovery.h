// A DNS-SD client for panel tests. The test announces and withdraws copies of services (one
// per interface, as the DNS-SD layer reports them) and plays the DNS-SD poll thread: every
// running browse hears of it from a thread of its own, and a browse that starts while a
// copy is announced hears of the newest copy, as a fresh browse of a real responder does.
#pragma once

#include "zeroconf/client.h"

#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

#include <atomic>
#include <chrono>
#include <map>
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
    std::chrono::steady_clock::time_point started;  // when the browse was asked for
  };

  ~ScriptedDiscovery() { JoinReplays(); }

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

  // A copy of a service appears on an interface. With reported false its resolve is
  // overtaken by a later copy's and the running browses never hear of it.
  void Resolve(int ifindex, const std::string& name, const std::string& address, unsigned short port,
               bool reported = true) {
    const Copy copy{ifindex, name, address, port};
    {
      std::lock_guard<std::mutex> lock(mutex_);
      copies_[{name, ifindex}] = copy;
      newest_[name] = copy;
    }
    if (reported) Report([&](zeroconf::browser_listener& l) { resolved(l, copy); });
  }
  // The responder dies and is back at once: every running browse reports it lost and then
  // hears nothing more; the copies stay announced, and a browse started afterwards hears
  // of the newest, as before.
  void LoseResponder() {
    Report([](zeroconf::browser_listener& l) { l.browse_failed(-65537); });
    std::lock_guard<std::mutex> lock(mutex_);
    running_.clear();
  }
  // A copy goes; every running browse hears of it.
  void Remove(int ifindex, const std::string& name) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      copies_.erase({name, ifindex});
      if (newest_.count(name) && newest_[name].ifindex == ifindex) {
        newest_.erase(name);
        for (const auto& [key, copy] : copies_)
          if (key.first == name) newest_[name] = copy;
      }
    }
    Report([&](zeroconf::browser_listener& l) { l.removed(ifindex, name.c_str(), "_http._tcp."); });
  }

 private:
  struct Copy {
    int ifindex = 0;
    std::string name, address;
    unsigned short port = 0;
  };
  struct Running {
    boost::weak_ptr<zeroconf::browser> browser;
    boost::weak_ptr<zeroconf::browser_listener> listener;
  };

  static void resolved(zeroconf::browser_listener& l, const Copy& c) {
    l.resolved(c.ifindex, c.name.c_str(), "_http._tcp.", "TAVRO_100012.local.", c.address.c_str(), c.port, {});
  }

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
      return owner_.Start(name, type, subtype, std::move(listener));
    }
    boost::shared_ptr<zeroconf::service> create_service_internal(
        const std::string&, const std::string&, unsigned short, const std::vector<std::string>&,
        const std::vector<std::string>&, boost::function<void(zeroconf::service::state)>) override {
      return {};
    }

   private:
    ScriptedDiscovery& owner_;
  };

  boost::shared_ptr<zeroconf::browser> Start(const std::string& name, const std::string& type,
                                             const std::string& subtype,
                                             boost::shared_ptr<zeroconf::browser_listener> listener) {
    std::lock_guard<std::mutex> lock(mutex_);
    browses_.push_back({name, type, subtype, std::chrono::steady_clock::now()});
    if (failures_ > 0) {
      --failures_;
      throw std::runtime_error("DNSServiceBrowse() failed (-65537).");
    }
    auto browser = boost::make_shared<Browser>(listener, alive_);
    running_.push_back({browser, listener});
    auto newest = newest_.find(name);
    if (newest != newest_.end()) {
      // Reported later, from the poll thread, once the caller holds the browse.
      const Copy copy = newest->second;
      boost::weak_ptr<zeroconf::browser_listener> weak = listener;
      replays_.emplace_back([copy, weak] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (auto l = weak.lock()) resolved(*l, copy);
      });
    }
    return browser;
  }

  template <typename Call>
  void Report(Call call) {
    std::vector<boost::shared_ptr<zeroconf::browser_listener>> listeners;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      for (const Running& r : running_)
        if (!r.browser.expired())
          if (auto l = r.listener.lock()) listeners.push_back(l);
    }
    std::thread poll([&] {
      for (const auto& l : listeners) call(*l);
    });
    poll.join();
  }

  void JoinReplays() {
    std::vector<std::thread> replays;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      replays.swap(replays_);
    }
    for (std::thread& t : replays) t.join();
  }

  std::mutex mutex_;
  std::vector<Browse> browses_;
  int failures_ = 0;
  std::vector<Running> running_;
  std::map<std::pair<std::string, int>, Copy> copies_;
  std::map<std::string, Copy> newest_;
  std::vector<std::thread> replays_;
  std::atomic<int> alive_{0};
};

}  // namespace tavro::test
