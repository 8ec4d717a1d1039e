/*
 * Shows a single line of text, centred when it fits and otherwise tiled with a separator and moved
 * left by a timer. updateText() measures the text, decides whether it scrolls, rebuilds the static
 * text and restarts the ticker. Every setter runs it, while resizeEvent() runs it only when that
 * decision flips. timer_timeout() advances the position that paintEvent() tiles from.
 */
#include "CorvaneDiscoveryWidget/QScrollText.h"

#include <QFontMetrics>
#include <QPainter>
#include <QTransform>

#include <algorithm>

int QScrollText::NextScrollPosition(int position, int wholeTextWidth) {
  // A zero width would divide by zero, so the position is kept. Example with width 300: from -64,
  // (−64 + 2) % 300 is −62, so 32 steps (1.6 s at 50 ms) reach 0; the position then runs 2 … 298
  // and wraps from 300 to 0.
  if (wholeTextWidth == 0) return position;
  // C++'s remainder keeps the dividend's sign: the start position stays negative (standing
  // still) until the steps have brought it up to 0.
  return (position + kStepPixels) % wholeTextWidth;
}

bool QScrollText::NeedsScrolling(int textWidth, int widgetWidth, int leftMargin) {
  // With a 200-pixel widget and a margin of 10, a text scrolls once it is wider than 190 pixels.
  return textWidth > 0 && widgetWidth - leftMargin < textWidth;
}

QScrollText::QScrollText(QWidget* parent) : QWidget(parent), m_iLeftMargin(height() / 3) {
  m_staticText.setTextFormat(Qt::PlainText);
  m_timer.setInterval(kStepIntervalMs);
  connect(&m_timer, SIGNAL(timeout()), this, SLOT(timer_timeout()));
}

QScrollText::~QScrollText() = default;

QString QScrollText::text() const { return m_qsText; }

void QScrollText::setText(QString text) {
  m_qsText = text;
  updateText();
  update();
}

QString QScrollText::separator() const { return m_qsSeparator; }

void QScrollText::setSeparator(QString separator) {
  m_qsSeparator = separator;
  updateText();
  update();
}

QColor QScrollText::color() const { return m_color; }

void QScrollText::setColor(QColor color) {
  m_color = color;
  updateText();
  update();
}

QFont QScrollText::font() const { return m_font; }

void QScrollText::setFont(QFont font) {
  m_font = font;
  updateText();
  update();
}

void QScrollText::updateText() {
  // The timer stops first so that a text that now fits stops moving, and one that scrolls restarts
  // from kStartPosition.
  m_timer.stop();
  const QFontMetrics metrics(m_font);
  m_iTextWidth = metrics.horizontalAdvance(m_qsText);
  m_bScrolling = NeedsScrolling(m_iTextWidth, width(), m_iLeftMargin);
  if (m_bScrolling) {
    m_iScrollPos = kStartPosition;
    m_staticText.setText(m_qsText + m_qsSeparator);
    m_timer.start();
  } else {
    m_staticText.setText(m_qsText);
  }
  m_staticText.prepare(QTransform(), m_font);
  // While scrolling, the whole width includes the separator, so the copies sit one text plus one
  // separator apart.
  m_wholeTextSize = QSize(metrics.horizontalAdvance(m_staticText.text()), metrics.height());
}

void QScrollText::paintEvent(QPaintEvent* /*event*/) {
  QPainter p(this);
  p.setPen(m_color);
  p.setFont(m_font);
  if (!m_bScrolling) {
    p.drawStaticText(QPoint((width() - m_wholeTextSize.width()) / 2,
                            (height() - m_wholeTextSize.height()) / 2),
                     m_staticText);
    return;
  }
  const int y = (height() - m_wholeTextSize.height()) / 2;
  // While the position is negative, min() pins the first copy at the left margin; after that it
  // shifts left by the position, and further copies follow up to the right edge.
  for (int x = std::min(-m_iScrollPos, 0) + m_iLeftMargin; x < width();
       x += m_wholeTextSize.width()) {
    p.drawStaticText(QPoint(x, y) + QPoint(2, 2), m_staticText);
  }
}

void QScrollText::resizeEvent(QResizeEvent* /*event*/) {
  // Only a flip in whether the text scrolls triggers a rebuild, so resizing a scrolling line keeps
  // its position.
  if (NeedsScrolling(m_iTextWidth, width(), m_iLeftMargin) != m_bScrolling) updateText();
}

void QScrollText::timer_timeout() {
  m_iScrollPos = NextScrollPosition(m_iScrollPos, m_wholeTextSize.width());
  update();
}
