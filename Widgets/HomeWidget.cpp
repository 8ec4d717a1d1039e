/*
 * Builds the home page from its Designer form, offers the volume page as its only next page, and
 * shows the device's identity name, which onSet reads from each message at the page's JSON path;
 * DeviceName reads that label back.
 */
#include "Widgets/HomeWidget.h"

#include "client/vocabulary.h"
#include "ui_HomeWidget.h"

CHomeWidget::CHomeWidget(const CWidgetParameters& parameters, QWidget* parent)
    : CWidgetBase(parameters, parent), m_pUi(new Ui_Home) {
  m_pUi->setupUi(this);
}

CHomeWidget::~CHomeWidget() { delete m_pUi; }

CWidgetBase* CHomeWidget::CreateWidget(const CWidgetParameters& parameters, QWidget* parent) {
  return new CHomeWidget(parameters, parent);
}

void CHomeWidget::GetNextWidgets(QVector<CWidgetInfo>& nextWidgets) {
  nextWidgets.append(CWidgetInfo(QStringLiteral("CVolumeControlWidget"), tr("Volume"),
                                 CWidgetParameters()));
}

std::string CHomeWidget::GetJsonPath() const { return std::string("$.") + device::fields::identity; }

void CHomeWidget::onSet(const rapidjson::Value& jsMessage) {
  QString name;
  // The label keeps its old text when the message carries no identity name.
  if (FindIdentityName(jsMessage, name)) m_pUi->label_TarviName->setText(name);
}

QString CHomeWidget::DeviceName() const { return m_pUi->label_TarviName->text(); }
