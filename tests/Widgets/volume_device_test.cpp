// The panel of the program against the simulated device on 127.0.0.1 (discovery scripted):
// it opens on the volume page, gestures in the window change the device's document with
// exact change records, and what the device pushes shows on the page without being sent
// back.
#include "log/log.h"  // before Qt: its `emit` macro would rewrite tavro::log::emit

#include "Widgets/GainControlWidget.h"
#include "Widgets/NavigatorWidget.h"
#include "Widgets/TAVRORemoteWidget.h"
#include "Widgets/VolumeControlWidget.h"
#include "tests/slack.h"
#include "tests/Widgets/panel_on_device.h"

#include <QDir>
#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QThreadPool>
#include <QWindow>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using tavro::sim::json;

const std::string kModule6 = "$._modules[?(@.id==6)][0]";

using tavro::test::kDeadlineMs;

int Pixels(double cm) {
  return static_cast<int>(std::lround(cm * QGuiApplication::primaryScreen()->physicalDotsPerInchX() / 2.54));
}

std::string GainRecord(int dB) {
  return json{{"path", "$"},
              {"value", {{"_modules", json::array({{{"id", 6}, {"Gain", dB}, {"attenuation", dB * 10}}})}}}}
      .dump();
}

class VolumeOnDevice : public tavro::test::PanelOnDeviceTest {
 protected:
  void SetUp() override { StartPanel(tavro::sim::default_document()); }

  // The volume page, for a test that goes on to use it (null, with the test failed, when the
  // panel shows none).
  CVolumeControlWidget* Page() const { return Shown<CVolumeControlWidget>(); }
  // Where a point of the page lies in the window.
  QPoint InWindow(QPoint pagePoint) const { return PanelOnDeviceTest::InWindow(Page(), pagePoint); }
};

}  // namespace

TEST_F(VolumeOnDevice, ThePanelOpensOnTheVolumePageShowingTheDevicesGain) {
  CVolumeControlWidget* page = Page();
  ASSERT_NE(page, nullptr);
  CNavigatorWidget* navigator = frame->Navigator();
  EXPECT_EQ(navigator->CurrentWidgetInfo().GetClassName(), "CVolumeControlWidget");
  EXPECT_EQ(navigator->CurrentWidgetInfo().GetLabel(), "Volume");
  EXPECT_TRUE(navigator->History().isEmpty());
  EXPECT_TRUE(navigator->NavigationButton(0)->isVisible());
  EXPECT_EQ(navigator->NavigationButton(0)->text(), "Trim");
  EXPECT_EQ(page->GainControl()->GetGain(), -200);
  EXPECT_EQ(page->GetControlledGainsName(), "DAC");
  EXPECT_EQ(page->GetSampleRateText(), "48kHz");
  EXPECT_TRUE(Records().empty());

  const QString dir = QStringLiteral(TAVRO_ARTEFACT_DIR);
  QDir().mkpath(dir);
  EXPECT_TRUE(frame->grab().save(dir + QStringLiteral("/volume_page.png")));
}

TEST_F(VolumeOnDevice, ADragOfThreeCentimetresChangesTheDevicesDocumentStepByStep) {
  // From -20 dB (16.67 cm on the scale) 3 cm to the right: -15.5 dB, truncated to -15.
  CVolumeControlWidget* page = Page();
  ASSERT_NE(page, nullptr);
  const QPoint start = InWindow(QPoint(page->BoxArea().left() + 20, page->BoxArea().center().y() - 30));
  QTest::mousePress(window, Qt::LeftButton, Qt::NoModifier, start);
  const int end = start.x() + Pixels(3.0);
  for (int x = start.x() + 1; x <= end; ++x) {
    const std::size_t before = Records().size();
    const int pushes = sets->count();  // the echo may come in while the move is handled
    QTest::mouseMove(window, QPoint(x, start.y()));
    // A person moving slowly: each step's echo arrives before the next move.
    if (Records().size() > before) {
      ASSERT_TRUE(WaitForPushesAfter(pushes));
    }
  }
  QTest::mouseRelease(window, Qt::LeftButton, Qt::NoModifier, QPoint(end, start.y()));
  EXPECT_EQ(Records(), (std::vector<std::string>{GainRecord(-19), GainRecord(-18), GainRecord(-17),
                                                 GainRecord(-16), GainRecord(-15)}));
  EXPECT_EQ(Module6()["attenuation"], -150);
  EXPECT_EQ(Module6()["Gain"], -15);
  page = Page();  // again after the gesture and its waits
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->GainControl()->GetGain(), -150);
}

TEST_F(VolumeOnDevice, MuteAndPhasePressesReachTheDeviceAndComeBack) {
  CVolumeControlWidget* page = Page();
  ASSERT_NE(page, nullptr);
  // Counted before the click: the device's answer may come in while the click is handled.
  const int before = sets->count();
  QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, InWindow(page->MuteArea().center()));
  ASSERT_TRUE(WaitForPushesAfter(before));
  EXPECT_EQ(Module6()["Mute"], true);
  page = Page();  // again after the click and the wait
  ASSERT_NE(page, nullptr);
  EXPECT_TRUE(page->GainControl()->IsMuted());

  QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, InWindow(page->PhaseArea().center()));
  ASSERT_NE(WaitForPage<CVolumeControlWidget>([](const CVolumeControlWidget& p) { return p.IsPhaseInverted(); }),
            nullptr);
  EXPECT_EQ(Module6()["phase"], true);
  EXPECT_EQ(Records(), (std::vector<std::string>{
                           R"({"path":"$","value":{"_modules":[{"id":6,"Mute":true}]}})",
                           R"({"path":"$._modules[?(@.id==6)][0]","value":{"phase":true}})"}));

  const QString dir = QStringLiteral(TAVRO_ARTEFACT_DIR);
  QDir().mkpath(dir);
  EXPECT_TRUE(frame->grab().save(dir + QStringLiteral("/volume_page_muted.png")));
}

TEST_F(VolumeOnDevice, ValuesTheDevicePushesShowWithoutBeingSentBack) {
  device->push_settings(kModule6, json{{"attenuation", -350}});
  ASSERT_NE(WaitForPage<CVolumeControlWidget>(
                [](const CVolumeControlWidget& p) { return p.GainControl()->GetGain() == -350; }),
            nullptr);
  device->push_settings("$.ios[0].configuration", json{{"sampleRate", 352800}});
  device->push_settings(kModule6, json{{"outputs_audio_data_format_at_352k8", 2}});
  ASSERT_NE(WaitForPage<CVolumeControlWidget>(
                [](const CVolumeControlWidget& p) { return p.GetSampleRateText() == "DSD128"; }),
            nullptr);
  device->push_settings(kModule6, json{{"Mute", true}});
  ASSERT_NE(WaitForPage<CVolumeControlWidget>(
                [](const CVolumeControlWidget& p) { return p.GainControl()->IsMuted(); }),
            nullptr);
  QTest::qWait(100);
  EXPECT_TRUE(Records().empty());
}

TEST_F(VolumeOnDevice, TheTickerOpensTheSourcePageOrTheNavigatorsRuleForAnUnknownClass) {
  tavro::log::capture log;
  CVolumeControlWidget* page = Page();
  ASSERT_NE(page, nullptr);
  const bool sourcePageRegistered = frame->Navigator()->IsRegistered(QStringLiteral("CSourceSelectionWidget"));
  QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, InWindow(QPoint(20, page->TickerArea().center().y())));
  // The navigator is taken after the wait, which would have let a lost connection take it away.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        const CNavigatorWidget* navigator = frame->Navigator();
        return navigator && navigator->History().size() == 1;
      },
      kDeadlineMs))
      << "the panel shows " << Showing();
  CNavigatorWidget* navigator = frame->Navigator();
  EXPECT_EQ(navigator->History().top().GetClassName(), "CVolumeControlWidget");
  EXPECT_EQ(navigator->CurrentWidgetInfo().GetClassName(),
            sourcePageRegistered ? "CSourceSelectionWidget" : "");
  if (!sourcePageRegistered) {
    EXPECT_EQ(navigator->CurrentWidget(), nullptr);
    EXPECT_TRUE(log.contains("In NavigatorWidget, line 237: Class CSourceSelectionWidget is not registered"));
  }
  EXPECT_TRUE(Records().empty());
}
