// A simulated network-audio driver: publishes the driver's one device in the audio object
// registry and answers every property the pane reads or writes, from state that tests and
// the host program set through the hooks below or from a JSON scenario file.
//
// The device answers:
//   'duid' its identifier; 'nsrt' the nominal rate; 'rng#' the available rate ranges;
//   'hown' the exclusive owner (-1 none);
//   '_STG' settings (a write merges its keys into them and is kept for LastSettingsWritten);
//   '_STT' status; '_DEV' device list; '_PTP', '_TIC', '_S1_'..'_S6_' statistics;
//   'DBGx' debug codes (write only).
// Every hook is thread-safe; hooks that change what the device reports notify the listeners
// of that property through the registry, as a real driver would.
//
// Scenario file (JSON object, every member optional):
//   "uid": text, "plugged": bool (default true), "settings": {...}, "status": {...},
//   "devices": [{...}], "statistics": {"_PTP": {"PTPStatStruct": {"$data": "<Base64>"}}, ...},
//   "nominal_sample_rate": number, "available_sample_rates": [[min, max] or rate, ...],
//   "hog_mode_owner": number, "default_output": bool,
//   "errors": {"_STG": "fail" or a number, ...}
#pragma once

#include <QByteArray>
#include <QString>

#include <memory>
#include <string>
#include <vector>

#include "CorvaneRAVENNACommon.h"
#include "platform/PropertyList.h"

namespace sim {

class SimulatedDriver {
 public:
  // Starts unplugged with a default state: the driver's identifier, PCM 44100 Hz settings
  // with automatic interface selection, a stopped status, an empty device list, the nine
  // supported rates as ranges, no exclusive owner, statistics of the right sizes.
  SimulatedDriver();
  // Unplugs.
  ~SimulatedDriver();
  SimulatedDriver(const SimulatedDriver&) = delete;
  SimulatedDriver& operator=(const SimulatedDriver&) = delete;

  // Publishes the device (the system's device list notifies); no effect when plugged.
  void Plug();
  // Withdraws it (the device list notifies); no effect when unplugged.
  void Unplug();
  bool IsPlugged() const;
  // The device's object id while plugged, else 0.
  hal::AudioObjectID DeviceID() const;

  // State hooks. Dictionaries and arrays are retained, not copied.
  void SetUID(const std::string& uid);
  void SetSettings(CFDictionaryRef settings);
  void SetStatus(CFDictionaryRef status);
  // Notifies '_DEV'.
  void SetDevices(CFArrayRef devices);
  // Replaces the dictionary answered for a statistics selector ('_PTP', '_TIC', '_S1_'...).
  void SetStatistics(hal::PropertySelector selector, CFDictionaryRef statistics);
  // Notifies 'nsrt' when it changes.
  void SetNominalSampleRate(double rate);
  void SetAvailableSampleRates(const std::vector<hal::ValueRange>& ranges);
  // Notifies 'hown' when it changes.
  void SetHogModeOwner(SInt32 pid);
  // Makes the device the system's default output (or takes it away) while plugged.
  void SetDefaultOutput(bool isDefault);
  // Reads and writes of the selector answer status instead (kNoError clears it).
  void InjectError(hal::PropertySelector selector, hal::Status status);

  // What clients wrote.
  plist::Ref<const plist::Dictionary> CurrentSettings() const;
  plist::Ref<const plist::Dictionary> LastSettingsWritten() const;
  int SettingsWriteCount() const;
  std::vector<UInt32> DebugCodes() const;

  // Applies a scenario; false with error set when the text is not a valid scenario (the
  // state is then left as it was).
  bool LoadScenarioJson(const QByteArray& json, std::string* error);
  bool LoadScenarioFile(const QString& path, std::string* error);

 private:
  class Device;
  std::shared_ptr<Device> device_;
};

}  // namespace sim
