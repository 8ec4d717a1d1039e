// The panel frame against a real DNS-SD responder (the ctest fixture tools/dnssd-fixture.sh
// runs one in a private network namespace) and the simulated device on 127.0.0.1: the
// device is announced with avahi-publish as a TAVRO device announces itself.
#include "log/log.h"  // before Qt: its `emit` macro would rewrite tavro::log::emit

#include "Widgets/NavigatorWidget.h"
#include "Widgets/TAVRORemoteWidget.h"
#include "tests/zeroconf/responder_support.h"
#include "tools/device_simulator/device.h"

#include <QDir>
#include <QProcess>
#include <QThreadPool>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

namespace {

constexpr int kDeadlineMs = 15000;

// An avahi-publish process, ended when this goes.
class Publication {
 public:
  explicit Publication(const QStringList& arguments) {
    process_.setProcessChannelMode(QProcess::MergedChannels);
    process_.start(QStringLiteral("avahi-publish"), arguments);
    EXPECT_TRUE(process_.waitForStarted(5000)) << arguments.join(' ').toStdString();
  }
  ~Publication() { Withdraw(); }
  void Withdraw() {
    if (process_.state() == QProcess::NotRunning) return;
    process_.terminate();
    if (!process_.waitForFinished(5000)) {
      process_.kill();
      process_.waitForFinished(5000);
    }
  }

 private:
  QProcess process_;
};

TEST(PanelWithResponder, FindsTheAnnouncedDeviceConnectsAndFollowsItsWithdrawal) {
  ZEROCONF_REQUIRE_RESPONDER(nullptr);

  tavro::sim::settings deviceSettings;
  deviceSettings.hold = std::chrono::milliseconds(300);
  tavro::sim::device device(tavro::sim::default_document(), deviceSettings);
  device.start();
  Publication address({"-a", "-R", "TAVRO_7101.local", "127.0.0.1"});
  auto service = std::make_unique<Publication>(QStringList{
      "-s", "-H", "TAVRO_7101.local", "TAVRO 7101", "_http._tcp", QString::number(device.port())});

  CPanelSettings settings;
  settings.restartDelayMs = 300;
  settings.clientLimits.request_wait_ms = 3000;
  settings.clientLimits.listener_pause_ms = 200;
  {
    CTAVRORemoteWidget frame(QStringLiteral("TAVRO 7101"), QStringLiteral("TAVRO_7101"), nullptr, settings);
    frame.resize(330, 448);
    frame.show();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return frame.Navigator() && frame.Navigator()->isVisible(); }, kDeadlineMs));
    EXPECT_EQ(frame.ProgressIndicator(), nullptr);
    EXPECT_EQ(frame.Navigator()->DeviceName(), QStringLiteral("TAVRO-0A1F32"));
    const QString dir = QStringLiteral(TAVRO_ARTEFACT_DIR);
    QDir().mkpath(dir);
    EXPECT_TRUE(frame.grab().save(dir + QStringLiteral("/panel_connected_responder.png")));

    service->Withdraw();
    ASSERT_TRUE(QTest::qWaitFor([&] { return frame.Navigator() == nullptr; }, kDeadlineMs));
    EXPECT_TRUE(frame.IsSearching());
  }
  QThreadPool::globalInstance()->waitForDone();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

}  // namespace
