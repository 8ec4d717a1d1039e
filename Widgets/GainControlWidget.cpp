#include "Widgets/GainControlWidget.h"

#include <QEvent>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QScreen>

#include <algorithm>
#include <climits>
#include <cmath>

namespace {

constexpr double kCmPerInch = 2.54;

bool usable_dpi(double dotsPerInch) { return std::isfinite(dotsPerInch) && dotsPerInch > 0.0; }

}  // namespace

CGainControlWidget::CGainControlWidget(QWidget* parent)
    : QWidget(parent), m_pScreen(QGuiApplication::primaryScreen()) {}

bool CGainControlWidget::my_event(QEvent* e) {
  switch (e->type()) {
    case QEvent::MouseButtonPress: {
      const QPoint pos = static_cast<QMouseEvent*>(e)->pos();
      if (QRect(0, 0, width(), height()).contains(pos)) {
        m_bPressed = true;
        m_iPressX = pos.x();
        // The drag starts at the whole-dB position of the current gain.
        m_dPressPosition_cm = GainToPosition_cm(m_iGain / 10);
      }
      break;
    }
    case QEvent::MouseButtonRelease:
      m_bPressed = false;
      break;
    case QEvent::MouseMove:
      if (m_bPressed) ComputeGain(static_cast<QMouseEvent*>(e)->pos().x());
      break;
    default:
      break;
  }
  return false;
}

double CGainControlWidget::GainToPosition_cm(int dB) {
  if (dB < kKneeGain_dB)
    return double(dB - kMinGain_dB) * kKnee_cm / double(kKneeGain_dB - kMinGain_dB);
  return kKnee_cm + double(dB - kKneeGain_dB) * (kTop_cm - kKnee_cm) / double(kMaxGain_dB - kKneeGain_dB);
}

int CGainControlWidget::Position_cmToGain(double cm) {
  // Held to a span that gives the same answers but always fits an int (NaN too).
  if (!(cm >= kLowestPosition_cm)) cm = kLowestPosition_cm;
  if (cm > kHighestPosition_cm) cm = kHighestPosition_cm;
  double dB;
  if (cm < kKnee_cm)
    dB = kMinGain_dB + double(kKneeGain_dB - kMinGain_dB) * cm / kKnee_cm;
  else
    dB = kKneeGain_dB + (cm - kKnee_cm) * double(kMaxGain_dB - kKneeGain_dB) / (kTop_cm - kKnee_cm);
  return static_cast<int>(dB);  // truncates toward zero
}

double CGainControlWidget::PixelToCm(int px, double dotsPerInch) {
  if (!usable_dpi(dotsPerInch)) return 0.0;
  return double(px) * kCmPerInch / dotsPerInch;
}

int CGainControlWidget::CmToPixel(double cm, double dotsPerInch) {
  if (!usable_dpi(dotsPerInch) || !std::isfinite(cm)) return 0;
  const double px = cm * dotsPerInch / kCmPerInch;
  if (px >= double(INT_MAX)) return INT_MAX;
  if (px <= double(INT_MIN)) return INT_MIN;
  return static_cast<int>(px);
}

double CGainControlWidget::PixelToCm(int px) const {
  return m_pScreen ? PixelToCm(px, m_pScreen->physicalDotsPerInchX()) : 0.0;
}

int CGainControlWidget::CmToPixel(double cm) const {
  return m_pScreen ? CmToPixel(cm, m_pScreen->logicalDotsPerInchX()) : 0;
}

void CGainControlWidget::ComputeGain(int x) {
  // Measured from the press, not from the last move: a value pushed in by the device
  // during the drag does not shift the drag's reference. The difference is taken in
  // 64 bits: positions far apart must not overflow.
  const long long dx = static_cast<long long>(x) - m_iPressX;
  const int px = static_cast<int>(std::clamp<long long>(dx, INT_MIN, INT_MAX));
  const double position = m_dPressPosition_cm + PixelToCm(px);
  int g = Position_cmToGain(position);
  if (g * 10 == m_iGain) return;
  if (g < kMinGain_dB) {
    if (!m_bMuted) SetMute(true);
  } else if (m_bMuted) {
    SetMute(false);
  }
  g = std::max(g, kMinGain_dB);
  g = std::min(g, kMaxGain_dB);
  if (g * 10 != m_iGain) SetGain(g * 10);
}

void CGainControlWidget::SetGain(int iGain) {
  slotGainChanged(iGain);
  Q_EMIT signalGainChanged(iGain);
}

void CGainControlWidget::SetMute(bool bMute) {
  slotMuteChanged(bMute);
  Q_EMIT signalMuteChanged(bMute);
}

void CGainControlWidget::slotGainChanged(int iGain) { m_iGain = iGain; }

void CGainControlWidget::slotMuteChanged(bool bMute) { m_bMuted = bMute; }

// Invisible: it paints nothing and lays nothing out.
void CGainControlWidget::paintEvent(QPaintEvent*) {}

void CGainControlWidget::resizeEvent(QResizeEvent*) {}
