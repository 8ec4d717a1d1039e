/*
 * Draws the four status lights once and returns copies by enum value, along with the name each
 * light is recorded under.
 */
#include "status_images.h"

#include <QPainter>
#include <QRadialGradient>

namespace prefpane {

namespace {

// A 16 by 16 transparent pixmap holding an antialiased disc whose gradient runs from a lightened
// centre colour out to the rim colour.
QPixmap draw(QColor centre, QColor rim) {
  QPixmap pixmap(16, 16);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  QRadialGradient fill(QPointF(6.5, 6.0), 8.0);
  fill.setColorAt(0.0, centre.lighter(150));
  fill.setColorAt(0.6, centre);
  fill.setColorAt(1.0, rim);
  painter.setBrush(fill);
  painter.setPen(QPen(rim.darker(130), 0.8));
  painter.drawEllipse(QRectF(1.5, 1.5, 13.0, 13.0));
  return pixmap;
}

}  // namespace

QPixmap statusImage(StatusImage which) {
  // Built once, on the first call. Entries must stay in the order of the StatusImage enum, since
  // the enum value indexes them.
  static const QPixmap images[] = {
      draw(QColor(0x3C, 0xC8, 0x3C), QColor(0x1E, 0x78, 0x1E)),
      draw(QColor(0xF2, 0xC0, 0x1E), QColor(0x9A, 0x74, 0x00)),
      draw(QColor(0xE6, 0x3C, 0x32), QColor(0x8C, 0x1E, 0x14)),
      draw(QColor(0xD8, 0xD8, 0xD8), QColor(0x90, 0x90, 0x90)),
  };
  return images[static_cast<int>(which)];
}

const char* statusImageName(StatusImage which) {
  switch (which) {
    case StatusImage::Available: return "available";
    case StatusImage::PartiallyAvailable: return "partiallyAvailable";
    case StatusImage::Unavailable: return "unavailable";
    case StatusImage::None: return "none";
  }
  // Reached only for a value outside the enum's four.
  return "none";
}

}  // namespace prefpane
