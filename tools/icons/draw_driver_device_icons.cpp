// Draws the fourteen device images of the driver preference pane (128 x 128 PNG with
// transparency) into a folder:
//   draw_driver_device_icons <output folder>
// The same family as the device browser's images (graphite bodies, one accent colour per
// kind, amber maintenance marks), each set on a rounded tile; the error variants carry a red
// warning badge. Drawn from scratch here: the pane shares nothing with the program.
#include <QDir>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QStringList>
#include <QRadialGradient>

#include <cmath>
#include <cstdio>

namespace {

// Side of every square image in pixels. The tile drawn at 6..122 leaves a 6 px transparent margin
// on each side.
constexpr int kEdge = 128;

// Shared colours for every drawer: graphite gradient ends, outline, dark screen face, steel rims,
// the amber and red marks and the green "ok" lamps.
struct Palette {
  QColor top{0x4a, 0x50, 0x5a};
  QColor bottom{0x22, 0x26, 0x2d};
  QColor outline{0x0c, 0x0e, 0x11};
  QColor screen{0x16, 0x19, 0x1e};
  QColor steel{0xc9, 0xcf, 0xd6};
  QColor amber{0xff, 0xb0, 0x20};
  QColor alarm{0xe5, 0x3b, 0x3b};
  QColor ok{0x3c, 0xd0, 0x70};
};
const Palette kPal;

// Accent colours of the kinds, as in the browser's family.
const QColor kTarviBlue(0x3d, 0x8b, 0xfd);
const QColor kZobeGreen(0x2f, 0xbf, 0x71);
const QColor kTAVROViolet(0xa0, 0x6b, 0xff);
const QColor kKelvarocOrange(0xff, 0x7a, 0x45);
const QColor kHostCyan(0x4c, 0xc9, 0xe0);
const QColor kNetworkYellow(0xf2, 0xd1, 0x4b);
const QColor kASIOPink(0xe0, 0x5f, 0xb4);
const QColor kBonjourTeal(0x2e, 0xc4, 0xb6);

// Holds a reference to a painter that the caller owns and keeps alive. Each helper sets its own
// pen and brush before drawing, but leaves them set afterwards, so a drawer that then paints
// through painter() has to set its own first.
class Canvas {
 public:
  explicit Canvas(QPainter& p) : p_(p) {}

  // The rounded tile every pane image sits on, rimmed with the kind's accent.
  void tile(const QColor& accent) {
    // The same rectangle and 24 px radius are the clip in Maintenance. If one changes, the other
    // has to change with it, or the hazard band will not follow the tile's corners.
    const QRectF r(6, 6, 116, 116);
    QLinearGradient g(r.topLeft(), r.bottomRight());
    g.setColorAt(0, QColor(0x2c, 0x31, 0x39));
    g.setColorAt(1, QColor(0x14, 0x17, 0x1b));
    p_.setPen(QPen(accent.darker(140), 2));
    p_.setBrush(g);
    p_.drawRoundedRect(r, 24, 24);
  }

  // A graphite box with a highlight and an accent stripe.
  void chassis(const QRectF& r, const QColor& accent, qreal corner) {
    QLinearGradient g(0, r.top(), 0, r.bottom());
    g.setColorAt(0, kPal.top);
    g.setColorAt(1, kPal.bottom);
    p_.setPen(QPen(kPal.outline, 1.5));
    p_.setBrush(g);
    p_.drawRoundedRect(r, corner, corner);
    p_.setPen(QPen(QColor(255, 255, 255, 60), 1));
    // The highlight is inset by the corner radius so it stays on the flat top edge and does not
    // cross the rounded corners.
    p_.drawLine(QPointF(r.left() + corner, r.top() + 1.5), QPointF(r.right() - corner, r.top() + 1.5));
    p_.setPen(QPen(accent, 2.5, Qt::SolidLine, Qt::RoundCap));
    p_.drawLine(QPointF(r.left() + 7, r.top() + 5.5), QPointF(r.right() - 7, r.top() + 5.5));
  }

  // `turn` is in degrees clockwise from twelve o'clock. Subtracting 90 converts it to Qt's angle
  // from the +x axis with y pointing down, so turn 0 gives a = -90° and direction (0, -1),
  // straight up, and turn 40 points up and right. The pointer runs from 0.3 to 0.8 of the radius.
  // Dials over 9 px (TAVRO's 13) get 2.2 px strokes; smaller ones (Tarvi's 4.5) get 1.4 px.
  void dial(const QPointF& c, qreal radius, const QColor& accent, qreal turn) {
    // The gradient centre is shifted up and left by a third of the radius, which lights the knob
    // from the top left.
    QRadialGradient g(c + QPointF(-radius / 3, -radius / 3), radius * 1.4);
    g.setColorAt(0, QColor(0xa3, 0xaa, 0xb3));
    g.setColorAt(1, QColor(0x30, 0x35, 0x3c));
    p_.setPen(QPen(accent, radius > 9 ? 2.2 : 1.4));
    p_.setBrush(g);
    p_.drawEllipse(c, radius, radius);
    const qreal a = (turn - 90) * M_PI / 180;
    p_.setPen(QPen(Qt::white, radius > 9 ? 2.2 : 1.4, Qt::SolidLine, Qt::RoundCap));
    p_.drawLine(c + QPointF(std::cos(a), std::sin(a)) * radius * 0.3,
                c + QPointF(std::cos(a), std::sin(a)) * radius * 0.8);
  }

  void socket(const QPointF& c, qreal radius) {
    p_.setPen(QPen(kPal.steel, 1.4));
    p_.setBrush(QColor(0x08, 0x09, 0x0b));
    p_.drawEllipse(c, radius, radius);
    p_.setPen(Qt::NoPen);
    p_.setBrush(QColor(0x5a, 0x60, 0x68));
    p_.drawEllipse(c, radius * 0.35, radius * 0.35);
  }

  void text(const QRectF& r, const QString& s, const QColor& colour, int px) {
    QFont f(QStringLiteral("Liberation Sans"));
    f.setPixelSize(px);
    f.setBold(true);
    p_.setFont(f);
    p_.setPen(colour);
    p_.drawText(r, Qt::AlignCenter, s);
  }

  // Draws `count` bars, each 3.5 px wide at a 5.5 px pitch and levels[i]·3 px tall, rising from
  // the baseline. `levels` must hold at least `count` entries. For Zobe's seven bars from x 60,
  // the last one spans 93..96.5, and a level of 6 stands 18 px, up to y 60.
  void bars(qreal x, qreal baseline, const int* levels, int count, const QColor& colour) {
    p_.setPen(Qt::NoPen);
    for (int i = 0; i < count; ++i) {
      p_.setBrush(colour);
      p_.drawRect(QRectF(x + i * 5.5, baseline - levels[i] * 3.0, 3.5, levels[i] * 3.0));
    }
  }

  QPainter& painter() { return p_; }

 private:
  QPainter& p_;
};

void Tarvi(Canvas& c) {
  c.tile(kTarviBlue);
  c.chassis(QRectF(16, 40, 96, 52), kTarviBlue, 7);
  c.socket(QPointF(32, 70), 8);
  c.socket(QPointF(52, 70), 8);
  // Three small dials at x 72, 85 and 98, turned to -50, 0 and 50 degrees.
  for (int i = 0; i < 3; ++i) c.dial(QPointF(72 + i * 13, 62), 4.5, kTarviBlue, -50 + i * 50);
  c.text(QRectF(62, 72, 48, 14), QStringLiteral("TARVI"), kTarviBlue.lighter(130), 9);
}

void Zobe(Canvas& c) {
  c.tile(kZobeGreen);
  c.chassis(QRectF(12, 46, 104, 38), kZobeGreen, 4);
  c.painter().setPen(Qt::NoPen);
  c.painter().setBrush(kPal.screen);
  c.painter().drawRoundedRect(QRectF(22, 56, 32, 20), 2, 2);
  c.text(QRectF(22, 56, 32, 20), QStringLiteral("ZOBE"), kZobeGreen, 9);
  const int levels[] = {4, 6, 3, 5, 6, 2, 4};
  c.bars(60, 78, levels, 7, kPal.ok);
  c.dial(QPointF(104, 65), 5, kZobeGreen, 30);
}

void TAVRO(Canvas& c) {
  c.tile(kTAVROViolet);
  c.chassis(QRectF(16, 40, 96, 50), kTAVROViolet, 7);
  c.painter().setPen(Qt::NoPen);
  c.painter().setBrush(kPal.screen);
  c.painter().drawRoundedRect(QRectF(24, 52, 42, 24), 3, 3);
  c.text(QRectF(24, 52, 42, 14), QStringLiteral("-20 dB"), QColor(0xe6, 0xdc, 0xff), 9);
  // All levels are 1, so this is a flat row of 3 px blocks, not a meter.
  const int levels[] = {1, 1, 1, 1, 1, 1};
  c.bars(28, 74, levels, 6, kTAVROViolet);
  c.dial(QPointF(89, 64), 13, kTAVROViolet, 40);
  c.text(QRectF(16, 78, 56, 12), QStringLiteral("TAVRO"), kTAVROViolet.lighter(130), 8);
}

// A monitor on a stand. The neck and foot are painted before the chassis, so the chassis covers
// the top of the neck.
void Kelvaroc(Canvas& c) {
  c.tile(kKelvarocOrange);
  QPainter& p = c.painter();
  p.setPen(Qt::NoPen);
  p.setBrush(kPal.bottom);
  p.drawRect(QRectF(57, 88, 14, 12));
  p.drawRoundedRect(QRectF(44, 98, 40, 6), 3, 3);
  c.chassis(QRectF(20, 26, 88, 62), kKelvarocOrange, 5);
  p.setBrush(kPal.screen);
  p.drawRect(QRectF(27, 38, 74, 44));
  QPainterPath wave;
  for (int x = 30; x <= 98; x += 2) {
    // t runs from 0 to 1 across x 30..98. sin(t·16) gives about 2.5 cycles, and the sin(t·π)
    // envelope pins both ends to y 60. The peaks therefore stay within 60 ± 12, inside the
    // screen's 38..82.
    const qreal t = (x - 30) / 68.0;
    const QPointF pt(x, 60 + 12 * std::sin(t * 16) * std::sin(t * M_PI));
    if (x == 30)
      wave.moveTo(pt);
    else
      wave.lineTo(pt);
  }
  p.setPen(QPen(kKelvarocOrange, 2));
  p.setBrush(Qt::NoBrush);
  p.drawPath(wave);
}

void Computer(Canvas& c) {
  c.tile(kHostCyan);
  QPainter& p = c.painter();
  // A laptop: a lid with a screen over a keyboard deck.
  c.chassis(QRectF(28, 30, 72, 50), kHostCyan, 5);
  p.setPen(Qt::NoPen);
  p.setBrush(kPal.screen);
  p.drawRect(QRectF(34, 40, 60, 34));
  QPainterPath speaker;
  speaker.addPolygon(QPolygonF({QPointF(50, 52), QPointF(56, 52), QPointF(63, 45), QPointF(63, 69),
                                QPointF(56, 62), QPointF(50, 62)}));
  p.setBrush(kHostCyan);
  p.drawPath(speaker);
  p.setPen(QPen(kHostCyan, 2, Qt::SolidLine, Qt::RoundCap));
  p.setBrush(Qt::NoBrush);
  // Arc angles are in sixteenths of a degree, counted anticlockwise from three o'clock. -50 to +50
  // gives sound waves opening to the right of the speaker.
  p.drawArc(QRectF(60, 48, 12, 18), -50 * 16, 100 * 16);
  p.drawArc(QRectF(60, 43, 20, 28), -50 * 16, 100 * 16);
  QPainterPath deck;
  deck.addPolygon(QPolygonF({QPointF(22, 82), QPointF(106, 82), QPointF(114, 94), QPointF(14, 94)}));
  deck.closeSubpath();
  p.setPen(QPen(kPal.outline, 1.5));
  p.setBrush(kPal.top);
  p.drawPath(deck);
}

void ASIO(Canvas& c) {
  c.tile(kASIOPink);
  QPainter& p = c.painter();
  // A plug-in card: a board with gold contacts and a chip.
  c.chassis(QRectF(18, 30, 92, 56), kASIOPink, 4);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0xd4, 0xa5, 0x3a));
  // Ten contacts at an 8 px pitch from x 26, the last spanning 98..103. They hang below the
  // board's bottom edge at y 86.
  for (int i = 0; i < 10; ++i) p.drawRect(QRectF(26 + i * 8, 86, 5, 10));
  p.setBrush(kPal.screen);
  p.drawRoundedRect(QRectF(30, 46, 34, 30), 2, 2);
  c.text(QRectF(30, 46, 34, 30), QStringLiteral("ASIO"), kASIOPink, 9);
  // i % 2 alternates x between 80 and 94 while y steps 52, 62, 72, giving a zigzag of three
  // sockets.
  for (int i = 0; i < 3; ++i) c.socket(QPointF(80 + (i % 2) * 14, 52 + i * 10), 4.5);
}

void RAVENNA(Canvas& c) {
  c.tile(kNetworkYellow);
  QPainter& p = c.painter();
  const QPointF hub(64, 76);
  const QPointF nodes[] = {QPointF(26, 30), QPointF(64, 22), QPointF(102, 30)};
  // The links are drawn first, so the node discs and the chassis, which contains the hub at (64,
  // 76), cover their ends. The lines therefore appear to leave the box.
  p.setPen(QPen(kNetworkYellow, 3, Qt::SolidLine, Qt::RoundCap));
  for (const QPointF& n : nodes) p.drawLine(hub, n);
  p.setPen(QPen(kPal.outline, 1.5));
  p.setBrush(kNetworkYellow);
  for (const QPointF& n : nodes) p.drawEllipse(n, 7, 7);
  c.chassis(QRectF(28, 62, 72, 36), kNetworkYellow, 6);
  p.setPen(Qt::NoPen);
  for (int i = 0; i < 4; ++i) {
    // The four lamps alternate yellow and green at x 42, 57, 72 and 87.
    p.setBrush(i % 2 ? kPal.ok : kNetworkYellow);
    p.drawEllipse(QPointF(42 + i * 15, 84), 3, 3);
  }
}

void Bonjour(Canvas& c) {
  c.tile(kBonjourTeal);
  QPainter& p = c.painter();
  // Discovery: a beacon sending out rings.
  p.setBrush(Qt::NoBrush);
  for (int i = 0; i < 3; ++i) {
    QColor ring = kBonjourTeal;
    // Alpha falls 230, 170, 110 as the radius grows 18, 32, 46, so the rings fade outward. Each is
    // a 110° arc from 35°, centred on the upper side. The chassis painted afterwards hides their
    // inner ends.
    ring.setAlpha(230 - i * 60);
    p.setPen(QPen(ring, 4, Qt::SolidLine, Qt::RoundCap));
    const qreal r = 18 + i * 14;
    p.drawArc(QRectF(64 - r, 70 - r, 2 * r, 2 * r), 35 * 16, 110 * 16);
  }
  c.chassis(QRectF(48, 66, 32, 30), kBonjourTeal, 6);
  p.setPen(Qt::NoPen);
  p.setBrush(kBonjourTeal);
  p.drawEllipse(QPointF(64, 84), 4, 4);
}

// Marks of a state, drawn over the device.
void Maintenance(Canvas& c) {
  QPainter& p = c.painter();
  // The save/restore pair confines the tile-shaped clip to the hazard band. Without it, the wrench
  // disc in the top-right corner would also be clipped.
  p.save();
  QPainterPath clip;
  clip.addRoundedRect(QRectF(6, 6, 116, 116), 24, 24);
  p.setClipPath(clip);
  // The band 104..114 lies where the tile's bottom corners curve (from y 98), so the clip rounds
  // its ends.
  const QRectF band(6, 104, 116, 10);
  p.setPen(Qt::NoPen);
  p.setBrush(kPal.amber);
  p.drawRect(band);
  p.setBrush(QColor(0x1a, 0x1a, 0x1a));
  // Dark parallelograms at a 12 px pitch, slanted by 10 px over the band's height. They start at x
  // 0, outside the tile, so the clip trims the first and last.
  for (qreal x = 0; x < 128; x += 12)
    p.drawPolygon(QPolygonF({QPointF(x, 114), QPointF(x + 6, 114), QPointF(x + 16, 104), QPointF(x + 10, 104)}));
  p.restore();
  // A wrench on an amber disc, top right.
  const QPointF centre(102, 26);
  p.setPen(QPen(QColor(0x1a, 0x1a, 0x1a), 2));
  p.setBrush(kPal.amber);
  p.drawEllipse(centre, 17, 17);
  // The wrench is drawn in a frame moved to the disc centre and turned 45°. The handle runs down
  // from the head circle, and the amber rectangle cut through the head's top forms the jaw
  // opening. The restore drops the transform.
  p.save();
  p.translate(centre);
  p.rotate(-45);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0x1a, 0x1a, 0x1a));
  p.drawRoundedRect(QRectF(-2.8, -2, 5.6, 15), 2.5, 2.5);
  p.drawEllipse(QPointF(0, -6), 6.5, 6.5);
  p.setBrush(kPal.amber);
  p.drawRect(QRectF(-2.4, -14, 4.8, 8));
  p.restore();
}

void Error(Canvas& c) {
  QPainter& p = c.painter();
  // A red warning triangle with an exclamation mark, top right.
  QPainterPath triangle;
  triangle.moveTo(102, 8);
  triangle.lineTo(122, 42);
  triangle.lineTo(82, 42);
  triangle.closeSubpath();
  p.setPen(QPen(QColor(0x1a, 0x1a, 0x1a), 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(kPal.alarm);
  p.drawPath(triangle);
  // With a round cap, the 3.5 px pen makes drawPoint a round dot, which sits under the 20..31 bar.
  p.setPen(QPen(Qt::white, 3.5, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(QPointF(102, 20), QPointF(102, 31));
  p.drawPoint(QPointF(102, 37));
}

enum class Mark { None, Maintenance, Error };

// Each call paints on a fresh transparent image: first the device, then at most one mark, so the
// mark lies on top. The painter is ended before the image is returned.
QImage Render(void (*draw)(Canvas&), Mark mark) {
  QImage image(kEdge, kEdge, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
  Canvas c(p);
  draw(c);
  if (mark == Mark::Maintenance) Maintenance(c);
  if (mark == Mark::Error) Error(c);
  p.end();
  return image;
}

}  // namespace

int main(int argc, char** argv) {
  // Drawing needs no display.
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  const QStringList args = app.arguments();
  if (args.size() != 2) {
    std::fprintf(stderr, "usage: draw_driver_device_icons <output folder>\n");
    return 2;
  }
  const QDir out(args[1]);
  // mkpath(".") creates the folder and any missing parents. If that fails, the program exits with
  // 1 without writing a message.
  if (!out.mkpath(QStringLiteral("."))) return 1;
  // Each entry pairs an output name with a drawer and a mark. The Tarvi, Zobe and TAVRO drawers
  // are reused three times each, once per mark.
  struct Image {
    const char* name;
    void (*draw)(Canvas&);
    Mark mark;
  } const images[] = {
      {"Bonjour", Bonjour, Mark::None},
      {"RAVENNA", RAVENNA, Mark::None},
      {"Kelvaroc", Kelvaroc, Mark::None},
      {"Computer", Computer, Mark::None},
      {"ASIO", ASIO, Mark::None},
      {"Tarvi", Tarvi, Mark::None},
      {"TarviMaintenance", Tarvi, Mark::Maintenance},
      {"TarviError", Tarvi, Mark::Error},
      {"Zobe", Zobe, Mark::None},
      {"ZobeMaintenance", Zobe, Mark::Maintenance},
      {"ZobeError", Zobe, Mark::Error},
      {"TAVRO", TAVRO, Mark::None},
      {"TAVROMaintenance", TAVRO, Mark::Maintenance},
      {"TAVROError", TAVRO, Mark::Error},
  };
  // A failed save does not stop the loop, so every image is still attempted. The exit code is 1 if
  // any single file failed.
  int failures = 0;
  for (const Image& i : images) {
    // The file is named after the entry plus ".png" inside the output folder, for example
    // "ZobeMaintenance.png".
    const QString file = out.filePath(QLatin1String(i.name) + QLatin1String(".png"));
    const bool written = Render(i.draw, i.mark).save(file, "PNG");
    std::printf("%s %s\n", written ? "wrote" : "FAILED", qPrintable(file));
    failures += written ? 0 : 1;
  }
  return failures == 0 ? 0 : 1;
}
