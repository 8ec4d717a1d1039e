/*
 * Simulates the driver's audio device for tests. A Device keeps settings, status, device list,
 * statistics, sample rates and hog owner behind one mutex and answers the hal's property calls.
 * SimulatedDriver's setters change that state and, for some properties, notify listeners. Plug
 * registers the shared Device with the hal and Unplug unregisters it; a second mutex serialises
 * these with SetDefaultOutput. InjectError makes chosen selectors fail their size, get and set
 * calls. A scenario in JSON is parsed and checked in full, then applied through the same setters
 * and ends with Plug unless it sets plugged to false.
 */
#include "sim/SimulatedDriver.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstring>
#include <map>
#include <mutex>

#include "platform/CAHAL.h"
#include "platform/PropertyListJson.h"

namespace sim {

using namespace CorvaneRAVENNA;
using hal::PropertyAddress;
using hal::Status;
using plist::Ref;

namespace {

// One statistics property: its selector, the dictionary key of its data block, and that block's
// size.
struct StatisticsProperty {
  hal::PropertySelector selector;
  const char* key;
  std::size_t size;
};

// The statistics selectors the device answers by default; the Device constructor seeds each one
// through DefaultStatistics.
constexpr StatisticsProperty kStatistics[] = {
    {kPTPStats, kKeyPTPStatStruct, sizeof(TPTPStats)},
    {kTICStats, kKeyTICStatStruct, sizeof(TTICStats)},
    {kLastSentSourceFromTIC, kKeyLastSentSourceFromTIC, sizeof(TLastSentRTPDeltaFromTIC)},
    {kMinSinkAheadTime, kKeyMinSinkAheadTime, sizeof(TSinkAheadTime)},
    {kMinMaxSinksJitter, kKeyMinMaxSinksJitter, sizeof(TSinksJitter)},
    {kHALToTICDelta, kKeyHALToTICDelta, sizeof(THALToTICDelta)},
    {kIOReadInputInterval, kKeyIOReadInputInterval, sizeof(TTICStats)},
    {kIOWriteMixInterval, kKeyIOWriteMixInterval, sizeof(TTICStats)},
};

// Linear search of kStatistics; HasProperty uses it for selectors its switch does not name.
bool IsStatistics(hal::PropertySelector selector) {
  for (const auto& s : kStatistics)
    if (s.selector == selector) return true;
  return false;
}

// A statistics dictionary with a block of the right size whose bytes count up.
Ref<const plist::Dictionary> DefaultStatistics(const StatisticsProperty& s) {
  // For a size of 4 the block is 01 02 03 04; past 255 the bytes wrap, since each is i + 1 cut to
  // eight bits.
  std::vector<std::uint8_t> bytes(s.size);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = std::uint8_t(i + 1);
  plist::MutableDictionary* d = plist::MutableDictionary::Create();
  d->SetData(s.key, bytes.data(), bytes.size());
  return Ref<const plist::Dictionary>::Adopt(d);
}

// The settings a fresh device starts with; SetSettings replaces them and a settings property write
// merges over them.
Ref<const plist::Dictionary> DefaultSettings() {
  plist::MutableDictionary* d = plist::MutableDictionary::Create();
  d->SetBoolean(kKeyAutoSelectInterface, true);
  d->SetInteger(kKeySampleRate, 44100);
  d->SetInteger(kKeyAudioDataFormat, 0);
  d->SetInteger(kKeyZone, 1);
  d->SetBoolean(kKeyFollowDoPDetection, true);
  d->SetInteger(kKeyTICFrameSize, 64);
  d->SetInteger(kKeyNumberOfInputs, 2);
  d->SetInteger(kKeyNumberOfOutputs, 2);
  return Ref<const plist::Dictionary>::Adopt(d);
}

Ref<const plist::Dictionary> DefaultStatus() {
  plist::MutableDictionary* d = plist::MutableDictionary::Create();
  d->SetInteger(kKeyPTPLockState, 0);
  d->SetBoolean(kKeyHWStarted, false);
  d->SetBoolean(kKeyRunning, false);
  d->SetBoolean(kKeyTAVROMode, true);
  return Ref<const plist::Dictionary>::Adopt(d);
}

// Nine discrete rates in rising order, each a range whose minimum and maximum are equal.
std::vector<hal::ValueRange> SupportedRates() {
  std::vector<hal::ValueRange> ranges;
  for (UInt32 rate : {44100u, 48000u, 88200u, 96000u, 176400u, 192000u, 352800u, 384000u, 705600u})
    ranges.push_back({double(rate), double(rate)});
  return ranges;
}

// Writes one object reference, retained for the reader, into a property buffer.
Status AnswerObject(const plist::Object* obj, hal::UInt32& ioSize, void* data) {
  // Too small a buffer gives kErrorBadSize and nothing is retained or written. A larger buffer is
  // accepted, and ioSize shrinks to exactly one pointer.
  if (ioSize < sizeof obj) return hal::kErrorBadSize;
  plist::Retained(obj);
  std::memcpy(data, &obj, sizeof obj);
  ioSize = sizeof obj;
  return hal::kNoError;
}

template <class T>
Status AnswerValue(const T& value, hal::UInt32& ioSize, void* data) {
  // The same rule for a plain value: a short buffer fails, and a larger one is accepted with
  // ioSize set to the value's size.
  if (ioSize < sizeof value) return hal::kErrorBadSize;
  std::memcpy(data, &value, sizeof value);
  ioSize = sizeof value;
  return hal::kNoError;
}

PropertyAddress Global(hal::PropertySelector selector) { return hal::GlobalAddress(selector); }

}  // namespace

// The driver's device: its state and its property handler.
class SimulatedDriver::Device final : public hal::PropertyHandler {
 public:
  // Starts with the default settings, status and rates, the constant device UID, an empty device
  // list, and a seeded dictionary for each kStatistics selector.
  Device() : settings_(DefaultSettings()), status_(DefaultStatus()), rates_(SupportedRates()) {
    uid_ = Ref<const plist::String>::Adopt(plist::String::Create(kCorvaneRAVENNAAudioDeviceUID));
    devices_ = Ref<const plist::Array>::Adopt(plist::MutableArray::Create());
    for (const auto& s : kStatistics) statistics_[s.selector] = DefaultStatistics(s);
  }

  // Decides by selector alone, ignoring the address's scope and element, and takes no lock since
  // it reads only constants.
  bool HasProperty(const PropertyAddress& a) const override {
    switch (a.selector) {
      case hal::kPropertyDeviceUID:
      case hal::kPropertyNominalSampleRate:
      case hal::kPropertyAvailableNominalSampleRates:
      case hal::kPropertyHogModeOwner:
      case kSettings:
      case kStatus:
      case kDeviceList:
      case kDebug: return true;
      default: return IsStatistics(a.selector);
    }
  }

  // Only kSettings and kDebug are settable; an unknown selector fails before settable is written.
  Status IsPropertySettable(const PropertyAddress& a, bool& settable) const override {
    if (!HasProperty(a)) return hal::kErrorUnknownProperty;
    settable = a.selector == kSettings || a.selector == kDebug;
    return hal::kNoError;
  }

  Status GetPropertyDataSize(const PropertyAddress& a, hal::UInt32, const void*,
                             hal::UInt32& size) const override {
    std::lock_guard<std::mutex> lock(mutex_);
    // An injected error is returned before any other check, even for a selector the device does
    // not have.
    if (Status injected = Injected(a.selector)) return injected;
    switch (a.selector) {
      case hal::kPropertyNominalSampleRate: size = sizeof(double); return hal::kNoError;
      case hal::kPropertyAvailableNominalSampleRates:
        size = hal::UInt32(rates_.size() * sizeof(hal::ValueRange));
        return hal::kNoError;
      case hal::kPropertyHogModeOwner: size = sizeof(SInt32); return hal::kNoError;
      // The UID, settings, status, device list, debug and statistics selectors all take one object
      // pointer; a statistics selector cleared through SetStatistics still reports this size.
      default:
        if (!HasProperty(a)) return hal::kErrorUnknownProperty;
        size = sizeof(const plist::Object*);
        return hal::kNoError;
    }
  }

  Status GetPropertyData(const PropertyAddress& a, hal::UInt32, const void*, hal::UInt32& ioSize,
                         void* data) const override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (Status injected = Injected(a.selector)) return injected;
    switch (a.selector) {
      case hal::kPropertyDeviceUID: return AnswerObject(uid_.get(), ioSize, data);
      case hal::kPropertyNominalSampleRate: return AnswerValue(nominal_rate_, ioSize, data);
      case hal::kPropertyHogModeOwner: return AnswerValue(hog_owner_, ioSize, data);
      case hal::kPropertyAvailableNominalSampleRates: {
        // Copies only the whole ranges that fit and shrinks ioSize to them. A buffer with room for
        // two and a half ranges gets two; one smaller than a range gets none, still with kNoError.
        const std::size_t fit = std::min<std::size_t>(rates_.size(), ioSize / sizeof(hal::ValueRange));
        if (fit) std::memcpy(data, rates_.data(), fit * sizeof(hal::ValueRange));
        ioSize = hal::UInt32(fit * sizeof(hal::ValueRange));
        return hal::kNoError;
      }
      case kSettings: return AnswerObject(settings_.get(), ioSize, data);
      case kStatus: return AnswerObject(status_.get(), ioSize, data);
      case kDeviceList: return AnswerObject(devices_.get(), ioSize, data);
      case kDebug: return hal::kErrorNotSettable;  // write only: nothing to read
      default: {
        // A statistics selector whose dictionary SetStatistics removed still passes HasProperty
        // but answers kErrorUnknownProperty here.
        auto it = statistics_.find(a.selector);
        if (it == statistics_.end()) return hal::kErrorUnknownProperty;
        return AnswerObject(it->second.get(), ioSize, data);
      }
    }
  }

  Status SetPropertyData(const PropertyAddress& a, hal::UInt32, const void*, hal::UInt32 size,
                         const void* data) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (Status injected = Injected(a.selector)) return injected;
      if (a.selector != kSettings && a.selector != kDebug)
        return HasProperty(a) ? hal::kErrorNotSettable : hal::kErrorUnknownProperty;
      // The payload must be exactly one object pointer to a dictionary; anything else fails before
      // any state changes.
      if (size != sizeof(const plist::Object*) || !data) return hal::kErrorBadSize;
      const plist::Object* obj = nullptr;
      std::memcpy(&obj, data, sizeof obj);
      const auto* written = plist::As<plist::Dictionary>(obj);
      if (!written) return hal::kErrorBadValue;
      // A debug write only records its code. The kKeyDebugX number is accepted from 0 to
      // 0xFFFFFFFF, so it fits a UInt32, and is appended to debug_codes_. Settings, write count
      // and listeners are untouched.
      if (a.selector == kDebug) {
        std::int64_t code = 0;
        const auto* n = written->GetAs<plist::Number>(kKeyDebugX);
        if (!n || !n->ToInteger(0, 0xFFFFFFFF, code)) return hal::kErrorBadValue;
        debug_codes_.push_back(UInt32(code));
        return hal::kNoError;
      }
      // Merges rather than replaces. Keys in the write overwrite their values in a copy of the
      // current settings and all other keys stay, so writing only the sample rate keeps the frame
      // size. last_written_ keeps the dictionary as written, and writes_ counts accepted settings
      // writes.
      plist::MutableDictionary* merged = plist::MutableDictionary::CreateCopy(settings_.get());
      for (const std::string& key : written->Keys()) merged->Set(key, written->Get(key));
      settings_ = Ref<const plist::Dictionary>::Adopt(merged);
      last_written_ = Ref<const plist::Dictionary>::RetainOf(written);
      ++writes_;
    }
    // Notify runs after the lock is released because it calls Id(), which locks mutex_ again;
    // std::mutex is not recursive, so holding it here would deadlock.
    Notify(kSettings);
    return hal::kNoError;
  }

  // Notifies listeners of the device's property, when the device is published.
  void Notify(hal::PropertySelector selector) {
    // Nothing is sent while the device is unplugged.
    const hal::AudioObjectID id = Id();
    if (id != hal::kUnknownObject) hal::NotifyPropertiesChanged(id, {Global(selector)});
  }

  hal::AudioObjectID Id() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return id_;
  }

  // Takes no lock itself; each caller holds mutex_ while calling it.
  Status Injected(hal::PropertySelector selector) const {
    auto it = errors_.find(selector);
    return it == errors_.end() ? hal::kNoError : it->second;
  }

  // Guards the mutable device state; it is mutable so that the const property getters can lock it.
  mutable std::mutex mutex_;
  // Guards plugging, so that two hooks never publish the device twice.
  std::mutex plug_mutex_;
  // kUnknownObject while unplugged; Plug sets it and Unplug resets it.
  hal::AudioObjectID id_ = hal::kUnknownObject;
  Ref<const plist::String> uid_;
  Ref<const plist::Dictionary> settings_;
  Ref<const plist::Dictionary> status_;
  Ref<const plist::Array> devices_;
  std::map<hal::PropertySelector, Ref<const plist::Dictionary>> statistics_;
  double nominal_rate_ = 44100;
  std::vector<hal::ValueRange> rates_;
  SInt32 hog_owner_ = -1;
  // Remembered even while unplugged, so that Plug can make the device the default output.
  bool default_output_ = false;
  std::map<hal::PropertySelector, Status> errors_;
  Ref<const plist::Dictionary> last_written_;
  int writes_ = 0;
  std::vector<UInt32> debug_codes_;
};

// device_ is a shared pointer, and that pointer is what Plug hands to RegisterDevice.
SimulatedDriver::SimulatedDriver() : device_(std::make_shared<Device>()) {}

SimulatedDriver::~SimulatedDriver() { Unplug(); }

// Locks are taken as plug_mutex_ then mutex_, and plugging an already plugged device does nothing.
// RegisterDevice runs with only plug_mutex_ held. id_ and the default-output wish are handled
// together under mutex_, so SetDefaultOutput, which also takes plug_mutex_, cannot slip between
// them.
void SimulatedDriver::Plug() {
  std::lock_guard<std::mutex> plug(device_->plug_mutex_);
  if (device_->Id() != hal::kUnknownObject) return;
  const hal::AudioObjectID id = hal::RegisterDevice(device_);
  bool isDefault;
  {
    std::lock_guard<std::mutex> lock(device_->mutex_);
    device_->id_ = id;
    isDefault = device_->default_output_;
  }
  if (isDefault) hal::SetDefaultOutputDevice(id);
}

// id_ is cleared under the lock before UnregisterDevice, so from then on Notify sends nothing and
// IsPlugged is false. Unplugging an unplugged device does nothing.
void SimulatedDriver::Unplug() {
  std::lock_guard<std::mutex> plug(device_->plug_mutex_);
  hal::AudioObjectID id;
  {
    std::lock_guard<std::mutex> lock(device_->mutex_);
    id = device_->id_;
    device_->id_ = hal::kUnknownObject;
  }
  if (id != hal::kUnknownObject) hal::UnregisterDevice(id);
}

bool SimulatedDriver::IsPlugged() const { return device_->Id() != hal::kUnknownObject; }

hal::AudioObjectID SimulatedDriver::DeviceID() const { return device_->Id(); }

// Changes only what later UID reads return and tells no listener.
void SimulatedDriver::SetUID(const std::string& uid) {
  std::lock_guard<std::mutex> lock(device_->mutex_);
  device_->uid_ = Ref<const plist::String>::Adopt(plist::String::Create(uid));
}

// Replaces the settings outright, unlike a property write, which merges; it notifies no one and
// leaves the write count as it is.
void SimulatedDriver::SetSettings(CFDictionaryRef settings) {
  std::lock_guard<std::mutex> lock(device_->mutex_);
  device_->settings_ = Ref<const plist::Dictionary>::RetainOf(settings);
}

void SimulatedDriver::SetStatus(CFDictionaryRef status) {
  std::lock_guard<std::mutex> lock(device_->mutex_);
  device_->status_ = Ref<const plist::Dictionary>::RetainOf(status);
}

// Of SetUID, SetSettings, SetStatus and SetDevices, only this one notifies, after the lock is
// released.
void SimulatedDriver::SetDevices(CFArrayRef devices) {
  {
    std::lock_guard<std::mutex> lock(device_->mutex_);
    device_->devices_ = Ref<const plist::Array>::RetainOf(devices);
  }
  device_->Notify(kDeviceList);
}

// A null dictionary removes the selector's entry, after which reads of it give
// kErrorUnknownProperty.
void SimulatedDriver::SetStatistics(hal::PropertySelector selector, CFDictionaryRef statistics) {
  std::lock_guard<std::mutex> lock(device_->mutex_);
  if (statistics)
    device_->statistics_[selector] = Ref<const plist::Dictionary>::RetainOf(statistics);
  else
    device_->statistics_.erase(selector);
}

// Listeners are told only when the rate really changes; setting the same rate is silent.
void SimulatedDriver::SetNominalSampleRate(double rate) {
  {
    std::lock_guard<std::mutex> lock(device_->mutex_);
    if (device_->nominal_rate_ == rate) return;
    device_->nominal_rate_ = rate;
  }
  device_->Notify(hal::kPropertyNominalSampleRate);
}

void SimulatedDriver::SetAvailableSampleRates(const std::vector<hal::ValueRange>& ranges) {
  std::lock_guard<std::mutex> lock(device_->mutex_);
  device_->rates_ = ranges;
}

void SimulatedDriver::SetHogModeOwner(SInt32 pid) {
  {
    std::lock_guard<std::mutex> lock(device_->mutex_);
    if (device_->hog_owner_ == pid) return;
    device_->hog_owner_ = pid;
  }
  device_->Notify(hal::kPropertyHogModeOwner);
}

// Held under plug_mutex_ so it cannot interleave with Plug or Unplug. While unplugged, the wish is
// only stored for Plug to apply. While plugged, true makes the device the default output at once.
// False clears the default only when this device currently holds it.
void SimulatedDriver::SetDefaultOutput(bool isDefault) {
  std::lock_guard<std::mutex> plug(device_->plug_mutex_);
  hal::AudioObjectID id;
  {
    std::lock_guard<std::mutex> lock(device_->mutex_);
    device_->default_output_ = isDefault;
    id = device_->id_;
  }
  if (id == hal::kUnknownObject) return;
  CAHALAudioSystemObject system;
  if (isDefault)
    hal::SetDefaultOutputDevice(id);
  else if (system.GetDefaultOutputDevice() == id)
    hal::SetDefaultOutputDevice(hal::kUnknownObject);
}

// kNoError removes an injected failure; any other status replaces the one stored for that
// selector.
void SimulatedDriver::InjectError(hal::PropertySelector selector, hal::Status status) {
  std::lock_guard<std::mutex> lock(device_->mutex_);
  if (status == hal::kNoError)
    device_->errors_.erase(selector);
  else
    device_->errors_[selector] = status;
}

Ref<const plist::Dictionary> SimulatedDriver::CurrentSettings() const {
  std::lock_guard<std::mutex> lock(device_->mutex_);
  return device_->settings_;
}

// Null until the first accepted settings write; it holds only the written keys, not the merged
// result.
Ref<const plist::Dictionary> SimulatedDriver::LastSettingsWritten() const {
  std::lock_guard<std::mutex> lock(device_->mutex_);
  return device_->last_written_;
}

int SimulatedDriver::SettingsWriteCount() const {
  std::lock_guard<std::mutex> lock(device_->mutex_);
  return device_->writes_;
}

std::vector<UInt32> SimulatedDriver::DebugCodes() const {
  std::lock_guard<std::mutex> lock(device_->mutex_);
  return device_->debug_codes_;
}

// Scenario files

namespace {

// Packs a four-character code into a selector, first character highest, so "abcd" gives
// 0x61626364. Both the text and its Latin-1 form must have four characters, or false is returned
// and selector is left untouched.
bool SelectorFromText(const QString& text, hal::PropertySelector& selector) {
  const QByteArray code = text.toLatin1();
  if (code.size() != 4 || text.size() != 4) return false;
  selector = (hal::PropertySelector(std::uint8_t(code[0])) << 24) |
             (hal::PropertySelector(std::uint8_t(code[1])) << 16) |
             (hal::PropertySelector(std::uint8_t(code[2])) << 8) | std::uint8_t(code[3]);
  return true;
}

template <class T>
bool ObjectOf(const QJsonValue& value, const char* what, Ref<const T>& out, std::string* error) {
  std::string why;
  Ref<const plist::Object> obj = Ref<const plist::Object>::Adopt(plist::FromJson(value, &why));
  if (!obj) {
    if (error) *error = std::string(what) + ": " + why;
    return false;
  }
  if (!plist::As<T>(obj.get())) {
    if (error) *error = std::string(what) + " must be a " + plist::TypeName(T::kType);
    return false;
  }
  out = Ref<const T>::RetainOf(plist::As<T>(obj.get()));
  return true;
}

}  // namespace

// A missing key leaves that part of the device as it is. Only "plugged" has a default, true, so a
// scenario without it ends with the device plugged.
bool SimulatedDriver::LoadScenarioJson(const QByteArray& json, std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  QJsonParseError parse{};
  const QJsonDocument doc = QJsonDocument::fromJson(json, &parse);
  // The message names Qt's reason and the offset at which parsing stopped.
  if (parse.error != QJsonParseError::NoError)
    return fail("not JSON: " + parse.errorString().toStdString() + " at offset " +
                std::to_string(parse.offset));
  if (!doc.isObject())
    return fail(std::string("a scenario is a JSON object, and this holds ") +
                (doc.isArray() ? "an array" : "no object"));
  const QJsonObject s = doc.object();

  // Everything is read and checked before any of it is applied.
  Ref<const plist::Dictionary> settings, status;
  Ref<const plist::Array> devices;
  std::map<hal::PropertySelector, Ref<const plist::Dictionary>> statistics;
  std::map<hal::PropertySelector, Status> errors;
  std::vector<hal::ValueRange> rates;
  if (s.contains("settings") && !ObjectOf(s["settings"], "settings", settings, error)) return false;
  if (s.contains("status") && !ObjectOf(s["status"], "status", status, error)) return false;
  if (s.contains("devices") && !ObjectOf(s["devices"], "devices", devices, error)) return false;
  if (s.contains("uid") && !s["uid"].isString()) return fail("uid must be text");
  if (s.contains("plugged") && !s["plugged"].isBool()) return fail("plugged must be true or false");
  if (s.contains("default_output") && !s["default_output"].isBool())
    return fail("default_output must be true or false");
  if (s.contains("nominal_sample_rate") && !s["nominal_sample_rate"].isDouble())
    return fail("nominal_sample_rate must be a number");
  if (s.contains("hog_mode_owner") && !s["hog_mode_owner"].isDouble())
    return fail("hog_mode_owner must be a number");
  // A missing or non-object statistics or errors value reads as an empty object and adds nothing.
  // Each statistics key is a four-character selector, and its value must convert to a dictionary.
  const QJsonObject stats = s["statistics"].toObject();
  for (auto it = stats.begin(); it != stats.end(); ++it) {
    hal::PropertySelector selector;
    if (!SelectorFromText(it.key(), selector)) return fail("statistics: bad selector " + it.key().toStdString());
    if (!ObjectOf(it.value(), "statistics", statistics[selector], error)) return false;
  }
  const QJsonObject errs = s["errors"].toObject();
  for (auto it = errs.begin(); it != errs.end(); ++it) {
    hal::PropertySelector selector, code;
    if (!SelectorFromText(it.key(), selector)) return fail("errors: bad selector " + it.key().toStdString());
    // A status is either four characters, packed like a selector, or a JSON number taken through
    // toInt. When applied, a status equal to kNoError removes that selector's injected error
    // instead of setting one.
    if (it.value().isString() && SelectorFromText(it.value().toString(), code))
      errors[selector] = Status(code);
    else if (it.value().isDouble())
      errors[selector] = Status(it.value().toInt());
    else
      return fail("errors: a status is four characters or a number");
  }
  if (s.contains("available_sample_rates")) {
    if (!s["available_sample_rates"].isArray()) return fail("available_sample_rates must be a list");
    // Each entry is a single rate, giving a range with equal ends, or a pair [minimum, maximum];
    // [44100, [8000, 48000]] gives two ranges.
    for (const QJsonValue& r : s["available_sample_rates"].toArray()) {
      if (r.isDouble()) {
        rates.push_back({r.toDouble(), r.toDouble()});
      } else if (r.isArray() && r.toArray().size() == 2 && r.toArray()[0].isDouble() &&
                 r.toArray()[1].isDouble()) {
        rates.push_back({r.toArray()[0].toDouble(), r.toArray()[1].toDouble()});
      } else {
        return fail("available_sample_rates: each is a rate or [minimum, maximum]");
      }
    }
  }

  // A new identifier is published as a new device.
  if (s.contains("uid")) Unplug();
  if (s.contains("uid")) SetUID(s["uid"].toString().toStdString());
  if (settings) SetSettings(settings.get());
  if (status) SetStatus(status.get());
  for (const auto& st : statistics) SetStatistics(st.first, st.second.get());
  for (const auto& e : errors) InjectError(e.first, e.second);
  if (s.contains("available_sample_rates")) SetAvailableSampleRates(rates);
  if (s.contains("hog_mode_owner")) SetHogModeOwner(SInt32(s["hog_mode_owner"].toInt()));
  if (s.contains("nominal_sample_rate")) SetNominalSampleRate(s["nominal_sample_rate"].toDouble());
  if (devices) SetDevices(devices.get());
  // Set before Plug so that Plug applies the default-output wish when it registers the device; on
  // an already plugged device it takes effect at once.
  if (s.contains("default_output")) SetDefaultOutput(s["default_output"].toBool());
  // An absent plugged counts as true; a non-boolean one was already rejected above.
  if (s["plugged"].toBool(true))
    Plug();
  else
    Unplug();
  return true;
}

// An unreadable file sets error to "cannot read", the path and the reason, and gives false;
// otherwise the whole content goes to LoadScenarioJson.
bool SimulatedDriver::LoadScenarioFile(const QString& path, std::string* error) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    if (error) *error = "cannot read " + path.toStdString() + ": " + file.errorString().toStdString();
    return false;
  }
  return LoadScenarioJson(file.readAll(), error);
}

}  // namespace sim
