/*
 * Implements the object wrappers. Each method calls the matching registry function with the
 * object's id and turns any status other than kNoError into a PropertyError whose message names
 * the call, the selector and the status. Fixed-size reads pass a buffer size, and most of them
 * then check that exactly that many bytes came back, throwing kErrorBadSize otherwise. Array reads
 * ask for the size first and then read. The device and system classes build their addresses with
 * GlobalAddress, so they only reach the global scope and main element.
 */
#include "platform/CAHAL.h"

namespace hal {

namespace {
// Builds text such as "GetPropertyData of nsrt failed: nprp", with StatusText showing the selector
// as its four characters.
std::string Describe(const char* call, const PropertyAddress& address, Status status) {
  return std::string(call) + " of " + StatusText(Status(address.selector)) + " failed: " +
         StatusText(status);
}

void Check(Status status, const char* call, const PropertyAddress& address) {
  if (status != kNoError) throw PropertyError(status, Describe(call, address, status));
}
}  // namespace

// Reads a property that is an array of T, sized first.
template <class T>
std::vector<T> ReadArray(const CAHALAudioObject& object, const PropertyAddress& address) {
  // Works in two steps: the size call gives the item count, rounded down, and after the read
  // ioSize gives the bytes actually written. For example, 40 bytes of 16-byte ValueRange give 2
  // items and a 32-byte buffer; if only 16 bytes come back, resize keeps 1.
  UInt32 size = object.GetPropertyDataSize(address);
  std::vector<T> items(size / sizeof(T));
  size = UInt32(items.size() * sizeof(T));
  object.GetPropertyData(address, 0, nullptr, size, items.data());
  items.resize(size / sizeof(T));
  return items;
}

PropertyError::PropertyError(Status status, const std::string& what)
    : std::runtime_error(what), status_(status) {}

PropertyTypeError::PropertyTypeError(const std::string& what)
    : PropertyError(kErrorBadValue, what) {}

}  // namespace hal

using namespace hal;

CAHALAudioObject::CAHALAudioObject(AudioObjectID objectID) : objectID_(objectID) {}

CAHALAudioObject::~CAHALAudioObject() = default;

bool CAHALAudioObject::HasProperty(const PropertyAddress& address) const {
  return ObjectHasProperty(objectID_, address);
}

bool CAHALAudioObject::IsPropertySettable(const PropertyAddress& address) const {
  bool settable = false;
  Check(ObjectIsPropertySettable(objectID_, address, settable), "IsPropertySettable", address);
  return settable;
}

UInt32 CAHALAudioObject::GetPropertyDataSize(const PropertyAddress& address, UInt32 qualifierSize,
                                             const void* qualifier) const {
  UInt32 size = 0;
  Check(ObjectGetPropertyDataSize(objectID_, address, qualifierSize, qualifier, size),
        "GetPropertyDataSize", address);
  return size;
}

void CAHALAudioObject::GetPropertyData(const PropertyAddress& address, UInt32 qualifierSize,
                                       const void* qualifier, UInt32& ioSize, void* data) const {
  Check(ObjectGetPropertyData(objectID_, address, qualifierSize, qualifier, ioSize, data),
        "GetPropertyData", address);
}

void CAHALAudioObject::SetPropertyData(const PropertyAddress& address, UInt32 qualifierSize,
                                       const void* qualifier, UInt32 size, const void* data) {
  Check(ObjectSetPropertyData(objectID_, address, qualifierSize, qualifier, size, data),
        "SetPropertyData", address);
}

CFTypeRef CAHALAudioObject::GetPropertyData_CFType(const PropertyAddress& address,
                                                   UInt32 qualifierSize,
                                                   const void* qualifier) const {
  CFTypeRef value = nullptr;
  // The data is the reference itself, so exactly one pointer's worth of bytes must come back. Any
  // other count releases what was written and throws kErrorBadSize.
  UInt32 size = sizeof value;
  GetPropertyData(address, qualifierSize, qualifier, size, &value);
  if (size != sizeof value) {
    plist::Release(value);
    throw PropertyError(kErrorBadSize, Describe("GetPropertyData", address, kErrorBadSize));
  }
  return value;
}

void CAHALAudioObject::SetPropertyData_CFType(const PropertyAddress& address, CFTypeRef value) {
  // Passes the address of the local pointer with its size, so the driver receives the reference,
  // not the object's contents.
  SetPropertyData(address, 0, nullptr, sizeof value, &value);
}

void CAHALAudioObject::AddPropertyListener(const PropertyAddress& address,
                                           PropertyListenerProc proc, void* clientData) {
  Check(ObjectAddPropertyListener(objectID_, address, proc, clientData), "AddPropertyListener",
        address);
}

void CAHALAudioObject::RemovePropertyListener(const PropertyAddress& address,
                                              PropertyListenerProc proc, void* clientData) {
  Check(ObjectRemovePropertyListener(objectID_, address, proc, clientData),
        "RemovePropertyListener", address);
}

// CAHALAudioDevice

CAHALAudioDevice::CAHALAudioDevice(AudioObjectID objectID) : CAHALAudioObject(objectID) {}

// A temporary system object translates the identifier. When no device has it, the id is
// kUnknownObject, and later calls on this object get the registry's error status instead of
// reaching another device.
CAHALAudioDevice::CAHALAudioDevice(CFStringRef uid)
    : CAHALAudioObject(CAHALAudioSystemObject().GetAudioDeviceForUID(uid)) {}

CAHALAudioDevice::~CAHALAudioDevice() = default;

CFStringRef CAHALAudioDevice::CopyDeviceUID() const {
  const PropertyAddress address = GlobalAddress(kPropertyDeviceUID);
  // value holds the returned reference so the type-error throw below releases it; Forget then
  // passes it on to the caller unreleased.
  plist::Ref<const plist::Object> value = plist::Ref<const plist::Object>::Adopt(
      GetPropertyData_CFType(address));
  const auto* uid = plist::As<plist::String>(value.get());
  if (!uid) throw PropertyTypeError("the device's identifier is not a string");
  value.Forget();
  return uid;
}

Float64 CAHALAudioDevice::GetNominalSampleRate() const {
  Float64 rate = 0;
  UInt32 size = sizeof rate;
  GetPropertyData(GlobalAddress(kPropertyNominalSampleRate), 0, nullptr, size, &rate);
  // A short write would leave rate partly unset, so the byte count must match a double exactly.
  if (size != sizeof rate)
    throw PropertyError(kErrorBadSize, "the nominal sample rate has the wrong size");
  return rate;
}

std::vector<ValueRange> CAHALAudioDevice::GetAvailableNominalSampleRateRanges() const {
  return ReadArray<ValueRange>(*this, GlobalAddress(kPropertyAvailableNominalSampleRates));
}

SInt32 CAHALAudioDevice::GetHogModeOwner() const {
  // -1 is only the initial value: whatever the driver writes replaces it, and a short write
  // throws.
  SInt32 owner = -1;
  UInt32 size = sizeof owner;
  GetPropertyData(GlobalAddress(kPropertyHogModeOwner), 0, nullptr, size, &owner);
  if (size != sizeof owner)
    throw PropertyError(kErrorBadSize, "the exclusive owner has the wrong size");
  return owner;
}

// CAHALAudioSystemObject

CAHALAudioSystemObject::CAHALAudioSystemObject() : CAHALAudioObject(kSystemObject) {}

std::vector<AudioObjectID> CAHALAudioSystemObject::GetAudioDevices() const {
  return ReadArray<AudioObjectID>(*this, GlobalAddress(kPropertyDevices));
}

AudioObjectID CAHALAudioSystemObject::GetAudioDeviceForUID(CFStringRef uid) const {
  AudioObjectID device = kUnknownObject;
  UInt32 size = sizeof device;
  // The qualifier is the address of the uid pointer, sized as a pointer. device stays
  // kUnknownObject unless the driver writes an id, and no size check is made here.
  GetPropertyData(GlobalAddress(kPropertyTranslateUIDToDevice), sizeof uid, &uid, size, &device);
  return device;
}

AudioObjectID CAHALAudioSystemObject::GetDefaultOutputDevice() const {
  AudioObjectID device = kUnknownObject;
  UInt32 size = sizeof device;
  GetPropertyData(GlobalAddress(kPropertyDefaultOutputDevice), 0, nullptr, size, &device);
  return device;
}
