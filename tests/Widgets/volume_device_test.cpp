// The panel of the program against the simulated device on 127.0.0.1 (discovery scripted):
// it opens on the volume page, gestures in the window change the device's document with
// exact change records, and what the device pushes shows on the page without being sent
// back.
#include "log/log.h"  // before Qt: its `emit` macro would rewrite tavro::log::emit

#include "Widgets/GainControlWidget.h"
#include "Widgets/NavigatorWidget.h"
#include "Widgets/TAVRORemoteWidget.h"
#include "Widgets/VolumeControlWidget.h"
#include "tests/Widgets/deadline.h"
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

  CVolumeControlWidget* Page() const { return Current<CVolumeControlWidget>(); }
  // Where a point of the page lies in the window.
  QPoint InWindow(QPoint pagePoint) const { return PanelOnDeviceTest::InWindow(Page(), pagePoint); }
};

}  // namespace

TEST_F(VolumeOnDevice, ThePanelOpensOnTheVolumePageShowingTheDevicesGain) {
  CNavigatorWidget* navigator = frame->Navigator();
  EXPECT_EQ(navigator->CurrentWidgetInfo().GetClassName(), "CVolumeControlWidget");
  EXPECT_EQ(navigator->CurrentWidgetInfo().GetLabel(), "Volume");
  EXPECT_TRUE(navigator->History().isEmpty());
  EXPECT_TRUE(navigator->NavigationButton(0)->isVisible());
  EXPECT_EQ(navigator->NavigationButton(0)->text(), "Trim");
  EXPECT_EQ(Page()->GainControl()->GetGain(), -200);
  EXPECT_EQ(Page()->GetControlledGainsName(), "DAC");
  EXPECT_EQ(Page()->GetSampleRateText(), "48kHz");
  EXPECT_TRUE(Records().empty());

  const QString dir = QStringLiteral(TAVRO_ARTEFACT_DIR);
  QDir().mkpath(dir);
  EXPECT_TRUE(frame->grab().save(dir + QStringLiteral("/volume_page.png")));
}

TEST_F(VolumeOnDevice, ADragOfThreeCentimetresChangesTheDevicesDocumentStepByStep) {
  // From -20 dB (16.67 cm on the scale) 3 cm to the right: -15.5 dB, truncated to -15.
  const QPoint start = InWindow(QPoint(Page()->BoxArea().left() + 20, Page()->BoxArea().center().y() - 30));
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
  EXPECT_EQ(Page()->GainControl()->GetGain(), -150);
}

TEST_F(VolumeOnDevice, MuteAndPhasePressesReachTheDeviceAndComeBack) {
  // Counted before the click: the device's answer may come in while the click is handled.
  const int before = sets->count();
  QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, InWindow(Page()->MuteArea().center()));
  ASSERT_TRUE(WaitForPushesAfter(before));
  EXPECT_EQ(Module6()["Mute"], true);
  EXPECT_TRUE(Page()->GainControl()->IsMuted());

  QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, InWindow(Page()->PhaseArea().center()));
  ASSERT_TRUE(QTest::qWaitFor([&] { return Page()->IsPhaseInverted(); }, kDeadlineMs));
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
  ASSERT_TRUE(QTest::qWaitFor([&] { return Page()->GainControl()->GetGain() == -350; }, kDeadlineMs));
  device->push_settings("$.ios[0].configuration", json{{"sampleRate", 352800}});
  device->push_settings(kModule6, json{{"outputs_audio_data_format_at_352k8", 2}});
  ASSERT_TRUE(QTest::qWaitFor([&] { return Page()->GetSampleRateText() == "DSD128"; }, kDeadlineMs));
  device->push_settings(kModule6, json{{"Mute", true}});
  ASSERT_TRUE(QTest::qWaitFor([&] { return Page()->GainControl()->IsMuted(); }, kDeadlineMs));
  QTest::qWait(100);
  EXPECT_TRUE(Records().empty());
}

TEST_F(VolumeOnDevice, TheTickerOpensTheSourcePageOrTheNavigatorsRuleForAnUnknownClass) {
  tavro::log::capture log;
  CNavigatorWidget* navigator = frame->Navigator();
  const bool sourcePageRegistered = navigator->IsRegistered(QStringLiteral("CSourceSelectionWidget"));
  QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier,
                    InWindow(QPoint(20, Page()->TickerArea().center().y())));
  ASSERT_TRUE(QTest::qWaitFor([&] { return navigator->History().size() == 1; }, kDeadlineMs));
  EXPECT_EQ(navigator->History().top().GetClassName(), "CVolumeControlWidget");
  EXPECT_EQ(navigator->CurrentWidgetInfo().GetClassName(),
            sourcePageRegistered ? "CSourceSelectionWidget" : "");
  if (!sourcePageRegistered) {
    EXPECT_EQ(navigator->CurrentWidget(), nullptr);
    EXPECT_TRUE(log.contains("In NavigatorWidget, line 237: Class CSourceSelectionWidget is not registered"));
  }
  EXPECT_TRUE(Records().empty());
}
