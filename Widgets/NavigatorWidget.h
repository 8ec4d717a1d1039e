// The panel's page manager and bottom bar: knows the page classes by name, shows one page at
// a time, keeps the history of the pages left behind, offers the current page's next pages
// as buttons, shows the device's name, and relays every message between the device client
// and the current page in both directions.
#pragma once

#include "Widgets/WidgetBase.h"
#include "Widgets/WidgetInfo.h"

#include <QMap>
#include <QStack>
#include <QVector>
#include <QWidget>

#include <boost/shared_ptr.hpp>

#include <string>
#include <vector>

class QPushButton;
class Ui_Navigator;

class CNavigatorWidget : public QWidget {
  Q_OBJECT

 public:
  using WidgetFactory = CWidgetBase* (*)(const CWidgetParameters&, QWidget*);
  static constexpr int kNavigationButtons = 5;
  // The page that Init opens.
  static const char* const kFirstWidgetClass;

  explicit CNavigatorWidget(QWidget* parent);
  ~CNavigatorWidget() override;

  // Adds a page class to the registry of every navigator created afterwards (the built-in
  // pages are added by RegisterWidgetClasses; tests add their own).
  static void RegisterWidgetClass(const QString& className, WidgetFactory factory);
  static void UnregisterWidgetClass(const QString& className);

  void Init();
  void ShowWidget(CWidgetInfo info);
  void DestroyCurrentWidget();
  void gotoWidget(const CWidgetInfo& info);
  void UpdateWidgetUI();
  void UpdateButtons();
  // The panel has let this navigator go (it is deleted later, as its page may be on the
  // call stack): the navigator and its page are hidden now, and a page whose Init is
  // under way is not shown when it returns.
  void Retire();

  CWidgetBase* CurrentWidget() const { return m_pCurrentWidget; }
  const CWidgetInfo& CurrentWidgetInfo() const { return m_CurrentWidgetInfo; }
  const QStack<CWidgetInfo>& History() const { return m_History; }
  QPushButton* NavigationButton(int index) const { return m_pNavigationButtons[index]; }
  bool IsRegistered(const QString& className) const { return m_mapFactories.contains(className); }
  QString DeviceName() const;

 Q_SIGNALS:
  void signalExit();
  void signalUpdate();
  void signalGetConfig(boost::shared_ptr<rapidjson::Document> ptrjsDocument);
  void signalConfigure(rapidjson::Value& jsValue);
  void signalSendCommand(const std::string& strCommand);
  void signalSendQuery(const std::string& strCommand);
  void signalSet(boost::shared_ptr<const rapidjson::Document> ptrjsDocument);
  void signalQuery(boost::shared_ptr<const rapidjson::Document> ptrjsDocument);
  void signalStatus(boost::shared_ptr<const rapidjson::Document> ptrjsDocument);
  void signalVuMeter(boost::shared_ptr<const rapidjson::Document> ptrjsDocument);
  // Declared for error reporting; nothing emits it yet.
  void signalOnErrorUpdate(bool bErrorOrWarningPresent, bool bReportingRestarted,
                           std::vector<std::string>& strVecErrors,
                           std::vector<std::string>& strVecWarnings);

 public Q_SLOTS:
  void slotHome();
  void slotBack();
  void slotGotoWidget(CWidgetInfo NavigationInfo);
  void slotNavigator(int index);

  void slotUpdate();
  void slotGetConfig(boost::shared_ptr<rapidjson::Document> ptrjsDocument);
  void slotConfigure(rapidjson::Value& jsValue);
  void slotSendCommand(const std::string& strCommand);
  void slotSendQuery(const std::string& strCommand);

  void slotSet(boost::shared_ptr<const rapidjson::Document> ptrjsDocument);
  void slotQuery(boost::shared_ptr<const rapidjson::Document> ptrjsDocument);
  void slotStatus(boost::shared_ptr<const rapidjson::Document> ptrjsDocument);
  void slotVuMeter(boost::shared_ptr<const rapidjson::Document> ptrjsDocument);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void RegisterWidgetClasses();
  void ConnectWidget(CWidgetBase* page);
  void DisconnectWidget(CWidgetBase* page);

  Ui_Navigator* m_pUi;
  QPushButton* m_pNavigationButtons[kNavigationButtons];
  QMap<QString, WidgetFactory> m_mapFactories;
  QStack<CWidgetInfo> m_History;
  CWidgetBase* m_pCurrentWidget = nullptr;
  CWidgetInfo m_CurrentWidgetInfo;
  QVector<CWidgetInfo> m_vecNextWidgets;
  bool m_bRetired = false;
};
