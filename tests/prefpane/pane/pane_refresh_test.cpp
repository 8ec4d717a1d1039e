// The status refresh: the one-second timer, the blinking LEDs, the rate table, exclusive
// use, the link LED, the device grid and the retry of a failed refresh.
#include "pane_fixture.h"

#include <QGroupBox>

namespace pane_test {
namespace {

using Carrier = net::LinkState::Carrier;

class PaneRefresh : public PaneTest {
 protected:
  void SetUp() override {
    PaneTest::SetUp();
    interfaces->add("eth0", "Ethernet", net::kTypeEthernet, true, "10.1.2.3");
    driver->Plug();
  }
};

TEST_F(PaneRefresh, BlinksTheClockLedOnConsecutiveTicksWhileLocking) {
  // Lock state 1 should read "Locking" with the LED alternating between partiallyAvailable and
  // none on each tick. With Running false the engine reads "Running", and TAVROMode true hides the
  // mode error.
  setStatus(R"({"HW_Started": true, "PTPLockState": 1, "Running": false, "TAVROMode": true})");
  loadPane();
  std::vector<std::string> leds;
  for (int tick = 0; tick < 4; ++tick) {
    pane->timerFired();
    leds.push_back(led("mPTPLed").toStdString());
    EXPECT_EQ(text("mPTPStatus"), QStringLiteral("Locking"));
  }
  EXPECT_EQ(leds, (std::vector<std::string>{"partiallyAvailable", "none", "partiallyAvailable",
                                            "none"}));
  EXPECT_EQ(text("mRunning"), QStringLiteral("Running"));
  EXPECT_EQ(led("mRunningLed"), QStringLiteral("available"));
  EXPECT_TRUE(child<QLabel>("mTAVROModeError")->isHidden());

  // Lock state 0 blinks between unavailable and none. The blink phase is not fixed, so the two
  // ticks are compared as a set. Running true reads "Streaming", and a missing TAVROMode shows the
  // mode error.
  setStatus(R"({"HW_Started": true, "PTPLockState": 0, "Running": true})");
  pane->timerFired();
  const QString first = led("mPTPLed");
  pane->timerFired();
  EXPECT_EQ(QSet<QString>({first, led("mPTPLed")}),
            QSet<QString>({QStringLiteral("unavailable"), QStringLiteral("none")}));
  EXPECT_EQ(text("mPTPStatus"), QStringLiteral("Unlocked"));
  EXPECT_EQ(text("mRunning"), QStringLiteral("Streaming"));
  EXPECT_FALSE(child<QLabel>("mTAVROModeError")->isHidden());

  setStatus(R"({"HW_Started": true, "PTPLockState": 7})");  // unknown: text and LED stay
  pane->timerFired();
  EXPECT_EQ(text("mPTPStatus"), QStringLiteral("Unlocked"));

  // With the hardware not started, the clock text and both LEDs are cleared whatever the lock
  // state says.
  setStatus(R"({"HW_Started": false, "PTPLockState": 2})");
  pane->timerFired();
  EXPECT_EQ(text("mPTPStatus"), QString());
  EXPECT_EQ(led("mPTPLed"), QStringLiteral("none"));
  EXPECT_EQ(text("mRunning"), QStringLiteral("Stopped"));
  EXPECT_EQ(led("mRunningLed"), QStringLiteral("none"));
}

TEST_F(PaneRefresh, ShowsLockedWithinASecondOfSelectionAndNothingAfterUnselect) {
  loadPane();
  pane->didSelect();
  pane->didSelect();  // selected twice: still the one timer
  setStatus(R"({"HW_Started": true, "PTPLockState": 2})");
  QElapsedTimer clock;
  clock.start();
  // 1200 ms allows one one-second tick plus a margin.
  ASSERT_TRUE(waitUntil([&] { return text("mPTPStatus") == QStringLiteral("Locked"); }, 1200));
  EXPECT_LE(clock.elapsed(), 1200);
  EXPECT_EQ(led("mPTPLed"), QStringLiteral("available"));

  // After unselecting, no tick runs, so the lock state 1 set next must not show within 1300 ms.
  pane->willUnselect();
  EXPECT_FALSE(pane->timerRunning());
  setStatus(R"({"HW_Started": true, "PTPLockState": 1})");
  QTest::qWait(1300);
  EXPECT_EQ(text("mPTPStatus"), QStringLiteral("Locked"));
}

TEST_F(PaneRefresh, ASecondSelectionRestartsTheOneTimerInsteadOfAddingAnother) {
  setSettings(R"({"AutoSelectInterface": false, "InterfaceName": "eth0"})");
  TAVROPreferencePanelEnvironment environment;
  // At 50 ms, the 520 ms wait below holds about ten ticks of one timer.
  environment.refreshIntervalMs = 50;
  loadPane(environment);
  pane->didSelect();
  pane->didSelect();
  pane->didSelect();
  const int before = interfaces->linkCalls;
  QTest::qWait(520);
  pane->willUnselect();
  const int ticks = interfaces->linkCalls - before;  // one link read per refresh
  EXPECT_GE(ticks, 6);
  EXPECT_LE(ticks, 12);  // three timers would give about 30
}

TEST_F(PaneRefresh, ExclusiveUseDisablesTheControlsAtTheNextTick) {
  setSettings(R"({"AutoSelectInterface": false, "InterfaceName": "eth0"})");
  loadPane();
  auto* automatic = child<QCheckBox>("mAutoSelectNetworkInterface");
  ASSERT_TRUE(automatic->isEnabled());
  ASSERT_TRUE(child<QComboBox>("mNetworkInterface")->isEnabled());
  EXPECT_TRUE(child<QLabel>("mHogMode")->isHidden());

  // Any owner id other than -1 counts as exclusive use at the next tick. The controls are disabled
  // and the notice shown until the owner goes back to -1.
  driver->SetHogModeOwner(4321);
  pane->timerFired();
  EXPECT_FALSE(automatic->isEnabled());
  EXPECT_FALSE(child<QComboBox>("mNetworkInterface")->isEnabled());
  EXPECT_FALSE(child<QComboBox>("mZone")->isEnabled());
  EXPECT_FALSE(child<QLabel>("mHogMode")->isHidden());

  driver->SetHogModeOwner(-1);
  pane->timerFired();
  EXPECT_TRUE(automatic->isEnabled());
  EXPECT_TRUE(child<QComboBox>("mNetworkInterface")->isEnabled());
  EXPECT_TRUE(child<QLabel>("mHogMode")->isHidden());
}

// At the host's size the two notices take the whole width of the status box, as the other
// rows do, instead of wrapping within its first columns.
TEST_F(PaneRefresh, TheExclusiveUseAndModeNoticesSpanTheStatusBox) {
  setStatus(R"({"HW_Started": true, "PTPLockState": 2, "TAVROMode": false})");
  driver->SetHogModeOwner(4321);
  loadPane();
  // The host's size for the pane.
  view->resize(668, 640);
  view->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
  pane->timerFired();
  QCoreApplication::processEvents();
  auto* box = child<QGroupBox>("mStatusBox");
  for (const char* name : {"mHogMode", "mTAVROModeError"}) {
    auto* notice = child<QLabel>(name);
    ASSERT_FALSE(notice->isHidden()) << name;
    // More than nine tenths of the box's content width means the notice spans the box.
    EXPECT_GT(notice->width(), box->contentsRect().width() * 9 / 10) << name;
    // At least the height its text needs at that width, so no line is cut off.
    EXPECT_GE(notice->height(), notice->heightForWidth(notice->width())) << name;
  }
}

TEST_F(PaneRefresh, BuildsRateRowsFromTheDeviceRangesAndShowsTheMatchingRow) {
  // Three device rates give three Hz rows, followed by four DSD rows: seven in all.
  driver->SetAvailableSampleRates({{44100, 44100}, {48000, 48000}, {96000, 96000}});
  setSettings(R"({"AudioDataFormat": 3, "SampleRate": 352800})");
  loadPane();
  ASSERT_EQ(pane->numberOfSampleRates(), 7u);
  const char* expected[] = {"44100 Hz",     "48000 Hz",             "96000 Hz",    "DSD64 (DoP)",
                            "DSD128 (DoP)", "DSD256 @ 352k8 (DoP)", "DSD256 (DoP)"};
  for (int row = 0; row < 7; ++row) EXPECT_EQ(pane->sampleRateText(row), expected[row]);
  // A row's key carries a value in the high 32 bits and the rate in the low 32 bits.
  EXPECT_EQ(pane->sampleRateKey(3), (UInt64(1) << 32) | 176400u);
  EXPECT_EQ(text("mCurrentSampleRate"), QStringLiteral("DSD128 (DoP)"));

  // A format and rate with no matching row leave the shown rate as it was.
  setSettings(R"({"AudioDataFormat": 0, "SampleRate": 88200})");  // no such row
  pane->timerFired();
  EXPECT_EQ(text("mCurrentSampleRate"), QStringLiteral("DSD128 (DoP)"));

  setSettings(R"({"AudioDataFormat": 0, "SampleRate": 48000})");
  pane->timerFired();
  EXPECT_EQ(text("mCurrentSampleRate"), QStringLiteral("48000 Hz"));

  // A rate past 32 bits is cut to its low word: it never reads as another format's row.
  setSettings(R"({"AudioDataFormat": 0, "SampleRate": 4295143696})");  // 2^32 + 176400
  pane->timerFired();
  EXPECT_EQ(text("mCurrentSampleRate"), QStringLiteral("48000 Hz"));
}

TEST_F(PaneRefresh, KeepsNineDeviceRowsAndFourDsdRowsOfTwelveRanges) {
  std::vector<hal::ValueRange> ranges;
  // Twelve ranges, of which only the first nine become Hz rows (8000 to 72000), followed by the
  // four DSD rows: 13 rows, indexed 0 to 12.
  for (int i = 0; i < 12; ++i) ranges.push_back({8000.0 * (i + 1) + 0.9, 8000.0 * (i + 1)});
  driver->SetAvailableSampleRates(ranges);
  setSettings(R"({"AudioDataFormat": 5, "SampleRate": 705600})");
  loadPane();
  ASSERT_EQ(pane->numberOfSampleRates(), 13u);
  EXPECT_EQ(pane->sampleRateText(0), QStringLiteral("8000 Hz"));  // truncated
  EXPECT_EQ(pane->sampleRateText(8), QStringLiteral("72000 Hz"));
  EXPECT_EQ(pane->sampleRateText(9), QStringLiteral("DSD64 (DoP)"));
  EXPECT_EQ(pane->sampleRateText(12), QStringLiteral("DSD256 (DoP)"));
  // Asking past the last row gives an empty string.
  EXPECT_EQ(pane->sampleRateText(13), QString());
  EXPECT_EQ(text("mCurrentSampleRate"), QStringLiteral("DSD256 (DoP)"));
}

TEST_F(PaneRefresh, HasNoRateRowsWithoutTheDriver) {
  driver->Unplug();
  loadPane();
  // Unplugged, the pane has no rate rows and leaves the clock text empty.
  EXPECT_EQ(pane->numberOfSampleRates(), 0u);
  EXPECT_EQ(text("mPTPStatus"), QString());
}

TEST_F(PaneRefresh, ShowsTheDefaultOutputState) {
  loadPane();
  EXPECT_EQ(text("mSystemSoundText"), QStringLiteral("Not used for system output"));
  driver->SetDefaultOutput(true);
  pane->timerFired();
  EXPECT_EQ(text("mSystemSoundText"),
            QStringLiteral("Configured as system default sound output device"));
  EXPECT_EQ(led("mSystemSoundImage"), QStringLiteral("available"));
}

TEST_F(PaneRefresh, ShowsTheLinkSpeedOfTheChosenInterface) {
  setSettings(R"({"AutoSelectInterface": false, "InterfaceName": "eth0"})");
  interfaces->setLink("eth0", Carrier::Up, 1000);
  loadPane();
  auto* linkLed = child<QLabel>("mInterfaceLed");
  // With a chosen interface, the link LED is shown and follows that interface's link on each tick.
  EXPECT_FALSE(linkLed->isHidden());
  EXPECT_EQ(led("mInterfaceLed"), QStringLiteral("available"));
  EXPECT_EQ(linkLed->toolTip(), QStringLiteral("Link speed: 1Gb/s"));

  interfaces->setLink("eth0", Carrier::Up, 10000);  // faster still counts as available
  pane->timerFired();
  EXPECT_EQ(led("mInterfaceLed"), QStringLiteral("available"));
  EXPECT_EQ(linkLed->toolTip(), QStringLiteral("Link speed: 10Gb/s"));

  interfaces->setLink("eth0", Carrier::Unreadable, -1);  // unreadable: left as it was
  pane->timerFired();
  EXPECT_EQ(linkLed->toolTip(), QStringLiteral("Link speed: 10Gb/s"));

  // A 100 Mb/s link blinks between partiallyAvailable and none, its phase unknown, and its tooltip
  // carries the slow-link note.
  interfaces->setLink("eth0", Carrier::Up, 100);
  pane->timerFired();
  const QString first = led("mInterfaceLed");
  pane->timerFired();
  EXPECT_EQ(QSet<QString>({first, led("mInterfaceLed")}),
            QSet<QString>({QStringLiteral("partiallyAvailable"), QStringLiteral("none")}));
  EXPECT_TRUE(linkLed->toolTip().startsWith(QStringLiteral("Link speed: 100Mb/s\nNote: ")));

  interfaces->setLink("eth0", Carrier::Down, -1);
  pane->timerFired();
  EXPECT_EQ(led("mInterfaceLed"), QStringLiteral("none"));
  EXPECT_EQ(linkLed->toolTip(), QStringLiteral("No link"));

  setSettings(R"({"AutoSelectInterface": true})");
  // With automatic selection, no row is chosen, so the LED is hidden.
  pane->updateInterfaces();  // no row chosen: the LED goes
  EXPECT_TRUE(linkLed->isHidden());
}

TEST_F(PaneRefresh, WithoutTheDriverThePopupShowsItsFirstRowAndTheLinkLedFollowsIt) {
  driver->Unplug();
  interfaces->add("eth1", "Ethernet 2", net::kTypeEthernet, true, "10.1.2.4");
  interfaces->setLink("eth0", Carrier::Up, 1000);
  interfaces->setLink("eth1", Carrier::Down, -1);
  loadPane();
  ASSERT_FALSE(pane->holdsDevice());
  auto* popup = child<QComboBox>("mNetworkInterface");
  auto* linkLed = child<QLabel>("mInterfaceLed");
  // Without the driver the popup is disabled and shows its first row. The link LED still follows
  // that row at the next tick.
  EXPECT_EQ(popup->currentIndex(), 0);
  EXPECT_FALSE(popup->isEnabled());
  EXPECT_EQ(text("mPTPStatus"), QString());
  EXPECT_EQ(led("mPTPLed"), QStringLiteral("none"));
  pane->timerFired();
  EXPECT_FALSE(linkLed->isHidden());
  EXPECT_EQ(led("mInterfaceLed"), QStringLiteral("available"));
  EXPECT_EQ(linkLed->toolTip(), QStringLiteral("Link speed: 1Gb/s"));

  // Rebuilt (a network change), the popup again shows its first row.
  popup->setCurrentIndex(1);
  pane->timerFired();
  EXPECT_EQ(linkLed->toolTip(), QStringLiteral("No link"));
  pane->updateInterfaces();
  EXPECT_EQ(popup->currentIndex(), 0);
  pane->timerFired();
  EXPECT_EQ(linkLed->toolTip(), QStringLiteral("Link speed: 1Gb/s"));
}

// The driver's status values are read only when they are of the right kind: a boolean also
// as a number, the lock state as a whole number of the right range; anything else counts as
// missing (lock state 0, false).
TEST_F(PaneRefresh, StatusValuesOfTheWrongKindCountAsMissing) {
  // status is the driver's reply; clock and engine are the expected texts; modeError is whether
  // the mode error shows.
  struct Case {
    const char* status;
    const char* clock;
    const char* engine;
    bool modeError;
  } cases[] = {
      {R"({"HW_Started": "yes", "PTPLockState": 2, "Running": true, "TAVROMode": true})", "", "Stopped", false},
      {R"({"HW_Started": 1, "PTPLockState": "2", "Running": "yes", "TAVROMode": 1})", "Unlocked", "Running", false},
      {R"({"HW_Started": true, "PTPLockState": 2.5, "Running": 0.5, "TAVROMode": "true"})", "Unlocked", "Streaming", true},
      {R"({"HW_Started": true, "PTPLockState": -2, "Running": [true], "TAVROMode": {}})", "Unlocked", "Running", true},
      {R"({"HW_Started": true, "PTPLockState": 4294967298, "Running": "", "TAVROMode": ""})", "Unlocked", "Running", true},
      {R"({"HW_Started": [1], "PTPLockState": 1, "Running": true, "TAVROMode": false})", "", "Stopped", true},
  };
  loadPane();
  for (const Case& c : cases) {
    // Each case starts from a locked state, so a value that reads as missing shows up as a change
    // to "Unlocked".
    setStatus(R"({"HW_Started": true, "PTPLockState": 2, "Running": true, "TAVROMode": true})");
    pane->timerFired();
    ASSERT_EQ(text("mPTPStatus"), QStringLiteral("Locked"));
    setStatus(c.status);
    pane->timerFired();
    EXPECT_EQ(text("mPTPStatus").toStdString(), c.clock) << c.status;
    EXPECT_EQ(text("mRunning").toStdString(), c.engine) << c.status;
    EXPECT_EQ(child<QLabel>("mTAVROModeError")->isHidden(), !c.modeError) << c.status;
  }
}

TEST_F(PaneRefresh, ReplacesTheGridOnlyWhenTheDeviceListChanges) {
  setDevices(R"([{"Name": "Studio", "ServiceName": "Studio", "URL": "http://10.0.0.9", "Type": 3}])");
  loadPane();
  // The spy starts after loading; three ticks with an unchanged list must signal once, and a
  // changed list exactly once more.
  QSignalSpy resets(pane.get(), &TAVROPreferencePanel::devicesArrayChanged);
  for (int i = 0; i < 3; ++i) pane->timerFired();
  EXPECT_EQ(resets.count(), 1);
  EXPECT_EQ(pane->DevicesArray()->Count(), 1u);
  setDevices(R"([{"Name": "Studio", "ServiceName": "Studio", "URL": "http://10.0.0.9", "Type": 3},
                 {"Name": "Desk", "ServiceName": "Desk", "URL": "http://10.0.0.8", "Type": 1}])");
  for (int i = 0; i < 3; ++i) pane->timerFired();
  EXPECT_EQ(resets.count(), 2);
  EXPECT_EQ(pane->DevicesArray()->Count(), 2u);
}

TEST_F(PaneRefresh, ADriverErrorStillRefreshesTheLinkLed) {
  setSettings(R"({"AutoSelectInterface": false, "InterfaceName": "eth0"})");
  interfaces->setLink("eth0", Carrier::Up, 1000);
  loadPane();
  setStatus(R"({"HW_Started": true, "PTPLockState": 2})");
  // The injected error makes the refresh stop before its status step. The link LED is still
  // expected to follow the link that went down, and no retry is left pending.
  driver->InjectError(hal::FourCC("_STG"), hal::kErrorUnspecified);
  interfaces->setLink("eth0", Carrier::Down, -1);
  pane->timerFired();
  EXPECT_NE(text("mPTPStatus"), QStringLiteral("Locked"));  // the status step was not reached
  EXPECT_EQ(child<QLabel>("mInterfaceLed")->toolTip(), QStringLiteral("No link"));
  EXPECT_FALSE(pane->retryPending());
}

TEST_F(PaneRefresh, AFailingRefreshLeavesExactlyOnePendingRetry) {
  setSettings(R"({"AutoSelectInterface": false, "InterfaceName": "eth0"})");
  TAVROPreferencePanelEnvironment environment;
  // At 100 ms, the 450 ms wait below holds about four retries of one chain.
  environment.retryIntervalMs = 100;
  loadPane(environment);
  interfaces->throwOnLink = true;
  // Each call fails in link(); five calls must still leave a single retry chain.
  for (int i = 0; i < 5; ++i) pane->updateUI();
  EXPECT_TRUE(pane->retryPending());
  const int before = interfaces->linkCalls;
  QTest::qWait(450);
  const int retries = interfaces->linkCalls - before;
  EXPECT_GE(retries, 2);
  EXPECT_LE(retries, 5);  // five chains would give about twenty
  interfaces->throwOnLink = false;
  ASSERT_TRUE(waitUntil([&] { return !pane->retryPending(); }, tavro::test::kDeadlineMs));
  const int settled = interfaces->linkCalls;
  // Once a refresh succeeds, no retry remains, and with no timer selected link() is not read
  // again.
  QTest::qWait(250);
  EXPECT_EQ(interfaces->linkCalls, settled);
}

}  // namespace
}  // namespace pane_test
