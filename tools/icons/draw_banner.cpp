// Draws the program's banner, shown above its views at 256 x 18 and stored at twice that
// (512 x 36 PNG with transparency, for high-density screens):
//   draw_banner <output file>
// The maker's name in bold spaced capitals, a thin accent rule, then the product's name in
// the TAVRO accent of the device icons.
#include <QFont>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QString>

#include <cstdio>

namespace {

constexpr int kWidth = 512;
constexpr int kHeight = 36;
const QColor kMaker(0xee, 0xee, 0xee);
const QColor kAccent(0xa0, 0x6b, 0xff);

// Draws text with its baseline at y from x; returns the x just after it.
qreal drawText(QPainter& p, qreal x, qreal y, const QString& text, const QFont& font,
               const QColor& colour) {
  p.setFont(font);
  p.setPen(colour);
  p.drawText(QPointF(x, y), text);
  return x + QFontMetricsF(font).horizontalAdvance(text);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: draw_banner <output file>\n");
    return 2;
  }
  QGuiApplication app(argc, argv);

  QImage image(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);

  QFont maker(QStringLiteral("Arial"));
  maker.setPixelSize(26);
  maker.setBold(true);
  maker.setLetterSpacing(QFont::AbsoluteSpacing, 3);
  QFont product(QStringLiteral("Arial"));
  product.setPixelSize(26);
  product.setLetterSpacing(QFont::AbsoluteSpacing, 2);

  const qreal baseline = 28;
  qreal x = drawText(p, 2, baseline, QStringLiteral("CORVANE"), maker, kMaker);

  // A short vertical rule between the two names, fading towards its ends.
  x += 10;
  QLinearGradient rule(QPointF(x, 4), QPointF(x, kHeight - 4));
  rule.setColorAt(0, QColor(kAccent.red(), kAccent.green(), kAccent.blue(), 0));
  rule.setColorAt(0.5, kAccent);
  rule.setColorAt(1, QColor(kAccent.red(), kAccent.green(), kAccent.blue(), 0));
  p.fillRect(QRectF(x, 4, 3, kHeight - 8), rule);
  x += 3 + 12;

  drawText(p, x, baseline, QStringLiteral("TAVRO"), product, kAccent);
  p.end();

  if (!image.save(QString::fromLocal8Bit(argv[1]), "PNG")) {
    std::fprintf(stderr, "draw_banner: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
