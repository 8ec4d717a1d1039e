// Draws the volume page's mute images (72 x 70 PNG with transparency, shown at 36 x 35 on
// the page, hence the "@2x" in their names) into a folder:
//   draw_mute_icons <output folder>
// MuteOff@2x: a loudspeaker with sound waves (press to mute). MuteOn@2x: the same
// loudspeaker, dimmed, crossed by a red X (press to unmute).
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QString>

#include <cstdio>

namespace {

constexpr int kWidth = 72;
constexpr int kHeight = 70;
const QColor kSpeaker(0xDD, 0xDD, 0xDD);
const QColor kSpeakerDimmed(0x88, 0x88, 0x88);
const QColor kRed(0xFD, 0x00, 0x00);

// The loudspeaker: a square magnet and a cone that opens to the right, on the left half.
void speaker(QPainter& p, const QColor& color) {
  QPainterPath path;
  path.moveTo(6, 25);
  path.lineTo(18, 25);
  path.lineTo(34, 10);
  path.lineTo(34, 60);
  path.lineTo(18, 45);
  path.lineTo(6, 45);
  path.closeSubpath();
  p.setPen(QPen(color, 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(color);
  p.drawPath(path);
}

QImage blank() {
  QImage image(kWidth, kHeight, QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  return image;
}

QImage mute_off() {
  QImage image = blank();
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  speaker(p, kSpeaker);
  p.setBrush(Qt::NoBrush);
  p.setPen(QPen(kSpeaker, 4, Qt::SolidLine, Qt::RoundCap));
  // Three waves, centred on the cone's mouth, each a 90-degree arc.
  const QPointF centre(34, 35);
  for (int r : {10, 19, 28}) {
    const QRectF box(centre.x() - r, centre.y() - r, 2 * r, 2 * r);
    p.drawArc(box, -45 * 16, 90 * 16);
  }
  return image;
}

QImage mute_on() {
  QImage image = blank();
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  speaker(p, kSpeakerDimmed);
  p.setPen(QPen(kRed, 6, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(QPointF(44, 22), QPointF(66, 48));
  p.drawLine(QPointF(66, 22), QPointF(44, 48));
  return image;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: draw_mute_icons <output folder>\n");
    return 2;
  }
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  const QDir dir(QString::fromLocal8Bit(argv[1]));
  if (!dir.mkpath(QStringLiteral("."))) {
    std::fprintf(stderr, "cannot create %s\n", argv[1]);
    return 1;
  }
  const struct {
    const char* name;
    QImage image;
  } images[] = {{"MuteOff@2x.png", mute_off()}, {"MuteOn@2x.png", mute_on()}};
  for (const auto& entry : images) {
    const QString file = dir.filePath(QString::fromLatin1(entry.name));
    if (!entry.image.save(file, "PNG")) {
      std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
      return 1;
    }
  }
  return 0;
}
