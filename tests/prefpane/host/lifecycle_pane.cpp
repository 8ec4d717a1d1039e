// A pane plug-in for the host's tests: it prints every life-cycle call on standard output,
// with whether its view was visible at that moment.
#include "preference_pane.h"

#include <QLabel>

#include <cstdio>

namespace {

// Each life-cycle override only reports its own name through say, and that output is what the host
// test compares line by line.
class LifecyclePane : public prefpane::PreferencePane {
  Q_OBJECT
 public:
  using PreferencePane::PreferencePane;
  void willSelect() override { say("willSelect"); }
  void didSelect() override { say("didSelect"); }
  void willUnselect() override { say("willUnselect"); }
  void didUnselect() override { say("didUnselect"); }
  void windowWillClose() override { say("windowWillClose"); }

 protected:
  // The label is sized 320 by 120, the smallest screenshot the host test accepts.
  QWidget* createMainView() override {
    say("createMainView");
    auto* label = new QLabel(QStringLiteral("Lifecycle pane ") + bundle().shortVersion);
    label->resize(320, 120);
    return label;
  }
  void mainViewDidLoad() override { say("mainViewDidLoad"); }

 private:
  void say(const char* what) {
    // mainView() is null until createMainView has returned, so a call before then reports
    // visible=0.
    const bool visible = mainView() && mainView()->isVisible();
    std::printf("%s visible=%d\n", what, visible ? 1 : 0);
    // Flushed, because standard output into a pipe is buffered and every line must reach the test
    // in order before the host exits.
    std::fflush(stdout);
  }
};

class LifecyclePaneFactory : public QObject, public prefpane::PreferencePaneFactory {
  Q_OBJECT
  Q_PLUGIN_METADATA(IID TAVRO_PREFERENCE_PANE_IID FILE "lifecycle_pane.json")
  Q_INTERFACES(prefpane::PreferencePaneFactory)
 public:
  prefpane::PreferencePane* createPane(const prefpane::PaneBundle& bundle) override {
    return new LifecyclePane(bundle);
  }
};

}  // namespace

#include "lifecycle_pane.moc"
