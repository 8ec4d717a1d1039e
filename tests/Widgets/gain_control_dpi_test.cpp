// The gain control on a screen whose fonts are laid out at another resolution than the
// screen's physical one (this program runs with QT_FONT_DPI set): a drag is measured in
// physical centimetres, whatever the logical dots per inch say.
#include "Widgets/GainControlWidget.h"
#include "tests/Widgets/gain_drag.h"

#include <QGuiApplication>
#include <QScreen>

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

using tavro::test::GainDrag;
using tavro::test::Pixels;

}  // namespace

TEST_F(GainDrag, MeasuresADragInPhysicalCentimetresWhenTheLogicalResolutionDiffers) {
  const QScreen* screen = QGuiApplication::primaryScreen();
  ASSERT_NE(screen, nullptr);
  // The premise: the two resolutions are far enough apart to tell which one a drag used.
  ASSERT_GT(std::abs(screen->logicalDotsPerInchX() - screen->physicalDotsPerInchX()), 20.0)
      << screen->logicalDotsPerInchX() << " " << screen->physicalDotsPerInchX();

  // From -30 dB (10 cm) the upper segment moves 1.5 dB per cm: 2.33 cm to the right is
  // -26.5 dB, which truncates toward zero to -26 dB, one record per whole dB on the way.
  // Measured at the logical resolution the same pixels would reach only -27 dB.
  owner.gain->slotGainChanged(-300);
  Press(10);
  const int end = 10 + Pixels(2.33);
  for (int x = 10; x <= end; ++x) MoveTo(x);
  Release(end);
  EXPECT_EQ(owner.records, (std::vector<std::string>{"gain -290", "gain -280", "gain -270", "gain -260"}));
  EXPECT_EQ(owner.gain->GetGain(), -260);
}
