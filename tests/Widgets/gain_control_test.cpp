// The gain control: the two-segment centimetre scale, physical distances, drags measured
// from the press, mute below the scale, and slots for the device's values that emit nothing.
#include "Widgets/GainControlWidget.h"
#include "tests/Widgets/gain_drag.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QScreen>
#include <QTest>
#include <QWidget>
#include <QWindow>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

using tavro::test::GainDrag;
using tavro::test::Pixels;

}  // namespace

TEST(GainScale, MapsTheSegmentEdgesBothWays) {
  struct row { int dB; double cm; };
  for (const row& r : {row{-99, 0.0}, row{-30, 10.0}, row{0, 30.0}, row{-64, 5.0724637681159424}}) {
    EXPECT_DOUBLE_EQ(CGainControlWidget::GainToPosition_cm(r.dB), r.cm) << r.dB;
  }
  struct back { double cm; int dB; };
  for (const back& b : {back{0.0, -99}, back{10.0, -30}, back{30.0, 0}, back{5.0, -64},
                        back{20.0, -15}, back{9.99, -30}, back{-0.14, -99}, back{-0.15, -100},
                        back{31.0, 1}, back{1e300, 105}, back{-1e300, -789},
                        back{std::numeric_limits<double>::quiet_NaN(), -789}}) {
    EXPECT_EQ(CGainControlWidget::Position_cmToGain(b.cm), b.dB) << b.cm;
  }
}

TEST(GainScale, RoundTripLosesOneDecibelAtFiveGainsOnly) {
  // Double arithmetic brings these back a hair above their value; truncation toward zero
  // then raises them by 1 dB. Every other whole dB comes back as itself.
  const std::vector<int> raised{-16, -13, -10, -7, -5};
  for (int dB = -99; dB <= 0; ++dB) {
    const int back = CGainControlWidget::Position_cmToGain(CGainControlWidget::GainToPosition_cm(dB));
    const bool isRaised = std::find(raised.begin(), raised.end(), dB) != raised.end();
    EXPECT_EQ(back, isRaised ? dB + 1 : dB) << dB;
  }
}

TEST(GainScale, PixelsBecomeCentimetresThroughTheDotsPerInch) {
  EXPECT_DOUBLE_EQ(CGainControlWidget::PixelToCm(100, 254.0), 1.0);
  EXPECT_DOUBLE_EQ(CGainControlWidget::PixelToCm(-50, 127.0), -1.0);
  EXPECT_EQ(CGainControlWidget::CmToPixel(1.0, 254.0), 100);
  EXPECT_EQ(CGainControlWidget::CmToPixel(1e300, 96.0), std::numeric_limits<int>::max());
  // A screen that reports no usable figure measures nothing, rather than dividing by it.
  for (double dpi : {0.0, -96.0, std::numeric_limits<double>::quiet_NaN(),
                     std::numeric_limits<double>::infinity()}) {
    EXPECT_EQ(CGainControlWidget::PixelToCm(500, dpi), 0.0) << dpi;
    EXPECT_EQ(CGainControlWidget::CmToPixel(5.0, dpi), 0) << dpi;
  }
}

TEST(GainScale, TakesThePhysicalDotsPerInchOfThePrimaryScreen) {
  CGainControlWidget gain(nullptr);
  QScreen* screen = QGuiApplication::primaryScreen();
  ASSERT_NE(screen, nullptr);
  EXPECT_DOUBLE_EQ(gain.PixelToCm(300), 300 * 2.54 / screen->physicalDotsPerInchX());
  EXPECT_EQ(gain.CmToPixel(2.54), static_cast<int>(2.54 * screen->logicalDotsPerInchX() / 2.54));
}

TEST_F(GainDrag, StartsAtZeroDecibelsUnmuted) {
  EXPECT_EQ(owner.gain->GetGain(), 0);
  EXPECT_FALSE(owner.gain->IsMuted());
}

TEST_F(GainDrag, DeviceValuesPushedInAnnounceNothing) {
  owner.gain->slotGainChanged(-455);
  owner.gain->slotMuteChanged(true);
  EXPECT_EQ(owner.gain->GetGain(), -455);
  EXPECT_TRUE(owner.gain->IsMuted());
  EXPECT_TRUE(owner.records.empty());
}

TEST_F(GainDrag, StartsFromTheWholeDecibelOfThePushedGain) {
  owner.gain->slotGainChanged(-455);
  Press(200);
  // A little to the left: -45.2 dB, which truncates toward zero to -45 dB.
  MoveTo(200 - 1);
  EXPECT_EQ(owner.records, (std::vector<std::string>{"gain -450"}));
  EXPECT_EQ(owner.gain->GetGain(), -450);
}

TEST_F(GainDrag, ZeroMoveFromMinusSixteenRaisesOneDecibel) {
  owner.gain->slotGainChanged(-160);
  Press(200);
  // A move of zero pixels (the window system drops a move that goes nowhere).
  owner.gain->ComputeGain(200);
  EXPECT_EQ(owner.records, (std::vector<std::string>{"gain -150"}));
}

TEST_F(GainDrag, EmitsOneRecordPerWholeDecibelStep) {
  owner.gain->slotGainChanged(-300);  // 10 cm; the upper segment moves 1.5 dB per cm
  Press(10);
  const int end = 10 + Pixels(3.0);
  for (int x = 10; x <= end; ++x) MoveTo(x);
  Release(end);
  ASSERT_FALSE(owner.records.empty());
  int expected = -300;
  for (const std::string& r : owner.records) {
    expected += 10;
    EXPECT_EQ(r, "gain " + std::to_string(expected));
  }
  EXPECT_EQ(owner.gain->GetGain(), -250);  // 3 cm = 4.5 dB: -25.5 dB truncates to -25
}

TEST_F(GainDrag, BelowTheScaleMutesFirstThenHoldsTheBottom) {
  owner.gain->slotGainChanged(-980);
  Press(300);
  MoveTo(300 - Pixels(1.0));  // far below the start of the scale
  EXPECT_EQ(owner.records, (std::vector<std::string>{"mute on", "gain -990"}));
  MoveTo(300 - Pixels(2.0));  // still below: nothing more
  EXPECT_EQ(owner.records.size(), 2u);
  EXPECT_TRUE(owner.gain->IsMuted());

  // Back on the scale at -99 dB: the gain is already there, so it stays muted.
  owner.records.clear();
  MoveTo(300 - Pixels(10.0 / 69.0));  // the position of -99 dB (press was at -98 dB)
  EXPECT_TRUE(owner.records.empty());
  EXPECT_TRUE(owner.gain->IsMuted());
  // From -98 dB on it unmutes, then sets the gain: back at the press, -98 dB.
  MoveTo(300);
  EXPECT_EQ(owner.records, (std::vector<std::string>{"mute off", "gain -980"}));
}

TEST_F(GainDrag, ADragOnAMutedControlUnmutesBeforeTheGain) {
  owner.gain->slotGainChanged(-200);
  owner.gain->slotMuteChanged(true);
  Press(100);
  MoveTo(100 + Pixels(1.0));
  ASSERT_GE(owner.records.size(), 2u);
  EXPECT_EQ(owner.records[0], "mute off");
  EXPECT_EQ(owner.records[1], "gain -180");  // -18.5 dB truncates toward zero
}

TEST_F(GainDrag, NeverPassesZeroDecibels) {
  owner.gain->slotGainChanged(-10);
  Press(10);
  MoveTo(10 + Pixels(3.0));
  EXPECT_EQ(owner.records, (std::vector<std::string>{"gain 0"}));
  MoveTo(10 + Pixels(4.0));
  EXPECT_EQ(owner.records.size(), 1u);
}

TEST_F(GainDrag, AReleaseAnywhereEndsTheDragAndOnlyPressesInsideStartOne) {
  owner.gain->slotGainChanged(-300);
  Press(100);
  Release(100);
  MoveTo(100 + Pixels(2.0));  // no button held: nothing
  EXPECT_TRUE(owner.records.empty());

  // A press outside the control's rectangle (sent straight to it) starts no drag.
  QMouseEvent outside(QEvent::MouseButtonPress, QPointF(-5, 10), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
  owner.gain->my_event(&outside);
  QMouseEvent move(QEvent::MouseMove, QPointF(300, 10), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
  owner.gain->my_event(&move);
  EXPECT_TRUE(owner.records.empty());

  // A release outside still ends a drag that began inside.
  Press(100);
  QMouseEvent release(QEvent::MouseButtonRelease, QPointF(-500, -500), Qt::LeftButton,
                      Qt::NoButton, Qt::NoModifier);
  owner.gain->my_event(&release);
  owner.gain->my_event(&move);
  EXPECT_TRUE(owner.records.empty());
}
