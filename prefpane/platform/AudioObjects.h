// The host's audio object property registry: every audio object (the system object and each
// device that a driver publishes) answers properties addressed by (selector, scope,
// element), and clients read, write and watch them through the calls below.
//
// The object table is process-wide and guarded by one mutex; a driver publishes a device
// by registering a PropertyHandler and withdraws it by unregistering. The property calls
// never hold the table's lock while a handler runs, so a handler may notify from inside a
// write. Errors are status codes (Status); the object wrappers of CAHAL.h raise them as
// hal::PropertyError.
//
// Listeners are called on the registry's own notifier thread, one notification at a time,
// with the changed addresses that match the listener. RemovePropertyListener waits for a
// running call of that listener to return (unless it is called from inside that call) and
// guarantees no further call once it has returned.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace hal {

using UInt32 = std::uint32_t;
using AudioObjectID = std::uint32_t;
using Status = std::int32_t;
using PropertySelector = std::uint32_t;
using PropertyScope = std::uint32_t;
using PropertyElement = std::uint32_t;

// A four-character code read as a big-endian 32-bit number: FourCC("_STG") is 0x5F535447.
constexpr std::uint32_t FourCC(const char (&code)[5]) {
  return (std::uint32_t(std::uint8_t(code[0])) << 24) | (std::uint32_t(std::uint8_t(code[1])) << 16) |
         (std::uint32_t(std::uint8_t(code[2])) << 8) | std::uint32_t(std::uint8_t(code[3]));
}

struct PropertyAddress {
  PropertySelector selector;
  PropertyScope scope;
  PropertyElement element;
};
bool operator==(const PropertyAddress& a, const PropertyAddress& b);
// True when a listener's address covers a changed address (wildcards included).
bool AddressMatches(const PropertyAddress& listened, const PropertyAddress& changed);

// Object ids. 0 is no object; the system object is always there.
constexpr AudioObjectID kUnknownObject = 0;
constexpr AudioObjectID kSystemObject = 1;

constexpr PropertyScope kScopeGlobal = FourCC("glob");
constexpr PropertyScope kScopeWildcard = FourCC("****");
constexpr PropertySelector kSelectorWildcard = FourCC("****");
constexpr PropertyElement kElementMain = 0;
constexpr PropertyElement kElementWildcard = 0xFFFFFFFFu;

// Properties of the system object.
// 'dev#': AudioObjectID[] of the devices present; notified when a device comes or goes.
constexpr PropertySelector kPropertyDevices = FourCC("dev#");
// 'tuid': qualifier a string reference (the unique identifier), data one AudioObjectID,
// kUnknownObject when no device has it.
constexpr PropertySelector kPropertyTranslateUIDToDevice = FourCC("tuid");
// 'dfot': AudioObjectID of the default output device (kUnknownObject when none); settable.
constexpr PropertySelector kPropertyDefaultOutputDevice = FourCC("dfot");

// Properties every device answers (its driver's handler provides them).
// 'duid': string reference, the device's unique identifier (the reader owns it).
constexpr PropertySelector kPropertyDeviceUID = FourCC("duid");
// 'nsrt': double, the nominal sample rate in Hz.
constexpr PropertySelector kPropertyNominalSampleRate = FourCC("nsrt");
// 'rng#': ValueRange[], the available nominal sample-rate ranges.
constexpr PropertySelector kPropertyAvailableNominalSampleRates = FourCC("rng#");
// 'hown': std::int32_t, the process id that uses the device exclusively, -1 when none.
constexpr PropertySelector kPropertyHogModeOwner = FourCC("hown");

struct ValueRange {
  double minimum;
  double maximum;
};

// Status codes of the property calls.
constexpr Status kNoError = 0;
constexpr Status kErrorUnknownObject = FourCC("nobj");    // no object with that id
constexpr Status kErrorUnknownProperty = FourCC("nprp");  // the object lacks the property
constexpr Status kErrorBadSize = FourCC("bsiz");          // data size wrong for the property
constexpr Status kErrorBadValue = FourCC("bval");         // data of the wrong kind or range
constexpr Status kErrorNotSettable = FourCC("nset");      // a read-only property was written
constexpr Status kErrorNoListener = FourCC("nlst");       // removal of a listener not added
constexpr Status kErrorUnspecified = FourCC("fail");      // the driver could not answer

// Text of a status for messages: its four characters when printable, else the number.
std::string StatusText(Status status);

// One audio object's properties, as its driver answers them. Called on the caller's thread
// without the registry's lock; a handler guards its own state.
class PropertyHandler {
 public:
  virtual ~PropertyHandler();
  virtual bool HasProperty(const PropertyAddress& address) const = 0;
  virtual Status IsPropertySettable(const PropertyAddress& address, bool& settable) const = 0;
  virtual Status GetPropertyDataSize(const PropertyAddress& address, UInt32 qualifierSize,
                                     const void* qualifier, UInt32& size) const = 0;
  // ioSize: the buffer's size in, the bytes written out.
  virtual Status GetPropertyData(const PropertyAddress& address, UInt32 qualifierSize,
                                 const void* qualifier, UInt32& ioSize, void* data) const = 0;
  virtual Status SetPropertyData(const PropertyAddress& address, UInt32 qualifierSize,
                                 const void* qualifier, UInt32 size, const void* data) = 0;
};

using PropertyListenerProc = Status (*)(AudioObjectID object, UInt32 numberAddresses,
                                        const PropertyAddress* addresses, void* clientData);

// Client calls.
bool ObjectHasProperty(AudioObjectID object, const PropertyAddress& address);
Status ObjectIsPropertySettable(AudioObjectID object, const PropertyAddress& address,
                                bool& settable);
Status ObjectGetPropertyDataSize(AudioObjectID object, const PropertyAddress& address,
                                 UInt32 qualifierSize, const void* qualifier, UInt32& size);
Status ObjectGetPropertyData(AudioObjectID object, const PropertyAddress& address,
                             UInt32 qualifierSize, const void* qualifier, UInt32& ioSize,
                             void* data);
Status ObjectSetPropertyData(AudioObjectID object, const PropertyAddress& address,
                             UInt32 qualifierSize, const void* qualifier, UInt32 size,
                             const void* data);
// Adding needs an existing object; the same (address, proc, clientData) may be added once.
Status ObjectAddPropertyListener(AudioObjectID object, const PropertyAddress& address,
                                 PropertyListenerProc proc, void* clientData);
// Removing works on an object that has gone, so a client can always clean up.
Status ObjectRemovePropertyListener(AudioObjectID object, const PropertyAddress& address,
                                    PropertyListenerProc proc, void* clientData);

// Driver side.
// Publishes a device and returns its new id (ids are never reused); notifies 'dev#'.
AudioObjectID RegisterDevice(std::shared_ptr<PropertyHandler> handler);
// Withdraws a device; notifies 'dev#'. A default output on it falls back to no device.
// Returns false when no device had that id.
bool UnregisterDevice(AudioObjectID device);
// Queues a notification of the given addresses of an object for its listeners.
void NotifyPropertiesChanged(AudioObjectID object, const std::vector<PropertyAddress>& addresses);
// Sets the system's default output device (kUnknownObject for none); notifies 'dfot' when
// it changes. Returns false when the id names no device.
bool SetDefaultOutputDevice(AudioObjectID device);

// Waits until every queued notification has been delivered and no listener is running,
// at most timeout. True when that happened. For tests and orderly shutdown.
bool WaitForNotificationsDelivered(std::chrono::milliseconds timeout);

}  // namespace hal
