// The panel frame against a real DNS-SD responder (the ctest fixture tools/dnssd-fixture.sh
// runs one in a private network namespace) and the simulated device on 127.0.0.1: the
// device is announced with avahi-publish as a TAVRO device announces itself.
#include "log/log.h"  // before Qt: its `emit` macro would rewrite tavro::log::emit

#include "Widgets/NavigatorWidget.h"
#include "Widgets/TAVRORemoteWidget.h"
#include "tests/Widgets/avahi_publication.h"
#include "tests/Widgets/responder_control.h"
#include "tests/slack.h"
#include "tests/zeroconf/responder_support.h"
#include "tools/device_simulator/device.h"

#include <QDir>
#include <QElapsedTimer>
#include <QThreadPool>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>

namespace {

// A real responder probes and announces before a browse hears of a service: seconds on a
// loaded machine, whatever the build; never less than the tests' deadline.
const int kDeadlineMs = static_cast<int>(tavro::test::DeadlineAtLeast(std::chrono::seconds(15)).count());

using tavro::test::Publication;

tavro::sim::settings deviceSettings() {
  tavro::sim::settings s;
  s.hold = std::chrono::milliseconds(300);
  return s;
}

// One device announced under its own host and instance name, and a panel looking for it.
class PanelWithResponder : public ::testing::Test {
 protected:
  void SetUp() override {
    ZEROCONF_REQUIRE_RESPONDER(nullptr);
    const std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    const QString id = QString::number(qHash(QString::fromStdString(test)) % 9000 + 1000);
    host_ = QStringLiteral("TAVRO_") + id + QStringLiteral(".local");
    name_ = QStringLiteral("TAVRO ") + id;
    device_->start();
    address_ = std::make_unique<Publication>(QStringList{"-a", "-R", host_, "127.0.0.1"});
    ASSERT_TRUE(address_->Started());
  }
  void TearDown() override {
    frame_.reset();
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  void announce() {
    service_ = std::make_unique<Publication>(
        QStringList{"-s", "-H", host_, name_, "_http._tcp", QString::number(device_->port())});
    EXPECT_TRUE(service_->Started());
  }
  // The client's request wait is the tests' own deadline unless a test is about that wait:
  // a long-poll answered late on a loaded machine must not end the session before the test
  // would have given up.
  CTAVRORemoteWidget& open(long long requestWaitMs = kDeadlineMs) {
    CPanelSettings settings;
    settings.restartDelayMs = 300;
    settings.removalCheckMs = 2500;
    settings.clientLimits.request_wait_ms = requestWaitMs;
    settings.clientLimits.listener_pause_ms = 200;
    frame_ = std::make_unique<CTAVRORemoteWidget>(name_, QStringLiteral("TAVRO_7101"), nullptr, settings);
    frame_->resize(330, 448);
    frame_->show();
    return *frame_;
  }
  bool connected() const { return frame_->Navigator() && frame_->Navigator()->isVisible(); }
  // Runs a command of the fixture script on this test's responder.
  static bool fixture(const char* command) {
    return tavro::test::RunToEnd(QStringLiteral(TAVRO_DNSSD_FIXTURE), {QLatin1String(command)});
  }
  static int lostLines(const tavro::log::capture& log) { return tavro::test::ResponderLostLines(log); }
  static bool waitFor(const std::function<bool()>& condition) { return QTest::qWaitFor(condition, kDeadlineMs); }

  QString host_, name_;
  std::unique_ptr<tavro::sim::device> device_ =
      std::make_unique<tavro::sim::device>(tavro::sim::default_document(), deviceSettings());
  std::unique_ptr<Publication> address_, service_;
  std::unique_ptr<CTAVRORemoteWidget> frame_;
};

TEST_F(PanelWithResponder, FindsTheAnnouncedDeviceAndConnects) {
  CTAVRORemoteWidget& frame = open();
  announce();
  ASSERT_TRUE(waitFor([&] { return connected(); }));
  EXPECT_EQ(frame.ProgressIndicator(), nullptr);
  EXPECT_EQ(frame.Navigator()->DeviceName(), QStringLiteral("TAVRO-0A1F32"));
  const QString dir = QStringLiteral(TAVRO_ARTEFACT_DIR);
  QDir().mkpath(dir);
  EXPECT_TRUE(frame.grab().save(dir + QStringLiteral("/panel_connected_responder.png")));
}

TEST_F(PanelWithResponder, AKilledDeviceIsFoundAgainAndReconnectedWhenItIsBack) {
  CTAVRORemoteWidget& frame = open();
  announce();
  ASSERT_TRUE(waitFor([&] { return connected(); }));
  const unsigned short port = device_->port();
  device_.reset();
  ASSERT_TRUE(waitFor([&] { return frame.Navigator() == nullptr; }));
  ASSERT_TRUE(waitFor([&] { return frame.IsSearching() && frame.ProgressIndicator(); }));
  // Back on its port: a connection attempt of the searching panel may hold that port for a
  // moment as its own local end, so binding is retried.
  ASSERT_TRUE(waitFor([&] {
    try {
      auto back = std::make_unique<tavro::sim::device>(tavro::sim::default_document(), deviceSettings());
      back->start(port);
      device_ = std::move(back);
      return true;
    } catch (const std::exception&) {
      return false;
    }
  }));
  // The announcement never went: the new search finds it and connects.
  ASSERT_TRUE(waitFor([&] { return connected(); }));
}

TEST_F(PanelWithResponder, AWithdrawnServiceGoesAndItsReturnMakesANewClientWithoutTheIndicator) {
  CTAVRORemoteWidget& frame = open();
  announce();
  ASSERT_TRUE(waitFor([&] { return connected(); }));
  service_->Withdraw();
  ASSERT_TRUE(waitFor([&] { return frame.Navigator() == nullptr; }));
  EXPECT_TRUE(frame.IsSearching());
  bool indicatorSeen = false;
  announce();
  ASSERT_TRUE(waitFor([&] {
    indicatorSeen = indicatorSeen || frame.ProgressIndicator() != nullptr;
    return connected();
  }));
  EXPECT_FALSE(indicatorSeen);
  EXPECT_EQ(device_->message_count("/meta/handshake"), 4u);
}

TEST_F(PanelWithResponder, DeletingThePanelWhileItsStartIsStalledIsClean) {
  tavro::sim::fault stall;
  stall.on = tavro::sim::kind::handshake;
  stall.what = tavro::sim::action::stall;
  device_->add_fault(stall);
  CTAVRORemoteWidget& frame = open(/*requestWaitMs=*/1500);
  announce();
  ASSERT_TRUE(waitFor([&] { return frame.IsCreating() && device_->request_count() > 0; }));
  QElapsedTimer deleting;
  deleting.start();
  frame_.reset();
  EXPECT_LT(deleting.elapsed(), 500);
}

// The responder dies while the panel searches, and comes back: the dead browse ends, and a
// new search after the delay finds the device. Connected, the panel stays connected and
// renews its search unseen.
TEST_F(PanelWithResponder, ALostResponderEndsTheSearchAndANewOneFindsTheDeviceWhenItIsBack) {
  CTAVRORemoteWidget& frame = open();
  ASSERT_TRUE(frame.IsSearching());
  tavro::log::capture log;
  struct Restart {
    ~Restart() { fixture("start-responder"); }
  } restart;
  ASSERT_TRUE(fixture("stop-responder"));
  service_.reset();
  address_.reset();
  ASSERT_TRUE(waitFor([&] { return lostLines(log) == 1; }));
  ASSERT_NE(frame.ProgressIndicator(), nullptr);  // still searching, as far as the user sees

  ASSERT_TRUE(fixture("start-responder"));
  address_ = std::make_unique<Publication>(QStringList{"-a", "-R", host_, "127.0.0.1"});
  ASSERT_TRUE(address_->Started());
  announce();
  ASSERT_TRUE(waitFor([&] { return connected(); }));

  // Connected: the search ends and comes back, the navigator stays, no indicator shows.
  ASSERT_TRUE(fixture("stop-responder"));
  service_.reset();
  address_.reset();
  ASSERT_TRUE(waitFor([&] { return lostLines(log) == 2; }));
  EXPECT_FALSE(frame.IsSearching());
  ASSERT_TRUE(fixture("start-responder"));
  ASSERT_TRUE(waitFor([&] { return frame.IsSearching(); }));
  EXPECT_TRUE(connected());
  EXPECT_EQ(frame.ProgressIndicator(), nullptr);
  EXPECT_EQ(device_->message_count("/meta/handshake"), 2u);
}

}  // namespace
