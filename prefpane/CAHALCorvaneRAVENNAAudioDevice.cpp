/*
 * Reads and writes the network-audio driver's custom properties on a HAL device, each at the
 * global address of its selector. Object reads go through ReadObject and Expect, which give back
 * an owned reference of the expected kind or release it and raise PropertyTypeError. GetSettings
 * and GetStatus let errors through, while GetDeviceList and ReadBlock catch hal::PropertyError and
 * return false. ReadBlock copies one data entry of a statistics dictionary into a caller's struct
 * when the sizes agree. CCorvaneRAVENNASettings reads its dictionary's keys once, in its
 * constructor, into fields that start at their defaults.
 */
#include "CAHALCorvaneRAVENNAAudioDevice.h"

#include <cstring>

using namespace CorvaneRAVENNA;

namespace {

hal::AudioObjectID DeviceForUID(CFStringRef uid) {
  try {
    return CAHALAudioSystemObject().GetAudioDeviceForUID(uid);
  } catch (const hal::PropertyError&) {
    // No device with that identifier gives kUnknownObject, so the object is still built and
    // callers test GetObjectID().
    return hal::kUnknownObject;
  }
}

// Takes an owned reference: returns it as T, or releases it and raises when it is of another
// kind. A null reference stays null.
template <class T>
const T* Expect(CFTypeRef value, const char* what) {
  // A null read passes through, so GetSettings and GetStatus can return null and GetDeviceList
  // reports false.
  if (!value) return nullptr;
  if (const T* typed = plist::As<T>(value)) return typed;
  // The kind name is taken while the reference is still held, because it is released before the
  // raise.
  const std::string kind = plist::TypeName(value->Type());
  value->Release();
  throw hal::PropertyTypeError(std::string("the driver's ") + what + " is a " + kind);
}

}  // namespace

CAHALCorvaneRAVENNAAudioDevice::CAHALCorvaneRAVENNAAudioDevice(hal::AudioObjectID objectID)
    : CAHALAudioDevice(objectID) {}

CAHALCorvaneRAVENNAAudioDevice::CAHALCorvaneRAVENNAAudioDevice(CFStringRef uid)
    : CAHALAudioDevice(DeviceForUID(uid)) {}

CAHALCorvaneRAVENNAAudioDevice::~CAHALCorvaneRAVENNAAudioDevice() = default;

CFTypeRef CAHALCorvaneRAVENNAAudioDevice::ReadObject(hal::PropertySelector selector) const {
  return GetPropertyData_CFType(hal::GlobalAddress(selector));
}

CFDictionaryRef CAHALCorvaneRAVENNAAudioDevice::GetSettings() const {
  return Expect<plist::Dictionary>(ReadObject(kSettings), "settings");
}

void CAHALCorvaneRAVENNAAudioDevice::SetSettings(CFTypeRef dictionary) {
  // A value of another kind raises before anything is written to the driver.
  if (!plist::As<plist::Dictionary>(dictionary))
    throw hal::PropertyTypeError("settings to write must be a dictionary");
  SetPropertyData_CFType(hal::GlobalAddress(kSettings), dictionary);
}

CFDictionaryRef CAHALCorvaneRAVENNAAudioDevice::GetStatus() const {
  return Expect<plist::Dictionary>(ReadObject(kStatus), "status");
}

bool CAHALCorvaneRAVENNAAudioDevice::GetDeviceList(CFArrayRef& array) const {
  try {
    CFArrayRef list = Expect<plist::Array>(ReadObject(kDeviceList), "device list");
    if (!list) return false;
    array = list;
    return true;
  } catch (const hal::PropertyError&) {
    return false;
  }
}

bool CAHALCorvaneRAVENNAAudioDevice::ReadBlock(hal::PropertySelector selector, const char* key,
                                               void* block, std::size_t size) const {
  if (!block) return false;
  try {
    // With true, stats takes ownership and releases the dictionary at the end of this scope, so
    // data is used only inside it.
    CACFDictionary stats(Expect<plist::Dictionary>(ReadObject(selector), "statistics"), true);
    CFDataRef data = nullptr;
    // Only an entry of exactly the block's size is copied. For a struct of 24 bytes, an entry of
    // 20 or 32 bytes returns false and leaves the block as it was.
    if (!stats.GetData(key, data) || data->Length() != size) return false;
    std::memcpy(block, data->Bytes().data(), size);
    return true;
  } catch (const hal::PropertyError&) {
    return false;
  }
}

// Each getter pairs its selector with its dictionary key and its struct's size. The two interval
// getters reuse the TTICStats layout.
bool CAHALCorvaneRAVENNAAudioDevice::GetPTPStats(TPTPStats* stats) const {
  return ReadBlock(kPTPStats, kKeyPTPStatStruct, stats, sizeof *stats);
}
bool CAHALCorvaneRAVENNAAudioDevice::GetTICStats(TTICStats* stats) const {
  return ReadBlock(kTICStats, kKeyTICStatStruct, stats, sizeof *stats);
}
bool CAHALCorvaneRAVENNAAudioDevice::GetLastSentSourceFromTIC(TLastSentRTPDeltaFromTIC* delta) const {
  return ReadBlock(kLastSentSourceFromTIC, kKeyLastSentSourceFromTIC, delta, sizeof *delta);
}
bool CAHALCorvaneRAVENNAAudioDevice::GetMinSinkAheadTime(TSinkAheadTime* time) const {
  return ReadBlock(kMinSinkAheadTime, kKeyMinSinkAheadTime, time, sizeof *time);
}
bool CAHALCorvaneRAVENNAAudioDevice::GetMinMaxSinksJitter(TSinksJitter* jitter) const {
  return ReadBlock(kMinMaxSinksJitter, kKeyMinMaxSinksJitter, jitter, sizeof *jitter);
}
bool CAHALCorvaneRAVENNAAudioDevice::GetHALToTICDelta(THALToTICDelta* delta) const {
  return ReadBlock(kHALToTICDelta, kKeyHALToTICDelta, delta, sizeof *delta);
}
bool CAHALCorvaneRAVENNAAudioDevice::GetIOReadInputInterval(TTICStats* stats) const {
  return ReadBlock(kIOReadInputInterval, kKeyIOReadInputInterval, stats, sizeof *stats);
}
bool CAHALCorvaneRAVENNAAudioDevice::GetIOWriteMixInterval(TTICStats* stats) const {
  return ReadBlock(kIOWriteMixInterval, kKeyIOWriteMixInterval, stats, sizeof *stats);
}

void CAHALCorvaneRAVENNAAudioDevice::Debug(UInt32 code) {
  // The request is built outside the try, so only the property write is guarded.
  CACFDictionary request;
  request.AddUInt32(kKeyDebugX, code);
  try {
    SetPropertyData_CFType(hal::GlobalAddress(kDebug), request.GetDict());
  } catch (const hal::PropertyError&) {
    // Debug codes are best effort: a driver without the property ignores them.
  }
}

// CCorvaneRAVENNASettings

CCorvaneRAVENNASettings::CCorvaneRAVENNASettings(CFTypeRef dictionary, bool owns)
    : mDictionary(plist::As<plist::Dictionary>(dictionary),
                  owns && plist::As<plist::Dictionary>(dictionary) != nullptr) {
  // Anything else than a dictionary is still ours to release when we were given it.
  if (owns && dictionary && !plist::As<plist::Dictionary>(dictionary)) dictionary->Release();
  // In this order; each keeps its default unless the key holds a value of the right kind.
  mDictionary.GetBool(kKeyAutoSelectInterface, mAutoSelectInterface);
  // With an empty or non-dictionary input every field keeps its initializer: sample rate 44100,
  // zone 1, both flags true and the format, frame size and counts 0.
  mDictionary.GetUInt64(kKeySampleRate, mSampleRate);
  mDictionary.GetUInt32(kKeyAudioDataFormat, mAudioDataFormat);
  mDictionary.GetUInt32(kKeyZone, mZone);
  mDictionary.GetUInt32(kKeyTICFrameSize, mTICFrameSize);
  mDictionary.GetUInt32(kKeyNumberOfInputs, mNumberOfInputs);
  mDictionary.GetUInt32(kKeyNumberOfOutputs, mNumberOfOutputs);
  mDictionary.GetBool(kKeyFollowDoPDetection, mFollowDoPDetection);
}

CACFString CCorvaneRAVENNASettings::GetInterfaceName() const {
  CFStringRef name = nullptr;
  // A missing key or a value that is not a string gives an empty holder.
  if (!mDictionary.GetString(kKeyInterfaceName, name)) return CACFString();
  // The name is borrowed from the dictionary, so it is retained before the holder that releases it
  // takes it.
  return CACFString(plist::Retained(name), true);
}
