// The volume page in a test window, fed device messages directly and driven as a person
// would: presses, drags and touches go through the window, so hit-testing passes through
// the invisible gain control as in the program. Change records and snapshot requests are
// collected where the navigator would relay them.
#include "log/log.h"  // before Qt: its `emit` macro would rewrite tavro::log::emit

#include "CorvaneDiscoveryWidget/QScrollText.h"
#include "Widgets/GainControlWidget.h"
#include "Widgets/VolumeControlWidget.h"
#include "tests/slack.h"
#include "client/vocabulary.h"
#include "tools/device_simulator/device.h"

#include <QApplication>
#include <QFontInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPaintEvent>
#include <QPainter>
#include <QScreen>
#include <QTest>
#include <QWindow>

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace {

using tavro::sim::json;

const std::string kModule6 = "$._modules[?(@.id==6)][0]";

rapidjson::Document Parse(const std::string& text) {
  rapidjson::Document d;
  d.Parse(text.c_str(), text.size());
  EXPECT_FALSE(d.HasParseError()) << text;
  return d;
}

int Pixels(double cm) {
  return static_cast<int>(std::lround(cm * QGuiApplication::primaryScreen()->physicalDotsPerInchX() / 2.54));
}

// Pixels of that colour (within a small tolerance per channel) inside the rectangle.
int CountColour(const QImage& image, const QRect& area, const QColor& colour, int tolerance = 24) {
  int n = 0;
  const QRect r = area.intersected(image.rect());
  for (int y = r.top(); y <= r.bottom(); ++y)
    for (int x = r.left(); x <= r.right(); ++x) {
      const QColor c = image.pixelColor(x, y);
      if (std::abs(c.red() - colour.red()) <= tolerance && std::abs(c.green() - colour.green()) <= tolerance &&
          std::abs(c.blue() - colour.blue()) <= tolerance)
        ++n;
    }
  return n;
}

// qDebug lines written while it lives; every other message goes on to the harness.
class DebugCapture {
 public:
  DebugCapture() { s_self = this, m_previous = qInstallMessageHandler(&Handle); }
  ~DebugCapture() { qInstallMessageHandler(m_previous), s_self = nullptr; }
  std::vector<std::string> lines;

 private:
  static void Handle(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (type == QtDebugMsg) s_self->lines.push_back(text.toStdString());
    else s_self->m_previous(type, context, text);
  }
  static DebugCapture* s_self;
  QtMessageHandler m_previous;
};
DebugCapture* DebugCapture::s_self = nullptr;

class VolumePage : public ::testing::Test {
 protected:
  void SetUp() override {
    host.resize(470, 190);
    page = new CVolumeControlWidget(CWidgetParameters(), &host);
    page->setGeometry(0, 0, 470, 190);
    QObject::connect(page, &CWidgetBase::signalConfigure,
                     [this](rapidjson::Value& v) { records.push_back(ravenna::rjsonToString(v)); });
    QObject::connect(
        page, &CWidgetBase::signalGetConfig, &host,
        [this](boost::shared_ptr<rapidjson::Document> d) {
          ++snapshots;
          const std::string text = config.dump();
          d->Parse(text.c_str(), text.size());
        },
        Qt::DirectConnection);
    QObject::connect(page, &CWidgetBase::signalGotoWidget, [this](CWidgetInfo info) { gotos.push_back(info); });
    host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    window = host.windowHandle();
  }
  void TearDown() override { QTest::mouseRelease(window, Qt::LeftButton, Qt::NoModifier, QPoint(1, 1)); }

  void Push(const std::string& path, const json& value) {
    const std::string text = json{{"path", path}, {"value", value}}.dump();
    page->slotSet(boost::make_shared<const rapidjson::Document>(Parse(text)));
  }
  void PushFullState() { Push("$", config); }
  void Press(QPoint p) { QTest::mousePress(window, Qt::LeftButton, Qt::NoModifier, p); }
  void MoveTo(QPoint p) { QTest::mouseMove(window, p); }
  void Release(QPoint p) { QTest::mouseRelease(window, Qt::LeftButton, Qt::NoModifier, p); }
  QImage Grab() { return page->grab().toImage(); }

  static std::string GainRecord(int dB) {
    return R"({"path":"$","value":{"_modules":[{"id":6,"Gain":)" + std::to_string(dB) +
           R"(,"attenuation":)" + std::to_string(dB * 10) + "}]}}";
  }

  json config = tavro::sim::default_document();
  QWidget host;
  CVolumeControlWidget* page = nullptr;
  QWindow* window = nullptr;
  std::vector<std::string> records;
  std::vector<CWidgetInfo> gotos;
  int snapshots = 0;
};

}  // namespace

TEST_F(VolumePage, FontsResolveToLiberationSansAtTheirPixelSizes) {
  struct row {
    const QFont& font;
    int px;
  };
  for (const row& r : {row{page->NameFont(), 28}, row{page->GainFont(), 135}, row{page->UnitFont(), 28},
                       row{page->PhaseFont(), 35}, row{page->MutedFont(), 78}}) {
    const QFontInfo info(r.font);
    EXPECT_EQ(info.family(), "Liberation Sans") << r.font.family().toStdString();
    EXPECT_EQ(info.pixelSize(), r.px);
    EXPECT_TRUE(info.bold());
    EXPECT_FALSE(info.italic());
  }
  EXPECT_EQ(page->GainFont().styleStrategy() & QFont::PreferAntialias, QFont::PreferAntialias);
  EXPECT_EQ(page->Ticker()->font(), page->NameFont());
}

TEST_F(VolumePage, LaysOutTheEightAreasFromItsSize) {
  EXPECT_EQ(page->NameArea(), QRect(8, 26, 227, 32));
  EXPECT_EQ(page->RateArea(), QRect(235, 26, 227, 32));
  EXPECT_EQ(page->BoxArea(), QRect(80, 25, 310, 140));
  EXPECT_EQ(page->GainArea(), QRect(90, 25, 240, 140));
  EXPECT_EQ(page->UnitArea(), QRect(341, 73, 48, 40));
  EXPECT_EQ(page->MuteArea(), QRect(349, 25, 40, 40));
  EXPECT_EQ(page->PhaseArea(), QRect(349, 121, 40, 40));
  EXPECT_EQ(page->TickerArea(), QRect(0, 120, 470, 70));
  EXPECT_EQ(page->Ticker()->geometry(), page->TickerArea());
  EXPECT_EQ(page->GainControl()->geometry(), page->geometry());
  EXPECT_EQ(page->GetJsonPath(), "$.identity");
  QVector<CWidgetInfo> next;
  page->GetNextWidgets(next);
  ASSERT_EQ(next.size(), 1);
  EXPECT_EQ(next[0].GetClassName(), "CDA_Trim_ModuleWidget");
  EXPECT_EQ(next[0].GetLabel(), "Trim");
  EXPECT_EQ(next[0].GetWidgetParameters().GetModuleId(), 6);
}

TEST_F(VolumePage, LearnsItsModulesOnceFromTheFirstFullState) {
  // Records before the full state are ignored.
  Push(kModule6, json{{"attenuation", -300}});
  EXPECT_FALSE(page->AreModulesLoaded());
  EXPECT_EQ(page->GainControl()->GetGain(), 0);

  PushFullState();
  ASSERT_TRUE(page->AreModulesLoaded());
  ASSERT_EQ(page->GetModules().size(), 1);  // only the converter (type 14)
  const CModuleInfos& dac = page->GetModules()[0];
  EXPECT_EQ(dac.GetId(), 6u);
  EXPECT_TRUE(dac.IsControlled());
  EXPECT_EQ(dac.GetChannelCount(), 2u);
  EXPECT_EQ(dac.GetFirstChannel(), 16u);
  EXPECT_EQ(page->GetControlledGainsName(), "DAC");
  EXPECT_EQ(page->GainControl()->GetGain(), -200);
  EXPECT_EQ(page->GetSampleRateText(), "48kHz");
  EXPECT_EQ(page->Ticker()->text(), "Control Room_Stereo");
  EXPECT_EQ(page->Ticker()->color(), QColor(255, 255, 255));
  EXPECT_TRUE(records.empty());

  // A later full state updates values but lists nothing again.
  config["_modules"].push_back(json{{"id", 8}, {"name", "DAC 2"}, {"type", 14}, {"sub_type", 1},
                                    {"group_info", json::array({json{{"nb_outputs", 8}}})}});
  config["_modules"][5]["attenuation"] = -310;
  PushFullState();
  EXPECT_EQ(page->GetModules().size(), 1);
  EXPECT_EQ(page->GainControl()->GetGain(), -310);
  EXPECT_EQ(page->GetControlledGainsName(), "DAC");
}

TEST_F(VolumePage, ShowsTheRateOrTheFormatAt352k8) {
  PushFullState();
  struct row {
    int rate;
    int format;
    const char* text;
    QColor colour;
  };
  const QColor white(255, 255, 255), cyan(0, 255, 255), magenta(255, 0, 255);
  for (const row& r : {row{44100, 0, "44.1kHz", white}, row{48000, 0, "48kHz", white},
                       row{88200, 0, "88.2kHz", white}, row{176400, 0, "176.4kHz", white},
                       row{22050, 0, "22.0kHz", white}, row{11025, 0, "11.0kHz", white},
                       row{352800, 2, "DSD128", cyan}, row{352800, 0, "DXD", magenta},
                       row{352800, 1, "DSD64", cyan}, row{352800, 3, "DSD256", cyan},
                       row{352800, 9, "", white}}) {
    Push("$.ios[0].configuration", json{{"sampleRate", r.rate}});
    Push(kModule6, json{{"outputs_audio_data_format_at_352k8", r.format}});
    EXPECT_EQ(page->GetSampleRateText().toStdString(), r.text) << r.rate << " " << r.format;
    EXPECT_EQ(page->GetTextSRColor(), r.colour) << r.rate << " " << r.format;
    if (*r.text) {
      const QImage image = Grab();
      EXPECT_GT(CountColour(image, page->RateArea(), r.colour, 40), 20) << r.text;
    }
  }
  EXPECT_TRUE(records.empty());
}

TEST_F(VolumePage, FollowsPushedValuesWithoutSendingThemBack) {
  PushFullState();
  Push(kModule6, json{{"attenuation", -455}});
  EXPECT_EQ(page->GainControl()->GetGain(), -455);
  EXPECT_EQ(page->GetModules()[0].GetGain(), -455);

  // A drag now starts from -45 dB: a pixel to the left stays at -45 and sends -450.
  const QPoint p = page->GainArea().center();
  Press(p);
  MoveTo(p - QPoint(1, 0));
  Release(p - QPoint(1, 0));
  EXPECT_EQ(records, (std::vector<std::string>{GainRecord(-45)}));
  records.clear();

  // "Mute" mutes the readout; "mute" is module 6's own flag and only repaints the box.
  Push(kModule6, json{{"mute", true}});
  EXPECT_TRUE(page->IsMainMuted());
  EXPECT_FALSE(page->GainControl()->IsMuted());
  Push(kModule6, json{{"Mute", true}, {"phase", true}});
  EXPECT_TRUE(page->GainControl()->IsMuted());
  EXPECT_TRUE(page->IsPhaseInverted());
  EXPECT_TRUE(records.empty());
}

// The device sends its yes/no values as booleans or numbers: 0 is no, any other number yes.
// Each value flips the flag from what the one before left, so every row shows a change.
TEST_F(VolumePage, TakesYesNoValuesSentAsNumbers) {
  PushFullState();
  struct Flag {
    const char* key;
    std::function<bool()> state;
  };
  const Flag flags[] = {
      {"Mute", [this] { return page->GainControl()->IsMuted() && page->GetModules()[0].IsMuted(); }},
      {"mute", [this] { return page->IsMainMuted(); }},
      {"phase", [this] { return page->IsPhaseInverted(); }},
  };
  struct Value {
    json sent;
    bool expected;
  };
  const Value values[] = {{1, true}, {0, false}, {-3, true}, {0.0, false}, {0.5, true}, {false, false}, {2, true}};
  for (const Flag& f : flags) {
    ASSERT_FALSE(f.state()) << f.key;
    for (const Value& v : values) {
      Push(kModule6, json{{f.key, v.sent}});
      EXPECT_EQ(f.state(), v.expected) << f.key << " " << v.sent.dump();
    }
    Push(kModule6, json{{f.key, false}});
  }
  // What the page shows follows: a numeric "Mute" puts "muted" in the box.
  Push(kModule6, json{{"Mute", 1}});
  EXPECT_GT(CountColour(Grab(), page->BoxArea(), QColor(255, 0, 0), 40), 300);
  EXPECT_TRUE(records.empty());
}

// A format that is not an unsigned number says nothing about the stream: the one shown stays.
TEST_F(VolumePage, AFormatOfTheWrongTypeKeepsThePreviousOne) {
  PushFullState();
  Push("$.ios[0].configuration", json{{"sampleRate", 352800}});
  Push(kModule6, json{{"outputs_audio_data_format_at_352k8", 2}});
  ASSERT_EQ(page->GetSampleRateText(), "DSD128");
  tavro::log::capture log;
  for (const json& format : {json(-1), json("DXD"), json(2.0), json(nullptr), json(true), json::object()}) {
    log.clear();
    Push(kModule6, json{{"outputs_audio_data_format_at_352k8", format}});
    EXPECT_EQ(page->GetSampleRateText(), "DSD128") << format.dump();
    EXPECT_EQ(page->GetTextSRColor(), QColor(0, 255, 255)) << format.dump();
    EXPECT_EQ(page->GetModules()[0].GetOutputsAudioDataFormatAt352k8(), device::tarvi::DSD128) << format.dump();
    EXPECT_FALSE(log.lines().empty()) << format.dump();
  }
}

TEST_F(VolumePage, RefreshesSourceNamesFromModuleArraysWholeStatesAndSinkPathsOnly) {
  PushFullState();
  EXPECT_EQ(page->Ticker()->text(), "Control Room_Stereo");
  config["sessions"]["sinks"][0]["source"] = "ravenna_session:Desk_HP";
  config["sessions"]["sinks"][0]["state"]["code"] = 1;

  const int before = snapshots;
  Push(kModule6, json{{"attenuation", -250}});
  EXPECT_EQ(snapshots, before);
  EXPECT_EQ(page->Ticker()->text(), "Control Room_Stereo");

  Push("$.sessions.sinks[?(@.id==3)][0]", json{{"id", 3}});
  EXPECT_GT(snapshots, before);
  EXPECT_EQ(page->Ticker()->text(), "Desk_Headphone");
  EXPECT_EQ(page->Ticker()->color(), QColor("#FD0000"));  // a sink that is not connected

  // A routed physical input names the source module and its channels.
  json modules = config["_modules"];
  modules[5]["routing"][0]["output_map"] = json{{"module_id", 2}, {"offset", 0}, {"from_input", true}};
  Push("$._modules", modules);
  EXPECT_EQ(page->Ticker()->text(), "AES/EBU (1-2)");
}

TEST_F(VolumePage, PressesDoWhatTheirAreaSays) {
  PushFullState();
  // The mute image toggles mute, from the gain control's state.
  Press(page->MuteArea().center());
  Release(page->MuteArea().center());
  EXPECT_TRUE(page->GainControl()->IsMuted());
  Press(page->MuteArea().center());
  Release(page->MuteArea().center());
  EXPECT_EQ(records, (std::vector<std::string>{R"({"path":"$","value":{"_modules":[{"id":6,"Mute":true}]}})",
                                               R"({"path":"$","value":{"_modules":[{"id":6,"Mute":false}]}})"}));
  records.clear();

  // The phase area asks for the opposite phase; the flag waits for the device's echo. It
  // works while muted too, although the symbol is hidden then.
  page->GainControl()->slotMuteChanged(true);
  Press(page->PhaseArea().center());
  Release(page->PhaseArea().center());
  EXPECT_EQ(records, (std::vector<std::string>{
                         R"({"path":"$._modules[?(@.id==6)][0]","value":{"phase":true}})"}));
  EXPECT_FALSE(page->IsPhaseInverted());
  page->GainControl()->slotMuteChanged(false);
  records.clear();

  // Name and rate are consumed: no drag starts from them.
  for (const QRect& area : {page->NameArea(), page->RateArea()}) {
    Press(area.center());
    MoveTo(area.center() + QPoint(Pixels(2.0), 0));
    Release(area.center() + QPoint(Pixels(2.0), 0));
  }
  EXPECT_TRUE(records.empty());

  // The unit is not tested: a press on "dB" starts a drag like anywhere else.
  Press(page->UnitArea().center());
  MoveTo(page->UnitArea().center() + QPoint(Pixels(0.3), 0));
  Release(page->UnitArea().center() + QPoint(Pixels(0.3), 0));
  EXPECT_EQ(records, (std::vector<std::string>{GainRecord(-19)}));

  // The ticker opens the source selection page.
  EXPECT_TRUE(gotos.empty());
  Press(QPoint(20, page->TickerArea().center().y()));
  Release(QPoint(20, page->TickerArea().center().y()));
  ASSERT_EQ(gotos.size(), 1u);
  EXPECT_EQ(gotos[0].GetClassName(), "CSourceSelectionWidget");
  EXPECT_TRUE(gotos[0].GetLabel().isEmpty());
  EXPECT_EQ(gotos[0].GetWidgetParameters().GetModuleId(), 0);
}

TEST_F(VolumePage, ADragSendsOneRecordPerDecibelMuteFirst) {
  PushFullState();  // -20 dB
  const QPoint start(150, 100);
  Press(start);
  const int end = start.x() + Pixels(1.9);  // +1.9 cm on the upper segment: +2.85 dB
  for (int x = start.x(); x <= end; ++x) MoveTo(QPoint(x, start.y()));
  EXPECT_EQ(records, (std::vector<std::string>{GainRecord(-19), GainRecord(-18), GainRecord(-17)}));
  EXPECT_EQ(page->GetModules()[0].GetGain(), -170);
  Release(QPoint(end, start.y()));
  records.clear();

  // Far to the left: below the scale, mute comes first, then the bottom of the range.
  Press(start);
  MoveTo(QPoint(start.x() - Pixels(20.0), start.y()));
  Release(QPoint(start.x() - Pixels(20.0), start.y()));
  EXPECT_EQ(records, (std::vector<std::string>{R"({"path":"$","value":{"_modules":[{"id":6,"Mute":true}]}})",
                                               GainRecord(-99)}));
}

TEST_F(VolumePage, ATwoFingerTapOnTheDigitsOnlyLeavesATraceLine) {
  PushFullState();
  QTouchDevice* device = QTest::createTouchDevice();
  DebugCapture capture;
  const QPoint a = page->GainArea().center();
  QTest::touchEvent(page, device).press(0, a, page).press(1, a + QPoint(40, 0), page);
  QTest::touchEvent(page, device).release(0, a, page).release(1, a + QPoint(40, 0), page);
  EXPECT_EQ(capture.lines, (std::vector<std::string>{"two fingers tap"}));
  EXPECT_TRUE(records.empty());

  // Elsewhere the touch is not the page's: no trace line.
  capture.lines.clear();
  const QPoint b(30, 100);
  QTest::touchEvent(page, device).press(0, b, page).press(1, b + QPoint(20, 0), page);
  QTest::touchEvent(page, device).release(0, b, page).release(1, b + QPoint(20, 0), page);
  EXPECT_TRUE(capture.lines.empty());
}

TEST_F(VolumePage, PaintsDigitsUnitPhaseAndTheMuteImage) {
  PushFullState();
  const QColor white(255, 255, 255), red(255, 0, 0);
  QImage image = Grab();
  EXPECT_GT(CountColour(image, page->GainArea(), white), 500);  // "-20"
  EXPECT_GT(CountColour(image, page->UnitArea(), white), 50);   // "dB"
  EXPECT_GT(CountColour(image, page->PhaseArea(), QColor(80, 80, 80), 10), 20);  // dim "Ø"
  EXPECT_GT(CountColour(image, page->NameArea(), white), 50);   // "DAC"
  EXPECT_EQ(CountColour(image, page->BoxArea(), red, 40), 0);

  // The mute image, at the mute area's top-left corner, 36 x 35: every opaque pixel of the
  // image shows as itself there (the rate text may shine through the transparent ones).
  auto expectImage = [&](const char* resource) {
    QImage expected(36, 35, QImage::Format_ARGB32);
    expected.fill(Qt::transparent);
    QPainter painter(&expected);
    painter.drawPixmap(0, 0, QPixmap(QString::fromLatin1(resource)));
    painter.end();
    const QImage shown = Grab().copy(QRect(page->MuteArea().topLeft(), QSize(36, 35)));
    int opaque = 0, wrong = 0;
    for (int y = 0; y < 35; ++y)
      for (int x = 0; x < 36; ++x) {
        const QColor e = expected.pixelColor(x, y);
        if (e.alpha() != 255) continue;
        ++opaque;
        if (shown.pixelColor(x, y).rgb() != e.rgb()) ++wrong;
      }
    EXPECT_GT(opaque, 100) << resource;
    EXPECT_EQ(wrong, 0) << resource;
  };
  const QPixmap muteOff(QStringLiteral(":/MuteOff@2x"));
  ASSERT_FALSE(muteOff.isNull());
  EXPECT_EQ(muteOff.size(), QSize(72, 70));
  EXPECT_EQ(muteOff.devicePixelRatio(), 2.0);
  expectImage(":/MuteOff@2x");

  // Muted: "muted" in red instead of the digits, no unit, no phase symbol.
  Push(kModule6, json{{"Mute", true}, {"phase", true}});
  image = Grab();
  EXPECT_GT(CountColour(image, page->BoxArea(), red, 40), 300);
  // (The ticker covers the lower part of the box with its own white text.)
  const QRect aboveTicker(page->GainArea().topLeft(), QPoint(page->GainArea().right(), page->TickerArea().top() - 1));
  EXPECT_EQ(CountColour(image, aboveTicker, white), 0);
  EXPECT_EQ(CountColour(image, page->UnitArea(), white), 0);
  expectImage(":/MuteOn@2x");

  // Unmuted with the phase inverted: the symbol in the unit colour.
  Push(kModule6, json{{"Mute", false}});
  image = Grab();
  EXPECT_GT(CountColour(image, page->PhaseArea(), white), 20);
}

TEST_F(VolumePage, ARepaintOfTheDigitsAreaDrawsOnlyTheDigits) {
  PushFullState();
  const QColor green(0, 255, 0);
  auto render = [&](const QRegion& region) {
    QImage image(page->size(), QImage::Format_RGB32);
    image.fill(green);
    // The region's top-left corner lands at the target offset.
    page->render(&image, region.boundingRect().topLeft(), region, QWidget::RenderFlags());
    return image;
  };
  // Qt fills an auto-filled widget's background itself (black, from the page's palette);
  // without it, what remains is what the page's own painting drew.
  page->setAutoFillBackground(false);
  QImage digits = render(QRegion(page->GainArea()));
  // No fill: the green shows between the glyphs, and outside the area nothing was drawn.
  EXPECT_GT(CountColour(digits, page->GainArea(), green, 0), 1000);
  EXPECT_GT(CountColour(digits, page->GainArea(), QColor(255, 255, 255)), 500);
  EXPECT_EQ(CountColour(digits, page->rect(), green, 0) - CountColour(digits, page->GainArea(), green, 0),
            page->width() * page->height() - page->GainArea().width() * page->GainArea().height());

  // Any other region is a full paint: the background is filled.
  QImage full = render(QRegion(page->GainArea().adjusted(0, 0, 1, 0)));
  EXPECT_EQ(CountColour(full, page->GainArea(), green, 0), 0);
}

// The page's own paint events, by region, as the window system delivers them.
class PaintLog : public QObject {
 public:
  explicit PaintLog(QWidget* target) : m_target(target) { target->installEventFilter(this); }
  bool eventFilter(QObject* watched, QEvent* e) override {
    if (watched == m_target && e->type() == QEvent::Paint) regions.push_back(static_cast<QPaintEvent*>(e)->region());
    return false;
  }
  QRegion Painted() const {
    QRegion all;
    for (const QRegion& r : regions) all += r;
    return all;
  }
  std::vector<QRegion> regions;

 private:
  QWidget* m_target;
};

// Each change repaints what it concerns: a gain its digits alone, however it came; the rate
// its text, the phase its symbol, module 6's own mute the box, and only a mute of the
// readout the whole page. Every record also repaints the digits, whatever it holds.
TEST_F(VolumePage, RepaintsOnlyTheAreaAChangeConcerns) {
  PushFullState();
  struct Case {
    const char* what;
    std::function<void()> change;
    QRegion painted;  // the union of the page's paint regions
  };
  const QPoint p = page->GainArea().center();
  const QRegion digits(page->GainArea());
  const Case cases[] = {
      {"a gain from the device", [&] { Push(kModule6, json{{"attenuation", -300}}); }, digits},
      {"a gain from a drag",
       [&] {
         Press(p);
         MoveTo(p + QPoint(Pixels(1.0), 0));
         Release(p + QPoint(Pixels(1.0), 0));
       },
       digits},
      {"the rate", [&] { Push("$.ios[0].configuration", json{{"sampleRate", 44100}}); }, digits + page->RateArea()},
      {"the phase", [&] { Push(kModule6, json{{"phase", true}}); }, digits + page->PhaseArea()},
      {"module 6's mute", [&] { Push(kModule6, json{{"mute", true}}); }, QRegion(page->BoxArea())},
      {"the readout's mute", [&] { Push(kModule6, json{{"Mute", true}}); }, QRegion(page->rect())},
  };
  for (const Case& c : cases) {
    QApplication::processEvents();  // what earlier changes left to paint
    PaintLog log(page);
    c.change();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !log.regions.empty(); }, tavro::test::kDeadlineMs)) << c.what;
    QApplication::processEvents();
    const QRect bounds = log.Painted().boundingRect();
    EXPECT_EQ(log.Painted(), c.painted) << c.what << ": " << log.regions.size() << " paints within (" << bounds.x()
                                        << ", " << bounds.y() << ", " << bounds.width() << ", " << bounds.height()
                                        << ")";
  }
  EXPECT_EQ(records, (std::vector<std::string>{GainRecord(-28)}));
}

// The readout is drawn from images of texts rendered earlier: every value, a value seen
// before and "muted" must still look as the fonts draw them in place. Where two glyphs'
// edges overlap, compositing through the image may round a few levels differently.
TEST_F(VolumePage, ShowsEachReadoutAsItsFontDrawsIt) {
  auto Differ = [](QRgb a, QRgb b) {
    return std::abs(qRed(a) - qRed(b)) > 8 || std::abs(qGreen(a) - qGreen(b)) > 8 ||
           std::abs(qBlue(a) - qBlue(b)) > 8;
  };
  // Tall enough that the ticker and the name row stay clear of the digits.
  host.resize(330, 408);
  page->setGeometry(0, 0, 330, 408);
  PushFullState();
  struct Case {
    int attenuation;
    bool muted;
    QString text;
  };
  const Case cases[] = {{-200, false, "-20"}, {-75, false, "-7"},  {-200, false, "-20"},
                        {0, false, "0"},      {-1275, false, "-127"}, {0, true, "muted"}};
  for (const Case& c : cases) {
    Push(kModule6, json{{"attenuation", c.attenuation}, {"Mute", c.muted}});
    QImage expected(page->size(), QImage::Format_RGB32);
    expected.fill(Qt::black);
    {
      QPainter painter(&expected);
      if (c.muted) {
        painter.setFont(page->MutedFont());
        painter.setPen(QColor(255, 0, 0));
        painter.drawText(page->BoxArea(), Qt::AlignCenter, c.text);
      } else {
        painter.setFont(page->GainFont());
        painter.setPen(QColor(255, 255, 255));
        painter.drawText(page->GainArea(), Qt::AlignRight | Qt::AlignVCenter, c.text);
      }
    }
    const QImage shown = Grab().convertToFormat(QImage::Format_RGB32);
    // The mute image lies over the box's right end; everything else of the digits area is text.
    const QRect image(page->MuteArea().topLeft(), QSize(72, 70));
    int wrong = 0;
    for (int y = page->GainArea().top(); y <= page->GainArea().bottom(); ++y)
      for (int x = page->GainArea().left(); x <= page->GainArea().right(); ++x)
        if (!image.contains(x, y) && Differ(shown.pixel(x, y), expected.pixel(x, y))) ++wrong;
    EXPECT_EQ(wrong, 0) << c.text.toStdString();
  }
}

TEST_F(VolumePage, ReadsIncompleteRecordsSafelyAndLogsThem) {
  tavro::log::capture log;
  // A converter without name and channel groups is listed as "Unknown" with no channels.
  config["_modules"].push_back(json{{"id", 9}, {"type", 14}, {"sub_type", 1}});
  config["sessions"]["sinks"][0]["io"] = "+6";  // not a plain decimal: matches nothing
  PushFullState();
  ASSERT_EQ(page->GetModules().size(), 2);
  EXPECT_EQ(page->GetModules()[1].GetName(), "Unknown");
  EXPECT_EQ(page->GetModules()[1].GetChannelCount(), 0u);
  EXPECT_EQ(page->GetModules()[1].GetFirstChannel(), 24u);  // 9 * 8 - 48
  EXPECT_EQ(page->Ticker()->text(), "None");
  EXPECT_FALSE(log.lines().empty());

  // Members of the wrong type are skipped, not read through a wrong getter.
  log.clear();
  Push(kModule6, json{{"attenuation", "loud"}, {"Mute", "yes"}});
  EXPECT_EQ(page->GainControl()->GetGain(), -200);
  EXPECT_FALSE(page->GainControl()->IsMuted());
  EXPECT_GE(log.lines().size(), 2u);
  // A message without a path changes nothing.
  page->slotSet(boost::make_shared<const rapidjson::Document>(Parse(R"({"value":{}})")));
  EXPECT_TRUE(records.empty());
}

TEST_F(VolumePage, WithoutModuleSixNothingIsUnderControl) {
  config["_modules"][5]["id"] = 8;
  PushFullState();
  EXPECT_TRUE(page->GetControlledGainsName().isEmpty());
  EXPECT_TRUE(page->Ticker()->text().isEmpty());
  Press(page->MuteArea().center());
  Release(page->MuteArea().center());
  EXPECT_EQ(records, (std::vector<std::string>{R"({"path":"$","value":{}})"}));
}
