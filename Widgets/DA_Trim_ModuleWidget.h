// The panel page that sets, for one converter module, the trim of each analog output
// channel (0 to -30 dB in 1 dB steps) and its polarity. Eight channel rows; which of them
// are usable follows the module's "sub_type" and "speaker_set". Every change the user makes
// is written at once on the module's path; values the device pushes only move the controls.
#pragma once

#include "Widgets/WidgetBase.h"

#include <QVector>

#include <string>

class QLabel;
class QPushButton;
class QSlider;
class Ui_DA_Trim_Module;

class CDA_Trim_ModuleWidget : public CWidgetBase {
  Q_OBJECT

 public:
  static constexpr int kChannels = 8;
  static constexpr int kTrimMin = -30;  // dB
  static constexpr int kTrimMax = 0;

  CDA_Trim_ModuleWidget(const CWidgetParameters& parameters, QWidget* parent);
  ~CDA_Trim_ModuleWidget() override;

  static CWidgetBase* CreateWidget(const CWidgetParameters& parameters, QWidget* parent);

  void CreateButtons();
  void UpdateButtons();

  bool IsFullScreen() const override;
  std::string GetJsonPath() const override;
  void onSet(const rapidjson::Value& jsMessage) override;

  // What tests and the panel look at.
  QLabel* ChannelLabel(int i) const { return m_vecChannelLabels.value(i); }
  QLabel* ValueLabel(int i) const { return m_vecValueLabels.value(i); }
  QLabel* UnitLabel(int i) const { return m_vecUnitLabels.value(i); }
  QSlider* TrimSlider(int i) const { return m_vecTrimSliders.value(i); }
  QPushButton* PhaseButton(int i) const { return m_vecPhaseButtons.value(i); }
  QPushButton* GlobalPhaseButton() const { return m_pGlobalPhaseButton; }
  bool AreRowsConfigured() const { return m_bRowsConfigured; }

 public Q_SLOTS:
  void slotTrimChanged(int iChannel, int iTrim);
  void slotTrimReleased(int iChannel);
  void slotPhaseInvertClicked(int iChannel, bool bChecked);
  void slotGlobalPhaseInvertClicked(int iChannel, bool bChecked);

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  // Every widget of row i.
  QVector<QWidget*> RowWidgets(int i) const;
  // Sends {"analogouts": [null x channel, {key: value}]} plus the extra member, if any.
  template <typename T>
  void SendChannelValue(int iChannel, const char* key, T value, const char* extraKey);

  Ui_DA_Trim_Module* m_pUi;
  QVector<QLabel*> m_vecChannelLabels;
  QVector<QLabel*> m_vecValueLabels;
  QVector<QLabel*> m_vecUnitLabels;
  QVector<QSlider*> m_vecTrimSliders;
  QVector<QPushButton*> m_vecPhaseButtons;
  QPushButton* m_pGlobalPhaseButton = nullptr;  // no such button is shown
  bool m_bRowsConfigured = false;
};
