// The simulated driver: its notifications, its hooks and its scenario files.
#include <QTemporaryFile>

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>

#include "../slack.h"
#include "CAHALCorvaneRAVENNAAudioDevice.h"
#include "sim/SimulatedDriver.h"

using namespace CorvaneRAVENNA;

namespace {

// Collects the selectors notified to a listener.
struct Changes {
  std::mutex mutex;
  std::vector<hal::PropertySelector> selectors;
  // A listener callback whose context pointer is the Changes object. It appends every notified
  // selector under the mutex, because delivery may happen on another thread.
  static hal::Status Proc(hal::AudioObjectID, hal::UInt32 n, const hal::PropertyAddress* a, void* c) {
    auto* self = static_cast<Changes*>(c);
    std::lock_guard<std::mutex> lock(self->mutex);
    for (hal::UInt32 i = 0; i < n; ++i) self->selectors.push_back(a[i].selector);
    return hal::kNoError;
  }
  // Waits until pending notifications are delivered, failing the test after kDeadline. It then
  // hands over what was collected under the lock.
  std::vector<hal::PropertySelector> Take() {
    EXPECT_TRUE(hal::WaitForNotificationsDelivered(tavro::test::kDeadline));
    std::lock_guard<std::mutex> lock(mutex);
    return std::move(selectors);
  }
};

// Wildcards in selector, scope and element, so the listener hears every property of its object.
const hal::PropertyAddress kAny{hal::kSelectorWildcard, hal::kScopeWildcard, hal::kElementWildcard};

TEST(SimulatedDriver, PluggingAndStateChangesNotifyTheirProperties) {
  Changes system;
  ASSERT_EQ(hal::ObjectAddPropertyListener(hal::kSystemObject, kAny, &Changes::Proc, &system),
            hal::kNoError);
  {
    sim::SimulatedDriver driver;
    EXPECT_TRUE(system.Take().empty()) << "nothing is published before Plug";
    // A second Plug() on a plugged driver publishes nothing more, so Devices is notified only
    // once.
    driver.Plug();
    driver.Plug();
    EXPECT_EQ(system.Take(), std::vector<hal::PropertySelector>{hal::kPropertyDevices});

    Changes device;
    ASSERT_EQ(hal::ObjectAddPropertyListener(driver.DeviceID(), kAny, &Changes::Proc, &device),
              hal::kNoError);
    driver.SetNominalSampleRate(96000);
    driver.SetNominalSampleRate(96000);  // unchanged: no notification
    driver.SetHogModeOwner(4321);
    driver.SetDevices(plist::Ref<const plist::Array>::Adopt(plist::Array::Create({})).get());
    // The three distinct changes are notified in the order they were made. The repeated rate adds
    // nothing.
    EXPECT_EQ(device.Take(), (std::vector<hal::PropertySelector>{
                                 hal::kPropertyNominalSampleRate, hal::kPropertyHogModeOwner,
                                 kDeviceList}));
    CAHALCorvaneRAVENNAAudioDevice client(driver.DeviceID());
    EXPECT_DOUBLE_EQ(client.GetNominalSampleRate(), 96000);
    EXPECT_EQ(client.GetHogModeOwner(), 4321);
    // Without a scenario, the device reports nine available rate ranges.
    EXPECT_EQ(client.GetAvailableNominalSampleRateRanges().size(), 9u);

    driver.SetDefaultOutput(true);
    EXPECT_EQ(CAHALAudioSystemObject().GetDefaultOutputDevice(), driver.DeviceID());
    EXPECT_EQ(system.Take(), std::vector<hal::PropertySelector>{hal::kPropertyDefaultOutputDevice});
    // The device listener is removed while the device still exists, before the driver is
    // destroyed.
    hal::ObjectRemovePropertyListener(driver.DeviceID(), kAny, &Changes::Proc, &device);
  }
  // Destroying the driver unplugs it: the device and the default output go.
  EXPECT_EQ(system.Take(), (std::vector<hal::PropertySelector>{hal::kPropertyDevices,
                                                                hal::kPropertyDefaultOutputDevice}));
  // After unplugging, the system reports no default output device.
  EXPECT_EQ(CAHALAudioSystemObject().GetDefaultOutputDevice(), hal::kUnknownObject);
  hal::ObjectRemovePropertyListener(hal::kSystemObject, kAny, &Changes::Proc, &system);
}

TEST(SimulatedDriver, ScenarioFileDescribesTheWholeState) {
  QTemporaryFile file;
  ASSERT_TRUE(file.open());
  // A scenario sets settings, status, the device list, statistics blobs, rates, hog owner, default
  // output, and per-selector injected failures in one JSON object.
  file.write(R"({
    "settings": {"AutoSelectInterface": false, "InterfaceName": "eth0", "Zone": 0},
    "status": {"PTPLockState": 1, "HW_Started": true, "Running": false, "TAVROMode": true},
    "devices": [{"ServiceName": "TAVRO-0042", "Name": "Living room", "Type": 3, "Status": 0,
                 "URL": "http://192.168.1.42:80"}],
    "statistics": {"_TIC": {"TICStatStruct": {"$data": "AQAAAAIAAAA="}}},
    "nominal_sample_rate": 48000,
    "available_sample_rates": [[44100, 44100], 48000, [96000, 96000]],
    "hog_mode_owner": 77,
    "default_output": true,
    "errors": {"_S2_": "fail"}
  })");
  file.close();
  sim::SimulatedDriver driver;
  std::string error;
  // Loading this scenario leaves the driver plugged without a Plug() call, and the device then
  // resolves by its UID.
  ASSERT_TRUE(driver.LoadScenarioFile(file.fileName(), &error)) << error;
  ASSERT_TRUE(driver.IsPlugged());
  const CACFString uid = CACFString::FromUtf8(kCorvaneRAVENNAAudioDeviceUID);
  CAHALCorvaneRAVENNAAudioDevice client(uid.GetCFString());
  ASSERT_EQ(client.GetObjectID(), driver.DeviceID());
  CCorvaneRAVENNASettings settings(client.GetSettings(), true);
  EXPECT_FALSE(settings.GetAutoSelectInterface());
  EXPECT_EQ(settings.GetInterfaceName().GetUtf8(), "eth0");
  CACFDictionary status(client.GetStatus(), true);
  UInt32 lock = 0;
  EXPECT_TRUE(status.GetUInt32(kKeyPTPLockState, lock) && lock == 1);
  CFArrayRef devices = nullptr;
  ASSERT_TRUE(client.GetDeviceList(devices));
  CACFArray list(devices, true);
  EXPECT_EQ(list.GetNumberItems(), 1u);
  TTICStats tic{};
  EXPECT_TRUE(client.GetTICStats(&tic));
  EXPECT_EQ(tic.minimum, 1u);
  // The values read back from the "$data" blob stored under the statistics selector.
  EXPECT_EQ(tic.maximum, 2u);
  TSinkAheadTime ahead{};
  EXPECT_FALSE(client.GetMinSinkAheadTime(&ahead)) << "the injected error";
  EXPECT_DOUBLE_EQ(client.GetNominalSampleRate(), 48000);
  // A rate entry may be a two-element range or a single number, so three entries give three
  // ranges. The single 48000 becomes the middle range with that minimum.
  const auto ranges = client.GetAvailableNominalSampleRateRanges();
  ASSERT_EQ(ranges.size(), 3u);
  EXPECT_DOUBLE_EQ(ranges[1].minimum, 48000);
  EXPECT_EQ(client.GetHogModeOwner(), 77);
  EXPECT_EQ(CAHALAudioSystemObject().GetDefaultOutputDevice(), driver.DeviceID());
}

TEST(SimulatedDriver, AnInvalidScenarioIsRefusedAndChangesNothing) {
  sim::SimulatedDriver driver;
  driver.Plug();
  // Each case is refused with a reason. The cases are: malformed text, settings that are not an
  // object, a null setting, a statistics key longer than four characters, an error entry that is
  // not a string, a one-element rate range, and a non-boolean plugged flag.
  const char* bad[] = {
      "not json",
      R"({"settings": [1]})",
      R"({"settings": {"Zone": null}})",
      R"({"statistics": {"_TOOLONG": {}}})",
      R"({"errors": {"_STG": true}})",
      R"({"available_sample_rates": [[1]]})",
      R"({"plugged": "yes"})",
  };
  for (const char* text : bad) {
    std::string error;
    EXPECT_FALSE(driver.LoadScenarioJson(text, &error)) << text;
    EXPECT_FALSE(error.empty()) << text;
  }
  // The reason says what is wrong with the text.
  std::string error;
  EXPECT_FALSE(driver.LoadScenarioJson("[1]", &error));
  EXPECT_EQ(error, "a scenario is a JSON object, and this holds an array");
  EXPECT_FALSE(driver.LoadScenarioJson("{\"plugged\": true", &error));
  // A parse failure names itself with a "not JSON: " prefix and reports the byte offset where
  // parsing stopped.
  EXPECT_EQ(error.rfind("not JSON: ", 0), 0u) << error;
  EXPECT_NE(error.find(" at offset "), std::string::npos) << error;
  // None of the refused scenarios changed the driver. It stays plugged and keeps its default zone
  // of 1.
  EXPECT_TRUE(driver.IsPlugged());
  CCorvaneRAVENNASettings settings(CAHALCorvaneRAVENNAAudioDevice(driver.DeviceID()).GetSettings(), true);
  EXPECT_EQ(settings.GetZone(), 1u);
  // An unreadable path is refused with a reason that says the file cannot be read.
  EXPECT_FALSE(driver.LoadScenarioFile("/nonexistent/scenario.json", &error));
  EXPECT_NE(error.find("cannot read"), std::string::npos);
}

}  // namespace
