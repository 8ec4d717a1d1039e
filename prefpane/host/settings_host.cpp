/*
 * Loads a preference pane plug-in and runs its life cycle around a window that the host owns.
 * loadPane checks the plug-in's metadata before creating its instance, then asks the plug-in's
 * factory for a pane. show puts the pane's main view in the window and calls willSelect and
 * didSelect around showing it. Closing the window, by the user or through close(), goes through
 * onWindowClosing, which unselects the pane and tells it the window closes. The destructor deletes
 * the pane, then the window's widgets, then the window, while the loader object is kept.
 */
#include "settings_host.h"

#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QJsonObject>
#include <QVBoxLayout>

namespace prefpane {

void SettingsWindow::closeEvent(QCloseEvent* event) {
  // Emitted before the base handler runs, so onWindowClosing still finds the window and the pane's
  // view in place.
  Q_EMIT closing();
  QWidget::closeEvent(event);
}

SettingsHost::SettingsHost() : m_window(std::make_unique<SettingsWindow>()) {
  m_window->setWindowTitle(QStringLiteral("TAVRO Settings"));
  auto* layout = new QVBoxLayout(m_window.get());
  layout->setContentsMargins(0, 0, 0, 0);
  // A close by the user reaches the pane this way too, not only a call to close().
  connect(m_window.get(), &SettingsWindow::closing, this, &SettingsHost::onWindowClosing);
}

SettingsHost::~SettingsHost() { release(); }

namespace {
bool isPanePlugin(const QJsonObject& meta) {
  return meta.value(QStringLiteral("IID")).toString() == QLatin1String(TAVRO_PREFERENCE_PANE_IID);
}
}  // namespace

bool SettingsHost::loadPane(const QString& file, QString* error) {
  auto loader = std::make_unique<QPluginLoader>(file);
  // The metadata is read from the file, so a library that is not a pane is rejected before its
  // instance is created.
  const QJsonObject meta = loader->metaData();
  if (!isPanePlugin(meta)) {
    *error = QStringLiteral("%1 is not a preference pane").arg(file);
    return false;
  }
  auto* factory = qobject_cast<PreferencePaneFactory*>(loader->instance());
  if (!factory) {
    *error = QStringLiteral("cannot load %1: %2").arg(file, loader->errorString());
    return false;
  }
  // Name and ShortVersion sit under "MetaData"; a missing key gives an empty string, and an empty
  // name keeps the default title.
  const QJsonObject data = meta.value(QStringLiteral("MetaData")).toObject();
  PaneBundle bundle;
  bundle.path = QFileInfo(file).absoluteFilePath();
  bundle.name = data.value(QStringLiteral("Name")).toString();
  bundle.shortVersion = data.value(QStringLiteral("ShortVersion")).toString();
  m_pane = factory->createPane(bundle);
  if (!m_pane) {
    *error = QStringLiteral("%1 made no pane").arg(file);
    return false;
  }
  if (!bundle.name.isEmpty()) m_window->setWindowTitle(bundle.name);
  // The loader is kept only on success; a loader that failed is destroyed when loadPane returns.
  m_loader = std::move(loader);
  return true;
}

bool SettingsHost::loadPaneFromFolder(const QString& folder, QString* error) {
  const QDir dir(folder);
  if (!dir.exists()) {
    *error = QStringLiteral("no folder %1").arg(folder);
    return false;
  }
  // Files are tried in name order and the first that loads wins; the reasons earlier files failed
  // are dropped, so only the generic message is reported.
  for (const QString& file : pluginFiles(folder)) {
    QString ignored;
    if (loadPane(file, &ignored)) return true;
  }
  *error = QStringLiteral("no preference pane in %1").arg(folder);
  return false;
}

QStringList SettingsHost::pluginFiles(const QString& folder) {
  const QDir dir(folder);
  QStringList files;
  // Only *.so files directly in the folder; a folder that does not exist gives an empty list.
  for (const QString& name : dir.entryList({QStringLiteral("*.so")}, QDir::Files, QDir::Name))
    files << dir.filePath(name);
  return files;
}

bool SettingsHost::folderHoldsPane(const QString& folder) {
  for (const QString& file : pluginFiles(folder))
    if (isPanePlugin(QPluginLoader(file).metaData())) return true;
  return false;
}

void SettingsHost::show() {
  if (!m_pane) return;
  QWidget* view = m_pane->loadMainView();
  // A view that is already in the window is neither added nor resized again, so a repeated show
  // only selects the pane again.
  if (view && view->parentWidget() != m_window.get()) {
    m_window->layout()->addWidget(view);
    // For example, a view of 400x300 with a minimum size hint of 500x250 gives a window of
    // 500x300.
    m_window->resize(view->size().expandedTo(view->minimumSizeHint()));
  }
  m_pane->willSelect();
  m_window->show();
  m_selected = true;
  m_pane->didSelect();
}

void SettingsHost::close() {
  if (m_window->isVisible()) {
    m_window->close();  // reaches onWindowClosing
  } else {
    onWindowClosing();
  }
}

void SettingsHost::onWindowClosing() {
  // m_closed keeps this to one run: main calls close() after the event loop even when the user
  // already closed the window.
  if (!m_pane || m_closed) return;
  m_closed = true;
  if (m_selected) {
    m_selected = false;
    m_pane->willUnselect();
    m_pane->didUnselect();
  }
  m_pane->windowWillClose();
}

void SettingsHost::release() {
  // The pane goes before its view (it may hold the view's widgets), and both before the
  // plug-in's code could go away; the plug-in itself stays loaded until the process ends.
  delete m_pane.data();
  if (m_window) {
    delete m_window->layout();
    // The pane's view is among these direct children, so it goes here while the window still
    // exists.
    qDeleteAll(m_window->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly));
  }
  m_window.reset();
}

}  // namespace prefpane
