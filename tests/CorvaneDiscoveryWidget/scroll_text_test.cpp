/*
 * Tests a text ticker widget. Pure helpers fix the step rule (NextScrollPosition) and the choice
 * to scroll (NeedsScrolling), and widget fixtures check that setText, resizes and the timer-driven
 * private slot timer_timeout follow them. A text that fits is drawn with the timer off. A wider
 * one is drawn as repeated copies of text plus separator; it holds still at a negative start
 * position, then moves 2 px per step and wraps at the whole width. The frame tests compare grabbed
 * images pixel for pixel, so the fixture pins a 16 px Arial font.
 */
#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QStaticText>
#include <QTransform>
#include <QWidget>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include "CorvaneDiscoveryWidget/QScrollText.h"
#include "tests/CorvaneDiscoveryWidget/test_names.h"

namespace {

// position is the current offset, wholeWidth the width of text plus separator, next the expected
// result of one step.
struct StepCase {
  int position, wholeWidth, next;
};

class ScrollTextStep : public ::testing::TestWithParam<StepCase> {};

TEST_P(ScrollTextStep, MovesTwoPixelsAndWrapsAtTheWholeTextWidth) {
  const StepCase& c = GetParam();
  EXPECT_EQ(QScrollText::NextScrollPosition(c.position, c.wholeWidth), c.next);
}

// Each step adds 2 and takes the C++ remainder by wholeWidth. So 199 + 2 = 201 gives 1 in width
// 200, and -63 + 2 = -61 gives -11 in width 50, so a negative start stays negative until it climbs
// past zero.
INSTANTIATE_TEST_SUITE_P(Table, ScrollTextStep,
                         ::testing::Values(StepCase{-64, 200, -62},  // standing still
                                           StepCase{-2, 200, 0},     // about to move
                                           StepCase{0, 200, 2},
                                           StepCase{196, 200, 198},
                                           StepCase{198, 200, 0},    // seamless wrap
                                           StepCase{199, 200, 1},
                                           StepCase{-63, 50, -11},   // remainder keeps the sign
                                           StepCase{40, 0, 40}),     // no width: stays
                         [](const ::testing::TestParamInfo<StepCase>& info) {
                           // Position and width differ in every row, so the joined names stay
                           // distinct as gtest requires.
                           return "From" + test_names::Number(info.param.position) + "InWidth" +
                                  test_names::Number(info.param.wholeWidth);
                         });

// The loop counts steps until the position is no longer negative. 32 steps of 2 px agree with the
// start of -64 checked later, and 1600 ms over 32 steps makes kStepIntervalMs 50.
TEST(ScrollText, StandsStillForThirtyTwoStepsFromItsStartPosition) {
  int position = QScrollText::kStartPosition;
  int steps = 0;
  while (position < 0) {
    position = QScrollText::NextScrollPosition(position, 300);
    ++steps;
  }
  EXPECT_EQ(steps, 32);
  EXPECT_EQ(steps * QScrollText::kStepIntervalMs, 1600);
}

// One NeedsScrolling case: the text width, the widget width, the left margin and whether the text
// must scroll.
struct ScrollDecision {
  int textWidth, widgetWidth, leftMargin;
  bool scrolls;
};

class ScrollTextDecision : public ::testing::TestWithParam<ScrollDecision> {};

TEST_P(ScrollTextDecision, ScrollsOnlyATextWiderThanTheRoomRightOfTheMargin) {
  const ScrollDecision& c = GetParam();
  EXPECT_EQ(QScrollText::NeedsScrolling(c.textWidth, c.widgetWidth, c.leftMargin), c.scrolls);
}

// The room is the widget width minus the margin: 91 exceeds 100 - 10 = 90 and scrolls, 90 does
// not. A width of 1 scrolls in a room of -5, while a width of 0 or less never scrolls, whatever
// the room.
INSTANTIATE_TEST_SUITE_P(Table, ScrollTextDecision,
                         ::testing::Values(ScrollDecision{90, 100, 10, false},
                                           ScrollDecision{91, 100, 10, true},
                                           ScrollDecision{0, 5, 10, false},   // empty text
                                           ScrollDecision{-3, 0, 10, false},  // no width at all
                                           ScrollDecision{1, 5, 10, true}),
                         [](const ::testing::TestParamInfo<ScrollDecision>& info) {
                           return "Text" + test_names::Number(info.param.textWidth) + "InWidth" +
                                  test_names::Number(info.param.widgetWidth) + "Margin" +
                                  test_names::Number(info.param.leftMargin);
                         });

// Each test gets a shown and exposed parent, so resizes and grabs go through real widget events.
class ScrollTextWidget : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fixed 16 px font keeps the widths measured with QFontMetrics equal to those the ticker
    // uses.
    font.setFamily(QStringLiteral("Arial"));
    font.setPixelSize(16);
    ticker = new QScrollText(&parent);  // a child starts 100 x 30: left margin 10
    // The ticker is made before the parent is resized, so its margin comes from the 30 px start
    // height.
    parent.resize(400, 40);
    ticker->setFont(font);
    ticker->setColor(Qt::white);
    parent.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&parent));
  }
  QWidget parent;
  QFont font;
  QScrollText* ticker = nullptr;
};

// The fixture never sets the margin, so 10 is the 30 px start height divided by three.
TEST_F(ScrollTextWidget, TakesAThirdOfItsStartHeightAsLeftMargin) {
  EXPECT_EQ(ticker->leftMargin(), 10);
  EXPECT_EQ(ticker->separator(), QStringLiteral("   ---   "));
}

// For a fitting text wholeTextSize measures the text alone, without the separator, and no timer
// runs.
TEST_F(ScrollTextWidget, CentresAFittingTextWithoutRunningItsTimer) {
  ticker->setGeometry(0, 0, 300, 30);
  ticker->setText(QStringLiteral("Input 1"));
  EXPECT_FALSE(ticker->isScrolling());
  EXPECT_FALSE(ticker->isTimerActive());
  EXPECT_EQ(ticker->wholeTextSize().width(), QFontMetrics(font).horizontalAdvance("Input 1"));
}

TEST_F(ScrollTextWidget, ScrollsALongTextWithItsSeparatorAfterAStandstill) {
  ticker->setGeometry(0, 0, 100, 30);
  const QString text = QStringLiteral("A source name far too long for the ticker");
  ticker->setText(text);
  EXPECT_TRUE(ticker->isScrolling());
  EXPECT_TRUE(ticker->isTimerActive());
  // setText puts a scrolling text at the start of its standstill.
  EXPECT_EQ(ticker->scrollPosition(), -64);
  EXPECT_EQ(ticker->wholeTextSize().width(),
            QFontMetrics(font).horizontalAdvance(text + QStringLiteral("   ---   ")));
  // Steps through the private slot the timer drives.
  for (int i = 0; i < 32; ++i) QMetaObject::invokeMethod(ticker, "timer_timeout");
  // 32 steps of 2 bring -64 to 0, the end of the standstill; the next step is the first real
  // movement.
  EXPECT_EQ(ticker->scrollPosition(), 0);
  QMetaObject::invokeMethod(ticker, "timer_timeout");
  EXPECT_EQ(ticker->scrollPosition(), 2);
}

// Each resize reruns the scroll decision in both directions and starts or stops the timer with it.
TEST_F(ScrollTextWidget, StartsScrollingWhenShrunkBelowItsText) {
  ticker->setGeometry(0, 0, 300, 30);
  ticker->setText(QStringLiteral("Network session 12"));
  ASSERT_FALSE(ticker->isScrolling());
  ticker->resize(60, 30);
  EXPECT_TRUE(ticker->isScrolling());
  EXPECT_TRUE(ticker->isTimerActive());
  ticker->resize(300, 30);
  EXPECT_FALSE(ticker->isScrolling());
  EXPECT_FALSE(ticker->isTimerActive());
}

// With no separator and no text the whole width is 0 and the room 4 - 10 is negative; the
// zero-width rule still reports no scrolling.
TEST_F(ScrollTextWidget, TreatsATextWithoutWidthAsNotScrollingInAnyWidth) {
  ticker->setGeometry(0, 0, 4, 30);  // narrower than its left margin
  ticker->setSeparator(QString());
  ticker->setText(QString());
  EXPECT_FALSE(ticker->isScrolling());
  EXPECT_FALSE(ticker->grab().isNull());  // painting ends
}

// Red minus the larger of green and blue tops 200 only for near-pure red pixels, so white text or
// grey antialiasing cannot pass.
TEST_F(ScrollTextWidget, PaintsItsTextInItsColour) {
  ticker->setGeometry(0, 0, 300, 30);
  ticker->setColor(Qt::red);
  ticker->setText(QStringLiteral("Analog"));
  const QImage image = ticker->grab().toImage();
  int reddest = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      const QRgb p = image.pixel(x, y);
      reddest = std::max(reddest, qRed(p) - std::max(qGreen(p), qBlue(p)));
    }
  EXPECT_GT(reddest, 200);
}

// The scrolling paint, frame by frame: copies of text + separator tile the line from the left
// margin (shifted by 2 px right and down), the ticker moves 2 px per step, and the wrap of
// the position at the whole text width continues the movement without a jump.
class ScrollTextFrames : public ScrollTextWidget {
 protected:
  void SetUp() override {
    ScrollTextWidget::SetUp();
    // 160 px is narrower than one copy of this text with its separator, so every frame is filled
    // by copies alone.
    ticker->setGeometry(0, 0, 160, 30);
    ticker->setText(QStringLiteral("Network session with a long name"));
    ASSERT_TRUE(ticker->isScrolling());
    // whole and margin are read once, after setText, for the frame arithmetic in the tests below.
    whole = ticker->wholeTextSize().width();
    margin = ticker->leftMargin();
    ASSERT_GT(whole, ticker->width());  // one copy alone cannot fill the line
  }
  // Steps the slot until the position equals the target. The 10000 bound ends the loop if the
  // target is never reached, and the assert then fails.
  void stepTo(int position) {
    for (int i = 0; i < 10000 && ticker->scrollPosition() != position; ++i)
      QMetaObject::invokeMethod(ticker, "timer_timeout");
    ASSERT_EQ(ticker->scrollPosition(), position);
  }
  // Converting to RGB32 gives each frame the same format as the hand-painted image, so == compares
  // pixels.
  QImage frame() { return ticker->grab().toImage().convertToFormat(QImage::Format_RGB32); }
  // Whether a's columns [from, to) equal b's columns [from + shift, to + shift).
  static bool sameColumns(const QImage& a, const QImage& b, int from, int to, int shift) {
    // A positive shift means a's content sits that many pixels left of b's: with shift 2, column x
    // of a must equal column x + 2 of b.
    for (int y = 0; y < a.height(); ++y)
      for (int x = from; x < to; ++x)
        if (a.pixel(x, y) != b.pixel(x + shift, y)) return false;
    return true;
  }
  static bool blankColumns(const QImage& image, int from, int to) {
    // Pixel (0, 0) lies in the left margin, which stays unpainted, so it serves as the background
    // colour.
    const QRgb background = image.pixel(0, 0);
    for (int y = 0; y < image.height(); ++y)
      for (int x = from; x < to; ++x)
        if (image.pixel(x, y) != background) return false;
    return true;
  }
  int whole = 0;
  int margin = 0;
};

TEST_F(ScrollTextFrames, StandsStillWithTheFirstCopyAtTheMarginShiftedByTwoPixels) {
  const QImage standing = frame();
  // The expected frame is painted by hand with the ticker's own pen, font and text. It holds one
  // copy of text plus separator at the margin, centred vertically, then moved 2 px right and 2 px
  // down.
  QImage expected(standing.size(), QImage::Format_RGB32);
  expected.fill(standing.pixel(0, 0));
  {
    QPainter painter(&expected);
    painter.setPen(ticker->color());
    painter.setFont(ticker->font());
    QStaticText copy(ticker->text() + ticker->separator());
    copy.setTextFormat(Qt::PlainText);
    copy.prepare(QTransform(), ticker->font());
    painter.drawStaticText(QPoint(margin, (ticker->height() - ticker->wholeTextSize().height()) / 2) +
                               QPoint(2, 2),
                           copy);
  }
  EXPECT_EQ(standing, expected);
  EXPECT_TRUE(blankColumns(standing, 0, margin));
  // Standing still for the first 32 steps.
  for (int i = 0; i < 31; ++i) QMetaObject::invokeMethod(ticker, "timer_timeout");
  // After 31 more steps the position is -2, still inside the standstill, so the frame must be
  // unchanged.
  EXPECT_EQ(frame(), standing);
}

// After one step from 100 each column but the last two equals the column 2 px to its right before
// the step.
TEST_F(ScrollTextFrames, MovesTwoPixelsLeftPerStep) {
  stepTo(100);
  const QImage before = frame();
  QMetaObject::invokeMethod(ticker, "timer_timeout");
  const QImage after = frame();
  ASSERT_NE(before, after);
  EXPECT_TRUE(sameColumns(after, before, 0, ticker->width() - 2, 2));
}

TEST_F(ScrollTextFrames, TilesTheNextCopyRightBehindTheLastOne) {
  const QImage standing = frame();
  stepTo(whole - 2);  // the first copy has nearly left: the next one fills the line
  const QImage late = frame();
  // The next copy begins where the first began at the standstill, moved on by 2 px.
  EXPECT_TRUE(sameColumns(late, standing, margin + 4, ticker->width(), -2));
}

TEST_F(ScrollTextFrames, WrapsWithoutAJump) {
  stepTo(whole - 2);
  const QImage lastBeforeWrap = frame();
  QMetaObject::invokeMethod(ticker, "timer_timeout");
  // (whole - 2 + 2) % whole is 0, so this step is the wrap itself.
  ASSERT_EQ(ticker->scrollPosition(), 0);
  const QImage firstAfterWrap = frame();
  // The wrapped frame is the previous one moved 2 px left, like any other step, so the wrap shows
  // no jump.
  EXPECT_TRUE(sameColumns(firstAfterWrap, lastBeforeWrap, margin + 2, ticker->width() - 2, 2));
}

}  // namespace
