// The panel frame against a real DNS-SD responder that serves two links (the ctest fixture
// runs tools/dnssd-fixture.sh start --two-links): announced under the responder's own host
// name, the service is reported once per link, each copy with that link's address, as a
// device with two network ports is. The simulated device listens on 127.0.0.1, which only
// the copy on 'lo' names; the other link's address lies in the responder's namespace, out
// of this host's reach.
#include "log/log.h"  // before Qt: its `emit` macro would rewrite tavro::log::emit

#include "Widgets/NavigatorWidget.h"
#include "Widgets/TAVRORemoteWidget.h"
#include "Widgets/WidgetBase.h"
#include "tests/Widgets/avahi_publication.h"
#include "tests/Widgets/responder_control.h"
#include "tests/slack.h"
#include "tests/zeroconf/responder_support.h"
#include "tools/device_simulator/device.h"

#include <QPointer>
#include <QThreadPool>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace {

// A real responder probes and announces before a browse hears of a service: seconds on a
// loaded machine, whatever the build; never less than the tests' deadline.
const int kDeadlineMs = static_cast<int>(tavro::test::DeadlineAtLeast(std::chrono::seconds(15)).count());

using tavro::test::Publication;

class PanelOnTwoLinks : public ::testing::Test {
 protected:
  void SetUp() override {
    ZEROCONF_REQUIRE_RESPONDER(&env_);
    ASSERT_FALSE(env_["TAVRO_DNSSD_LINK2"].empty()) << "the responder serves one link only";
    tavro::sim::settings s;
    s.hold = std::chrono::milliseconds(300);
    device_ = std::make_unique<tavro::sim::device>(tavro::sim::default_document(), s);
    device_->start();
  }
  void TearDown() override {
    frame_.reset();
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  void announce() {
    service_ = std::make_unique<Publication>(
        QStringList{"-s", QStringLiteral("TAVRO 7202"), "_http._tcp", QString::number(device_->port())});
    EXPECT_TRUE(service_->Started());
  }
  // Takes one of the responder's links down or up ("lo" or the second link).
  bool setLink(const std::string& link, bool up) {
    return tavro::test::RunToEnd(QStringLiteral("ip"),
                                 {"-n", QString::fromStdString(env_["TAVRO_DNSSD_NETNS"]), "link", "set",
                                  QString::fromStdString(link), up ? "up" : "down"});
  }
  static bool fixture(const char* command) {
    return tavro::test::RunToEnd(QStringLiteral(TAVRO_DNSSD_FIXTURE), {QLatin1String(command)});
  }
  bool connected() const { return frame_->Navigator() && frame_->Navigator()->isVisible(); }
  static bool waitFor(const std::function<bool()>& condition) { return QTest::qWaitFor(condition, kDeadlineMs); }

  std::map<std::string, std::string> env_;
  std::unique_ptr<tavro::sim::device> device_;
  std::unique_ptr<Publication> service_;
  std::unique_ptr<CTAVRORemoteWidget> frame_;
};

// Connected through 'lo', with the copy on the other link known too: a restart of the
// responder forgets both, and the renewed search finds them again in the order the responder
// reports them. Each order is made by holding one link down until the other's copy has been
// found. The client, its connection and its page stay.
TEST_F(PanelOnTwoLinks, ADeviceOnTwoLinksKeepsItsConnectionAndPageThroughResponderRestarts) {
  const std::string other = env_["TAVRO_DNSSD_LINK2"];
  tavro::log::capture log;
  struct Restore {
    std::function<void()> undo;
    ~Restore() { undo(); }
  } restore{[&] {
    fixture("start-responder");
    setLink("lo", true);
    setLink(other, true);
  }};
  // The first connection goes through 'lo': the other link is down until it is made.
  ASSERT_TRUE(setLink(other, false));
  CPanelSettings settings;
  settings.restartDelayMs = 300;
  // The test's own deadline: a long-poll answered late on a loaded machine must not end the
  // session, which has to stay through the restarts.
  settings.clientLimits.request_wait_ms = kDeadlineMs;
  settings.clientLimits.listener_pause_ms = 200;
  frame_ = std::make_unique<CTAVRORemoteWidget>(QStringLiteral("TAVRO 7202"), QStringLiteral("TAVRO_7202"), nullptr,
                                                settings);
  frame_->resize(330, 448);
  frame_->show();
  CTAVRORemoteWidget& frame = *frame_;
  announce();
  ASSERT_TRUE(waitFor([&] { return connected(); }));
  ASSERT_TRUE(setLink(other, true));
  ASSERT_TRUE(waitFor([&] { return frame.CopiesKnown() == 2; })) << "the copy on the other link";
  CRavennaDeviceClient* client = frame.DeviceClient();
  QPointer<CWidgetBase> page = frame.Navigator()->CurrentWidget();
  ASSERT_FALSE(page.isNull());
  EXPECT_EQ(device_->message_count("/meta/handshake"), 2u);

  const auto unchanged = [&] {
    EXPECT_EQ(frame.DeviceClient(), client);
    EXPECT_TRUE(connected());
    EXPECT_EQ(frame.Navigator() ? frame.Navigator()->CurrentWidget() : nullptr, page.data());
    EXPECT_EQ(frame.ProgressIndicator(), nullptr);
    EXPECT_EQ(device_->message_count("/meta/handshake"), 2u) << "a second client connected";
  };
  int restarts = 0;
  for (const std::string& late : {std::string("lo"), other}) {
    SCOPED_TRACE(late == "lo" ? "the other link's copy found first" : "the copy on 'lo' found first");
    ASSERT_TRUE(fixture("stop-responder"));
    service_.reset();
    ++restarts;
    ASSERT_TRUE(waitFor([&] { return tavro::test::ResponderLostLines(log) == restarts; }));
    ASSERT_TRUE(setLink(late, false));
    ASSERT_TRUE(fixture("start-responder"));
    announce();
    ASSERT_TRUE(waitFor([&] { return frame.IsSearching() && frame.CopiesKnown() == 1; }));
    unchanged();
    ASSERT_TRUE(setLink(late, true));
    ASSERT_TRUE(waitFor([&] { return frame.CopiesKnown() == 2; })) << "the copy on the link back up";
    unchanged();
  }
}

}  // namespace
