// A page that shows the device's name and offers the volume page as its next page.
#pragma once

#include "Widgets/WidgetBase.h"

class Ui_Home;

class CHomeWidget : public CWidgetBase {
  Q_OBJECT

 public:
  CHomeWidget(const CWidgetParameters& parameters, QWidget* parent);
  ~CHomeWidget() override;

  static CWidgetBase* CreateWidget(const CWidgetParameters& parameters, QWidget* parent);

  void GetNextWidgets(QVector<CWidgetInfo>& nextWidgets) override;
  std::string GetJsonPath() const override;
  void onSet(const rapidjson::Value& jsMessage) override;

  QString DeviceName() const;

 private:
  Ui_Home* m_pUi;
};
