// The panel frame end to end against the simulated device on 127.0.0.1, its discovery
// scripted (tests play the DNS-SD poll thread), its waits shortened to milliseconds.
#include "log/log.h"  // before Qt: its `emit` macro would rewrite tavro::log::emit

#include "CorvaneDiscoveryWidget/QProgressIndicator.h"
#include "Widgets/NavigatorWidget.h"
#include "Widgets/TAVRORemoteWidget.h"
#include "Widgets/VolumeControlWidget.h"
#include "client/ravenna_device_client.h"
#include "tests/Widgets/scripted_discovery.h"
#include "tests/console_watch.h"
#include "tests/slack.h"
#include "tools/device_simulator/device.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QThreadPool>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>

namespace {

using namespace std::chrono_literals;

const std::string kService = "TAVRO 100012";
constexpr int kRestartMs = 150;
constexpr int kRemovalCheckMs = 300;

using tavro::test::kDeadlineMs;

tavro::sim::settings deviceSettings() {
  tavro::sim::settings s;
  s.hold = 300ms;
  return s;
}

class Panel : public ::testing::Test {
 protected:
  void SetUp() override { device_->start(); }

  void TearDown() override {
    frame_.reset();
    // A start still running keeps its client; both are gone once the pool is idle.
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
  }

  // The client's request wait is the tests' own deadline unless a test is about that wait.
  CPanelSettings settings(long long requestWaitMs = tavro::test::kUntestedRequestWaitMs) {
    CPanelSettings s;
    s.restartDelayMs = kRestartMs;
    s.removalCheckMs = kRemovalCheckMs;
    s.clientLimits.request_wait_ms = requestWaitMs;
    s.clientLimits.listener_pause_ms = 100;
    s.clientLimits.advice_max_interval_ms = 50;
    s.dnssdClientFactory = [this] { return discovery_.NewClient(); };
    return s;
  }

  CTAVRORemoteWidget& open(CPanelSettings s) {
    frame_ = std::make_unique<CTAVRORemoteWidget>(QString::fromStdString(kService),
                                                  QStringLiteral("TAVRO_100012"), nullptr, std::move(s));
    frame_->resize(330, 448);
    frame_->show();
    return *frame_;
  }
  CTAVRORemoteWidget& open() { return open(settings()); }

  bool announce(int ifindex = 1, bool reported = true, const char* address = "127.0.0.1") {
    discovery_.Resolve(ifindex, kService, address, device_->port(), reported);
    return true;
  }
  bool withdraw(int ifindex = 1) {
    discovery_.Remove(ifindex, kService);
    return true;
  }

  bool connected() const {
    return frame_->Navigator() && frame_->Navigator()->isVisible() && frame_->Navigator()->CurrentWidget();
  }
  bool waitFor(const std::function<bool()>& condition) { return QTest::qWaitFor(condition, kDeadlineMs); }

  // Handshakes the device has seen: two per device client (one per control session).
  std::size_t handshakes() const { return device_->message_count("/meta/handshake"); }

  tavro::test::ScriptedDiscovery discovery_;
  std::unique_ptr<tavro::sim::device> device_ =
      std::make_unique<tavro::sim::device>(tavro::sim::default_document(), deviceSettings());
  std::unique_ptr<CTAVRORemoteWidget> frame_;
};

TEST_F(Panel, SearchesForItsServiceAndConnectsWhenFound) {
  CTAVRORemoteWidget& frame = open();
  ASSERT_EQ(discovery_.Browses().size(), 1u);
  EXPECT_EQ(discovery_.Browses()[0].name, kService);
  EXPECT_EQ(discovery_.Browses()[0].type, "_http._tcp");
  EXPECT_EQ(discovery_.Browses()[0].subtype, "");
  ASSERT_NE(frame.ProgressIndicator(), nullptr);
  EXPECT_EQ(frame.ProgressIndicator()->text(), QStringLiteral("Searching..."));
  EXPECT_TRUE(frame.ProgressIndicator()->isAnimated());

  // Another instance is not this panel's device.
  discovery_.Resolve(1, "TAVRO 999", "127.0.0.1", device_->port());
  QTest::qWait(50);
  EXPECT_EQ(frame.DeviceClient(), nullptr);

  ASSERT_TRUE(announce());
  ASSERT_TRUE(waitFor([&] { return connected(); }));
  EXPECT_EQ(frame.ProgressIndicator(), nullptr);
  EXPECT_FALSE(frame.IsCreating());
  EXPECT_EQ(frame.Navigator()->DeviceName(), QStringLiteral("TAVRO-0A1F32"));
  EXPECT_EQ(frame.Navigator()->geometry(), frame.rect());
  EXPECT_EQ(handshakes(), 2u);

  const QString dir = QStringLiteral(TAVRO_ARTEFACT_DIR);
  QDir().mkpath(dir);
  EXPECT_TRUE(frame.grab().save(dir + QStringLiteral("/panel_connected.png")));
}

TEST_F(Panel, ALostDeviceIsSearchedForAgainAfterTheDelayAndReconnected) {
  // The loss shows as the listener's held poll closing (a refused connection between two
  // polls is only logged): the device holds a poll long enough, well within the client's
  // wait (the tests' deadline, 8 s or more), that it goes away while holding one.
  tavro::sim::settings holding = deviceSettings();
  holding.hold = 3000ms;
  device_ = std::make_unique<tavro::sim::device>(tavro::sim::default_document(), holding);
  device_->start();
  CTAVRORemoteWidget& frame = open();
  ASSERT_TRUE(announce());
  ASSERT_TRUE(waitFor([&] { return connected(); }));
  const unsigned short port = device_->port();

  ASSERT_TRUE(waitFor([&] { return device_->held_polls() == 1; })) << "the listener's poll is held";
  device_.reset();  // the device goes away: its connections close
  // The delay runs from the loss to the new browse, both stamped where they happen (the
  // frame hears of the loss, and starts its timer, only after the connections have closed),
  // not where the test's polling happens to see them.
  const auto lostAt = std::chrono::steady_clock::now();
  ASSERT_TRUE(waitFor([&] { return frame.Navigator() == nullptr; }));
  EXPECT_EQ(frame.DeviceClient(), nullptr);
  EXPECT_FALSE(frame.IsSearching());
  ASSERT_TRUE(waitFor([&] { return frame.IsSearching(); }));
  ASSERT_EQ(discovery_.Browses().size(), 2u);
  // A coarse QTimer may fire up to 5 % early.
  EXPECT_GE(discovery_.Browses()[1].started - lostAt, std::chrono::milliseconds(kRestartMs - 20))
      << "searched again before the restart delay had passed";
  ASSERT_NE(frame.ProgressIndicator(), nullptr);

  device_ = std::make_unique<tavro::sim::device>(tavro::sim::default_document(), deviceSettings());
  device_->start(port);
  ASSERT_TRUE(announce());
  ASSERT_TRUE(waitFor([&] { return connected(); }));
  EXPECT_EQ(frame.ProgressIndicator(), nullptr);
}

TEST_F(Panel, AFailedChangeTearsDownAtOnceWhileThePageIsStillSending) {
  CTAVRORemoteWidget& frame = open();
  ASSERT_TRUE(announce());
  ASSERT_TRUE(waitFor([&] { return connected(); }));
  QPointer<CWidgetBase> page = frame.Navigator()->CurrentWidget();

  tavro::sim::fault close;
  close.on = tavro::sim::kind::settings;
  close.what = tavro::sim::action::close;
  device_->add_fault(close);
  // The loss is reported inside the page's own send; the page must outlive its call.
  EXPECT_TRUE(page->SetValue("mute", true, true));
  EXPECT_EQ(frame.Navigator(), nullptr);
  EXPECT_EQ(frame.DeviceClient(), nullptr);
  ASSERT_FALSE(page.isNull());
  EXPECT_FALSE(page->isVisible());
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(page.isNull());
  ASSERT_TRUE(waitFor([&] { return frame.IsSearching(); }));
}

TEST_F(Panel, AWithdrawnServiceGoesAndItsReturnConnectsWithoutTheIndicator) {
  CTAVRORemoteWidget& frame = open();
  ASSERT_TRUE(announce());
  ASSERT_TRUE(waitFor([&] { return connected(); }));

  ASSERT_TRUE(withdraw());
  ASSERT_TRUE(waitFor([&] { return frame.Navigator() == nullptr; }));
  EXPECT_EQ(frame.DeviceClient(), nullptr);
  EXPECT_TRUE(frame.IsSearching());  // the browse goes on

  bool indicatorSeen = false;
  ASSERT_TRUE(announce());
  ASSERT_TRUE(waitFor([&] {
    indicatorSeen = indicatorSeen || frame.ProgressIndicator() != nullptr;
    return connected();
  }));
  EXPECT_FALSE(indicatorSeen);
  EXPECT_EQ(handshakes(), 4u);  // a second client
  EXPECT_EQ(discovery_.Browses().size(), 2u);  // the search, and the check that it had gone
}

TEST_F(Panel, OneServiceOnTwoInterfacesMakesOneClientAndSurvivesLosingOneCopy) {
  // The DNS-SD layer reports a service once per interface (and protocol); a resolve
  // overtaken by the next copy's is never reported, while both removals are.
  for (bool bothReported : {true, false}) {
    SCOPED_TRACE(bothReported ? "both copies reported" : "only the second copy reported");
    CTAVRORemoteWidget& frame = open();
    const std::size_t before = handshakes();
    // The device has another address on the second link, which this host cannot reach.
    ASSERT_TRUE(announce(2, bothReported));
    ASSERT_TRUE(announce(3, true, bothReported ? "127.0.0.2" : "127.0.0.1"));
    ASSERT_TRUE(waitFor([&] { return connected(); }));
    CRavennaDeviceClient* client = frame.DeviceClient();
    QTest::qWait(100);
    EXPECT_EQ(handshakes() - before, 2u);

    // Losing either copy keeps the panel and its client.
    ASSERT_TRUE(withdraw(bothReported ? 2 : 3));
    QTest::qWait(kRemovalCheckMs + 200);
    EXPECT_TRUE(connected());
    EXPECT_EQ(frame.DeviceClient(), client);
    EXPECT_EQ(handshakes() - before, 2u);

    // The last one goes: so does the panel, once a fresh search has not found it.
    ASSERT_TRUE(withdraw(bothReported ? 3 : 2));
    QElapsedTimer sinceLastCopy;
    sinceLastCopy.start();
    ASSERT_TRUE(waitFor([&] { return frame.Navigator() == nullptr; }));
    EXPECT_GE(sinceLastCopy.elapsed(), kRemovalCheckMs - 20);
    EXPECT_TRUE(frame.IsSearching());
    TearDown();
  }
}

// A device on two interfaces, connected through one, while the responder restarts: the
// renewed search may find either copy first, and neither replaces the client. The copies it
// then counts go as before: the last one's removal lets the panel go.
TEST_F(Panel, ADeviceOnTwoInterfacesKeepsItsClientAndPageThroughAResponderRestart) {
  for (const bool otherFirst : {true, false}) {
    SCOPED_TRACE(otherFirst ? "the other interface's copy found first" : "the connected copy found first");
    CTAVRORemoteWidget& frame = open();
    // The device's address on its second link is one this host cannot reach.
    ASSERT_TRUE(announce(1));
    ASSERT_TRUE(waitFor([&] { return connected(); }));
    ASSERT_TRUE(announce(2, true, "127.0.0.2"));
    ASSERT_TRUE(waitFor([&] { return frame.CopiesKnown() == 2; }));
    CRavennaDeviceClient* client = frame.DeviceClient();
    QPointer<CWidgetBase> page = frame.Navigator()->CurrentWidget();
    const std::size_t handshakesBefore = handshakes();

    discovery_.LoseResponder();
    ASSERT_TRUE(waitFor([&] { return !frame.IsSearching(); }));
    EXPECT_EQ(frame.CopiesKnown(), 0);
    // The renewed search hears first of the copy announced last.
    const int first = otherFirst ? 2 : 1, second = otherFirst ? 1 : 2;
    const char* firstAddress = otherFirst ? "127.0.0.2" : "127.0.0.1";
    const char* secondAddress = otherFirst ? "127.0.0.1" : "127.0.0.2";
    ASSERT_TRUE(announce(first, false, firstAddress));
    ASSERT_TRUE(waitFor([&] { return frame.CopiesKnown() == 1; }));
    EXPECT_EQ(frame.DeviceClient(), client);
    ASSERT_TRUE(announce(second, true, secondAddress));
    ASSERT_TRUE(waitFor([&] { return frame.CopiesKnown() == 2; }));
    EXPECT_EQ(frame.DeviceClient(), client);
    EXPECT_TRUE(connected());
    EXPECT_EQ(frame.Navigator()->CurrentWidget(), page.data());
    EXPECT_EQ(frame.ProgressIndicator(), nullptr);
    EXPECT_EQ(handshakes(), handshakesBefore);

    ASSERT_TRUE(withdraw(2));
    ASSERT_TRUE(waitFor([&] { return frame.CopiesKnown() == 1; }));
    EXPECT_EQ(frame.DeviceClient(), client);
    ASSERT_TRUE(withdraw(1));
    ASSERT_TRUE(waitFor([&] { return frame.Navigator() == nullptr; }));
    EXPECT_EQ(frame.DeviceClient(), nullptr);
    TearDown();
  }
}

TEST_F(Panel, AServiceBackAtAnotherAddressGetsANewClient) {
  CTAVRORemoteWidget& frame = open();
  ASSERT_TRUE(announce());
  ASSERT_TRUE(waitFor([&] { return connected(); }));
  tavro::sim::device moved(tavro::sim::default_document(), deviceSettings());
  moved.start();
  ASSERT_TRUE(withdraw());
  discovery_.Resolve(1, kService, "127.0.0.1", moved.port());
  ASSERT_TRUE(waitFor([&] { return connected() && moved.message_count("/meta/handshake") == 2; }));
  EXPECT_TRUE(frame.DeviceClient()->IsDeviceAddress("127.0.0.1", std::to_string(moved.port())));
}

TEST_F(Panel, AStartThatFailsTearsDownAndSearchesAgain) {
  tavro::sim::fault refuse;
  refuse.on = tavro::sim::kind::handshake;
  device_->add_fault(refuse);
  CTAVRORemoteWidget& frame = open();
  ASSERT_TRUE(announce());
  ASSERT_TRUE(waitFor([&] { return frame.DeviceClient() != nullptr; }));
  ASSERT_TRUE(waitFor([&] { return frame.DeviceClient() == nullptr; }));
  EXPECT_EQ(frame.ProgressIndicator(), nullptr);
  EXPECT_FALSE(frame.IsSearching());
  ASSERT_TRUE(waitFor([&] { return frame.IsSearching() && frame.ProgressIndicator(); }));

  device_->clear_faults();
  ASSERT_TRUE(announce());
  ASSERT_TRUE(waitFor([&] { return connected(); }));
}

TEST_F(Panel, AStartThatThrowsEndsTheCreatingPhaseAndCountsAsLost) {
  CPanelSettings s = settings();
  std::atomic<int> starts{0};
  s.startClient = [&](CRavennaDeviceClient& client) -> bool {
    if (++starts == 1) {
      client.Start();  // connected, and then something goes wrong
      throw std::runtime_error("start failed late");
    }
    return client.Start();
  };
  tavro::log::capture log;
  CTAVRORemoteWidget& frame = open(std::move(s));
  ASSERT_TRUE(announce());
  ASSERT_TRUE(waitFor([&] { return starts == 1 && !frame.IsCreating() && !frame.DeviceClient(); }));
  EXPECT_EQ(frame.Navigator(), nullptr);
  EXPECT_EQ(frame.ProgressIndicator(), nullptr);
  ASSERT_TRUE(waitFor([&] { return frame.IsSearching(); }));
  ASSERT_TRUE(announce());
  ASSERT_TRUE(waitFor([&] { return connected(); }));
  bool logged = false;
  for (const auto& line : log.lines()) logged = logged || line.line.find("Start: start failed late") != std::string::npos;
  EXPECT_TRUE(logged);
}

TEST_F(Panel, DeletingTheFrameDuringAStalledStartNeitherBlocksNorCrashes) {
  tavro::sim::fault stall;
  stall.on = tavro::sim::kind::handshake;
  stall.what = tavro::sim::action::stall;
  device_->add_fault(stall);
  CTAVRORemoteWidget& frame = open(settings(/*requestWaitMs=*/1500));
  ASSERT_TRUE(announce());
  ASSERT_TRUE(waitFor([&] { return device_->request_count() > 0; }));
  ASSERT_TRUE(frame.IsCreating());

  QElapsedTimer deleting;
  deleting.start();
  frame_.reset();
  EXPECT_LT(deleting.elapsed(), 500);
  // The start returns after the client's own time-out and releases the client.
  ASSERT_TRUE(QThreadPool::globalInstance()->waitForDone(kDeadlineMs));
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// The device refuses the start's "update" with the advice to retry in 4 s. Deleting the
// frame during that pause ends the start at once, as a failed start that repeats nothing.
TEST_F(Panel, DeletingTheFrameWhileItsStartPausesOnTheDevicesAdviceLeavesThePoolIdleAtOnce) {
  constexpr int kTeardownBoundMs = 2000;
  tavro::sim::fault pause;
  pause.on = tavro::sim::kind::commands;
  pause.reconnect = tavro::sim::advice::retry;
  pause.interval = 4000ms;
  device_->add_fault(pause);
  CPanelSettings s = settings(/*requestWaitMs=*/10000);
  s.clientLimits.advice_max_interval_ms = ravenna::limits().advice_max_interval_ms;
  std::atomic<int> started{-1};
  s.startClient = [&started](CRavennaDeviceClient& client) {
    const bool result = client.Start();
    started = result ? 1 : 0;
    return result;
  };
  tavro::test::ConsoleWatch console;
  CTAVRORemoteWidget& frame = open(std::move(s));
  ASSERT_TRUE(announce());
  // Written once the refusal has arrived, just before the pause.
  ASSERT_TRUE(waitFor([&] { return console.Contains("client::set error"); }));
  ASSERT_TRUE(frame.IsCreating());

  QElapsedTimer sinceDeletion;
  sinceDeletion.start();
  frame_.reset();
  ASSERT_TRUE(QThreadPool::globalInstance()->waitForDone(kDeadlineMs));
  const qint64 idleAfterMs = sinceDeletion.elapsed();
  RecordProperty("pool_idle_after_deletion_ms", static_cast<int>(idleAfterMs));
  EXPECT_LT(idleAfterMs, tavro::test::SlackMs(kTeardownBoundMs / 4)) << "the pool was idle only after the pause";
  EXPECT_EQ(started, 0);
  EXPECT_EQ(device_->message_count("/service/ravenna/commands"), 1u);
  EXPECT_EQ(device_->message_count("/meta/connect"), 0u);  // the advised retry never went out
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST_F(Panel, LeavingDuringAStalledStartAndFindingTheServiceAgainMakesANewClient) {
  tavro::sim::fault stall;
  stall.on = tavro::sim::kind::handshake;
  stall.what = tavro::sim::action::stall;
  stall.times = 1;  // the first client's first handshake
  device_->add_fault(stall);
  CTAVRORemoteWidget& frame = open();
  ASSERT_TRUE(announce());
  ASSERT_TRUE(waitFor([&] { return device_->request_count() > 0; }));
  ASSERT_TRUE(withdraw());
  ASSERT_TRUE(waitFor([&] { return frame.DeviceClient() == nullptr; }));
  EXPECT_FALSE(frame.IsCreating());
  ASSERT_NE(frame.ProgressIndicator(), nullptr);  // still searching
  ASSERT_TRUE(announce());
  ASSERT_TRUE(waitFor([&] { return connected(); }));
}

TEST_F(Panel, ASearchThatCannotStartSaysSoAndIsRetried) {
  discovery_.FailNextBrowses(1);
  tavro::log::capture log;
  CTAVRORemoteWidget& frame = open();
  ASSERT_NE(frame.ProgressIndicator(), nullptr);
  EXPECT_EQ(frame.ProgressIndicator()->text(), QStringLiteral("Search could not start"));
  // The longer caption is shown whole: the indicator takes the frame's width.
  EXPECT_EQ(frame.ProgressIndicator()->width(), frame.width());
  const QString dir = QStringLiteral(TAVRO_ARTEFACT_DIR);
  QDir().mkpath(dir);
  EXPECT_TRUE(frame.grab().save(dir + QStringLiteral("/panel_search_not_started.png")));
  EXPECT_FALSE(frame.IsSearching());
  ASSERT_TRUE(waitFor([&] { return frame.IsSearching(); }));
  EXPECT_EQ(frame.ProgressIndicator()->text(), QStringLiteral("Searching..."));
  EXPECT_EQ(frame.ProgressIndicator()->geometry(), QRect(82, 141, 165, 165));  // half the smaller side, centred
  EXPECT_EQ(discovery_.Browses().size(), 2u);
  ASSERT_TRUE(announce());
  ASSERT_TRUE(waitFor([&] { return connected(); }));
}

TEST_F(Panel, BackButtonsStopTheSearchAndReturnToTheBrowser) {
  CTAVRORemoteWidget& frame = open();
  QSignalSpy back(&frame, &CTAVRORemoteWidget::signalOpenDiscoverer);
  QTest::mouseClick(frame.findChild<QPushButton*>(QStringLiteral("pushButton_Navigator_Home")), Qt::LeftButton);
  EXPECT_EQ(back.count(), 1);
  EXPECT_EQ(discovery_.BrowsersAlive(), 0);

  frame_.reset();
  CTAVRORemoteWidget& again = open();
  ASSERT_TRUE(announce());
  ASSERT_TRUE(waitFor([&] { return connected(); }));
  QSignalSpy exit(&again, &CTAVRORemoteWidget::signalOpenDiscoverer);
  QTest::mouseClick(again.Navigator()->findChild<QPushButton*>(QStringLiteral("pushButton_Navigator_Home")),
                    Qt::LeftButton);
  EXPECT_EQ(exit.count(), 1);
  EXPECT_EQ(again.DeviceClient(), nullptr);
  EXPECT_EQ(discovery_.BrowsersAlive(), 0);
}

// Whether a volume page was ever on screen: the panel's first page class, replaced by one
// that records its pages' Show events.
class ShowRecorder : public QObject {
 public:
  static ShowRecorder& instance() {
    static ShowRecorder recorder;
    return recorder;
  }
  static CWidgetBase* CreateVolumePage(const CWidgetParameters& parameters, QWidget* parent) {
    CWidgetBase* page = CVolumeControlWidget::CreateWidget(parameters, parent);
    page->installEventFilter(&instance());
    ++instance().pages;
    return page;
  }
  int pages = 0;
  int shown = 0;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Show) ++shown;
    return false;
  }
};

// The device drops the connection on the first page's first command: the loss is reported
// inside the navigator's Init, on the user-interface thread, and tears the panel down there.
TEST_F(Panel, ALostConnectionDuringTheFirstPagesInitTearsDownAndSearchesAgain) {
  ShowRecorder& recorder = ShowRecorder::instance();
  recorder.pages = recorder.shown = 0;
  CNavigatorWidget::RegisterWidgetClass(QLatin1String(CNavigatorWidget::kFirstWidgetClass),
                                        &ShowRecorder::CreateVolumePage);
  struct Unregister {
    ~Unregister() { CNavigatorWidget::UnregisterWidgetClass(QLatin1String(CNavigatorWidget::kFirstWidgetClass)); }
  } unregister;

  CPanelSettings s = settings();
  // The start's own "update" is answered; the page's, sent once the start has returned,
  // finds the connection closed. The loss follows the start's return: the restart delay is
  // measured from there (so a late look cannot shorten it).
  QElapsedTimer sinceStart;
  std::atomic<int> starts{0};
  s.startClient = [&](CRavennaDeviceClient& client) {
    const bool started = client.Start();
    if (++starts > 1) return started;  // the next client finds the device well
    tavro::sim::fault close;
    close.on = tavro::sim::kind::commands;
    close.what = tavro::sim::action::close;
    close.times = 1;
    device_->add_fault(close);
    sinceStart.start();
    return started;
  };
  CTAVRORemoteWidget& frame = open(std::move(s));
  ASSERT_TRUE(announce());
  ASSERT_TRUE(waitFor([&] { return recorder.pages == 1 && !frame.DeviceClient(); }));
  // Torn down inside Init: the page was never shown.
  EXPECT_EQ(frame.Navigator(), nullptr);
  EXPECT_FALSE(frame.IsCreating());
  EXPECT_EQ(recorder.shown, 0);
  EXPECT_EQ(device_->message_count("/service/ravenna/commands"), 2u);  // the start's, the page's

  ASSERT_TRUE(waitFor([&] { return frame.IsSearching(); }));
  EXPECT_GE(sinceStart.elapsed(), kRestartMs);
  EXPECT_EQ(discovery_.Browses().size(), 2u);
  ASSERT_TRUE(waitFor([&] { return connected(); }));  // the new search finds the device
  EXPECT_EQ(recorder.pages, 2);
  EXPECT_GE(recorder.shown, 1);
}

// A device that accepts the connection but never answers the handshake: the start ends
// after the client's time-out, the indicator goes, and a new search starts after the delay.
TEST_F(Panel, AStartThatTimesOutTearsDownAndSearchesAgain) {
  constexpr long long kRequestWaitMs = 300;
  tavro::sim::fault stall;
  stall.on = tavro::sim::kind::handshake;
  stall.what = tavro::sim::action::stall;
  stall.times = 2;  // both sessions of the first client
  device_->add_fault(stall);
  CPanelSettings s = settings(kRequestWaitMs);
  std::atomic<long long> startMs{-1};
  QElapsedTimer sinceStartReturned;
  s.startClient = [&](CRavennaDeviceClient& client) {
    QElapsedTimer starting;
    starting.start();
    const bool started = client.Start();
    startMs = starting.elapsed();
    sinceStartReturned.start();
    return started;
  };
  CTAVRORemoteWidget& frame = open(std::move(s));
  ASSERT_TRUE(announce());
  ASSERT_TRUE(waitFor([&] { return startMs >= 0 && !frame.IsCreating(); }));
  EXPECT_GE(startMs, kRequestWaitMs);
  EXPECT_EQ(frame.DeviceClient(), nullptr);
  EXPECT_EQ(frame.Navigator(), nullptr);
  EXPECT_EQ(frame.ProgressIndicator(), nullptr);
  EXPECT_FALSE(frame.IsSearching());

  ASSERT_TRUE(waitFor([&] { return frame.IsSearching() && frame.ProgressIndicator(); }));
  EXPECT_GE(sinceStartReturned.elapsed(), kRestartMs);
  ASSERT_TRUE(waitFor([&] { return connected(); }));  // found again; the device answers now
  EXPECT_EQ(handshakes(), 4u);
}

}  // namespace
