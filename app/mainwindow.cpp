// Before any Qt header: Qt's `emit` macro would otherwise rewrite tavro::log::emit.
#include "log/log.h"

#include "Widgets/SlotGuard.h"

#include "app/mainwindow.h"

#include "CorvaneDiscoveryWidget/CorvaneDiscoveryWidget.h"
#include "ui_mainwindow.h"

#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDebug>
#include <QDesktopServices>
#include <QMenu>
#include <QPixmap>
#include <QSettings>
#include <QUrl>

#include <exception>

#ifndef TAVRO_ORGANIZATION_DOMAIN
// Used when the build defines no domain; together with the application name it picks the QSettings
// store.
#define TAVRO_ORGANIZATION_DOMAIN "corvane.example"
#endif

// Q_INIT_RESOURCE must be used outside any namespace; the resources live in a static library.
static void initResources() { Q_INIT_RESOURCE(app); }

namespace {

const char* const kSource = "mainwindow";
// A fixed line for the state-change log entry, in the same way as in WidgetBase.cpp.
constexpr int kLineApplicationState = 225;
// Views are laid out below a banner of this height.
constexpr int kBannerHeight = 32;

const char* const kKeyViewMode = "ViewMode";
const char* const kKeyServiceName = "TAVROServiceName";
const char* const kKeyDisplayName = "TAVRODisplayName";
// The stored keys must keep their spelling, or settings saved earlier are no longer found.
const char* const kKeyAlwaysOnTop = "AlwayOnTop";
const char* const kKeyGeometry = "mainWindowGeometry";

}  // namespace

const char* const MainWindow::kOrganizationDomain = TAVRO_ORGANIZATION_DOMAIN;
const char* const MainWindow::kApplicationName = "TAVRO";

// Falls back to the application's own arguments and a default CPanelSettings.
MainWindow::MainWindow(QWidget* parent) : MainWindow(QCoreApplication::arguments(), parent) {}

MainWindow::MainWindow(const QStringList& arguments, QWidget* parent, CPanelSettings panelSettings)
    : QMainWindow(parent),
      m_pUi(new Ui_MainWindow),
      m_qslArguments(arguments),
      m_PanelSettings(std::move(panelSettings)) {
  // Runs before setupUi, so that the banner's ":/" resource can be found.
  initResources();
  m_pUi->setupUi(this);
  m_pUi->labelBanner->setPixmap(QPixmap(QStringLiteral(":/Corvane_TAVRO@2x.png")));

  setContextMenuPolicy(Qt::CustomContextMenu);
  m_pAlwaysOnTopAction = new QAction(tr("Always on top"), this);
  m_pAlwaysOnTopAction->setCheckable(true);

  // Before the settings are read, so that a stored "on" takes effect at once.
  connect(this, &QWidget::customContextMenuRequested, this, &MainWindow::slotShowContextMenu);
  connect(m_pAlwaysOnTopAction, &QAction::toggled, this, &MainWindow::slotTopMostToggled);

  // Load sets the view mode and names, and onActive then builds the matching view.
  Load();
  onActive();
}

MainWindow::~MainWindow() {
  // The view is deleted before m_pUi, while the window's widgets still exist.
  onInactive();
  delete m_pUi;
}

void MainWindow::Load() {
  QSettings settings{QLatin1String(kOrganizationDomain), QLatin1String(kApplicationName)};
  // Three entries are the program name, the service name and the display name (for example "TAVRO
  // svc disp"). They open the panel and are stored only at the next Save.
  if (m_qslArguments.size() == 3) {
    qDebug() << "arguments.at(1) " << m_qslArguments.at(1);
    m_iViewMode = 1;
    m_qsServiceName = m_qslArguments.at(1);
    m_qsDisplayName = m_qslArguments.at(2);
  } else {
    // Default 0 opens the discovery browser. A stored mode other than 0 or 1 creates no view, and
    // m_pView stays null.
    m_iViewMode = settings.value(QLatin1String(kKeyViewMode), 0).toInt();
    m_qsServiceName = settings.value(QLatin1String(kKeyServiceName), QString()).toString();
    m_qsDisplayName = settings.value(QLatin1String(kKeyDisplayName), QString()).toString();
  }
  m_pAlwaysOnTopAction->setChecked(settings.value(QLatin1String(kKeyAlwaysOnTop), false).toBool());
  // An empty or unreadable stored geometry leaves the window at its designed size.
  restoreGeometry(settings.value(QLatin1String(kKeyGeometry)).toByteArray());
}

void MainWindow::Save() {
  QSettings settings{QLatin1String(kOrganizationDomain), QLatin1String(kApplicationName)};
  settings.setValue(QLatin1String(kKeyViewMode), m_iViewMode);
  settings.setValue(QLatin1String(kKeyServiceName), m_qsServiceName);
  settings.setValue(QLatin1String(kKeyDisplayName), m_qsDisplayName);
  settings.setValue(QLatin1String(kKeyAlwaysOnTop), m_pAlwaysOnTopAction->isChecked());
  settings.setValue(QLatin1String(kKeyGeometry), saveGeometry());
}

void MainWindow::onActive() {
  if (m_pOverlayWidget) m_pOverlayWidget->hide();
  // Deletes the current view at once. Slots that run inside a view's signal clear m_pView first,
  // so nothing is deleted under the caller.
  onInactive();
  if (m_iViewMode == 1) {
    auto* panel = new CTAVRORemoteWidget(m_qsServiceName, m_qsDisplayName, this, m_PanelSettings);
    connect(panel, &CTAVRORemoteWidget::signalOpenDiscoverer, this, &MainWindow::slotOpenDiscoverer);
    m_pView = panel;
  } else if (m_iViewMode == 0) {
    auto* browser = new CCorvaneDiscoveryWidget(this);
    connect(browser, &CCorvaneDiscoveryWidget::signalOpenHTTPServer, this,
            &MainWindow::slotOpenHTTPServer);
    connect(browser, &CCorvaneDiscoveryWidget::signalOpenTAVRO, this, &MainWindow::slotOpenTAVRO);
    m_pView = browser;
  }
  if (m_pView) {
    m_pView->resize(size());
    m_pView->show();
  }
  UpdateUI();
  if (m_pView) m_pView->show();
}

void MainWindow::onInactive() {
  delete m_pView;
  m_pView = nullptr;
}

void MainWindow::UpdateUI() {
  // Fixes the window at its present size, so the user cannot resize it afterwards.
  setFixedSize(size());
  // For example, a 400x300 window places the view at (0,32) with a size of 400x268.
  if (m_pView) m_pView->setGeometry(0, kBannerHeight, width(), height() - kBannerHeight);
  if (m_pOverlayWidget)
    m_pOverlayWidget->move((width() - m_pOverlayWidget->width()) / 2,
                           (height() - m_pOverlayWidget->height()) / 2);
}

void MainWindow::resizeEvent(QResizeEvent* event) {
  QMainWindow::resizeEvent(event);
  UpdateUI();
}

void MainWindow::closeEvent(QCloseEvent* event) {
  // The close is accepted even if saving throws.
  RunSlotGuarded(kSource, "closeEvent", [&] { Save(); });
  event->accept();
}

void MainWindow::slotOpenTAVRO(const QString& qsServiceName, const QString& qsDisplayName) {
  RunSlotGuarded(kSource, "slotOpenTAVRO", [&] {
    // The browser is inside its own signal: it goes once that has returned.
    if (m_pView) {
      m_pView->hide();
      m_pView->deleteLater();
      // Cleared before onActive, so that onInactive does not delete the view synchronously as
      // well.
      m_pView = nullptr;
    }
    m_qsServiceName = qsServiceName;
    m_qsDisplayName = qsDisplayName;
    m_iViewMode = 1;
    Save();
    onActive();
  });
}

void MainWindow::slotOpenDiscoverer() {
  RunSlotGuarded(kSource, "slotOpenDiscoverer", [&] {
    qDebug() << "slotOpenDiscoverer";
    // The panel emits signalOpenDiscoverer from its own code, so it is also released through
    // deleteLater.
    if (m_pView) {
      m_pView->hide();
      m_pView->deleteLater();
      m_pView = nullptr;
    }
    m_iViewMode = 0;
    Save();
    onActive();
  });
}

void MainWindow::slotOpenHTTPServer(const QString& qsURL) {
  RunSlotGuarded(kSource, "slotOpenHTTPServer", [&] {
    // fromUserInput gives a scheme to text that has none, so the checks apply to the converted
    // URL.
    const QUrl url = QUrl::fromUserInput(qsURL);
    const QString scheme = url.scheme().toLower();
    // Only a device's web page: anything else from the network is not handed to the desktop.
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")) ||
        url.host().isEmpty()) {
      tavro::log::write(tavro::log::warning, nullptr, kSource, __LINE__, "not opened: %s",
                        qsURL.toUtf8().constData());
      return;
    }
    QDesktopServices::openUrl(url);
  });
}

void MainWindow::slotShowContextMenu(const QPoint& pos) {
  RunSlotGuarded(kSource, "slotShowContextMenu", [&] {
    QMenu menu(this);
    menu.addAction(m_pAlwaysOnTopAction);
    // exec returns the action chosen. The toggle itself is already applied through the toggled
    // signal, so only saving is left to do here.
    if (menu.exec(mapToGlobal(pos)) == m_pAlwaysOnTopAction) Save();
  });
}

void MainWindow::slotTopMostToggled(bool on) {
  RunSlotGuarded(kSource, "slotTopMostToggled", [&] {
    Qt::WindowFlags flags = windowFlags();
    if (on)
      flags |= Qt::WindowStaysOnTopHint;
    else
      flags &= ~Qt::WindowStaysOnTopHint;
    // setWindowFlags hides the window, so show() is needed to bring it back.
    setWindowFlags(flags);
    show();
  });
}

void MainWindow::slotApplicationStateChanged(Qt::ApplicationState state) {
  RunSlotGuarded(kSource, "slotApplicationStateChanged", [&] {
    // Logged at error level with the state in hex.
    tavro::log::write(tavro::log::error, nullptr, kSource, kLineApplicationState,
                      "Qt::ApplicationState: 0x%x\n", static_cast<unsigned>(state));
    if (state == Qt::ApplicationInactive) {
      // Going inactive deletes the view and shows the overlay. Becoming active again builds a new
      // view and hides the overlay.
      onInactive();
      if (m_pOverlayWidget) m_pOverlayWidget->show();
    } else if (state == Qt::ApplicationActive) {
      onActive();
    }
  });
}
