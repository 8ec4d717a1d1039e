/*
 * Draws a spinner of twelve capsules that fade out behind a leading one, turned 30 degrees on each
 * timer tick, with an optional caption in a strip below. ComputeGeometry() derives every size from
 * the widget size and paintEvent() draws from it. The start, stop and delay calls manage a single
 * timer, and its id also records whether the spinner is animated.
 */
#include "CorvaneDiscoveryWidget/QProgressIndicator.h"

#include <QPainter>
#include <QTimerEvent>

#include <algorithm>

// Example, 100 x 100 with text: strip 20, spinner height 80, side 80, half 39.5, outer 39, inner
// 15, capsule 24 high and 5 wide (factor 0.23 since the side exceeds 32), radius 2, caption 13 px
// and bold.
QProgressIndicator::Geometry QProgressIndicator::ComputeGeometry(int width, int height,
                                                                 bool withText) {
  Geometry g{};
  g.strip = height / 5;
  const int spinnerHeight = withText ? height - g.strip : height;
  g.side = std::min(width, spinnerHeight);
  const double half = (g.side - 1) * 0.5;
  g.outer = static_cast<int>(half);
  // From the unrounded half, so that odd sides keep their share.
  g.inner = static_cast<int>(half * 0.38);
  g.capsuleHeight = g.outer - g.inner;
  g.capsuleWidth = static_cast<int>(g.capsuleHeight * (g.side > 32 ? 0.23 : 0.35));
  g.radius = g.capsuleWidth / 2;
  g.captionPixelSize = static_cast<int>(g.strip * 0.66);
  g.captionBold = g.side > 32;
  return g;
}

QProgressIndicator::QProgressIndicator(QWidget* parent) : QWidget(parent) {
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  setFocusPolicy(Qt::NoFocus);
  setWindowFlags(Qt::WindowStaysOnTopHint);
}

QProgressIndicator::~QProgressIndicator() { stopAnimation(); }

bool QProgressIndicator::isAnimated() const { return m_iTimerId != -1; }

bool QProgressIndicator::isDisplayedWhenStopped() const { return m_bDisplayedWhenStopped; }

void QProgressIndicator::startAnimation() {
  m_iAngle = 0;
  // If already running, only the angle resets; a second timer is never started.
  if (m_iTimerId == -1) m_iTimerId = startTimer(m_iDelay);
}

void QProgressIndicator::stopAnimation() {
  if (m_iTimerId != -1) killTimer(m_iTimerId);
  m_iTimerId = -1;
  update();
}

void QProgressIndicator::setAnimationDelay(int delay) {
  if (m_iTimerId != -1) killTimer(m_iTimerId);
  m_iDelay = delay;
  // The timer restarts only if it was running, so a delay set while stopped takes effect at the
  // next start.
  if (m_iTimerId != -1) m_iTimerId = startTimer(m_iDelay);
}

void QProgressIndicator::setDisplayedWhenStopped(bool state) {
  m_bDisplayedWhenStopped = state;
  update();
}

void QProgressIndicator::setColor(QColor color) {
  m_color = color;
  update();
}

void QProgressIndicator::setText(QString text) {
  m_qsText = text;
  update();
}

void QProgressIndicator::setFont(QFont font) {
  m_font = font;
  update();
}

QSize QProgressIndicator::sizeHint() const { return QSize(20, 20); }

int QProgressIndicator::heightForWidth(int w) const { return w; }

void QProgressIndicator::timerEvent(QTimerEvent* /*event*/) {
  // 30 degrees per tick equals the spacing of the twelve capsules, so each tick moves the lead on
  // by one capsule; the angle wraps at 360.
  m_iAngle = (m_iAngle + 30) % 360;
  update();
}

void QProgressIndicator::paintEvent(QPaintEvent* /*event*/) {
  if (!m_bDisplayedWhenStopped && !isAnimated()) return;

  const bool withText = !m_qsText.isEmpty();
  const Geometry g = ComputeGeometry(width(), height(), withText);
  const int spinnerHeight = withText ? height() - g.strip : height();

  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  for (int i = 0; i < 12; ++i) {
    QColor color = m_color;
    // Capsule 0 is opaque, and each capsule behind it loses a twelfth, down to an alpha of 1/12
    // for capsule 11.
    color.setAlphaF(1.0 - (i / 12.0));
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.save();
    p.translate(QRectF(0, 0, width(), spinnerHeight).center());
    p.rotate(m_iAngle - i * 30.0);
    // Each capsule is centred on the rotated vertical axis and runs from the inner to the outer
    // distance above the centre.
    p.drawRoundedRect(static_cast<int>(-g.capsuleWidth * 0.5), -(g.inner + g.capsuleHeight),
                      g.capsuleWidth, g.capsuleHeight, g.radius, g.radius, Qt::AbsoluteSize);
    p.restore();
  }

  if (withText) {
    if (g.captionBold) m_font.setBold(true);
    m_font.setPixelSize(g.captionPixelSize);
    p.setFont(m_font);
    p.setPen(m_color);
    p.drawText(QRect(0, height() - g.strip, width(), g.strip), Qt::AlignHCenter, m_qsText);
  }
}
