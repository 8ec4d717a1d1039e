// The contract between a settings host and a preference pane plug-in.
//
// A pane is a QObject that owns one main view. The host drives its life cycle:
//   loadMainView()  once, before the view is first shown (calls mainViewDidLoad)
//   willSelect(), didSelect()       around showing the pane
//   willUnselect(), didUnselect()   around hiding it
//   windowWillClose()               when the host's window closes
// A plug-in library's root object implements PreferencePaneFactory and makes the pane.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <QtPlugin>

namespace prefpane {

// What the host knows of the plug-in it loaded (from the plug-in's metadata).
struct PaneBundle {
  QString path;          // the plug-in file
  QString name;          // "Name" of the metadata
  QString shortVersion;  // "ShortVersion" of the metadata
};

class PreferencePane : public QObject {
  Q_OBJECT
 public:
  explicit PreferencePane(PaneBundle bundle, QObject* parent = nullptr);
  ~PreferencePane() override;

  // Makes the main view and runs mainViewDidLoad, the first time only; afterwards returns
  // the same view. The caller takes the view into its window (and so owns it).
  QWidget* loadMainView();
  QWidget* mainView() const { return m_mainView; }
  const PaneBundle& bundle() const { return m_bundle; }

  virtual void willSelect() {}
  virtual void didSelect() {}
  virtual void willUnselect() {}
  virtual void didUnselect() {}
  virtual void windowWillClose() {}

 protected:
  virtual QWidget* createMainView() = 0;
  virtual void mainViewDidLoad() {}

 private:
  PaneBundle m_bundle;
  QPointer<QWidget> m_mainView;
  bool m_loaded = false;
};

class PreferencePaneFactory {
 public:
  virtual ~PreferencePaneFactory() = default;
  virtual PreferencePane* createPane(const PaneBundle& bundle) = 0;
};

}  // namespace prefpane

#define TAVRO_PREFERENCE_PANE_IID "org.tavro.PreferencePane/1"
Q_DECLARE_INTERFACE(prefpane::PreferencePaneFactory, TAVRO_PREFERENCE_PANE_IID)
