// The program's only top-level window: a banner and below it one view at a time, the
// device browser or the remote-control panel for one TAVRO device. It keeps the user's five
// settings, takes the device to control from the command line, switches views on their
// signals and offers "Always on top" in a context menu.
#pragma once

#include "Widgets/TAVRORemoteWidget.h"

#include <QMainWindow>
#include <QString>
#include <QStringList>

class QAction;
class Ui_MainWindow;

class MainWindow : public QMainWindow {
  Q_OBJECT

 public:
  // The settings store: the maker's organisation domain and the application name.
  static const char* const kOrganizationDomain;
  static const char* const kApplicationName;

  // Reads the command line from the application object.
  explicit MainWindow(QWidget* parent = 0);
  // With the command line given (program name first) and the panel's waits.
  MainWindow(const QStringList& arguments, QWidget* parent = 0,
             CPanelSettings panelSettings = CPanelSettings());
  ~MainWindow() override;

  void Load();
  void Save();
  void onActive();
  void onInactive();
  void UpdateUI();

  QWidget* View() const { return m_pView; }
  int ViewMode() const { return m_iViewMode; }
  QString ServiceName() const { return m_qsServiceName; }
  QString DisplayName() const { return m_qsDisplayName; }
  QAction* AlwaysOnTopAction() const { return m_pAlwaysOnTopAction; }

 public Q_SLOTS:
  void slotOpenHTTPServer(const QString& qsURL);
  void slotOpenTAVRO(const QString& qsServiceName, const QString& qsDisplayName);
  void slotOpenDiscoverer();
  void slotShowContextMenu(const QPoint& pos);
  void slotTopMostToggled(bool on);
  void slotApplicationStateChanged(Qt::ApplicationState state);

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  Ui_MainWindow* m_pUi;
  QWidget* m_pOverlayWidget = nullptr;
  QWidget* m_pView = nullptr;
  int m_iViewMode = 0;
  QString m_qsServiceName;
  QString m_qsDisplayName;
  QAction* m_pAlwaysOnTopAction = nullptr;

  QStringList m_qslArguments;
  CPanelSettings m_PanelSettings;
};
