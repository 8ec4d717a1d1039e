// Draws the device icons of the browser (128 x 128 PNG with transparency) into a folder:
//   draw_device_icons <output folder>
// One family: graphite bodies with a coloured accent per kind; the maintenance variants
// carry an amber wrench badge and hazard stripes along the bottom edge.
#include <QDir>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QString>

#include <cmath>
#include <cstdio>
#include <functional>

namespace {

// Every icon is drawn on a square of this side, and the fixed coordinates in the draw functions
// assume 128.
constexpr int kSize = 128;
// The top and bottom colours of the vertical gradient that body() fills with.
const QColor kBodyTop(0x4a, 0x50, 0x5a);
const QColor kBodyBottom(0x22, 0x26, 0x2d);
const QColor kPanel(0x16, 0x19, 0x1e);
const QColor kMetal(0xc9, 0xcf, 0xd6);
const QColor kAmber(0xff, 0xb0, 0x20);

// A soft ellipse centred 4 px below the body's bottom edge, 55% of its width across and 7 px tall,
// fading from alpha 110 to nothing. It leaves the pen and brush changed, so later drawing must set
// its own.
void shadow(QPainter& p, const QRectF& body) {
  QRadialGradient g(QPointF(body.center().x(), body.bottom() + 4), body.width() * 0.55);
  g.setColorAt(0, QColor(0, 0, 0, 110));
  g.setColorAt(1, QColor(0, 0, 0, 0));
  p.setPen(Qt::NoPen);
  p.setBrush(g);
  p.drawEllipse(QPointF(body.center().x(), body.bottom() + 4), body.width() * 0.55, 7);
}

// A device body with a highlight on its top edge and an accent line under it.
void body(QPainter& p, const QRectF& r, const QColor& accent, qreal radius = 7) {
  // The shadow goes first so the body paints over its upper half.
  shadow(p, r);
  QLinearGradient g(r.topLeft(), r.bottomLeft());
  g.setColorAt(0, kBodyTop);
  g.setColorAt(1, kBodyBottom);
  p.setPen(QPen(QColor(0x0c, 0x0e, 0x11), 1.5));
  p.setBrush(g);
  p.drawRoundedRect(r, radius, radius);
  p.setPen(QPen(QColor(255, 255, 255, 70), 1.2));
  // The highlight is inset by the corner radius so it stays on the straight part of the top edge.
  p.drawLine(QPointF(r.left() + radius, r.top() + 1.5), QPointF(r.right() - radius, r.top() + 1.5));
  p.setPen(QPen(accent, 3, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(QPointF(r.left() + 8, r.top() + 6), QPointF(r.right() - 8, r.top() + 6));
}

// The pointer runs from 25% to 80% of the radius, starts at 12 o'clock and turns by angleDeg,
// positive being clockwise in Qt's y-down coordinates. A radius above 10 gets 2.5 px pens instead
// of 1.5.
void knob(QPainter& p, const QPointF& c, qreal radius, const QColor& accent, qreal angleDeg) {
  // The gradient's centre is shifted up and left of the knob's centre, which puts the highlight on
  // the upper left.
  QRadialGradient g(c - QPointF(radius * 0.3, radius * 0.3), radius * 1.3);
  g.setColorAt(0, QColor(0x9a, 0xa1, 0xab));
  g.setColorAt(1, QColor(0x35, 0x3a, 0x42));
  p.setPen(QPen(accent, radius > 10 ? 2.5 : 1.5));
  p.setBrush(g);
  p.drawEllipse(c, radius, radius);
  // save and restore keep the translate and rotate from reaching later drawing.
  p.save();
  p.translate(c);
  p.rotate(angleDeg);
  p.setPen(QPen(Qt::white, radius > 10 ? 2.5 : 1.5, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(QPointF(0, -radius * 0.25), QPointF(0, -radius * 0.8));
  p.restore();
}

// A metal ring around a black hole, with a grey centre at 38% of the radius.
void jack(QPainter& p, const QPointF& c, qreal radius) {
  p.setPen(QPen(kMetal, 1.6));
  p.setBrush(QColor(0x0a, 0x0b, 0x0d));
  p.drawEllipse(c, radius, radius);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0x55, 0x5b, 0x63));
  p.drawEllipse(c, radius * 0.38, radius * 0.38);
}

// Bold text centred in r at px pixels, with 0.8 px letter spacing.
void label(QPainter& p, const QRectF& r, const QString& text, const QColor& color, int px) {
  QFont f(QStringLiteral("Liberation Sans"));
  f.setPixelSize(px);
  f.setBold(true);
  f.setLetterSpacing(QFont::AbsoluteSpacing, 0.8);
  p.setFont(f);
  p.setPen(color);
  p.drawText(r, Qt::AlignCenter, text);
}

// Segments are stacked upward from bottom, 2.4 px tall every 3.2 px, and the first `level` are
// lit. Lit segments are green except the top two, which are amber. With level 5 and 7 segments, 0
// to 4 are green and 5 and 6 are dark, so no amber shows.
void meter(QPainter& p, qreal x, qreal bottom, int level, int segments) {
  for (int i = 0; i < segments; ++i) {
    QColor c = i < segments - 2 ? QColor(0x3c, 0xd0, 0x70) : QColor(0xff, 0xc8, 0x30);
    if (i >= level) c = QColor(0x2a, 0x30, 0x2c);
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawRect(QRectF(x, bottom - (i + 1) * 3.2, 4, 2.4));
  }
}

// Desktop audio interface: two combo inputs, four knobs, a meter.
void drawTarvi(QPainter& p) {
  const QColor accent(0x3d, 0x8b, 0xfd);
  const QRectF r(10, 36, 108, 58);
  body(p, r, accent);
  jack(p, QPointF(27, 68), 9);
  jack(p, QPointF(49, 68), 9);
  // Four knobs 12.5 px apart, their pointers at -60, -20, 20 and 60 degrees.
  for (int i = 0; i < 4; ++i) knob(p, QPointF(68 + i * 12.5, 62), 4.6, accent, -60 + i * 40);
  meter(p, 104, 88, 5, 7);
  label(p, QRectF(60, 72, 48, 14), QStringLiteral("TARVI"), accent.lighter(130), 9);
}

// Rack interface: 1U with ears and screws, a row of meters and a display.
void drawZobe(QPainter& p) {
  const QColor accent(0x2f, 0xbf, 0x71);
  const QRectF r(6, 44, 116, 40);
  body(p, r, accent, 4);
  // One screw at the top and one at the bottom of each ear, at x 11 and 117.
  for (qreal x : {11.0, 117.0}) {
    for (qreal y : {54.0, 75.0}) {
      p.setPen(QPen(QColor(0x0c, 0x0e, 0x11), 1));
      p.setBrush(kMetal);
      p.drawEllipse(QPointF(x, y), 2.6, 2.6);
    }
  }
  p.setPen(Qt::NoPen);
  p.setBrush(kPanel);
  p.drawRoundedRect(QRectF(20, 54, 34, 22), 2, 2);
  label(p, QRectF(20, 54, 34, 22), QStringLiteral("ZOBE"), accent, 9);
  // Levels are 3 + (i*5)%6, giving 3, 8, 7, 6, 5, 4, 3. Level 8 exceeds the 7 segments, so the
  // second meter is full and shows both amber segments.
  for (int i = 0; i < 7; ++i) meter(p, 60 + i * 6.5, 78, 3 + (i * 5) % 6, 7);
  knob(p, QPointF(108, 64), 5.5, accent, 30);
}

// Network DAC: a display on the left, a large volume knob on the right.
void drawTAVRO(QPainter& p) {
  const QColor accent(0xa0, 0x6b, 0xff);
  const QRectF r(12, 38, 104, 54);
  body(p, r, accent);
  p.setPen(Qt::NoPen);
  p.setBrush(kPanel);
  p.drawRoundedRect(QRectF(22, 52, 46, 28), 3, 3);
  label(p, QRectF(22, 52, 46, 16), QStringLiteral("-20 dB"), QColor(0xe6, 0xdc, 0xff), 10);
  // A ten-step bar under the readout, with the first six steps in the accent.
  for (int i = 0; i < 10; ++i) {
    p.setBrush(i < 6 ? accent : QColor(0x3a, 0x33, 0x4a));
    p.drawRect(QRectF(26 + i * 4, 71, 3, 5));
  }
  // Its radius of 15 puts it above 10, so it gets the thicker ring and pointer.
  knob(p, QPointF(92, 65), 15, accent, 40);
  label(p, QRectF(12, 80, 66, 12), QStringLiteral("TAVRO"), accent.lighter(130), 8);
}

// Host audio engine: a monitor with a waveform.
void drawKelvaroc(QPainter& p) {
  const QColor accent(0xff, 0x7a, 0x45);
  const QRectF screen(14, 22, 100, 68);
  // The stand is drawn before the screen so the screen body covers the top of its neck.
  shadow(p, QRectF(40, 100, 48, 10));
  p.setPen(Qt::NoPen);
  p.setBrush(kBodyBottom);
  p.drawRect(QRectF(56, 90, 16, 14));
  p.drawRoundedRect(QRectF(40, 102, 48, 7), 3, 3);
  body(p, screen, accent, 5);
  p.setBrush(kPanel);
  p.setPen(Qt::NoPen);
  // A dark panel inset 7 px at the sides and bottom and 12 px at the top, below the accent line.
  p.drawRect(screen.adjusted(7, 12, -7, -7));
  QPainterPath wave;
  wave.moveTo(24, 62);
  // t runs from 0 to 1 across x 24 to 104. The envelope sin(pi t) is zero at both ends, so the
  // wave starts and ends on y 62 with up to 14 px swing between.
  for (int x = 24; x <= 104; x += 2) {
    const qreal t = (x - 24) / 80.0;
    wave.lineTo(x, 62 + 14 * std::sin(t * 18.0) * std::sin(t * 3.14159));
  }
  p.setPen(QPen(accent, 2));
  p.setBrush(Qt::NoBrush);
  p.drawPath(wave);
}

// Driver: a chip with pins and a speaker glyph.
void drawCoreAudio(QPainter& p) {
  const QColor accent(0x4c, 0xc9, 0xe0);
  const QRectF r(30, 30, 68, 68);
  // Five pins per side at 40, 52, 64, 76 and 88, drawn before the body so the body covers their
  // inner ends at 30 and 98.
  p.setPen(QPen(kMetal, 3, Qt::SolidLine, Qt::FlatCap));
  for (int i = 0; i < 5; ++i) {
    const qreal o = 40 + i * 12;
    p.drawLine(QPointF(o, 22), QPointF(o, 30));
    p.drawLine(QPointF(o, 98), QPointF(o, 106));
    p.drawLine(QPointF(22, o), QPointF(30, o));
    p.drawLine(QPointF(98, o), QPointF(106, o));
  }
  body(p, r, accent, 6);
  QPainterPath speaker;
  speaker.moveTo(46, 58);
  speaker.lineTo(54, 58);
  speaker.lineTo(64, 49);
  speaker.lineTo(64, 85);
  speaker.lineTo(54, 76);
  speaker.lineTo(46, 76);
  speaker.closeSubpath();
  p.setPen(Qt::NoPen);
  p.setBrush(accent);
  p.drawPath(speaker);
  p.setPen(QPen(accent, 2.5, Qt::SolidLine, Qt::RoundCap));
  p.setBrush(Qt::NoBrush);
  // Angles are in sixteenths of a degree, so each arc spans -50 to +50 degrees around 3 o'clock.
  // The two rectangles of growing size make the sound waves.
  p.drawArc(QRectF(60, 56, 16, 22), -50 * 16, 100 * 16);
  p.drawArc(QRectF(60, 50, 26, 34), -50 * 16, 100 * 16);
}

// Network audio device: a box joined to three nodes.
void drawRavenna(QPainter& p) {
  const QColor accent(0xf2, 0xd1, 0x4b);
  p.setPen(QPen(accent, 3, Qt::SolidLine, Qt::RoundCap));
  const QPointF hub(64, 78);
  const QPointF nodes[] = {QPointF(20, 28), QPointF(64, 16), QPointF(108, 28)};
  // The links are drawn first so the node circles and the box cover their ends.
  for (const QPointF& n : nodes) p.drawLine(hub, n);
  for (const QPointF& n : nodes) {
    p.setPen(QPen(QColor(0x0c, 0x0e, 0x11), 1.5));
    p.setBrush(accent);
    p.drawEllipse(n, 8, 8);
  }
  body(p, QRectF(24, 62, 80, 40), accent, 6);
  for (int i = 0; i < 4; ++i) {
    p.setPen(Qt::NoPen);
    // The four status dots alternate accent, green, accent, green.
    p.setBrush(i % 2 ? QColor(0x3c, 0xd0, 0x70) : accent);
    p.drawEllipse(QPointF(40 + i * 16, 86), 3.2, 3.2);
  }
}

// Stage box: a grid of connectors.
void drawGravlin(QPainter& p) {
  const QColor accent(0xe5, 0x48, 0x4d);
  const QRectF r(18, 22, 92, 80);
  body(p, r, accent, 6);
  for (int row = 0; row < 3; ++row)
    for (int col = 0; col < 4; ++col) jack(p, QPointF(35 + col * 19.5, 44 + row * 19), 7);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0x3c, 0xd0, 0x70));
  p.drawEllipse(QPointF(100, 96), 2.4, 2.4);
}

// Anything else: a plain box with a question mark.
void drawOther(QPainter& p) {
  const QColor accent(0x9a, 0xa3, 0xad);
  const QRectF r(22, 30, 84, 70);
  body(p, r, accent, 8);
  // The text rectangle's top is moved down 6 px to clear the accent line.
  label(p, r.adjusted(0, 6, 0, 0), QStringLiteral("?"), accent.lighter(120), 40);
}

// The maintenance mark: hazard stripes under the body and an amber wrench badge.
void maintenance(QPainter& p) {
  // Clipping to the band keeps the slanted stripes inside it. restore removes the clip again
  // before the badge.
  p.save();
  const QRectF band(10, 106, 108, 9);
  p.setClipRect(band);
  p.setPen(Qt::NoPen);
  p.setBrush(kAmber);
  p.drawRect(band);
  p.setBrush(QColor(0x1a, 0x1a, 0x1a));
  // Stripes start at x -10 so the band's left edge is covered too. Each is a parallelogram
  // slanting 9 px across the band's height, repeated every 12 px.
  for (qreal x = -10; x < 130; x += 12) {
    QPolygonF stripe;
    stripe << QPointF(x, 115) << QPointF(x + 6, 115) << QPointF(x + 15, 106) << QPointF(x + 9, 106);
    p.drawPolygon(stripe);
  }
  p.restore();

  // The badge circle sits in the top-right corner with radius 20.
  const QPointF c(104, 24);
  p.setPen(QPen(QColor(0x1a, 0x1a, 0x1a), 2));
  p.setBrush(kAmber);
  p.drawEllipse(c, 20, 20);
  p.save();
  p.translate(c);
  // Turning by 45 degrees sets the wrench on the diagonal.
  p.rotate(45);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0x1a, 0x1a, 0x1a));
  p.drawRoundedRect(QRectF(-3, -4, 6, 18), 2.5, 2.5);
  p.drawEllipse(QPointF(0, -8), 7.5, 7.5);
  // The amber rectangle over the dark head cuts the wrench's jaw opening.
  p.setBrush(kAmber);
  p.drawRect(QRectF(-2.8, -17, 5.6, 9));
  p.restore();
}

// Draws into a fresh transparent image, adding the maintenance mark when asked. The inner block
// ends the QPainter before the image is saved. It prints the path written, or reports the failure
// and returns false.
bool save(const QString& folder, const QString& name,
          const std::function<void(QPainter&)>& draw, bool inMaintenance) {
  QImage image(kSize, kSize, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  {
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    draw(p);
    if (inMaintenance) maintenance(p);
  }
  const QString path = QDir(folder).filePath(name + QStringLiteral(".png"));
  if (!image.save(path, "PNG")) {
    std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
    return false;
  }
  std::printf("%s\n", qPrintable(path));
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // Falls back to the offscreen platform so the tool runs without a display, unless the caller set
  // one.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  // The count is checked after QGuiApplication, which may remove its own options from argc and
  // argv.
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
    return 2;
  }
  const QString folder = QString::fromLocal8Bit(argv[1]);
  // mkpath creates missing parent folders too. Its result is not checked; a folder that cannot be
  // made shows up as save failures.
  QDir().mkpath(folder);
  // With ok &= every icon is still attempted after a failure, and the exit code is 1 if any
  // failed.
  bool ok = true;
  ok &= save(folder, QStringLiteral("Tarvi"), drawTarvi, false);
  ok &= save(folder, QStringLiteral("TarviMaintenance"), drawTarvi, true);
  ok &= save(folder, QStringLiteral("Zobe"), drawZobe, false);
  ok &= save(folder, QStringLiteral("ZobeMaintenance"), drawZobe, true);
  ok &= save(folder, QStringLiteral("TAVRO"), drawTAVRO, false);
  ok &= save(folder, QStringLiteral("TAVROMaintenance"), drawTAVRO, true);
  // Only Tarvi, Zobe and TAVRO get a maintenance variant.
  ok &= save(folder, QStringLiteral("Kelvaroc"), drawKelvaroc, false);
  ok &= save(folder, QStringLiteral("CoreAudio"), drawCoreAudio, false);
  ok &= save(folder, QStringLiteral("Ravenna"), drawRavenna, false);
  ok &= save(folder, QStringLiteral("Gravlin"), drawGravlin, false);
  ok &= save(folder, QStringLiteral("Other"), drawOther, false);
  return ok ? 0 : 1;
}
