// The plug-in's entry: the settings host finds it by its interface id and asks it for the pane.
#include "TAVROPreferencePanel.h"

#include <QObject>

class TAVROPreferencePanelPlugin : public QObject, public prefpane::PreferencePaneFactory {
  Q_OBJECT
  Q_PLUGIN_METADATA(IID TAVRO_PREFERENCE_PANE_IID FILE "TAVROPreferencePanel.json")
  Q_INTERFACES(prefpane::PreferencePaneFactory)
 public:
  prefpane::PreferencePane* createPane(const prefpane::PaneBundle& bundle) override {
    return new TAVROPreferencePanel(bundle);
  }
};

#include "TAVROPreferencePanelPlugin.moc"
