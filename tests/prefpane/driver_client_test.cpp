// The driver property client, the settings record and the capability checks, against the
// simulated driver (and, for answers of the wrong kind, a driver that answers nonsense).
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryFile>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>

#include "../slack.h"
#include "CAHALCorvaneRAVENNAAudioDevice.h"
#include "platform/PropertyListJson.h"
#include "sim/SimulatedDriver.h"

using namespace CorvaneRAVENNA;
using plist::Ref;

namespace {

// Wrapping the text in brackets lets any JSON value, including a bare number or string, be parsed
// as an array, and element 0 is then converted. FromJson's reference is adopted rather than
// retained, so the returned Ref is the only owner and releases it; the fixture's leak count
// depends on that.
Ref<const plist::Object> Json(const char* text) {
  const QJsonDocument doc = QJsonDocument::fromJson(QByteArray("[") + text + "]");
  std::string error;
  const plist::Object* obj = plist::FromJson(doc.array().at(0), &error);
  EXPECT_TRUE(obj) << text << ": " << error;
  return Ref<const plist::Object>::Adopt(obj);
}

template <class T>
Ref<const T> JsonAs(const char* text) {
  Ref<const plist::Object> obj = Json(text);
  EXPECT_TRUE(plist::As<T>(obj.get())) << text;
  // RetainOf adds a reference to the cast object before obj releases its own at return, so the
  // typed Ref keeps the object alive. Both Refs point at the same object.
  return Ref<const T>::RetainOf(plist::As<T>(obj.get()));
}

CACFString UID() { return CACFString::FromUtf8(kCorvaneRAVENNAAudioDeviceUID); }

// Each test has a plugged simulated driver and must give back every object it made.
class DriverClient : public ::testing::Test {
 protected:
  void SetUp() override {
    // The live-object count is taken before the driver is made, so objects the simulated driver
    // creates and frees are balanced in the TearDown comparison.
    live_ = plist::Object::LiveCount();
    driver_ = std::make_unique<sim::SimulatedDriver>();
    driver_->Plug();
  }
  void TearDown() override {
    // The driver is destroyed first. Queued notifications are then waited out before counting,
    // because a pending delivery can still hold objects.
    driver_.reset();
    ASSERT_TRUE(hal::WaitForNotificationsDelivered(tavro::test::kDeadline));
    EXPECT_EQ(plist::Object::LiveCount(), live_) << "objects leaked";
  }
  CAHALCorvaneRAVENNAAudioDevice Device() { return CAHALCorvaneRAVENNAAudioDevice(UID().GetCFString()); }

  long live_ = 0;
  std::unique_ptr<sim::SimulatedDriver> driver_;
};

TEST_F(DriverClient, FindsTheDriverByItsIdentifierAndGivesZeroForAnUnknownOne) {
  EXPECT_EQ(Device().GetObjectID(), driver_->DeviceID());
  EXPECT_NE(driver_->DeviceID(), hal::kUnknownObject);
  const CACFString other = CACFString::FromUtf8("SomeOtherDevice:0");
  EXPECT_EQ(CAHALCorvaneRAVENNAAudioDevice(other.GetCFString()).GetObjectID(), hal::kUnknownObject);
  // A null identifier takes the same path as an unknown one and yields kUnknownObject instead of
  // failing.
  EXPECT_EQ(CAHALCorvaneRAVENNAAudioDevice(CFStringRef(nullptr)).GetObjectID(), hal::kUnknownObject);
  driver_->Unplug();
  // The same identifier now misses, so the lookup happens each time a device wrapper is
  // constructed.
  EXPECT_EQ(Device().GetObjectID(), hal::kUnknownObject);
}

TEST_F(DriverClient, SettingsRecordKeepsDefaultsForMissingKeys) {
  // Zone is given as 0 because its default is 1 (see notADictionary below). This shows a present
  // key is read while every other getter falls back to its default.
  CCorvaneRAVENNASettings s(JsonAs<plist::Dictionary>(R"({"Zone": 0})").Detach(), true);
  EXPECT_TRUE(s.GetAutoSelectInterface());
  EXPECT_EQ(s.GetSampleRate(), 44100u);
  EXPECT_EQ(s.GetAudioDataFormat(), 0u);
  EXPECT_EQ(s.GetZone(), 0u);
  EXPECT_TRUE(s.GetFollowDoPDetection());
  EXPECT_EQ(s.GetTICFrameSize(), 0u);
  EXPECT_EQ(s.GetNumberOfInputs(), 0u);
  EXPECT_EQ(s.GetNumberOfOutputs(), 0u);
  EXPECT_FALSE(s.GetInterfaceName().IsValid());
}

TEST_F(DriverClient, SettingsRecordTakesOnlyValuesOfTheRightKind) {
  struct Case {
    const char* json;
    bool autoSelect;
    UInt64 rate;
    UInt32 zone;
    UInt32 frames;
    bool followDoP;
  } cases[] = {
      {R"({"AutoSelectInterface": false, "SampleRate": 96000, "Zone": 1, "TICFrameSize": 64,
           "FollowDoPDetection": false})", false, 96000, 1, 64, false},
      {R"({"AutoSelectInterface": 0, "SampleRate": 48000.0, "FollowDoPDetection": 2})",
       false, 48000, 1, 0, true},
      {R"({"AutoSelectInterface": "no", "SampleRate": "48000", "Zone": -1, "TICFrameSize": 1.5,
           "FollowDoPDetection": [false]})", true, 44100, 1, 0, true},
      {R"({"SampleRate": -44100, "Zone": 4294967296, "TICFrameSize": 4294967295})",
       true, 44100, 1, 4294967295u, true},
  };
  for (const Case& c : cases) {
    // The owning flag makes the record release the detached dictionary. The fixture's leak check
    // would catch a record that did not.
    CCorvaneRAVENNASettings s(JsonAs<plist::Dictionary>(c.json).Detach(), true);
    EXPECT_EQ(s.GetAutoSelectInterface(), c.autoSelect) << c.json;
    EXPECT_EQ(s.GetSampleRate(), c.rate) << c.json;
    EXPECT_EQ(s.GetZone(), c.zone) << c.json;
    EXPECT_EQ(s.GetTICFrameSize(), c.frames) << c.json;
    EXPECT_EQ(s.GetFollowDoPDetection(), c.followDoP) << c.json;
  }
}

TEST_F(DriverClient, SettingsRecordOwnsOnlyWhatItIsGivenAndHandsOutARetainedName) {
  Ref<const plist::Dictionary> d = JsonAs<plist::Dictionary>(R"({"InterfaceName": "eth0"})");
  {
    // With the flag false the record borrows d and must not release it. The count of 1 after the
    // scope confirms this.
    CCorvaneRAVENNASettings borrowed(d.get(), false);
    CACFString name = borrowed.GetInterfaceName();
    EXPECT_EQ(name.GetUtf8(), "eth0");
    EXPECT_EQ(name.GetCFString()->RetainCount(), 2) << "the holder keeps its own reference";
  }
  EXPECT_EQ(d->RetainCount(), 1);
  CCorvaneRAVENNASettings wrongKind(JsonAs<plist::Dictionary>(R"({"InterfaceName": 5})").Detach(), true);
  // A number under InterfaceName gives an invalid string rather than a converted one.
  EXPECT_FALSE(wrongKind.GetInterfaceName().IsValid());
  // Something that is not a dictionary reads as an empty one and is still released.
  CCorvaneRAVENNASettings notADictionary(plist::String::Create("Zone"), true);
  EXPECT_EQ(notADictionary.GetZone(), 1u);
}

TEST_F(DriverClient, ReadsSettingsAndStatusFromTheDriver) {
  driver_->SetSettings(JsonAs<plist::Dictionary>(
                           R"({"AutoSelectInterface": false, "InterfaceName": "eth1",
                               "SampleRate": 352800, "AudioDataFormat": 3, "Zone": 0})")
                           .get());
  driver_->SetStatus(JsonAs<plist::Dictionary>(
                         R"({"PTPLockState": 2, "HW_Started": true, "Running": true})")
                         .get());
  CAHALCorvaneRAVENNAAudioDevice device = Device();
  // GetSettings hands over a reference that the record adopts by passing true; GetStatus's result
  // is handled the same way below.
  CCorvaneRAVENNASettings s(device.GetSettings(), true);
  EXPECT_FALSE(s.GetAutoSelectInterface());
  EXPECT_EQ(s.GetInterfaceName().GetUtf8(), "eth1");
  EXPECT_EQ(s.GetSampleRate(), 352800u);
  EXPECT_EQ(s.GetAudioDataFormat(), 3u);
  CACFDictionary status(device.GetStatus(), true);
  UInt32 lock = 0;
  bool running = false;
  EXPECT_TRUE(status.GetUInt32(kKeyPTPLockState, lock) && lock == 2);
  EXPECT_TRUE(status.GetBool(kKeyRunning, running) && running);
}

TEST_F(DriverClient, SettingsWritesAreMergedByTheDriver) {
  CAHALCorvaneRAVENNAAudioDevice device = Device();
  CACFDictionary write;
  write.AddBool(kKeyAutoSelectInterface, false);
  write.AddString(kKeyInterfaceName, "eth0");
  write.AddUInt32(kKeyZone, 0);
  device.SetSettings(write.GetDict());
  // The driver must receive exactly the dictionary written, not a version already merged on the
  // client side.
  EXPECT_TRUE(plist::Equal(driver_->LastSettingsWritten().get(), write.GetDict()));
  EXPECT_EQ(driver_->SettingsWriteCount(), 1);
  CCorvaneRAVENNASettings s(device.GetSettings(), true);
  EXPECT_FALSE(s.GetAutoSelectInterface());
  EXPECT_EQ(s.GetZone(), 0u);
  EXPECT_EQ(s.GetTICFrameSize(), 64u) << "keys the write did not name are kept";
  // An array instead of a dictionary is refused with a type error before reaching the driver,
  // which is why the write count stays at 1.
  EXPECT_THROW(device.SetSettings(Json("[1]").get()), hal::PropertyTypeError);
  EXPECT_EQ(driver_->SettingsWriteCount(), 1);
}

TEST_F(DriverClient, DriverErrorsRaiseFromTheRaisingCallsOnly) {
  CAHALCorvaneRAVENNAAudioDevice device = Device();
  for (hal::PropertySelector selector : {kSettings, kStatus, kDeviceList, kPTPStats, kDebug})
    driver_->InjectError(selector, hal::kErrorUnspecified);
  try {
    device.GetSettings();
    FAIL() << "no exception";
  } catch (const hal::PropertyError& e) {
    EXPECT_EQ(e.status(), hal::kErrorUnspecified);
  }
  EXPECT_THROW(device.GetStatus(), hal::PropertyError);
  CACFDictionary write;
  EXPECT_THROW(device.SetSettings(write.GetDict()), hal::PropertyError);
  CFArrayRef list = nullptr;
  // The list and statistics getters report failure by returning false and leave the output null,
  // instead of throwing.
  EXPECT_FALSE(device.GetDeviceList(list));
  EXPECT_EQ(list, nullptr);
  TPTPStats stats{};
  EXPECT_FALSE(device.GetPTPStats(&stats));
  // Debug swallows the driver error and records nothing. Once the error is cleared with kNoError,
  // the code 7 is recorded.
  EXPECT_NO_THROW(device.Debug(7));
  EXPECT_TRUE(driver_->DebugCodes().empty());
  driver_->InjectError(kDebug, hal::kNoError);
  device.Debug(7);
  EXPECT_EQ(driver_->DebugCodes(), std::vector<UInt32>{7});
}

TEST_F(DriverClient, DeviceListIsReadIntoAnArrayTheCallerOwns) {
  driver_->SetDevices(JsonAs<plist::Array>(R"([{"Name": "a"}, {"Name": "b"}])").get());
  CFArrayRef list = nullptr;
  ASSERT_TRUE(Device().GetDeviceList(list));
  EXPECT_EQ(list->Count(), 2u);
  EXPECT_EQ(list->RetainCount(), 2) << "one for the driver, one for the caller";
  // Releasing the caller's reference leaves only the driver's. Without this the fixture's leak
  // check fails.
  list->Release();
}

// Statistics blocks: copied only when the driver's data has exactly the block's size.
TEST_F(DriverClient, StatisticsAreCopiedOnlyOnAnExactLength) {
  CAHALCorvaneRAVENNAAudioDevice device = Device();
  struct Case {
    std::size_t length;
    bool copied;
  } cases[] = {{39, false}, {40, true}, {41, false}, {0, false}};
  for (const Case& c : cases) {
    std::vector<std::uint8_t> bytes(c.length, 0xAB);
    CACFDictionary stats;
    if (c.length) {
      auto data = Ref<const plist::Data>::Adopt(plist::Data::Create(bytes.data(), bytes.size()));
      stats.AddCFType(kKeyPTPStatStruct, data.get());
    }
    driver_->SetStatistics(kPTPStats, stats.GetDict());
    TPTPStats block;
    // Pre-filling with 0x11 proves a refused read leaves every byte untouched, while a copied read
    // replaces every byte with 0xAB.
    std::memset(&block, 0x11, sizeof block);
    EXPECT_EQ(device.GetPTPStats(&block), c.copied) << c.length << " bytes";
    const std::uint8_t expected = c.copied ? 0xAB : 0x11;
    const auto* raw = reinterpret_cast<const std::uint8_t*>(&block);
    // ASSERT stops at the first wrong byte, so one bad block does not flood the output.
    for (std::size_t i = 0; i < sizeof block; ++i) ASSERT_EQ(raw[i], expected) << c.length;
  }
  // The data under another kind of value, or no statistics at all, is refused as well.
  driver_->SetStatistics(kPTPStats, JsonAs<plist::Dictionary>(R"({"PTPStatStruct": "x"})").get());
  TPTPStats block{};
  EXPECT_FALSE(device.GetPTPStats(&block));
  driver_->SetStatistics(kPTPStats, nullptr);
  EXPECT_FALSE(device.GetPTPStats(&block));
}

TEST_F(DriverClient, EveryStatisticsGetterReadsItsOwnBlock) {
  CAHALCorvaneRAVENNAAudioDevice d = Device();
  TPTPStats ptp{};
  TTICStats tic{}, readInterval{}, writeInterval{};
  TLastSentRTPDeltaFromTIC lastSent{};
  TSinkAheadTime ahead{};
  TSinksJitter jitter{};
  THALToTICDelta delta{};
  // The simulated driver's blocks count up from 1, byte by byte.
  EXPECT_TRUE(d.GetPTPStats(&ptp));
  EXPECT_TRUE(d.GetTICStats(&tic));
  EXPECT_TRUE(d.GetLastSentSourceFromTIC(&lastSent));
  EXPECT_TRUE(d.GetMinSinkAheadTime(&ahead));
  EXPECT_TRUE(d.GetMinMaxSinksJitter(&jitter));
  EXPECT_TRUE(d.GetHALToTICDelta(&delta));
  EXPECT_TRUE(d.GetIOReadInputInterval(&readInterval));
  EXPECT_TRUE(d.GetIOWriteMixInterval(&writeInterval));
  // Counting up from 1, the last byte (index 39) of the 40-byte PTP block holds 40.
  EXPECT_EQ(reinterpret_cast<const std::uint8_t*>(&ptp)[39], 40);
  // The first four bytes 1, 2, 3, 4, read as a little-endian integer, give this value. This shows
  // each getter reads its own block from the start.
  EXPECT_EQ(ahead.minimum, 0x04030201);
  // A null destination is refused with false.
  EXPECT_FALSE(d.GetTICStats(nullptr));
}

// A driver whose every property holds a string: nothing is cast blindly.
class StringDevice : public hal::PropertyHandler {
 public:
  // Every address is reported present and settable, so the client's kind check is the only thing
  // standing between the string and a cast.
  bool HasProperty(const hal::PropertyAddress&) const override { return true; }
  hal::Status IsPropertySettable(const hal::PropertyAddress&, bool& s) const override {
    s = true;
    return hal::kNoError;
  }
  hal::Status GetPropertyDataSize(const hal::PropertyAddress&, hal::UInt32, const void*,
                                  hal::UInt32& size) const override {
    size = sizeof(void*);
    return hal::kNoError;
  }
  hal::Status GetPropertyData(const hal::PropertyAddress&, hal::UInt32, const void*,
                              hal::UInt32& ioSize, void* data) const override {
    // Each read writes a pointer to a newly created string into the caller's buffer, as
    // object-valued properties are passed. The client must notice the wrong kind and release the
    // string, or the fixture's leak count fails.
    const plist::Object* s = plist::String::Create("nonsense");
    std::memcpy(data, &s, sizeof s);
    ioSize = sizeof s;
    return hal::kNoError;
  }
  hal::Status SetPropertyData(const hal::PropertyAddress&, hal::UInt32, const void*, hal::UInt32,
                              const void*) override {
    return hal::kNoError;
  }
};

TEST_F(DriverClient, AnswersOfTheWrongKindAreErrorsAndAreReleased) {
  // The handler is registered directly and its id used, bypassing lookup by identifier.
  const hal::AudioObjectID id = hal::RegisterDevice(std::make_shared<StringDevice>());
  CAHALCorvaneRAVENNAAudioDevice device(id);
  EXPECT_THROW(device.GetSettings(), hal::PropertyTypeError);
  EXPECT_THROW(device.GetStatus(), hal::PropertyTypeError);
  CFArrayRef list = nullptr;
  EXPECT_FALSE(device.GetDeviceList(list));
  TTICStats tic{};
  EXPECT_FALSE(device.GetTICStats(&tic));
  // Unregistering keeps the handler from outliving the test.
  hal::UnregisterDevice(id);
}

TEST(DriverCapabilities, TablesOfTheDriver) {
  EXPECT_EQ(CorvaneRAVENNACommon::GetNumberOfSamplingRateSupported(), 9u);
  // Exactly these nine rates are accepted, matching the count checked above.
  for (UInt32 rate : {44100u, 48000u, 88200u, 96000u, 176400u, 192000u, 352800u, 384000u, 705600u})
    EXPECT_TRUE(CorvaneRAVENNACommon::IsSamplingRateSupported(rate)) << rate;
  // 44101 shows a near miss is refused. 0, 32000 and 768000 lie outside the table.
  for (UInt32 rate : {0u, 32000u, 768000u, 2 * 384000u, 44101u})
    EXPECT_FALSE(CorvaneRAVENNACommon::IsSamplingRateSupported(rate)) << rate;
  // Formats and modes are checked by index against these tables. For example, format 2 and mode 1
  // are refused.
  const bool formats[] = {true, true, false, true, true, true, false, false};
  for (UInt32 f = 0; f < 8; ++f)
    EXPECT_EQ(CorvaneRAVENNACommon::IsAudioDataFormatSupported(eAudioDataFormat(f)), formats[f]) << f;
  const bool modes[] = {true, false, true, true, true, false, false};
  for (UInt32 m = 0; m < 7; ++m)
    EXPECT_EQ(CorvaneRAVENNACommon::IsAudioModeSupported(eAudioMode(m)), modes[m]) << m;
  for (UInt32 frames : {32u, 48u, 64u, 128u})
    EXPECT_TRUE(CorvaneRAVENNACommon::IsTICFrameSizeSupported(frames));
  for (UInt32 frames : {0u, 16u, 96u, 256u})
    EXPECT_FALSE(CorvaneRAVENNACommon::IsTICFrameSizeSupported(frames));
  // The input limit is 128 inclusive. Outputs accept 0 and refuse 129.
  EXPECT_TRUE(CorvaneRAVENNACommon::IsNumberOfInputsSupported(128));
  EXPECT_FALSE(CorvaneRAVENNACommon::IsNumberOfInputsSupported(129));
  EXPECT_TRUE(CorvaneRAVENNACommon::IsNumberOfOutputsSupported(0));
  EXPECT_FALSE(CorvaneRAVENNACommon::IsNumberOfOutputsSupported(129));
}

}  // namespace
