// The pane's client for the network-audio driver's custom properties, and the record that
// reads the driver's settings dictionary with its defaults.
//
// Everything the driver returns is checked for its kind before use: a property that holds
// an object of another kind is an error (hal::PropertyTypeError from the raising getters,
// false from the others).
#pragma once

#include "CorvaneRAVENNACommon.h"
#include "platform/CACF.h"
#include "platform/CAHAL.h"

class CAHALCorvaneRAVENNAAudioDevice : public CAHALAudioDevice {
 public:
  explicit CAHALCorvaneRAVENNAAudioDevice(hal::AudioObjectID objectID);
  // The device with that unique identifier; object id 0 when no device has it (callers test
  // GetObjectID()).
  explicit CAHALCorvaneRAVENNAAudioDevice(CFStringRef uid);
  ~CAHALCorvaneRAVENNAAudioDevice() override;

  // '_STG'; the caller owns the result. Raises hal::PropertyError.
  CFDictionaryRef GetSettings() const;
  // Writes '_STG' with the dictionary (the driver merges it into its settings). Raises.
  void SetSettings(CFTypeRef dictionary);
  // '_STT'; the caller owns the result. Raises hal::PropertyError.
  CFDictionaryRef GetStatus() const;
  // '_DEV' into array (owned by the caller): true when a list was read; never raises.
  bool GetDeviceList(CFArrayRef& array) const;

  // The statistics blocks: true and the block filled only when the driver's data has
  // exactly the block's size; otherwise false and the block untouched. Never raise.
  bool GetPTPStats(TPTPStats* stats) const;
  bool GetTICStats(TTICStats* stats) const;
  bool GetLastSentSourceFromTIC(TLastSentRTPDeltaFromTIC* delta) const;
  bool GetMinSinkAheadTime(TSinkAheadTime* time) const;
  bool GetMinMaxSinksJitter(TSinksJitter* jitter) const;
  bool GetHALToTICDelta(THALToTICDelta* delta) const;
  bool GetIOReadInputInterval(TTICStats* stats) const;
  bool GetIOWriteMixInterval(TTICStats* stats) const;

  // Writes {"DebugX": code} to 'DBGx'; errors are swallowed.
  void Debug(UInt32 code);

 private:
  CFTypeRef ReadObject(hal::PropertySelector selector) const;
  bool ReadBlock(hal::PropertySelector selector, const char* key, void* block,
                 std::size_t size) const;
};

class CCorvaneRAVENNASettings {
 public:
  // Reads every key once; with owns true the record releases the dictionary when it goes.
  // Anything but a dictionary (null included) reads as an empty one.
  CCorvaneRAVENNASettings(CFTypeRef dictionary, bool owns);

  bool GetAutoSelectInterface() const { return mAutoSelectInterface; }
  UInt64 GetSampleRate() const { return mSampleRate; }
  UInt32 GetAudioDataFormat() const { return mAudioDataFormat; }
  UInt32 GetZone() const { return mZone; }
  bool GetFollowDoPDetection() const { return mFollowDoPDetection; }
  UInt32 GetTICFrameSize() const { return mTICFrameSize; }
  UInt32 GetNumberOfInputs() const { return mNumberOfInputs; }
  UInt32 GetNumberOfOutputs() const { return mNumberOfOutputs; }

  // The "InterfaceName" string (retained, released by the holder), or an empty holder when
  // the key is missing or holds no string.
  CACFString GetInterfaceName() const;

 private:
  CACFDictionary mDictionary;
  bool mAutoSelectInterface = true;
  UInt64 mSampleRate = 44100;
  UInt32 mAudioDataFormat = 0;
  UInt32 mZone = 1;
  bool mFollowDoPDetection = true;
  UInt32 mTICFrameSize = 0;
  UInt32 mNumberOfInputs = 0;
  UInt32 mNumberOfOutputs = 0;
};
