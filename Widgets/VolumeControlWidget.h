// The panel's first page: on black, the name of the output module under control (module
// 6), the sample rate or the DSD/DXD format of the stream, the gain in large digits (or
// "muted"), a mute image that toggles mute, a polarity symbol that toggles the phase of
// module 6, and a scrolling ticker naming what feeds the module; a press on the ticker opens
// the source selection page. Horizontal drags anywhere else change the gain through the
// invisible gain control that covers the page.
//
// The page learns the device's output modules once, from the first full state, and keeps
// them up to date from every pushed record. Values the device pushes go into the controls
// through setters that emit nothing, so they never travel back as change records.
#pragma once

#include "Widgets/WidgetBase.h"

#include <QCache>
#include <QColor>
#include <QFont>
#include <QImage>
#include <QPoint>
#include <QPixmap>
#include <QRect>
#include <QString>
#include <QVector>

#include <boost/shared_ptr.hpp>

#include <functional>
#include <string>

class CGainControlWidget;
class CRoutingWidgetHelper;
class QScrollText;
class Ui_VolumeControl;

namespace device::tarvi {
// What a converter plays at 352.8 kHz.
enum EAudioDataFormat : unsigned int { DXD = 0, DSD64 = 1, DSD128 = 2, DSD256 = 3 };
}  // namespace device::tarvi

// One listed output module of the device.
class CModuleInfos {
 public:
  CModuleInfos() = default;
  CModuleInfos(unsigned int uiId, QString qsName, unsigned int uiChannelCount,
               unsigned int uiFirstChannel);
  CModuleInfos(const CModuleInfos&) = default;
  CModuleInfos& operator=(const CModuleInfos&) = default;

  unsigned int GetId() const { return m_uiId; }
  const QString& GetName() const { return m_qsName; }
  const QString& GetSourceName() const { return m_qsSourceName; }
  void SetSourceName(const QString& qsName) { m_qsSourceName = qsName; }
  const QColor& GetSourceColor() const { return m_SourceColor; }
  void SetSourceColor(const QColor& color) { m_SourceColor = color; }
  int GetGain() const { return m_iGain; }
  void SetGain(int iGain) { m_iGain = iGain; }
  bool IsMuted() const { return m_bMuted; }
  void SetMute(bool bMuted) { m_bMuted = bMuted; }
  bool IsControlled() const { return m_bControlled; }
  void SetControlled(bool bControlled) { m_bControlled = bControlled; }
  device::tarvi::EAudioDataFormat GetOutputsAudioDataFormatAt352k8() const { return m_eFormat; }
  void SetOutputsAudioDataFormatAt352k8(device::tarvi::EAudioDataFormat eFormat) { m_eFormat = eFormat; }
  unsigned int GetChannelCount() const { return m_uiChannelCount; }
  unsigned int GetFirstChannel() const { return m_uiFirstChannel; }

 private:
  unsigned int m_uiId = 0;
  QString m_qsSourceName;
  QColor m_SourceColor;
  QString m_qsName;
  unsigned int m_uiChannelCount = 0;
  unsigned int m_uiFirstChannel = 0;
  int m_iGain = 0;  // tenths of a dB
  bool m_bMuted = false;
  bool m_bControlled = false;
  device::tarvi::EAudioDataFormat m_eFormat = device::tarvi::DXD;
};

class CVolumeControlWidget : public CWidgetBase {
  Q_OBJECT

 public:
  // The module the page puts under control.
  static constexpr unsigned int kControlledModuleId = 6;

  CVolumeControlWidget(const CWidgetParameters& parameters, QWidget* parent);
  ~CVolumeControlWidget() override;

  static CWidgetBase* CreateWidget(const CWidgetParameters& parameters, QWidget* parent);

  void GetNextWidgets(QVector<CWidgetInfo>& nextWidgets) override;
  std::string GetJsonPath() const override;
  void onSet(const rapidjson::Value& jsMessage) override;

  // "$._modules[?(@.id==N)][0]" for module N.
  static std::string ModulePath(unsigned int uiModuleId);

  QColor GetBackgroundColor() const;
  QColor GetTextColor() const;
  QColor GetTextdBColor() const;
  QColor GetTextGainColor() const;
  QColor GetTextMutedColor() const;
  QColor GetTextPhaseColor() const;
  QColor GetTextSRColor() const;
  QString GetPhaseText() const;
  QString GetControlledGainsName() const;
  QString GetControlledGainsSourceName() const;
  QColor GetControlledGainsSourceColor() const;
  bool IsDAControlled() const;
  bool IsWqControlled() const;

  // What tests and the panel look at.
  const QVector<CModuleInfos>& GetModules() const { return m_vecModules; }
  bool AreModulesLoaded() const { return m_bModulesLoaded; }
  QString GetSampleRateText() const { return m_qsSampleRateText; }
  bool IsMainMuted() const { return m_bMainMute; }
  bool IsPhaseInverted() const { return m_bPhase; }
  CGainControlWidget* GainControl() const { return m_pGainControl; }
  QScrollText* Ticker() const { return m_pScrollText; }
  const QFont& NameFont() const { return m_NameFont; }
  const QFont& GainFont() const { return m_GainFont; }
  const QFont& UnitFont() const { return m_UnitFont; }
  const QFont& PhaseFont() const { return m_PhaseFont; }
  const QFont& MutedFont() const { return m_MutedFont; }
  QRect NameArea() const { return m_rcName; }
  QRect RateArea() const { return m_rcSampleRate; }
  QRect GainArea() const { return m_rcGain; }
  QRect UnitArea() const { return m_rcUnit; }
  QRect BoxArea() const { return m_rcBox; }
  QRect MuteArea() const { return m_rcMute; }
  QRect PhaseArea() const { return m_rcPhase; }
  QRect TickerArea() const { return m_rcTicker; }

 public Q_SLOTS:
  void slotGetConfig(boost::shared_ptr<rapidjson::Document> ptrjsDocument);
  void slotSelectControlledGain(uint uiModuleId);
  void slotMainTogglePhase();
  void slotGainChanged(int iGain);
  void slotMuteChanged(bool bMuted);
  void slotOpenSourceSelector();

 protected:
  bool event(QEvent* e) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void DrawGain(QPainter& painter);
  // Draws text as QPainter::drawText(area, flags, text) would, from an image of its pixels
  // rendered once per text, colour, font and area size.
  void DrawCachedText(QPainter& painter, const QRect& area, int flags, const QFont& font,
                      const QColor& color, const QString& text);
  void UpdateSampleRateUI();
  void UpdateSourcesName(const rapidjson::Value* pjsModules);
  void UpdateControlledGainsSource();
  // Lists the type-14 modules of the first full state.
  void LoadModules(const rapidjson::Value& jsModules);
  // Sends one record at "$" naming every controlled module; fill adds each entry's members.
  void PublishControlledModules(
      const std::function<void(CModuleInfos&, rapidjson::Value&, rapidjson::Document::AllocatorType&)>& fill);

  Ui_VolumeControl* m_pUi;
  QScrollText* m_pScrollText = nullptr;
  CGainControlWidget* m_pGainControl = nullptr;
  boost::shared_ptr<CRoutingWidgetHelper> m_ptrRoutingHelper;
  bool m_bModulesLoaded = false;
  QVector<CModuleInfos> m_vecModules;
  unsigned int m_uiControlledModuleId = 0;
  QRect m_rcName, m_rcSampleRate, m_rcGain, m_rcUnit, m_rcBox, m_rcMute, m_rcPhase, m_rcTicker;
  int m_iSampleRate = 48000;
  QString m_qsSampleRateText;
  QColor m_SampleRateColor;
  // Module 6's "mute" and "phase" until the device says otherwise: not muted, not inverted.
  bool m_bMainMute = false;
  bool m_bPhase = false;
  QFont m_NameFont;
  QFont m_GainFont;
  QFont m_UnitFont;
  QFont m_PhaseFont;
  QFont m_MutedFont;
  QPixmap m_MuteOnPixmap;
  QPixmap m_MuteOffPixmap;
  QString m_qsControlledName;

  // Qt draws text of the gain and muted fonts from glyph outlines on every paint (they are too
  // large for its glyph cache), which makes the digits the dearest part of a repaint. Their
  // rendered pixels are kept instead, cropped to what the glyphs cover.
  struct CRenderedText {
    QImage image;    // premultiplied; null when the text covers nothing
    QPoint offset;   // of the image from the area's top-left corner
  };
  QCache<QString, CRenderedText> m_RenderedTexts;
};
