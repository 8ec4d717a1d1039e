// Object wrappers over the audio object property registry (AudioObjects.h). Every call wraps
// one registry call and raises hal::PropertyError carrying the status when it fails.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "platform/AudioObjects.h"
#include "platform/Types.h"

namespace hal {

class PropertyError : public std::runtime_error {
 public:
  PropertyError(Status status, const std::string& what);
  Status status() const { return status_; }

 private:
  Status status_;
};

// Raised when a property holds an object of another kind than the caller expects.
class PropertyTypeError : public PropertyError {
 public:
  explicit PropertyTypeError(const std::string& what);
};

// Address in the global scope, main element.
inline PropertyAddress GlobalAddress(PropertySelector selector) {
  return PropertyAddress{selector, kScopeGlobal, kElementMain};
}

}  // namespace hal

class CAHALAudioObject {
 public:
  explicit CAHALAudioObject(hal::AudioObjectID objectID);
  virtual ~CAHALAudioObject();

  hal::AudioObjectID GetObjectID() const { return objectID_; }
  void SetObjectID(hal::AudioObjectID objectID) { objectID_ = objectID; }

  bool HasProperty(const hal::PropertyAddress& address) const;
  bool IsPropertySettable(const hal::PropertyAddress& address) const;
  UInt32 GetPropertyDataSize(const hal::PropertyAddress& address, UInt32 qualifierSize = 0,
                             const void* qualifier = nullptr) const;
  // ioSize: the buffer's size in, the bytes written out.
  void GetPropertyData(const hal::PropertyAddress& address, UInt32 qualifierSize,
                       const void* qualifier, UInt32& ioSize, void* data) const;
  void SetPropertyData(const hal::PropertyAddress& address, UInt32 qualifierSize,
                       const void* qualifier, UInt32 size, const void* data);

  // An object-reference property: the reference the registry returns, owned by the caller
  // (null when the driver answered with none).
  CFTypeRef GetPropertyData_CFType(const hal::PropertyAddress& address, UInt32 qualifierSize = 0,
                                   const void* qualifier = nullptr) const;
  // Writes an object-reference property (the driver retains what it keeps).
  void SetPropertyData_CFType(const hal::PropertyAddress& address, CFTypeRef value);

  void AddPropertyListener(const hal::PropertyAddress& address, hal::PropertyListenerProc proc,
                           void* clientData);
  void RemovePropertyListener(const hal::PropertyAddress& address, hal::PropertyListenerProc proc,
                              void* clientData);

 private:
  hal::AudioObjectID objectID_;
};

class CAHALAudioDevice : public CAHALAudioObject {
 public:
  explicit CAHALAudioDevice(hal::AudioObjectID objectID);
  // The device with that unique identifier; object id 0 when none has it.
  explicit CAHALAudioDevice(CFStringRef uid);
  ~CAHALAudioDevice() override;

  // Owned by the caller.
  CFStringRef CopyDeviceUID() const;
  Float64 GetNominalSampleRate() const;
  std::vector<hal::ValueRange> GetAvailableNominalSampleRateRanges() const;
  // The process that uses the device exclusively, -1 when none.
  SInt32 GetHogModeOwner() const;
};

class CAHALAudioSystemObject : public CAHALAudioObject {
 public:
  CAHALAudioSystemObject();

  std::vector<hal::AudioObjectID> GetAudioDevices() const;
  // kUnknownObject when no device has that identifier.
  hal::AudioObjectID GetAudioDeviceForUID(CFStringRef uid) const;
  hal::AudioObjectID GetDefaultOutputDevice() const;
};
