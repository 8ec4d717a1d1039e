// Before any Qt header: Qt's `emit` macro would otherwise rewrite tavro::log::emit.
#include "log/log.h"

#include "Widgets/VolumeControlWidget.h"

#include "CorvaneDiscoveryWidget/QScrollText.h"
#include "Widgets/GainControlWidget.h"
#include "Widgets/JsonRead.h"
#include "Widgets/ModuleRecord.h"
#include "Widgets/RoutingWidgetHelper.h"
#include "client/vocabulary.h"
#include "ui_VolumeControl.h"

#include <QDebug>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QTouchEvent>

#include <boost/make_shared.hpp>

#include <algorithm>

namespace {

// Source name given with every warning this page writes to the log.
const char* const kSource = "VolumeControlWidget";

using namespace module_record;

const char* const kFormatAt352k8 = "outputs_audio_data_format_at_352k8";

// Module types the page looks at: converter outputs are listed, headphone outputs are
// not named.
constexpr unsigned int kConverterModuleType = 14;
constexpr unsigned int kHeadphoneModuleType = 7;
// Only at this exact rate does the rate readout name the output formats instead of printing a kHz
// figure.
constexpr int kFormatSampleRate = 352800;

// What the page keeps of rendered large texts, in bytes.
constexpr int kRenderedTextsBytes = 4 * 1024 * 1024;

// False when the member is missing or is not an unsigned number, so a type given as text or as a
// negative number never matches.
bool HasUintEqualTo(const rapidjson::Value& object, const char* key, unsigned int value) {
  const rapidjson::Value* v = tavro::widgets::FindMember(object, key);
  return v && v->IsUint() && v->GetUint() == value;
}

}  // namespace

// The resources live in this static library: they are registered with the first page.
static void InitVolumeControlResources() { Q_INIT_RESOURCE(VolumeControl); }

// ---------------------------------------------------------------------------------------
// CModuleInfos

CModuleInfos::CModuleInfos(unsigned int uiId, QString qsName, unsigned int uiChannelCount,
                           unsigned int uiFirstChannel)
    : m_uiId(uiId),
      m_qsName(std::move(qsName)),
      m_uiChannelCount(uiChannelCount),
      m_uiFirstChannel(uiFirstChannel) {}

// ---------------------------------------------------------------------------------------
// CVolumeControlWidget

CVolumeControlWidget::CVolumeControlWidget(const CWidgetParameters& parameters, QWidget* parent)
    : CWidgetBase(parameters, parent), m_pUi(new Ui_VolumeControl) {
  // Called before setupUi and before the mute pixmaps below are loaded from their ":/" resource
  // paths.
  InitVolumeControlResources();
  m_pUi->setupUi(this);
  // Qt fills the background of every repaint, the digits-only one included: black, as the
  // full paint fills it.
  QPalette pal = palette();
  pal.setColor(QPalette::Window, GetBackgroundColor());
  setPalette(pal);

  // A child of the page: its gain and mute signals lead to slotGainChanged and slotMuteChanged,
  // which send the change to the device.
  m_pGainControl = new CGainControlWidget(this);
  connect(m_pGainControl, &CGainControlWidget::signalGainChanged, this,
          &CVolumeControlWidget::slotGainChanged);
  connect(m_pGainControl, &CGainControlWidget::signalMuteChanged, this,
          &CVolumeControlWidget::slotMuteChanged);

  // The helper's request for the device state is forwarded with a direct connection, so the
  // document it passes is filled before its emit returns.
  m_ptrRoutingHelper = boost::make_shared<CRoutingWidgetHelper>();
  CRoutingWidgetHelper::SetColorPalette(true);
  connect(m_ptrRoutingHelper.get(), &CRoutingWidgetHelper::signalGetConfig, this,
          &CVolumeControlWidget::slotGetConfig, Qt::DirectConnection);

  // Weight 75 is bold on Qt's scale; setPixelSize replaces the size given to the constructor, so
  // px counts pixels, not points.
  auto makeFont = [](const QString& family, int px) {
    QFont font(family, px, 75, false);
    font.setPixelSize(px);
    return font;
  };
  m_NameFont = makeFont(QStringLiteral("Arial"), 28);
  m_GainFont = makeFont(QStringLiteral("Arial"), 135);
  // Only the large gain digits ask for antialiasing.
  m_GainFont.setStyleStrategy(QFont::PreferAntialias);
  m_UnitFont = makeFont(QStringLiteral("Arial, Helvetica, sans-serif"), 28);
  m_PhaseFont = makeFont(QStringLiteral("Arial"), 35);
  m_MutedFont = makeFont(QStringLiteral("Arial"), 78);
  m_MuteOnPixmap = QPixmap(QStringLiteral(":/MuteOn@2x"));
  m_MuteOffPixmap = QPixmap(QStringLiteral(":/MuteOff@2x"));

  // Created after the gain control, so it lies above it and takes its own presses.
  m_pScrollText = new QScrollText(this);
  m_pScrollText->setFont(m_NameFont);
  m_pScrollText->setGeometry(0, 0, 300, 40);
  m_pScrollText->show();

  // Without this attribute event() never sees the TouchBegin it checks for a two-finger tap.
  setAttribute(Qt::WA_AcceptTouchEvents);
  // Room for the readouts of a long drag: a rendered value takes some tens of kilobytes.
  m_RenderedTexts.setMaxCost(kRenderedTextsBytes);
}

// Only the generated ui object is deleted here: the gain control and the ticker are child widgets,
// and the routing helper is held by a shared pointer.
CVolumeControlWidget::~CVolumeControlWidget() { delete m_pUi; }

// Factory through which the page is created from its parameters.
CWidgetBase* CVolumeControlWidget::CreateWidget(const CWidgetParameters& parameters, QWidget* parent) {
  return new CVolumeControlWidget(parameters, parent);
}

// The page offers exactly one next page: the trim page of the controlled module.
void CVolumeControlWidget::GetNextWidgets(QVector<CWidgetInfo>& nextWidgets) {
  nextWidgets.append(CWidgetInfo(QStringLiteral("CDA_Trim_ModuleWidget"), tr("Trim"),
                                 CWidgetParameters(kControlledModuleId, 0)));
}

std::string CVolumeControlWidget::GetJsonPath() const {
  return std::string("$.") + device::fields::identity;
}

// Selects the first module whose id matches, e.g. 6 gives "$._modules[?(@.id==6)][0]".
std::string CVolumeControlWidget::ModulePath(unsigned int uiModuleId) {
  return "$._modules[?(@.id==" + std::to_string(uiModuleId) + ")][0]";
}

// ---------------------------------------------------------------------------------------
// Colours and texts

QColor CVolumeControlWidget::GetBackgroundColor() const { return QColor(0, 0, 0); }

// IsWqControlled returns false in this class, so the text is white.
QColor CVolumeControlWidget::GetTextColor() const {
  return IsWqControlled() ? QColor(255, 128, 0) : QColor(255, 255, 255);
}

QColor CVolumeControlWidget::GetTextdBColor() const {
  return IsWqControlled() ? QColor(128, 64, 0) : QColor(255, 255, 255);
}

QColor CVolumeControlWidget::GetTextGainColor() const { return GetTextColor(); }

QColor CVolumeControlWidget::GetTextMutedColor() const { return QColor(255, 0, 0); }

// The phase mark takes the dB colour while phase is set and dark grey otherwise.
QColor CVolumeControlWidget::GetTextPhaseColor() const {
  return m_bPhase ? GetTextdBColor() : QColor(80, 80, 80);
}

QColor CVolumeControlWidget::GetTextSRColor() const { return m_SampleRateColor; }

// IsDAControlled returns true in this class, so the mark is always the Ø sign.
QString CVolumeControlWidget::GetPhaseText() const {
  return IsDAControlled() ? QString(QChar(0x00D8)) : QString();
}

QString CVolumeControlWidget::GetControlledGainsName() const { return m_qsControlledName; }

// The source names of all controlled modules are joined with no separator; empty when none is
// controlled.
QString CVolumeControlWidget::GetControlledGainsSourceName() const {
  QString names;
  for (const CModuleInfos& module : m_vecModules)
    if (module.IsControlled()) names += module.GetSourceName();
  return names;
}

// Colour of the first controlled module; an invalid QColor when none is controlled.
QColor CVolumeControlWidget::GetControlledGainsSourceColor() const {
  for (const CModuleInfos& module : m_vecModules)
    if (module.IsControlled()) return module.GetSourceColor();
  return QColor();
}

bool CVolumeControlWidget::IsDAControlled() const { return true; }

bool CVolumeControlWidget::IsWqControlled() const { return false; }

// ---------------------------------------------------------------------------------------
// Layout, painting, events

void CVolumeControlWidget::resizeEvent(QResizeEvent* event) {
  // Example for a 480x320 page: box at (85,90) and 310x140, digits at x 95 to 334, mute at
  // (354,90), unit at (346,138), phase at (354,186); right() is left plus width minus one.
  CWidgetBase::resizeEvent(event);
  const int w = width();
  const int h = height();
  m_rcName = QRect(8, 26, w / 2 - 8, 32);
  m_rcSampleRate = QRect(w / 2, 26, w / 2 - 8, 32);
  m_rcBox = QRect((w - 310) / 2, (h - 140) / 2, 310, 140);
  m_rcGain = QRect(m_rcBox.left() + 10, m_rcBox.top(), 240, 140);
  m_rcUnit = QRect(m_rcBox.right() - 48, m_rcBox.top() + 48, 48, 40);
  m_rcMute = QRect(m_rcBox.right() - 40, m_rcBox.top(), 40, 40);
  m_rcPhase = QRect(m_rcBox.right() - 40, m_rcBox.top() + 96, 40, 40);
  m_rcTicker = QRect(0, h - 70, w, 70);
  m_pScrollText->setGeometry(m_rcTicker);
  m_pGainControl->setGeometry(geometry());
}

// Drawn in a fixed order: background, name, rate, digits, mute icon, then unit and phase only
// while not muted.
void CVolumeControlWidget::paintEvent(QPaintEvent* event) {
  QPainter painter(this);
  // A gain change repaints its digits alone.
  if (event->region() == QRegion(m_rcGain)) {
    DrawGain(painter);
    return;
  }
  // Read once so that every part of this paint agrees on the mute state.
  const bool bMuted = m_pGainControl->IsMuted();
  painter.fillRect(QRect(0, 0, width(), height()), GetBackgroundColor());
  painter.setFont(m_NameFont);
  painter.setPen(GetTextColor());
  painter.drawText(m_rcName, Qt::AlignLeft | Qt::AlignVCenter, GetControlledGainsName());
  painter.setPen(GetTextSRColor());
  painter.drawText(m_rcSampleRate, Qt::AlignRight | Qt::AlignVCenter, m_qsSampleRateText);
  DrawGain(painter);
  painter.drawPixmap(m_rcMute.topLeft(), bMuted ? m_MuteOnPixmap : m_MuteOffPixmap);
  if (!bMuted) {
    painter.setFont(m_UnitFont);
    painter.setPen(GetTextdBColor());
    painter.drawText(m_rcUnit, Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("dB"));
    if (IsDAControlled()) {
      painter.setFont(m_PhaseFont);
      painter.setPen(GetTextPhaseColor());
      painter.drawText(m_rcPhase, Qt::AlignLeft | Qt::AlignVCenter, GetPhaseText());
    }
  }
}

// The gain is kept in tenths and shown whole by integer division, truncated toward zero: -125
// shows -12. While muted, "muted" is centred in the whole box instead.
void CVolumeControlWidget::DrawGain(QPainter& painter) {
  if (!m_pGainControl->IsMuted())
    DrawCachedText(painter, m_rcGain, Qt::AlignRight | Qt::AlignVCenter, m_GainFont, GetTextGainColor(),
                   QString::number(m_pGainControl->GetGain() / 10));
  else
    DrawCachedText(painter, m_rcBox, Qt::AlignCenter, m_MutedFont, GetTextMutedColor(), tr("muted"));
}

// Every distinct look of a text is drawn once into an image kept in m_RenderedTexts; the key holds
// size, pixel ratio, flags, colour, font and text, e.g. "240x140@1|82|ffffffff|" plus the font
// key, "|" and "-12".
void CVolumeControlWidget::DrawCachedText(QPainter& painter, const QRect& area, int flags, const QFont& font,
                                          const QColor& color, const QString& text) {
  const qreal dpr = painter.device()->devicePixelRatioF();
  const QString key = QString::asprintf("%dx%d@%g|%x|%x|", area.width(), area.height(), dpr, flags,
                                        color.rgba()) +
                      font.key() + QLatin1Char('|') + text;
  // The cache owns what it returns; null when this look was never rendered or has been evicted.
  const CRenderedText* rendered = m_RenderedTexts.object(key);
  if (!rendered) {
    // Drawn into a transparent image of the area's size, so that layout, clipping and
    // antialiasing are those of a direct drawText at an integer offset.
    QImage image(area.size() * dpr, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(dpr);
    image.fill(Qt::transparent);
    {
      QPainter imagePainter(&image);
      imagePainter.setRenderHints(painter.renderHints());
      imagePainter.setFont(font);
      imagePainter.setPen(color);
      imagePainter.drawText(QRect(QPoint(0, 0), area.size()), flags, text);
    }
    // Cropped to the covered pixels: most of the area stays untouched and costs nothing to
    // draw. On a scaled screen the whole image is kept, so that it lands on the device pixels
    // it was drawn for.
    QRect covered = image.rect();
    if (dpr == 1.0) {
      // Bounding box of the pixels with any alpha; when nothing was drawn, right stays -1 and the
      // covered rect becomes invalid.
      int left = image.width(), top = image.height(), right = -1, bottom = -1;
      for (int y = 0; y < image.height(); ++y) {
        const QRgb* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
          if (qAlpha(line[x]) == 0) continue;
          left = std::min(left, x);
          right = std::max(right, x);
          top = std::min(top, y);
          bottom = std::max(bottom, y);
        }
      }
      // QRect(QPoint, QPoint) includes both corners, so a single covered pixel gives a 1x1 rect.
      covered = right >= 0 ? QRect(QPoint(left, top), QPoint(right, bottom)) : QRect();
    }
    auto* entry = new CRenderedText;
    // An empty text leaves the entry with a null image, which is cached too and later draws
    // nothing.
    if (covered.isValid()) {
      entry->image = covered == image.rect() ? image : image.copy(covered);
      entry->offset = covered.topLeft();
    }
    // The cost is the image's byte size, but never below 1, so even an empty entry counts against
    // the store.
    const int cost = std::max(1, static_cast<int>(entry->image.sizeInBytes()));
    // QCache deletes an entry whose cost exceeds the whole store and returns false, so the entry
    // is not leaked here.
    if (!m_RenderedTexts.insert(key, entry, cost)) {
      // Larger than the whole store (an enormous page): drawn the slow way.
      painter.setFont(font);
      painter.setPen(color);
      painter.drawText(area, flags, text);
      return;
    }
    rendered = m_RenderedTexts.object(key);
  }
  // The crop offset puts each pixel where a direct drawText into the area would have put it.
  if (!rendered->image.isNull()) painter.drawImage(area.topLeft() + rendered->offset, rendered->image);
}

// A press is matched against the page's areas first, phase before mute; a claimed press is
// consumed, and everything else goes to the gain control and then the base class.
bool CVolumeControlWidget::event(QEvent* e) {
  if (e->type() == QEvent::TouchBegin) {
    const QTouchEvent* touch = static_cast<QTouchEvent*>(e);
    // Only the first touch point's position is checked against the digits.
    if (touch->touchPoints().size() == 2 &&
        m_rcGain.contains(touch->touchPoints().first().pos().toPoint())) {
      qDebug() << "two fingers tap";
      // Accepting the touch begin ends its handling here, so the gain control does not see it.
      return true;
    }
  } else if (e->type() == QEvent::MouseButtonPress) {
    // In this order: the areas overlap.
    const QPoint pos = static_cast<QMouseEvent*>(e)->pos();
    if (m_rcPhase.contains(pos)) {
      slotMainTogglePhase();
      return true;
    }
    if (m_rcMute.contains(pos) && m_pGainControl) {
      m_pGainControl->SetMute(!m_pGainControl->IsMuted());
      return true;
    }
    // Presses on the name or the rate are swallowed: they reach neither the gain control nor the
    // base class.
    if (m_rcName.contains(pos) || m_rcSampleRate.contains(pos)) return true;
    if (m_rcTicker.contains(pos)) {
      slotOpenSourceSelector();
      return true;
    }
  }
  // Unclaimed presses, moves and releases let the gain control follow a drag.
  if (m_pGainControl) m_pGainControl->my_event(e);
  return CWidgetBase::event(e);
}

// ---------------------------------------------------------------------------------------
// Device messages

void CVolumeControlWidget::LoadModules(const rapidjson::Value& jsModules) {
  // Only converter modules are listed. Subtype 0 gets 2 channels starting at 16; any other gets
  // the output count of its first group and starts at id*8-48, e.g. id 7 starts at 8.
  for (const rapidjson::Value& module : jsModules.GetArray()) {
    if (!HasUintEqualTo(module, kType, kConverterModuleType)) continue;
    const unsigned int uiId = tavro::widgets::ReadUint(module, device::fields::id, TAVRO_READ_SITE);
    const rapidjson::Value* name = tavro::widgets::ReadString(module, device::fields::name, TAVRO_READ_SITE);
    // A module without a readable name is listed as "Unknown".
    const QString qsName = name ? tr(name->GetString()) : tr("Unknown");
    if (HasUintEqualTo(module, kSubType, 0)) {
      m_vecModules.append(CModuleInfos(uiId, qsName, 2, 16));
    } else {
      unsigned int uiChannels = 0;
      const rapidjson::Value* groups = tavro::widgets::ReadArray(module, kGroupInfo, TAVRO_READ_SITE);
      const rapidjson::Value* first =
          groups ? tavro::widgets::ReadElementObject(*groups, 0, kGroupInfo, TAVRO_READ_SITE) : nullptr;
      // Without group info the module keeps 0 channels.
      if (first) uiChannels = tavro::widgets::ReadUint(*first, kNbOutputs, TAVRO_READ_SITE);
      m_vecModules.append(CModuleInfos(uiId, qsName, uiChannels, uiId * 8 - 48));
    }
  }
  // The module with kControlledModuleId becomes controlled; the flag set next keeps the list from
  // loading twice.
  slotSelectControlledGain(kControlledModuleId);
  m_bModulesLoaded = true;
}

void CVolumeControlWidget::onSet(const rapidjson::Value& jsMessage) {
  // A settings message carries a text path and a value; q below looks for a wanted document path
  // within that path and value and yields null when the message does not carry it.
  const rapidjson::Value* path = tavro::widgets::ReadString(jsMessage, device::fields::path, TAVRO_READ_SITE);
  const rapidjson::Value* value = tavro::widgets::FindMember(jsMessage, device::fields::value);
  if (!path || !value) {
    tavro::log::write(tavro::log::warning, nullptr, kSource, __LINE__,
                      "settings message without a text \"path\" and a \"value\"\n");
    return;
  }
  const std::string P(path->GetString(), path->GetStringLength());
  auto q = [&](const std::string& wanted) { return rapidjson::getSubValue2(P, *value, wanted); };

  // 1. The module list, from the first whole document that has one.
  if (!m_bModulesLoaded) {
    const rapidjson::Value* root = q("$");
    // Until the modules are loaded, a message that does not reach the whole document is dropped
    // entirely, rate and gains included.
    if (!root) return;
    const rapidjson::Value* modules = tavro::widgets::FindMember(*root, kModules);
    if (modules) {
      if (modules->IsArray())
        LoadModules(*modules);
      else
        tavro::log::write(tavro::log::warning, nullptr, kSource, __LINE__,
                          "\"_modules\" of the full state is not an array\n");
    }
  }

  // 2. to 4. Rate and formats.
  bool bRateChanged = false;
  const std::string configurationPath =
      std::string("$.") + device::fields::ios + "[0]." + device::fields::configuration;
  if (const rapidjson::Value* configuration = q(configurationPath)) {
    // Checked first because rapidjson's operator[] requires the member to exist.
    if (tavro::widgets::FindMember(*configuration, device::fields::sample_rate)) {
      const rapidjson::Value& rate = (*configuration)[device::fields::sample_rate];
      if (rate.IsInt()) {
        m_iSampleRate = rate.GetInt();
        bRateChanged = true;
      } else {
        tavro::log::write(tavro::log::warning, nullptr, kSource, __LINE__,
                          "\"sampleRate\" is not a whole number\n");
      }
    }
  }
  // A mistyped or missing format leaves that module's format as it was.
  for (CModuleInfos& module : m_vecModules) {
    const rapidjson::Value* M = q(ModulePath(module.GetId()));
    if (!M || !M->IsObject()) continue;
    const rapidjson::Value* format = tavro::widgets::FindMember(*M, kFormatAt352k8);
    if (!format) continue;
    if (!format->IsUint()) {
      // Not a format at all: the one shown stays, and so does the rate text.
      tavro::widgets::ReadUint(*M, kFormatAt352k8, TAVRO_READ_SITE);  // logs the mistyped member
      continue;
    }
    module.SetOutputsAudioDataFormatAt352k8(static_cast<device::tarvi::EAudioDataFormat>(format->GetUint()));
    bRateChanged = true;
  }
  // The rate text is rebuilt when the rate or any module's format arrived.
  if (bRateChanged) UpdateSampleRateUI();

  // 5. Module 6's own flags.
  if (const rapidjson::Value* M6 = q(ModulePath(kControlledModuleId))) {
    if (tavro::widgets::FindMember(*M6, kPhase)) {
      // The current flag is passed as the value to keep, so an unreadable member compares equal
      // and changes nothing.
      const bool bPhase = tavro::widgets::ReadBool(*M6, kPhase, TAVRO_READ_SITE, m_bPhase);
      if (bPhase != m_bPhase) {
        m_bPhase = bPhase;
        // Only the phase mark is repainted.
        update(m_rcPhase);
      }
    }
    if (tavro::widgets::FindMember(*M6, kMainMute)) {
      const bool bMute = tavro::widgets::ReadBool(*M6, kMainMute, TAVRO_READ_SITE, m_bMainMute);
      if (bMute != m_bMainMute) {
        m_bMainMute = bMute;
        // A change of the main mute repaints the whole box.
        update(m_rcBox);
      }
    }
  }

  // 6. Source names: from a module array, or from a snapshot after a sink changed.
  const rapidjson::Value* modules = q(std::string("$.") + kModules);
  // A message that carries a module array names the sources from it; a change under
  // "$.sessions.sinks", compared on its 16 characters, fetches a full snapshot instead.
  if (modules && modules->IsArray())
    UpdateSourcesName(modules);
  else if (P.compare(0, 16, "$.sessions.sinks") == 0)
    UpdateSourcesName(nullptr);

  // 7. and 8. Gains and mutes; the readout follows the controlled module without sending.
  int iLastGain = -1;
  int iLastMute = -1;
  // Repeated update calls within one event are merged by Qt into one repaint.
  for (int i = 0; i < m_vecModules.size(); ++i) {
    CModuleInfos& module = m_vecModules[i];
    const rapidjson::Value* M = q(ModulePath(module.GetId()));
    if (M && M->IsObject()) {
      if (tavro::widgets::FindMember(*M, kAttenuation)) {
        const int iGain = tavro::widgets::ReadInt(*M, kAttenuation, TAVRO_READ_SITE, module.GetGain());
        if (iGain != module.GetGain()) {
          module.SetGain(iGain);
          // Only a controlled module's change is passed to the gain control; when several change,
          // the last one in the list wins.
          if (module.IsControlled()) iLastGain = i;
        }
      }
      if (tavro::widgets::FindMember(*M, kMute)) {
        const bool bMuted = tavro::widgets::ReadBool(*M, kMute, TAVRO_READ_SITE, module.IsMuted());
        if (bMuted != module.IsMuted()) {
          module.SetMute(bMuted);
          if (module.IsControlled()) iLastMute = i;
        }
      }
    }
    update(m_rcGain);
  }
  if (iLastGain >= 0) {
    m_pGainControl->slotGainChanged(m_vecModules[iLastGain].GetGain());
    update(m_rcGain);
  }
  if (iLastMute >= 0) {
    m_pGainControl->slotMuteChanged(m_vecModules[iLastMute].IsMuted());
    // Mute repaints the whole page because the unit and phase mark appear or vanish with it.
    update();
  }
}

// Marks the first module with that id as controlled and appends its name to m_qsControlledName; an
// unknown id changes nothing.
void CVolumeControlWidget::slotSelectControlledGain(uint uiModuleId) {
  for (CModuleInfos& module : m_vecModules) {
    if (module.GetId() != uiModuleId) continue;
    module.SetControlled(true);
    m_qsControlledName += module.GetName();
    m_uiControlledModuleId = uiModuleId;
    return;
  }
}

// At 352.8 kHz each controlled module's format is named, joined by '/', and the colour is that of
// the last one recognised: DXD and DSD64 give "DXD/DSD64" in cyan. Otherwise the rate shows in
// kHz, 48000 as "48kHz".
void CVolumeControlWidget::UpdateSampleRateUI() {
  QColor color(255, 255, 255);
  QString text;
  if (m_iSampleRate == kFormatSampleRate) {
    bool bFirst = true;
    for (const CModuleInfos& module : m_vecModules) {
      if (!module.IsControlled()) continue;
      if (!bFirst) text += QLatin1Char('/');
      bFirst = false;
      switch (module.GetOutputsAudioDataFormatAt352k8()) {
        case device::tarvi::DXD:
          text += QLatin1String("DXD");
          color = QColor(255, 0, 255);
          break;
        case device::tarvi::DSD64:
          text += QLatin1String("DSD64");
          color = QColor(0, 255, 255);
          break;
        case device::tarvi::DSD128:
          text += QLatin1String("DSD128");
          color = QColor(0, 255, 255);
          break;
        case device::tarvi::DSD256:
          text += QLatin1String("DSD256");
          color = QColor(0, 255, 255);
          break;
        default:
          break;
      }
    }
  } else {
    // One decimal, truncated: 44100 reads 44.1kHz, 11025 reads 11.0kHz.
    text = QString::number(m_iSampleRate / 1000);
    if (m_iSampleRate % 1000 > 0)
      text += QLatin1Char('.') + QString::number((m_iSampleRate % 1000) / 100);
    text += QLatin1String("kHz");
  }
  m_SampleRateColor = color;
  // Only a changed text repaints the rate area.
  if (text != m_qsSampleRateText) {
    m_qsSampleRateText = text;
    update(m_rcSampleRate);
  }
}

// Without a module array, a full document is requested into a fresh snapshot through
// signalGetConfig; when it comes back without a "_modules" array, nothing changes.
void CVolumeControlWidget::UpdateSourcesName(const rapidjson::Value* pjsModules) {
  auto snapshot = boost::make_shared<rapidjson::Document>();
  if (!pjsModules) {
    Q_EMIT signalGetConfig(snapshot);
    pjsModules = tavro::widgets::FindMember(*snapshot, kModules);
    if (!pjsModules || !pjsModules->IsArray()) return;  // no full state yet
  }
  bool bNamed = false;
  bool bChanged = false;
  for (const rapidjson::Value& module : pjsModules->GetArray()) {
    // Non-objects and headphone modules get no source name.
    if (!module.IsObject() || HasUintEqualTo(module, kType, kHeadphoneModuleType)) continue;
    const unsigned int uiId = tavro::widgets::ReadUint(module, device::fields::id, TAVRO_READ_SITE);
    const COutputMapColorAndName answer =
        m_ptrRoutingHelper->GetOutputMapColorAndName(*pjsModules, module, 0, false, false, true);
    QString qsName = answer.GetName();
    if (!answer.GetChannelName().isEmpty()) qsName += QLatin1Char(' ') + answer.GetChannelName();
    const QColor color(answer.GetTextRGBColor());
    // Every listed module with this id takes the same name and colour.
    for (CModuleInfos& listed : m_vecModules) {
      if (listed.GetId() != uiId) continue;
      bChanged = bChanged || listed.GetSourceName() != qsName || listed.GetSourceColor() != color;
      listed.SetSourceName(qsName);
      listed.SetSourceColor(color);
      bNamed = true;
    }
  }
  // Every whole state names the sources again; only a name or colour that changed costs a
  // repaint of the page, so that the echo of a gain change repaints the digits alone.
  if (bNamed && bChanged) {
    update();
    UpdateControlledGainsSource();
  }
}

void CVolumeControlWidget::UpdateControlledGainsSource() {
  QColor color = GetControlledGainsSourceColor();
  // A white source colour is replaced by the page's text colour.
  if (color == QColor(QStringLiteral("#FFFFFF"))) color = GetTextColor();
  m_pScrollText->setText(GetControlledGainsSourceName());
  m_pScrollText->setColor(color);
}

// ---------------------------------------------------------------------------------------
// Changes made on the page

void CVolumeControlWidget::PublishControlledModules(
    const std::function<void(CModuleInfos&, rapidjson::Value&, rapidjson::Document::AllocatorType&)>& fill) {
  // {"path": "$", "value": {"_modules": [one entry per controlled module]}}; the member is
  // left out when no module is under control.
  rapidjson::Document record;
  auto& allocator = record.GetAllocator();
  rapidjson::Value value(rapidjson::kObjectType);
  rapidjson::Value modules(rapidjson::kArrayType);
  for (CModuleInfos& module : m_vecModules) {
    if (!module.IsControlled()) continue;
    rapidjson::Value entry(rapidjson::kObjectType);
    entry.AddMember(rapidjson::StringRef(device::fields::id), module.GetId(), allocator);
    // The callback adds its own members to the entry and may update the module's stored state.
    fill(module, entry, allocator);
    modules.PushBack(entry, allocator);
  }
  if (!modules.Empty()) value.AddMember(rapidjson::StringRef(kModules), modules, allocator);
  record.SetObject();
  record.AddMember(rapidjson::StringRef(device::fields::path), rapidjson::StringRef("$"), allocator);
  record.AddMember(rapidjson::StringRef(device::fields::value), value, allocator);
  Q_EMIT signalConfigure(record);
}

// The digits repaint at once, and each controlled module is sent its attenuation in tenths and its
// gain whole: -125 sends gain -12 and attenuation -125. The stored gain is updated too, so the
// device's echo compares equal in onSet and does not drive the gain control again.
void CVolumeControlWidget::slotGainChanged(int iGain) {
  update(m_rcGain);
  PublishControlledModules([iGain](CModuleInfos& module, rapidjson::Value& entry, auto& allocator) {
    module.SetGain(iGain);
    entry.AddMember(rapidjson::StringRef(kGain), iGain / 10, allocator);
    entry.AddMember(rapidjson::StringRef(kAttenuation), iGain, allocator);
  });
}

// The whole page repaints because the unit and phase mark depend on mute; each controlled module's
// stored mute is set, so its echo changes nothing.
void CVolumeControlWidget::slotMuteChanged(bool bMuted) {
  update();
  PublishControlledModules([bMuted](CModuleInfos& module, rapidjson::Value& entry, auto& allocator) {
    module.SetMute(bMuted);
    entry.AddMember(rapidjson::StringRef(kMute), bMuted, allocator);
  });
}

// Sends the inverse of the current phase to the controlled module's path; the path string is
// copied into the document because the local string ends with this call.
void CVolumeControlWidget::slotMainTogglePhase() {
  rapidjson::Document record;
  auto& allocator = record.GetAllocator();
  const std::string path = ModulePath(kControlledModuleId);
  rapidjson::Value value(rapidjson::kObjectType);
  // The flag itself changes only when the device's echo arrives.
  value.AddMember(rapidjson::StringRef(kPhase), !m_bPhase, allocator);
  record.SetObject();
  record.AddMember(rapidjson::StringRef(device::fields::path),
                   rapidjson::Value(path.c_str(), static_cast<rapidjson::SizeType>(path.size()), allocator),
                   allocator);
  record.AddMember(rapidjson::StringRef(device::fields::value), value, allocator);
  Q_EMIT signalConfigure(record);
}

// Asks the owner to go to the source selection page, with no title and default parameters.
void CVolumeControlWidget::slotOpenSourceSelector() {
  Q_EMIT signalGotoWidget(CWidgetInfo(QStringLiteral("CSourceSelectionWidget"), QString(),
                                      CWidgetParameters()));
}

// Passes the routing helper's request for the device state on to whoever fills it for this page.
void CVolumeControlWidget::slotGetConfig(boost::shared_ptr<rapidjson::Document> ptrjsDocument) {
  Q_EMIT signalGetConfig(ptrjsDocument);
}
