// The driver's notifications reach the pane on the GUI thread, follow the device when it is
// plugged again, and stop when the pane goes.
#include "pane_fixture.h"

#include "../network/private_netns.h"

#include <QThread>

#include <thread>

namespace pane_test {
namespace {

class PaneListeners : public PaneTest {};

// Runs f on a thread of its own, as the driver's side does.
void onAnotherThread(const std::function<void()>& f) {
  std::thread worker(f);
  worker.join();
}

TEST_F(PaneListeners, AnUnplugAndPlugOnTheDriverThreadAreHandledOnTheGuiThread) {
  driver->Plug();
  loadPane();
  ASSERT_TRUE(pane->holdsDevice());

  onAnotherThread([&] { driver->Unplug(); });
  EXPECT_TRUE(hal::WaitForNotificationsDelivered(tavro::test::kDeadline));
  EXPECT_TRUE(pane->holdsDevice());  // nothing ran off the GUI thread
  ASSERT_TRUE(waitUntil([&] { return !pane->holdsDevice(); }, tavro::test::kDeadlineMs));
  EXPECT_FALSE(child<QCheckBox>("mAutoSelectNetworkInterface")->isEnabled());

  onAnotherThread([&] { driver->Plug(); });
  ASSERT_TRUE(waitUntil([&] { return pane->holdsDevice(); }, tavro::test::kDeadlineMs));
  EXPECT_TRUE(child<QCheckBox>("mAutoSelectNetworkInterface")->isEnabled());

  // The rate listener moved to the device as it is now: a rate change refreshes the status
  // without any timer running.
  ASSERT_FALSE(pane->timerRunning());
  setStatus(R"({"HW_Started": true, "PTPLockState": 2})");
  onAnotherThread([&] { driver->SetNominalSampleRate(96000); });
  EXPECT_TRUE(waitUntil([&] { return text("mPTPStatus") == QStringLiteral("Locked"); }, tavro::test::kDeadlineMs));
}

TEST_F(PaneListeners, NotificationsAfterThePaneIsGoneNeitherCrashNorCallBack) {
  driver->Plug();
  loadPane();
  // Unloaded without its window closing: the destructor takes the listeners out.
  pane.reset();
  view.reset();
  std::thread churn([&] {
    for (int i = 0; i < 20; ++i) {
      driver->SetNominalSampleRate(44100 + i);
      driver->Unplug();
      driver->Plug();
    }
  });
  churn.join();
  deliverNotifications();
  QTest::qWait(50);
}

TEST_F(PaneListeners, TheViewStillDrawsItsDevicesAfterThePaneIsGone) {
  setDevices(R"([{"Name": "Studio", "ServiceName": "Studio", "URL": "http://127.0.0.9", "Type": 3}])");
  driver->Plug();
  loadPane();
  pane->timerFired();
  view->resize(668, 640);
  pane.reset();  // a host may delete the view after the pane
  EXPECT_FALSE(view->grab().isNull());
}

TEST_F(PaneListeners, ClosingTheWindowAndThenDestroyingThePaneRemovesEachListenerOnce) {
  driver->Plug();
  loadPane();
  pane->windowWillClose();
  pane->windowWillClose();
  onAnotherThread([&] { driver->Unplug(); });
  deliverNotifications();
  QTest::qWait(50);
  EXPECT_TRUE(pane->holdsDevice());  // no longer told about devices
}

// A provider of the running system that counts the test's veth as a physical port.
class VethAsPhysical : public net::InterfaceProvider {
 public:
  std::vector<net::NetworkInterface> interfaces() const override {
    auto list = m_system.interfaces();
    for (auto& itf : list)
      if (itf.bsdName == "v0") itf.physical = true;
    return list;
  }
  net::LinkState link(const std::string& name) const override { return m_system.link(name); }
  std::string ipv4Address(const std::string& name) const override {
    return m_system.ipv4Address(name);
  }

 private:
  net::SysfsInterfaceProvider m_system;
};

TEST_F(PaneListeners, AVethAddedInAPrivateNamespaceBecomesARowWithinTwoSeconds) {
  const std::string why = prefpane_test::enterPrivateNetworkNamespace();
  if (!why.empty()) GTEST_SKIP() << why;
  driver->Plug();
  TAVROPreferencePanelEnvironment environment;
  environment.interfaces = std::make_shared<VethAsPhysical>();
  environment.makeNetworkWatch = [] { return std::make_unique<net::NetworkWatch>(); };
  loadPane(environment);
  auto* popup = child<QComboBox>("mNetworkInterface");
  ASSERT_EQ(popup->count(), 0);

  ASSERT_TRUE(prefpane_test::ip("link add v0 type veth peer name v1"));
  ASSERT_TRUE(prefpane_test::ip("addr add 10.231.7.1/24 dev v0"));
  ASSERT_TRUE(prefpane_test::ip("link set v1 up"));
  ASSERT_TRUE(prefpane_test::ip("link set v0 up"));
  QElapsedTimer clock;
  clock.start();
  ASSERT_TRUE(waitUntil([&] { return popup->count() == 1; }, 2000));
  EXPECT_LE(clock.elapsed(), 2000);
  EXPECT_EQ(popup->itemText(0), QStringLiteral("Virtual Ethernet  (v0: 10.231.7.1)"));
}

}  // namespace
}  // namespace pane_test
