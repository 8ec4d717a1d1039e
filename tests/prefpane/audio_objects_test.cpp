// The audio object registry: the system object, errors as status codes and exceptions, and
// listeners on the notifier thread with a removal that waits for a running call.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "../slack.h"
#include "platform/AudioObjects.h"
#include "platform/CAHAL.h"

using namespace std::chrono_literals;

namespace {

// The system object's device list, which changes as devices are registered and unregistered.
const hal::PropertyAddress kDevices = hal::GlobalAddress(hal::kPropertyDevices);
// The nominal sample rate, the only property RateDevice answers.
const hal::PropertyAddress kRate = hal::GlobalAddress(hal::kPropertyNominalSampleRate);

// A device that answers only its nominal rate.
class RateDevice : public hal::PropertyHandler {
 public:
  // Only the selector is matched, so the rate counts as present in any scope and element.
  bool HasProperty(const hal::PropertyAddress& a) const override {
    return a.selector == hal::kPropertyNominalSampleRate;
  }
  hal::Status IsPropertySettable(const hal::PropertyAddress& a, bool& s) const override {
    s = false;
    return HasProperty(a) ? hal::kNoError : hal::kErrorUnknownProperty;
  }
  hal::Status GetPropertyDataSize(const hal::PropertyAddress& a, hal::UInt32, const void*,
                                  hal::UInt32& size) const override {
    // size is set before the check, so callers see sizeof(double) even alongside an error status.
    size = sizeof(double);
    return HasProperty(a) ? hal::kNoError : hal::kErrorUnknownProperty;
  }
  hal::Status GetPropertyData(const hal::PropertyAddress& a, hal::UInt32, const void*,
                              hal::UInt32& ioSize, void* data) const override {
    if (!HasProperty(a)) return hal::kErrorUnknownProperty;
    // A buffer smaller than a double gets kErrorBadSize and is left unwritten; on success ioSize
    // reports the bytes written.
    if (ioSize < sizeof(double)) return hal::kErrorBadSize;
    *static_cast<double*>(data) = 48000;
    ioSize = sizeof(double);
    return hal::kNoError;
  }
  hal::Status SetPropertyData(const hal::PropertyAddress&, hal::UInt32, const void*, hal::UInt32,
                              const void*) override {
    return hal::kErrorNotSettable;
  }
};

// Records the calls of a listener; can hold a call open until released.
struct Recorder {
  std::mutex mutex;
  std::condition_variable changed;
  int calls = 0;
  std::vector<hal::PropertySelector> selectors;
  std::thread::id thread;
  // While true, Proc blocks after marking itself inside, until a test clears this flag and
  // notifies.
  bool hold = false;
  bool inside = false;

  static hal::Status Proc(hal::AudioObjectID, hal::UInt32 n, const hal::PropertyAddress* a,
                          void* client) {
    auto* r = static_cast<Recorder*>(client);
    std::unique_lock<std::mutex> lock(r->mutex);
    // inside is raised and announced before waiting on hold, so a held test can see the call
    // began; calls grows only after release.
    r->inside = true;
    r->changed.notify_all();
    r->changed.wait(lock, [&] { return !r->hold; });
    ++r->calls;
    for (hal::UInt32 i = 0; i < n; ++i) r->selectors.push_back(a[i].selector);
    // Records the delivering thread so a test can check that it is not the test's own thread.
    r->thread = std::this_thread::get_id();
    r->inside = false;
    r->changed.notify_all();
    return hal::kNoError;
  }
};

TEST(AudioObjects, FourCharacterCodesReadBigEndian) {
  // The first character lands in the most significant byte, so "_" gives the leading 0x5F.
  EXPECT_EQ(hal::FourCC("_STG"), 0x5F535447u);
  EXPECT_EQ(hal::StatusText(hal::kErrorUnknownObject), "'nobj'");
  EXPECT_EQ(hal::StatusText(-50), "-50");
}

TEST(AudioObjects, UnknownObjectsAndPropertiesAreStatusCodesAndRaiseThroughTheWrappers) {
  double rate = 0;
  hal::UInt32 size = sizeof rate;
  // The free functions report unknown object 4242 as a status, while CAHALAudioDevice and
  // CAHALAudioSystemObject raise hal::PropertyError for the same failures.
  EXPECT_EQ(hal::ObjectGetPropertyData(4242, kRate, 0, nullptr, size, &rate),
            hal::kErrorUnknownObject);
  EXPECT_EQ(hal::ObjectAddPropertyListener(4242, kRate, &Recorder::Proc, nullptr),
            hal::kErrorUnknownObject);
  CAHALAudioDevice gone(4242);
  try {
    gone.GetNominalSampleRate();
    FAIL() << "no exception";
  } catch (const hal::PropertyError& e) {
    EXPECT_EQ(e.status(), hal::kErrorUnknownObject);
  }
  CAHALAudioSystemObject system;
  EXPECT_FALSE(system.HasProperty(kRate));
  EXPECT_THROW(system.GetPropertyDataSize(kRate), hal::PropertyError);
}

TEST(AudioObjects, DevicesComeAndGoInTheSystemListWithANotification) {
  Recorder r;
  ASSERT_EQ(hal::ObjectAddPropertyListener(hal::kSystemObject, kDevices, &Recorder::Proc, &r),
            hal::kNoError);
  // Registering and later unregistering each change the device list, which is why exactly two
  // kPropertyDevices calls are expected.
  const hal::AudioObjectID id = hal::RegisterDevice(std::make_shared<RateDevice>());
  CAHALAudioSystemObject system;
  auto ids = system.GetAudioDevices();
  EXPECT_NE(std::find(ids.begin(), ids.end(), id), ids.end());
  EXPECT_DOUBLE_EQ(CAHALAudioDevice(id).GetNominalSampleRate(), 48000);
  ASSERT_TRUE(hal::SetDefaultOutputDevice(id));
  EXPECT_EQ(system.GetDefaultOutputDevice(), id);
  ASSERT_TRUE(hal::UnregisterDevice(id));
  // Unregistering the default output device resets the default to kUnknownObject, and a second
  // unregister of that id returns false.
  EXPECT_EQ(system.GetDefaultOutputDevice(), hal::kUnknownObject) << "the default went with it";
  EXPECT_FALSE(hal::UnregisterDevice(id));
  // Deliveries run on another thread, so they are waited for before the removal and before r is
  // read.
  ASSERT_TRUE(hal::WaitForNotificationsDelivered(tavro::test::kDeadline));
  EXPECT_EQ(hal::ObjectRemovePropertyListener(hal::kSystemObject, kDevices, &Recorder::Proc, &r),
            hal::kNoError);
  // Proc writes these fields under r.mutex, so they are read under it as well.
  std::lock_guard<std::mutex> lock(r.mutex);
  EXPECT_EQ(r.calls, 2);
  EXPECT_EQ(r.selectors, (std::vector<hal::PropertySelector>{hal::kPropertyDevices,
                                                              hal::kPropertyDevices}));
  EXPECT_NE(r.thread, std::this_thread::get_id()) << "listeners run on the notifier thread";
}

TEST(AudioObjects, ListenersSeeOnlyTheAddressesTheyWatch) {
  const hal::AudioObjectID id = hal::RegisterDevice(std::make_shared<RateDevice>());
  Recorder rate, any;
  ASSERT_EQ(hal::ObjectAddPropertyListener(id, kRate, &Recorder::Proc, &rate), hal::kNoError);
  const hal::PropertyAddress wildcard{hal::kSelectorWildcard, hal::kScopeWildcard,
                                      hal::kElementWildcard};
  ASSERT_EQ(hal::ObjectAddPropertyListener(id, wildcard, &Recorder::Proc, &any), hal::kNoError);
  // One notification carries two addresses: the rate listener sees only kRate, and the wildcard
  // listener sees both.
  hal::NotifyPropertiesChanged(id, {hal::GlobalAddress(hal::FourCC("_DEV")), kRate});
  ASSERT_TRUE(hal::WaitForNotificationsDelivered(tavro::test::kDeadline));
  EXPECT_EQ(rate.selectors, (std::vector<hal::PropertySelector>{hal::kPropertyNominalSampleRate}));
  EXPECT_EQ(any.selectors.size(), 2u);
  hal::ObjectRemovePropertyListener(id, kRate, &Recorder::Proc, &rate);
  hal::ObjectRemovePropertyListener(id, wildcard, &Recorder::Proc, &any);
  // Once a listener has been removed, removing it again reports kErrorNoListener.
  EXPECT_EQ(hal::ObjectRemovePropertyListener(id, kRate, &Recorder::Proc, &rate),
            hal::kErrorNoListener);
  hal::UnregisterDevice(id);
}

// A removal while the listener is being called waits for that call, and after it returns the
// listener is never called again, however many notifications follow.
TEST(AudioObjectsThreaded, RemovalWaitsForARunningCallAndNoCallFollowsIt) {
  const hal::AudioObjectID id = hal::RegisterDevice(std::make_shared<RateDevice>());
  Recorder r;
  // With hold set, the first delivery stays inside Proc until it is released below.
  r.hold = true;
  ASSERT_EQ(hal::ObjectAddPropertyListener(id, kRate, &Recorder::Proc, &r), hal::kNoError);
  hal::NotifyPropertiesChanged(id, {kRate});
  {
    std::unique_lock<std::mutex> lock(r.mutex);
    // Waits until the notifier thread is inside Proc, so the removal starts while a call is
    // running.
    ASSERT_TRUE(r.changed.wait_for(lock, tavro::test::kDeadline, [&] { return r.inside; }));
  }
  std::atomic<bool> removed{false};
  std::thread remover([&] {
    hal::ObjectRemovePropertyListener(id, kRate, &Recorder::Proc, &r);
    removed = true;
  });
  // After 50 ms the removal should still be blocked; this catches an early return but cannot prove
  // the wait.
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(removed) << "the removal returned while the call was still running";
  {
    std::lock_guard<std::mutex> lock(r.mutex);
    // hold is cleared under the mutex before notifying, so Proc's predicate wait cannot miss the
    // change.
    r.hold = false;
  }
  r.changed.notify_all();
  remover.join();
  {
    std::lock_guard<std::mutex> lock(r.mutex);
    EXPECT_EQ(r.calls, 1);
    EXPECT_FALSE(r.inside);
  }
  // Twenty notifications after the removal; calls staying at 1 shows none reached the removed
  // listener.
  for (int i = 0; i < 20; ++i) hal::NotifyPropertiesChanged(id, {kRate});
  ASSERT_TRUE(hal::WaitForNotificationsDelivered(tavro::test::kDeadline));
  std::lock_guard<std::mutex> lock(r.mutex);
  EXPECT_EQ(r.calls, 1);
  hal::UnregisterDevice(id);
}

// Many notifications race with removals from another thread; a removed listener's client
// data is destroyed right after its removal returns, so a late call would touch freed memory.
TEST(AudioObjectsThreaded, RemovalRacingDeliveriesNeverLeavesALateCall) {
  const hal::AudioObjectID id = hal::RegisterDevice(std::make_shared<RateDevice>());
  // Each round adds, notifies five times, removes and frees. Odd rounds sleep 50 × round µs (2450
  // µs in round 49), which varies how many deliveries have run when the removal lands.
  for (int round = 0; round < 50; ++round) {
    auto r = std::make_unique<Recorder>();
    ASSERT_EQ(hal::ObjectAddPropertyListener(id, kRate, &Recorder::Proc, r.get()), hal::kNoError);
    for (int i = 0; i < 5; ++i) hal::NotifyPropertiesChanged(id, {kRate});
    if (round % 2) std::this_thread::sleep_for(std::chrono::microseconds(50 * round));
    ASSERT_EQ(hal::ObjectRemovePropertyListener(id, kRate, &Recorder::Proc, r.get()), hal::kNoError);
    r.reset();  // freed: under ASan a call after this would be a use after free
  }
  ASSERT_TRUE(hal::WaitForNotificationsDelivered(tavro::test::kDeadline));
  hal::UnregisterDevice(id);
}

// Removes itself on its first call, so the second notification finds no listener and calls stays
// at 1.
struct SelfRemover {
  hal::AudioObjectID id;
  int calls = 0;
  static hal::Status Proc(hal::AudioObjectID, hal::UInt32, const hal::PropertyAddress*, void* c) {
    auto* self = static_cast<SelfRemover*>(c);
    ++self->calls;
    // Removing itself from inside its own call must not wait for itself.
    hal::ObjectRemovePropertyListener(self->id, kRate, &SelfRemover::Proc, self);
    return hal::kNoError;
  }
};

TEST(AudioObjectsThreaded, AListenerMayRemoveItselfFromItsOwnCall) {
  const hal::AudioObjectID id = hal::RegisterDevice(std::make_shared<RateDevice>());
  // id tells Proc which device to remove itself from.
  SelfRemover s{id};
  ASSERT_EQ(hal::ObjectAddPropertyListener(id, kRate, &SelfRemover::Proc, &s), hal::kNoError);
  hal::NotifyPropertiesChanged(id, {kRate});
  hal::NotifyPropertiesChanged(id, {kRate});
  ASSERT_TRUE(hal::WaitForNotificationsDelivered(tavro::test::kDeadline));
  EXPECT_EQ(s.calls, 1);
  hal::UnregisterDevice(id);
}

}  // namespace
