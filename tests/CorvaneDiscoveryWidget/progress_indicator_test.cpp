/*
 * Tests a spinning progress indicator widget. A table checks the sizes the pure ComputeGeometry
 * returns for several widget sizes, with and without a caption. The widget tests drive the spin
 * either by sending timer events directly or by letting the widget's own timer run. The painting
 * tests grab a parent with a black background and probe single pixels, so the red spinner and
 * caption stand out by a colour threshold. The caption font the painting test expects matches the
 * table row for 100 x 100 with a caption.
 */
#include <QColor>
#include <QCoreApplication>
#include <QImage>
#include <QTimerEvent>
#include <QWidget>

#include <QtTest/QTest>

#include <gtest/gtest.h>

#include "CorvaneDiscoveryWidget/QProgressIndicator.h"
#include "tests/CorvaneDiscoveryWidget/test_names.h"
#include "tests/slack.h"

namespace {

// One expected ComputeGeometry result per row: the input width, height and caption flag, then each
// field of the returned Geometry, compared one by one.
struct GeometryCase {
  int width, height;
  bool withText;
  int strip, side, outer, inner, capsuleWidth, capsuleHeight, radius, captionPixelSize;
  bool captionBold;
};

class ProgressIndicatorGeometry : public ::testing::TestWithParam<GeometryCase> {};

TEST_P(ProgressIndicatorGeometry, SizesCapsulesAndCaptionFromTheWidgetSize) {
  const GeometryCase& c = GetParam();
  const QProgressIndicator::Geometry g =
      QProgressIndicator::ComputeGeometry(c.width, c.height, c.withText);
  EXPECT_EQ(g.strip, c.strip);
  EXPECT_EQ(g.side, c.side);
  EXPECT_EQ(g.outer, c.outer);
  EXPECT_EQ(g.inner, c.inner);
  EXPECT_EQ(g.capsuleWidth, c.capsuleWidth);
  EXPECT_EQ(g.capsuleHeight, c.capsuleHeight);
  EXPECT_EQ(g.radius, c.radius);
  EXPECT_EQ(g.captionPixelSize, c.captionPixelSize);
  EXPECT_EQ(g.captionBold, c.captionBold);
}

// Across the rows the strip is about a fifth of the height (100 gives 20, 32 and 33 give 6, 200
// gives 40). Without a caption the side is the smaller of width and height. With one it is the
// smaller of the width and the height left above the strip: 300 x 100 gives 80 and 50 x 200 gives
// 50.
INSTANTIATE_TEST_SUITE_P(
    Table, ProgressIndicatorGeometry,
    ::testing::Values(
        // 100 x 100 with a caption: the strip of 20 leaves a side of 80; wide capsules.
        GeometryCase{100, 100, true, 20, 80, 39, 15, 5, 24, 2, 13, true},
        // 20 x 20 without a caption: narrow capsules (0.35).
        GeometryCase{20, 20, false, 4, 20, 9, 3, 2, 6, 1, 2, false},
        // 32 is still small: side 32 keeps the 0.35 factor; inner from the unrounded 15.5.
        GeometryCase{32, 32, false, 6, 32, 15, 5, 3, 10, 1, 3, false},
        GeometryCase{33, 33, false, 6, 33, 16, 6, 2, 10, 1, 3, true},
        // A wide widget: the height decides the side.
        GeometryCase{300, 100, true, 20, 80, 39, 15, 5, 24, 2, 13, true},
        // A tall widget: the width decides.
        GeometryCase{50, 200, true, 40, 50, 24, 9, 3, 15, 1, 26, true}),
    [](const ::testing::TestParamInfo<GeometryCase>& info) {
      // gtest needs a distinct name per row; width, height and caption flag differ in every row,
      // giving names such as 100x100WithCaption.
      return test_names::Number(info.param.width) + "x" + test_names::Number(info.param.height) +
             (info.param.withText ? "WithCaption" : "WithoutCaption");
    });

// A QTimerEvent passed through sendEvent runs the handler synchronously, so the angle is checked
// after each tick without waiting for the real timer that startAnimation began. A second
// startAnimation puts the angle back to 0 mid-turn.
TEST(ProgressIndicator, StepsThirtyDegreesPerTimerEventAndWrapsAtAFullTurn) {
  QProgressIndicator indicator;
  indicator.startAnimation();
  ASSERT_TRUE(indicator.isAnimated());
  const int expected[] = {30, 60, 90, 120, 150, 180, 210, 240, 270, 300, 330, 0, 30};
  for (int angle : expected) {
    QTimerEvent tick(0);
    QCoreApplication::sendEvent(&indicator, &tick);
    EXPECT_EQ(indicator.angle(), angle);
  }
  indicator.startAnimation();
  EXPECT_EQ(indicator.angle(), 0);
}

// As a child widget it is a fixed square (heightForWidth hands back the width it is given), takes
// no focus, and its window flags are exactly the stay-on-top hint.
TEST(ProgressIndicator, StartsStoppedWithItsDefaults) {
  QWidget parent;
  QProgressIndicator indicator(&parent);
  EXPECT_FALSE(indicator.isAnimated());
  EXPECT_EQ(indicator.animationDelay(), 40);
  EXPECT_FALSE(indicator.isDisplayedWhenStopped());
  EXPECT_EQ(indicator.color(), QColor(Qt::black));
  EXPECT_EQ(indicator.sizeHint(), QSize(20, 20));
  EXPECT_EQ(indicator.heightForWidth(37), 37);
  EXPECT_EQ(indicator.sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
  EXPECT_EQ(indicator.sizePolicy().verticalPolicy(), QSizePolicy::Fixed);
  EXPECT_EQ(indicator.focusPolicy(), Qt::NoFocus);
  EXPECT_EQ(indicator.windowFlags(), Qt::WindowStaysOnTopHint);
}

// setAnimationDelay only changes the interval: it starts nothing while stopped and does not stop a
// running animation.
TEST(ProgressIndicator, ChangingTheDelayWhileStoppedDoesNotStartIt) {
  QProgressIndicator indicator;
  indicator.setAnimationDelay(80);
  EXPECT_FALSE(indicator.isAnimated());
  EXPECT_EQ(indicator.animationDelay(), 80);
  indicator.startAnimation();
  indicator.setAnimationDelay(120);
  EXPECT_TRUE(indicator.isAnimated());
  indicator.stopAnimation();
  EXPECT_FALSE(indicator.isAnimated());
}

// This test uses the real timer at 5 ms; qWaitFor spins the event loop until the angle leaves 0 or
// the shared deadline passes.
TEST(ProgressIndicator, AdvancesOnItsOwnTimer) {
  QProgressIndicator indicator;
  indicator.setAnimationDelay(5);
  indicator.startAnimation();
  EXPECT_TRUE(QTest::qWaitFor([&] { return indicator.angle() != 0; }, tavro::test::kDeadlineMs));
}

// Thresholds instead of an exact red let antialiased capsule edges still count.
bool isReddish(QRgb pixel) { return qRed(pixel) > 200 && qGreen(pixel) < 80 && qBlue(pixel) < 80; }

TEST(ProgressIndicator, PaintsTheLeadingCapsuleStraightUpAndTheCaptionBelow) {
  QWidget parent;
  parent.setStyleSheet(QStringLiteral("background-color: #000000;"));
  QProgressIndicator indicator(&parent);
  indicator.setGeometry(0, 0, 100, 100);
  indicator.setColor(Qt::red);
  indicator.setText(QStringLiteral("Searching..."));
  indicator.startAnimation();
  parent.resize(100, 100);
  // Grabbing the parent renders the child over the black stylesheet background.
  const QImage image = parent.grab().toImage();
  // Spinner area 100 x 80, centre (50, 40); the leading capsule spans y 1..25 above it.
  EXPECT_TRUE(isReddish(image.pixel(50, 40 - 27)));
  EXPECT_FALSE(isReddish(image.pixel(50, 40)));
  // The caption is searched anywhere in the 20-pixel strip below the spinner, since its glyph
  // pixels depend on the font; any red channel above 128 counts.
  bool captionPainted = false;
  for (int y = 80; y < 100 && !captionPainted; ++y)
    for (int x = 0; x < 100 && !captionPainted; ++x) captionPainted = qRed(image.pixel(x, y)) > 128;
  EXPECT_TRUE(captionPainted);
  // The 13 px bold font is the caption size and weight the geometry table gives for 100 x 100 with
  // a caption.
  EXPECT_TRUE(indicator.font().bold());
  EXPECT_EQ(indicator.font().pixelSize(), 13);
}

// Without text the spinner fills all 100 x 100, centred at (50, 50), so the probe 30 px above the
// centre falls in the leading capsule. The stopped indicator leaves it black until
// setDisplayedWhenStopped(true) makes it paint without starting the animation.
TEST(ProgressIndicator, DrawsNothingWhenStoppedUnlessAskedTo) {
  QWidget parent;
  parent.setStyleSheet(QStringLiteral("background-color: #000000;"));
  QProgressIndicator indicator(&parent);
  indicator.setGeometry(0, 0, 100, 100);
  indicator.setColor(Qt::red);
  parent.resize(100, 100);
  EXPECT_FALSE(isReddish(parent.grab().toImage().pixel(50, 50 - 30)));
  indicator.setDisplayedWhenStopped(true);
  EXPECT_TRUE(isReddish(parent.grab().toImage().pixel(50, 50 - 30)));
}

}  // namespace
