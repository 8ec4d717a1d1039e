// What the pane and the network-audio driver agree on: the driver device's identifier, the
// selectors of its custom properties, the keys of its dictionaries, the statistics blocks,
// and the driver's capability checks.
#pragma once

#include "platform/AudioObjects.h"
#include "platform/Types.h"

// The unique identifier of the one device the driver publishes.
#define kCorvaneRAVENNAAudioDeviceUID "CorvaneRAVENNAAudioDevice:0"

namespace CorvaneRAVENNA {

// Custom properties of the driver's device (global scope, element 0; the data of each is
// one object reference).
constexpr hal::PropertySelector kSettings = hal::FourCC("_STG");           // dictionary, read/write
constexpr hal::PropertySelector kStatus = hal::FourCC("_STT");             // dictionary
constexpr hal::PropertySelector kDeviceList = hal::FourCC("_DEV");         // array of dictionaries
constexpr hal::PropertySelector kPTPStats = hal::FourCC("_PTP");
constexpr hal::PropertySelector kTICStats = hal::FourCC("_TIC");
constexpr hal::PropertySelector kLastSentSourceFromTIC = hal::FourCC("_S1_");
constexpr hal::PropertySelector kMinSinkAheadTime = hal::FourCC("_S2_");
constexpr hal::PropertySelector kMinMaxSinksJitter = hal::FourCC("_S3_");
constexpr hal::PropertySelector kHALToTICDelta = hal::FourCC("_S4_");
constexpr hal::PropertySelector kIOReadInputInterval = hal::FourCC("_S5_");
constexpr hal::PropertySelector kIOWriteMixInterval = hal::FourCC("_S6_");
constexpr hal::PropertySelector kDebug = hal::FourCC("DBGx");              // dictionary, write

// Settings keys.
constexpr const char* kKeyAutoSelectInterface = "AutoSelectInterface";
constexpr const char* kKeySampleRate = "SampleRate";
constexpr const char* kKeyAudioDataFormat = "AudioDataFormat";
constexpr const char* kKeyZone = "Zone";
constexpr const char* kKeyFollowDoPDetection = "FollowDoPDetection";
constexpr const char* kKeyTICFrameSize = "TICFrameSize";
constexpr const char* kKeyNumberOfInputs = "NumberOfInputs";
constexpr const char* kKeyNumberOfOutputs = "NumberOfOutputs";
constexpr const char* kKeyInterfaceName = "InterfaceName";

// Status keys.
constexpr const char* kKeyPTPLockState = "PTPLockState";  // 0 unlocked, 1 locking, 2 locked
constexpr const char* kKeyHWStarted = "HW_Started";
constexpr const char* kKeyRunning = "Running";
constexpr const char* kKeyTAVROMode = "TAVROMode";

// Keys of a device of the device list.
constexpr const char* kKeyServiceName = "ServiceName";
constexpr const char* kKeyName = "Name";
constexpr const char* kKeyURL = "URL";
constexpr const char* kKeyType = "Type";
constexpr const char* kKeyFirmwareVersion = "FirmwareVersion";
constexpr const char* kKeyNeededFirmwareVersion = "NeededFirmwareVersion";
constexpr const char* kKeyStatus = "Status";

// Statistics keys and the debug key.
constexpr const char* kKeyPTPStatStruct = "PTPStatStruct";
constexpr const char* kKeyTICStatStruct = "TICStatStruct";
constexpr const char* kKeyLastSentSourceFromTIC = "LastSentSourceFromTIC";
constexpr const char* kKeyMinSinkAheadTime = "MinSinkAheadTime";
constexpr const char* kKeyMinMaxSinksJitter = "MinMaxSinksJitter";
constexpr const char* kKeyHALToTICDelta = "HALToTICDelta";
constexpr const char* kKeyIOReadInputInterval = "IOReadInputInterval";
constexpr const char* kKeyIOWriteMixInterval = "IOWriteMixInterval";
constexpr const char* kKeyDebugX = "DebugX";

}  // namespace CorvaneRAVENNA

// Sample formats of the stream (the pane labels them).
enum eAudioDataFormat : UInt32 {
  eAudioDataFormat_PCM = 0,
  eAudioDataFormat_DSD64_DoP = 1,
  eAudioDataFormat_2 = 2,  // not supported
  eAudioDataFormat_DSD128_DoP = 3,
  eAudioDataFormat_DSD256_DoP_352k8 = 4,
  eAudioDataFormat_DSD256_DoP = 5,
};

// The driver's audio modes; their meaning is the driver's.
enum eAudioMode : UInt32 {
  eAudioMode_0 = 0,
  eAudioMode_1 = 1,
  eAudioMode_2 = 2,
  eAudioMode_3 = 3,
  eAudioMode_4 = 4,
};

// Statistics blocks, copied byte for byte from the driver; only their sizes are fixed here.
#pragma pack(push, 4)
struct TPTPStats {
  SInt64 offsetFromMaster;
  SInt64 meanPathDelay;
  UInt64 syncMessages;
  UInt64 followUpMessages;
  UInt32 lockState;
  UInt32 reserved;
};
struct TTICStats {
  UInt32 minimum;
  UInt32 maximum;
};
struct TLastSentRTPDeltaFromTIC {
  SInt32 minimum;
  SInt32 maximum;
};
struct TSinkAheadTime {
  SInt32 minimum;
};
struct TSinksJitter {
  SInt32 minimum;
  SInt32 maximum;
};
struct THALToTICDelta {
  SInt32 minimum;
  SInt32 maximum;
};
#pragma pack(pop)
static_assert(sizeof(TPTPStats) == 40, "the driver's PTP block is 40 bytes");
static_assert(sizeof(TTICStats) == 8 && sizeof(TLastSentRTPDeltaFromTIC) == 8 &&
                  sizeof(TSinkAheadTime) == 4 && sizeof(TSinksJitter) == 8 &&
                  sizeof(THALToTICDelta) == 8,
              "the driver's statistics blocks have fixed sizes");

// The driver's capabilities.
struct CorvaneRAVENNACommon {
  static UInt32 GetNumberOfSamplingRateSupported();
  static bool IsSamplingRateSupported(UInt32 rate);
  static bool IsAudioDataFormatSupported(eAudioDataFormat format);
  static bool IsAudioModeSupported(eAudioMode mode);
  static bool IsTICFrameSizeSupported(UInt32 frames);
  static bool IsNumberOfInputsSupported(UInt32 count);
  static bool IsNumberOfOutputsSupported(UInt32 count);
};
