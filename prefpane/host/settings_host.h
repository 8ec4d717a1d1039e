// The settings host: loads one preference pane plug-in, shows its main view in a window and
// drives the pane's life cycle (load, select, unselect, window closing).
#pragma once

#include "preference_pane.h"

#include <QPluginLoader>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <memory>

namespace prefpane {

// The window that holds the pane's view; closing it ends the pane's selection.
class SettingsWindow : public QWidget {
  Q_OBJECT
 public:
  using QWidget::QWidget;
 Q_SIGNALS:
  void closing();

 protected:
  void closeEvent(QCloseEvent* event) override;
};

class SettingsHost : public QObject {
  Q_OBJECT
 public:
  SettingsHost();
  ~SettingsHost() override;

  // Loads the plug-in file. False with a reason when it is not a pane plug-in.
  bool loadPane(const QString& file, QString* error);
  // Loads the first pane plug-in of the folder (by file name).
  bool loadPaneFromFolder(const QString& folder, QString* error);
  // True when the folder holds a file that is a pane plug-in (read without loading it).
  static bool folderHoldsPane(const QString& folder);

  // Loads the pane's main view (once), selects the pane and shows the window.
  void show();
  // Unselects the pane and tells it the window closes; the pane is deleted afterwards.
  void close();

  PreferencePane* pane() const { return m_pane; }
  SettingsWindow* window() const { return m_window.get(); }

 private:
  static QStringList pluginFiles(const QString& folder);
  void onWindowClosing();
  void release();

  std::unique_ptr<QPluginLoader> m_loader;
  QPointer<PreferencePane> m_pane;
  std::unique_ptr<SettingsWindow> m_window;
  bool m_selected = false;
  bool m_closed = false;  // the window closes once
};

}  // namespace prefpane
