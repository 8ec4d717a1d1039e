/*
 * Keeps a pane's bundle and builds its main view on the first request only.
 */
#include "preference_pane.h"

#include <utility>

namespace prefpane {

PreferencePane::PreferencePane(PaneBundle bundle, QObject* parent)
    : QObject(parent), m_bundle(std::move(bundle)) {}

PreferencePane::~PreferencePane() = default;

QWidget* PreferencePane::loadMainView() {
  // The m_loaded flag, not the view pointer, guards creation, so a view destroyed since is not
  // rebuilt and null is returned.
  if (!m_loaded) {
    m_loaded = true;
    m_mainView = createMainView();
    mainViewDidLoad();
  }
  return m_mainView;
}

}  // namespace prefpane
