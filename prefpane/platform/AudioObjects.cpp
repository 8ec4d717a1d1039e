/*
 * Keeps an in-process registry of audio objects: devices register a PropertyHandler, get an id,
 * and have their property calls routed to it by id, while a built-in system object answers the
 * device list, lookup by UID and the default output. Property changes are queued and delivered in
 * order on one notifier thread, started by the first notification. That thread calls each listener
 * whose address matches, with the registry lock released. RemoveListener waits until the removed
 * listener is not running, and WaitForNotificationsDelivered lets callers wait until the queue has
 * drained.
 */
#include "platform/AudioObjects.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "platform/PropertyList.h"

namespace hal {

// Exact equality on all three fields. Listener identity uses this, while delivery uses the
// wildcard-aware AddressMatches.
bool operator==(const PropertyAddress& a, const PropertyAddress& b) {
  return a.selector == b.selector && a.scope == b.scope && a.element == b.element;
}

// A wildcard on either side matches any value of that field. For example, a listener on selector S
// with a wildcard scope matches a change to S in any scope, and a change posted with a wildcard
// selector matches every listener whose scope and element fit.
bool AddressMatches(const PropertyAddress& listened, const PropertyAddress& changed) {
  return (listened.selector == kSelectorWildcard || changed.selector == kSelectorWildcard ||
          listened.selector == changed.selector) &&
         (listened.scope == kScopeWildcard || changed.scope == kScopeWildcard ||
          listened.scope == changed.scope) &&
         (listened.element == kElementWildcard || changed.element == kElementWildcard ||
          listened.element == changed.element);
}

// Splits the status into four bytes, most significant first. If all four are printable and the
// status is nonzero, they are shown quoted as a four-character code; otherwise the decimal value
// is shown, so 0 gives "0".
std::string StatusText(Status status) {
  const auto u = std::uint32_t(status);
  char code[5] = {char(u >> 24), char(u >> 16), char(u >> 8), char(u), 0};
  bool printable = true;
  for (int i = 0; i < 4; ++i) printable = printable && code[i] >= 0x20 && code[i] < 0x7f;
  if (printable && status != 0) return std::string("'") + code + "'";
  return std::to_string(status);
}

PropertyHandler::~PropertyHandler() = default;

namespace {

// The system object's own properties, answered from the registry's table.
class SystemObject;

// A process-wide singleton; mutex_ guards every member, including the queue, the listener table
// and the notifier's state.
class Registry {
 public:
  static Registry& Instance() {
    static Registry registry;
    return registry;
  }

  // Setting stopping_ makes Run return even with notifications still queued, which are dropped,
  // and makes Notify ignore new ones; joining afterwards lets the notifier finish any callback in
  // progress.
  ~Registry() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    queued_.notify_all();
    if (notifier_.joinable()) notifier_.join();
  }

  std::shared_ptr<PropertyHandler> Handler(AudioObjectID object);

  // Ids increase from 100 and are never reused. Notify is called after the lock is released
  // because it takes mutex_ itself.
  AudioObjectID Register(std::shared_ptr<PropertyHandler> handler) {
    AudioObjectID id;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      id = next_id_++;
      devices_.emplace(id, std::move(handler));
    }
    Notify(kSystemObject, {PropertyAddress{kPropertyDevices, kScopeGlobal, kElementMain}});
    return id;
  }

  // The handler is moved out so its destructor runs after the lock is released. If the device was
  // the default output, the default is cleared, and both changes go out in one notification. An
  // unknown id returns false and sends nothing.
  bool Unregister(AudioObjectID id) {
    bool default_changed = false;
    std::shared_ptr<PropertyHandler> gone;  // released outside the lock
    {
      std::lock_guard<std::mutex> lock(mutex_);
      auto it = devices_.find(id);
      if (it == devices_.end()) return false;
      gone = std::move(it->second);
      devices_.erase(it);
      if (default_output_ == id) {
        default_output_ = kUnknownObject;
        default_changed = true;
      }
    }
    std::vector<PropertyAddress> changed{{kPropertyDevices, kScopeGlobal, kElementMain}};
    if (default_changed) changed.push_back({kPropertyDefaultOutputDevice, kScopeGlobal, kElementMain});
    Notify(kSystemObject, changed);
    return true;
  }

  // Ids come out in ascending order because devices_ is an ordered map.
  std::vector<AudioObjectID> Devices() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<AudioObjectID> ids;
    for (const auto& d : devices_) ids.push_back(d.first);
    return ids;
  }

  AudioObjectID DefaultOutput() {
    std::lock_guard<std::mutex> lock(mutex_);
    return default_output_;
  }

  // kUnknownObject clears the default, and an unregistered id is refused. Setting the current
  // value again returns true without notifying.
  bool SetDefaultOutput(AudioObjectID id) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (id != kUnknownObject && !devices_.count(id)) return false;
      if (default_output_ == id) return true;
      default_output_ = id;
    }
    Notify(kSystemObject, {PropertyAddress{kPropertyDefaultOutputDevice, kScopeGlobal, kElementMain}});
    return true;
  }

  bool Exists(AudioObjectID id) {
    if (id == kSystemObject) return true;
    std::lock_guard<std::mutex> lock(mutex_);
    return devices_.count(id) != 0;
  }

  // A null proc is refused, and the object must be the system object or a registered device. An
  // add identical in all four fields to an existing one is ignored, so one remove undoes any
  // number of identical adds.
  Status AddListener(AudioObjectID object, const PropertyAddress& address,
                     PropertyListenerProc proc, void* clientData) {
    if (!proc) return kErrorBadValue;
    std::lock_guard<std::mutex> lock(mutex_);
    if (object != kSystemObject && !devices_.count(object)) return kErrorUnknownObject;
    for (const auto& l : listeners_)
      if (l->object == object && l->address == address && l->proc == proc &&
          l->clientData == clientData)
        return kNoError;  // already there: a second add changes nothing
    listeners_.push_back(std::make_shared<Listener>(Listener{object, address, proc, clientData}));
    return kNoError;
  }

  // The listener is matched exactly, not by wildcard. When it returns, the callback is no longer
  // running, so clientData may be freed.
  Status RemoveListener(AudioObjectID object, const PropertyAddress& address,
                        PropertyListenerProc proc, void* clientData) {
    std::unique_lock<std::mutex> lock(mutex_);
    auto it = std::find_if(listeners_.begin(), listeners_.end(), [&](const auto& l) {
      return l->object == object && l->address == address && l->proc == proc &&
             l->clientData == clientData;
    });
    if (it == listeners_.end()) return kErrorNoListener;
    std::shared_ptr<Listener> removed = *it;
    listeners_.erase(it);
    // A listener that removes itself from inside its own call cannot wait for it; the
    // notifier will not call it again since it is out of the table.
    if (std::this_thread::get_id() != notifier_id_)
      idle_.wait(lock, [&] { return running_ != removed; });
    return kNoError;
  }

  // Empty lists and notifications posted during shutdown are dropped. The notifier's thread id is
  // recorded under the lock so RemoveListener and WaitDelivered can tell whether they are running
  // on it.
  void Notify(AudioObjectID object, std::vector<PropertyAddress> addresses) {
    if (addresses.empty()) return;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stopping_) return;
      queue_.push_back(Notification{object, std::move(addresses)});
      if (!notifier_.joinable()) {
        notifier_ = std::thread([this] { Run(); });
        notifier_id_ = notifier_.get_id();
      }
    }
    queued_.notify_all();
  }

  // On the notifier thread, waiting would block its own delivery, so only the current queue state
  // is returned. Elsewhere it waits until the queue is empty and no delivery is in progress, and
  // returns false on timeout.
  bool WaitDelivered(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (std::this_thread::get_id() == notifier_id_) return queue_.empty();
    return idle_.wait_for(lock, timeout, [&] { return queue_.empty() && !delivering_; });
  }

 private:
  struct Listener {
    AudioObjectID object;
    PropertyAddress address;
    PropertyListenerProc proc;
    void* clientData;
  };
  struct Notification {
    AudioObjectID object;
    std::vector<PropertyAddress> addresses;
  };

  Registry() = default;

  // Handles one notification at a time, in posting order. delivering_ stays set while the last
  // dequeued notification is being delivered, so WaitDelivered does not see an empty queue too
  // early.
  void Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      queued_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      // Shutdown wins over pending work.
      if (stopping_) return;
      Notification n = std::move(queue_.front());
      queue_.pop_front();
      delivering_ = true;
      // Listeners are looked up one at a time, so one removed by an earlier call of this
      // same notification is not called.
      std::vector<std::shared_ptr<Listener>> candidates;
      for (const auto& l : listeners_)
        if (l->object == n.object) candidates.push_back(l);
      // Each listener receives only the addresses it matches. For example, a notification of
      // {devices, default output} reaches a devices listener with a count of 1. The lock is
      // released around the call so callbacks can use the registry.
      for (const auto& l : candidates) {
        if (std::find(listeners_.begin(), listeners_.end(), l) == listeners_.end()) continue;
        std::vector<PropertyAddress> matching;
        for (const auto& a : n.addresses)
          if (AddressMatches(l->address, a)) matching.push_back(a);
        if (matching.empty()) continue;
        running_ = l;
        lock.unlock();
        l->proc(n.object, UInt32(matching.size()), matching.data(), l->clientData);
        lock.lock();
        // Clearing running_ and signalling idle_ wakes any RemoveListener waiting on this
        // listener.
        running_.reset();
        idle_.notify_all();
      }
      delivering_ = false;
      idle_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable queued_;
  std::condition_variable idle_;
  std::map<AudioObjectID, std::shared_ptr<PropertyHandler>> devices_;
  AudioObjectID next_id_ = 100;
  AudioObjectID default_output_ = kUnknownObject;
  std::vector<std::shared_ptr<Listener>> listeners_;
  std::deque<Notification> queue_;
  std::shared_ptr<Listener> running_;
  bool delivering_ = false;
  bool stopping_ = false;
  std::thread notifier_;
  std::thread::id notifier_id_;
};

// The system object: its device list, the identifier lookup and the default output.
class SystemObject final : public PropertyHandler {
 public:
  // Only the selector is checked; scope and element are ignored.
  bool HasProperty(const PropertyAddress& a) const override {
    return a.selector == kPropertyDevices || a.selector == kPropertyTranslateUIDToDevice ||
           a.selector == kPropertyDefaultOutputDevice;
  }
  Status IsPropertySettable(const PropertyAddress& a, bool& settable) const override {
    if (!HasProperty(a)) return kErrorUnknownProperty;
    settable = a.selector == kPropertyDefaultOutputDevice;
    return kNoError;
  }
  Status GetPropertyDataSize(const PropertyAddress& a, UInt32, const void*,
                             UInt32& size) const override {
    if (!HasProperty(a)) return kErrorUnknownProperty;
    // The device-list size reflects the count at this moment, which may change before the data
    // call; GetPropertyData clips to the caller's buffer.
    size = a.selector == kPropertyDevices
               ? UInt32(Registry::Instance().Devices().size() * sizeof(AudioObjectID))
               : UInt32(sizeof(AudioObjectID));
    return kNoError;
  }
  Status GetPropertyData(const PropertyAddress& a, UInt32 qualifierSize, const void* qualifier,
                         UInt32& ioSize, void* data) const override {
    Registry& r = Registry::Instance();
    if (a.selector == kPropertyDevices) {
      const std::vector<AudioObjectID> ids = r.Devices();
      // If the buffer holds two ids and three devices are registered, the two lowest ids are
      // copied and ioSize is set to two ids' bytes.
      const std::size_t fit = std::min<std::size_t>(ids.size(), ioSize / sizeof(AudioObjectID));
      if (fit) std::memcpy(data, ids.data(), fit * sizeof(AudioObjectID));
      ioSize = UInt32(fit * sizeof(AudioObjectID));
      return kNoError;
    }
    if (ioSize < sizeof(AudioObjectID)) return kErrorBadSize;
    AudioObjectID result = kUnknownObject;
    if (a.selector == kPropertyDefaultOutputDevice) {
      result = r.DefaultOutput();
    } else if (a.selector == kPropertyTranslateUIDToDevice) {
      // The qualifier must be the address of a plist::Object pointer, and the object must be a
      // string.
      if (qualifierSize != sizeof(const plist::Object*) || !qualifier) return kErrorBadSize;
      const auto* uid = plist::As<plist::String>(*static_cast<const plist::Object* const*>(qualifier));
      if (!uid) return kErrorBadValue;
      result = FindByUID(*uid);
    } else {
      return kErrorUnknownProperty;
    }
    std::memcpy(data, &result, sizeof result);
    ioSize = sizeof result;
    return kNoError;
  }
  // Only the default output can be set. Other known properties give kErrorNotSettable, and an
  // unregistered id gives kErrorBadValue.
  Status SetPropertyData(const PropertyAddress& a, UInt32, const void*, UInt32 size,
                         const void* data) override {
    if (a.selector != kPropertyDefaultOutputDevice)
      return HasProperty(a) ? kErrorNotSettable : kErrorUnknownProperty;
    if (size != sizeof(AudioObjectID) || !data) return kErrorBadSize;
    AudioObjectID id;
    std::memcpy(&id, data, sizeof id);
    return Registry::Instance().SetDefaultOutput(id) ? kNoError : kErrorBadValue;
  }

 private:
  // Asks each device for its UID as an object pointer and releases that pointer after comparing.
  // Devices that have vanished or fail the query are skipped, and the lowest matching id wins.
  static AudioObjectID FindByUID(const plist::String& uid) {
    const PropertyAddress address{kPropertyDeviceUID, kScopeGlobal, kElementMain};
    for (AudioObjectID id : Registry::Instance().Devices()) {
      std::shared_ptr<PropertyHandler> h = Registry::Instance().Handler(id);
      if (!h) continue;
      const plist::Object* value = nullptr;
      UInt32 size = sizeof value;
      if (h->GetPropertyData(address, 0, nullptr, size, &value) != kNoError) continue;
      const bool same = plist::Equal(value, &uid);
      plist::Release(value);
      if (same) return id;
    }
    return kUnknownObject;
  }
};

// The system handler is a single static instance. A device's handler is returned as a shared_ptr,
// so it stays alive during a call even if the device is unregistered meanwhile.
std::shared_ptr<PropertyHandler> Registry::Handler(AudioObjectID object) {
  if (object == kSystemObject) {
    static const std::shared_ptr<PropertyHandler> system = std::make_shared<SystemObject>();
    return system;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = devices_.find(object);
  return it == devices_.end() ? nullptr : it->second;
}

}  // namespace

// An unknown object gives false here, and kErrorUnknownObject in the functions below.
bool ObjectHasProperty(AudioObjectID object, const PropertyAddress& address) {
  auto h = Registry::Instance().Handler(object);
  return h && h->HasProperty(address);
}

Status ObjectIsPropertySettable(AudioObjectID object, const PropertyAddress& address,
                                bool& settable) {
  auto h = Registry::Instance().Handler(object);
  return h ? h->IsPropertySettable(address, settable) : kErrorUnknownObject;
}

Status ObjectGetPropertyDataSize(AudioObjectID object, const PropertyAddress& address,
                                 UInt32 qualifierSize, const void* qualifier, UInt32& size) {
  auto h = Registry::Instance().Handler(object);
  return h ? h->GetPropertyDataSize(address, qualifierSize, qualifier, size) : kErrorUnknownObject;
}

Status ObjectGetPropertyData(AudioObjectID object, const PropertyAddress& address,
                             UInt32 qualifierSize, const void* qualifier, UInt32& ioSize,
                             void* data) {
  // Null data is allowed only with a zero ioSize, and this is checked before the object is looked
  // up.
  if (!data && ioSize) return kErrorBadSize;
  auto h = Registry::Instance().Handler(object);
  return h ? h->GetPropertyData(address, qualifierSize, qualifier, ioSize, data)
           : kErrorUnknownObject;
}

Status ObjectSetPropertyData(AudioObjectID object, const PropertyAddress& address,
                             UInt32 qualifierSize, const void* qualifier, UInt32 size,
                             const void* data) {
  auto h = Registry::Instance().Handler(object);
  return h ? h->SetPropertyData(address, qualifierSize, qualifier, size, data)
           : kErrorUnknownObject;
}

Status ObjectAddPropertyListener(AudioObjectID object, const PropertyAddress& address,
                                 PropertyListenerProc proc, void* clientData) {
  return Registry::Instance().AddListener(object, address, proc, clientData);
}

Status ObjectRemovePropertyListener(AudioObjectID object, const PropertyAddress& address,
                                    PropertyListenerProc proc, void* clientData) {
  return Registry::Instance().RemoveListener(object, address, proc, clientData);
}

AudioObjectID RegisterDevice(std::shared_ptr<PropertyHandler> handler) {
  return Registry::Instance().Register(std::move(handler));
}

bool UnregisterDevice(AudioObjectID device) { return Registry::Instance().Unregister(device); }

void NotifyPropertiesChanged(AudioObjectID object, const std::vector<PropertyAddress>& addresses) {
  Registry::Instance().Notify(object, addresses);
}

bool SetDefaultOutputDevice(AudioObjectID device) {
  return Registry::Instance().SetDefaultOutput(device);
}

// Lets callers such as tests wait for listeners to finish running after changes have been posted.
bool WaitForNotificationsDelivered(std::chrono::milliseconds timeout) {
  return Registry::Instance().WaitDelivered(timeout);
}

}  // namespace hal
