// Before any Qt header: Qt's `emit` macro would otherwise rewrite tavro::log::emit.
#include "log/log.h"

#include "Widgets/DA_Trim_ModuleWidget.h"

#include "Widgets/JsonRead.h"
#include "Widgets/ModuleRecord.h"
#include "Widgets/PageBar.h"
#include "client/vocabulary.h"
#include "ui_DA_Trim_Module.h"

#include <QFont>
#include <QLabel>
#include <QPushButton>
#include <QResizeEvent>
#include <QSignalBlocker>
#include <QSlider>

#include <algorithm>

namespace {

// Source name written with each log line from this page.
const char* const kSource = "DA_Trim_ModuleWidget";

const char* const kChannelLabelStyle = "    QLabel:disabled {    color: #333333;    }    ";
const char* const kLabelStyle = "QLabel:disabled {color: #333333;}";
const char* const kSliderStyle =
    "QSlider::handle:horizontal {background: white; border: 1px solid #777; height: 20px; width: 20px; "
    "margin-top: -4px; margin-bottom: -4px; border-radius: 6px;}"
    "QSlider::handle:horizontal:disabled {border: 1px solid #555; background: #333333;}"
    "QSlider::groove:horizontal {height: 6px; background: white;}"
    "QSlider::groove:horizontal:disabled {background: #333333;}";
const char* const kPhaseButtonStyle =
    "QPushButton{color: #505050;}QPushButton:checked{ color: #FFFFFF;}QPushButton:disabled {color: #333333;}";

using namespace module_record;

// Sent with every trim step during a drag; the release then sends kForceModuleChanged once.
const char* const kForceModuleNotChanged = "force_module_not_changed";
const char* const kForceModuleChanged = "force_module_changed";

// The rows' block and each row's widgets within it (row 0; each further row 50 px lower).
constexpr int kBlockWidth = 293;
constexpr int kBlockHeight = 400;
// Rows are centred as if the block were 440 px high, so they sit 20 px above the true centre. For
// an 800 x 840 page the block's top-left is (253, 200).
constexpr int kBlockHeightForCentring = 440;
constexpr int kRowHeight = 50;
const QRect kChannelLabelRect(0, 10, 55, 20);
const QRect kValueLabelRect(0, 30, 30, 15);
const QRect kUnitLabelRect(30, 30, 20, 15);
const QRect kSliderRect(59, 0, 190, 50);
// The phase button ends at x = 303, past the 293 px block width.
const QRect kPhaseButtonRect(253, 1, 50, 48);

// Only a stereo converter with its full speaker set uses all eight rows.
constexpr unsigned int kMultichannelSubType = 2;
constexpr int kStereoRows = 2;

QFont PixelFont(int px) {
  QFont font(QStringLiteral("Arial"));
  font.setPixelSize(px);
  return font;
}

// With a field width of 0 the fill character is never used; -12 shows as "-12".
QString ValueText(int iValue) { return QStringLiteral("%1").arg(iValue, 0, 10, QLatin1Char(' ')); }

}  // namespace

CDA_Trim_ModuleWidget::CDA_Trim_ModuleWidget(const CWidgetParameters& parameters, QWidget* parent)
    : CWidgetBase(parameters, parent), m_pUi(new Ui_DA_Trim_Module) {
  // setupUi must come first, because the page bar and later code use the generated widgets. Rows
  // get no geometry until the first resize.
  m_pUi->setupUi(this);
  tavro::widgets::StylePageBar(m_pUi->label_Caption, m_pUi->pushButton_Back);
  CreateButtons();
  setAttribute(Qt::WA_AcceptTouchEvents);
}

// Only the generated form object is deleted here; the row widgets are children of this page and go
// with it.
CDA_Trim_ModuleWidget::~CDA_Trim_ModuleWidget() { delete m_pUi; }

CWidgetBase* CDA_Trim_ModuleWidget::CreateWidget(const CWidgetParameters& parameters, QWidget* parent) {
  return new CDA_Trim_ModuleWidget(parameters, parent);
}

void CDA_Trim_ModuleWidget::CreateButtons() {
  for (int i = 0; i < kChannels; ++i) {
    auto* channel = new QLabel(tr("CH %1").arg(i + 1, 0, 10, QLatin1Char(' ')), this);
    channel->setFont(PixelFont(22));
    channel->setStyleSheet(QLatin1String(kChannelLabelStyle));

    auto* slider = new QSlider(Qt::Horizontal, this);
    // With a page step of 0, a click on the groove beside the handle leaves the value unchanged.
    slider->setPageStep(0);
    slider->setRange(kTrimMin, kTrimMax);
    slider->setSingleStep(1);
    slider->setStyleSheet(QLatin1String(kSliderStyle));
    // Each row captures its index i, so all eight sliders share one slot. Every step of a drag
    // sends a record at once, because the connection is direct.
    connect(slider, &QSlider::valueChanged, this, [this, i](int value) { slotTrimChanged(i, value); },
            Qt::DirectConnection);
    connect(slider, &QSlider::sliderReleased, this, [this, i] { slotTrimReleased(i); }, Qt::DirectConnection);

    auto* value = new QLabel(this);
    value->setStyleSheet(QLatin1String(kLabelStyle));
    value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    value->setText(QStringLiteral("0"));
    value->setFont(PixelFont(18));
    // Keeps the label in step with user moves. onSet blocks these signals, so it writes the label
    // itself.
    connect(slider, &QSlider::valueChanged, value, [value](int v) { value->setText(ValueText(v)); },
            Qt::DirectConnection);

    auto* unit = new QLabel(this);
    unit->setStyleSheet(QLatin1String(kLabelStyle));
    unit->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    unit->setText(QStringLiteral("dB"));
    unit->setFont(PixelFont(12));

    auto* phase = new QPushButton(this);
    phase->setStyleSheet(QLatin1String(kPhaseButtonStyle));
    phase->setCheckable(true);
    phase->setText(QString(QChar(0x00D8)));
    QFont phaseFont(QStringLiteral("Arial"), 30, QFont::Bold);
    // The pixel size overrides the point size given to the constructor.
    phaseFont.setPixelSize(30);
    phase->setFont(phaseFont);
    connect(phase, &QPushButton::clicked, this, [this, i](bool checked) { slotPhaseInvertClicked(i, checked); },
            Qt::DirectConnection);

    // All five vectors are indexed by channel, 0 to 7, and stay the same length.
    m_vecChannelLabels.append(channel);
    m_vecValueLabels.append(value);
    m_vecUnitLabels.append(unit);
    m_vecTrimSliders.append(slider);
    m_vecPhaseButtons.append(phase);
  }
}

QVector<QWidget*> CDA_Trim_ModuleWidget::RowWidgets(int i) const {
  // i must be 0 to kChannels - 1; operator[] does not check it.
  return {m_vecChannelLabels[i], m_vecValueLabels[i], m_vecUnitLabels[i], m_vecTrimSliders[i],
          m_vecPhaseButtons[i]};
}

void CDA_Trim_ModuleWidget::UpdateButtons() {
  const QRect block((width() - kBlockWidth) / 2, (height() - kBlockHeightForCentring) / 2, kBlockWidth,
                    kBlockHeight);
  for (int i = 0; i < kChannels; ++i) {
    // Row i starts i * 50 px below the block's top, so rows 0 to 7 fill exactly kBlockHeight.
    const QPoint origin = block.topLeft() + QPoint(0, i * kRowHeight);
    m_vecChannelLabels[i]->setGeometry(kChannelLabelRect.translated(origin));
    m_vecValueLabels[i]->setGeometry(kValueLabelRect.translated(origin));
    m_vecUnitLabels[i]->setGeometry(kUnitLabelRect.translated(origin));
    m_vecTrimSliders[i]->setGeometry(kSliderRect.translated(origin));
    m_vecPhaseButtons[i]->setGeometry(kPhaseButtonRect.translated(origin));
  }
}

void CDA_Trim_ModuleWidget::resizeEvent(QResizeEvent* event) {
  // The base class handles the event first, then the page bar is placed, then the rows.
  CWidgetBase::resizeEvent(event);
  tavro::widgets::PlacePageBar(*this, m_pUi->label_Caption, m_pUi->pushButton_Back);
  UpdateButtons();
}

bool CDA_Trim_ModuleWidget::IsFullScreen() const { return true; }

std::string CDA_Trim_ModuleWidget::GetJsonPath() const {
  // Example: module id 4 gives "$._modules[?(@.id==4)][0]", the first module with that id.
  return "$._modules[?(@.id==" + std::to_string(GetWidgetParameters().GetModuleId()) + ")][0]";
}

void CDA_Trim_ModuleWidget::onSet(const rapidjson::Value& jsMessage) {
  const rapidjson::Value* path = tavro::widgets::ReadString(jsMessage, device::fields::path, TAVRO_READ_SITE);
  const rapidjson::Value* value = tavro::widgets::FindMember(jsMessage, device::fields::value);
  // A message without both a path and a value changes nothing.
  if (!path || !value) return;
  const std::string strPath(path->GetString(), path->GetStringLength());
  const std::string strModulePath = GetJsonPath();

  const rapidjson::Value* module = rapidjson::getSubValue2(strPath, *value, strModulePath);
  // Row settings change only when the module's part of the message carries a speaker set.
  if (module && tavro::widgets::FindMember(*module, kSpeakerSet)) {
    const unsigned int uiSubType = tavro::widgets::ReadUint(*module, kSubType, TAVRO_READ_SITE);
    const int iSpeakerSet = tavro::widgets::ReadInt(*module, kSpeakerSet, TAVRO_READ_SITE);
    // Example: sub-type 2 with speaker set 0 enables all eight rows. Any other combination enables
    // rows 0 and 1 and disables rows 2 to 7.
    const int iActive = uiSubType == kMultichannelSubType && iSpeakerSet == 0 ? kChannels : kStereoRows;
    for (int i = 0; i < kChannels; ++i)
      for (QWidget* w : RowWidgets(i)) w->setEnabled(i < iActive);
    // Which rows exist is decided once per page; later records only enable and disable.
    if (!m_bRowsConfigured) {
      m_bRowsConfigured = true;
      // On the first such record, sub-types 0 and 1 hide rows 2 to 7 for good. Other sub-types
      // leave them visible, enabled or not.
      if (uiSubType == 0 || uiSubType == 1)
        for (int i = kStereoRows; i < kChannels; ++i)
          for (QWidget* w : RowWidgets(i)) w->hide();
    }
  }

  const rapidjson::Value* channels =
      rapidjson::getSubValue2(strPath, *value, strModulePath + "." + kAnalogOuts);
  if (!channels || !channels->IsArray()) return;
  // Extra array entries beyond eight are ignored; a shorter array updates only its first n rows.
  const int n = std::min<int>(static_cast<int>(channels->Size()), kChannels);
  for (int i = 0; i < n; ++i) {
    const rapidjson::Value& channel = (*channels)[static_cast<rapidjson::SizeType>(i)];
    // The device's values move the controls without echo: viewing the page must not write
    // anything back (a trim of -5.5 dB shows -5 and stays -5.5 on the device).
    if (const rapidjson::Value* trim = tavro::widgets::FindMember(channel, kTrim)) {
      if (trim->IsInt()) {
        QSlider* slider = m_vecTrimSliders[i];
        const QSignalBlocker block(slider);
        // The device sends tenths of a dB. Integer division truncates toward zero (-55 gives -5),
        // and setValue clamps to -30..0, so -400 shows -30.
        slider->setValue(trim->GetInt() / 10);
        m_vecValueLabels[i]->setText(ValueText(slider->value()));
      } else {
        // ReadInt is called only for its log line; its result is unused.
        tavro::widgets::ReadInt(channel, kTrim, TAVRO_READ_SITE);  // logs the mistyped member
      }
    }
    if (tavro::widgets::FindMember(channel, kPhase)) {
      QPushButton* button = m_vecPhaseButtons[i];
      // setChecked emits toggled, not clicked, so the blocker keeps this update from reaching any
      // toggled connection.
      const QSignalBlocker block(button);
      button->setChecked(tavro::widgets::ReadBool(channel, kPhase, TAVRO_READ_SITE, button->isChecked()));
    }
  }
}

template <typename T>
void CDA_Trim_ModuleWidget::SendChannelValue(int iChannel, const char* key, T value, const char* extraKey) {
  if (iChannel < 0 || iChannel >= kChannels) {
    // The channel is logged 1-based, as the row captions number them.
    tavro::log::write(tavro::log::warning, nullptr, kSource, __LINE__, "no channel %d; nothing sent\n",
                      iChannel + 1);
    return;
  }
  // The document only provides the allocator. The record must be handed to SetValue before the
  // document is destroyed.
  rapidjson::Document holder;
  auto& allocator = holder.GetAllocator();
  rapidjson::Value record(rapidjson::kObjectType);
  // The channels before this one are sent as null: the device leaves them alone.
  rapidjson::Value& channels = record(kAnalogOuts, allocator);
  channels.SetArray();
  channels.Reserve(kChannels, allocator);
  // Example: channel 3 with a trim of -120 produces three nulls, then the object holding the trim
  // at index 3.
  rapidjson::Value& channel = channels(static_cast<rapidjson::SizeType>(iChannel), allocator);
  channel.SetObject();
  channel.AddMember(rapidjson::StringRef(key), value, allocator);
  // The extra flag sits beside the channel array, at the record's top level.
  if (extraKey) record.AddMember(rapidjson::StringRef(extraKey), true, allocator);
  SetValue(record, allocator, false);
}

void CDA_Trim_ModuleWidget::slotTrimChanged(int iChannel, int iTrim) {
  // Whole dB from the slider become tenths for the device: -12 is sent as -120, the inverse of
  // onSet's division.
  SendChannelValue(iChannel, kTrim, iTrim * 10, kForceModuleNotChanged);
}

// The channel is ignored; releasing any slider sends the same flag.
void CDA_Trim_ModuleWidget::slotTrimReleased(int /*iChannel*/) { SetValue<bool>(kForceModuleChanged, true, false); }

void CDA_Trim_ModuleWidget::slotPhaseInvertClicked(int iChannel, bool bChecked) {
  SendChannelValue(iChannel, kPhase, bChecked, nullptr);
}

void CDA_Trim_ModuleWidget::slotGlobalPhaseInvertClicked(int /*iChannel*/, bool bChecked) {
  // Writes the phase as a single module-level value through SetValue's key form, not into the
  // channel array; iChannel is ignored.
  SetValue<bool>(kPhase, bChecked, true);
}
