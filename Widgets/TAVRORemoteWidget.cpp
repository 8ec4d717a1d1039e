// Before any Qt header: Qt's `emit` macro would otherwise rewrite tavro::log::emit.
#include "log/log.h"

#include "Widgets/SlotGuard.h"

#include "Widgets/TAVRORemoteWidget.h"

#include "BonjourListener/QtBrowserListener.h"
#include "CorvaneDiscoveryWidget/QProgressIndicator.h"
#include "Widgets/NavigatorWidget.h"
#include "client/ravenna_device_client.h"
#include "ui_TAVRORemoteWidget.h"
#include "zeroconf/client.h"

#include <QFontMetrics>
#include <QPainter>
#include <QResizeEvent>
#include <QRunnable>
#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <utility>

namespace {

const char* const kSource = "TAVRORemoteWidget";
const char* const kViewStyle = "* {background-color: #000000; color: #DDDDDD; border: 0px;}";
const char* const kBarStyle = "* {background-color: #222222; color: #DDDDDD; border: 0px;}";
constexpr int kBarHeight = 40;
constexpr int kStartConnected = 1;
constexpr int kStartFailed = 0;
constexpr int kStartThrew = -1;

// The last reference to a device client may go on a pool thread (the start task's) or inside
// one of the client's own calls (a failed publish reports the loss directly): the client is
// deleted later, on its own thread, outside whatever it is doing.
void releaseClient(CRavennaDeviceClient* client) { client->deleteLater(); }

boost::shared_ptr<zeroconf::client> newDnssdClient() {
  return boost::shared_ptr<zeroconf::client>(zeroconf::client::instance(-1));
}

}  // namespace

// One start, shared by the frame and its task: the outcome, and where the task reports it.
// The outcome is a plain atomic and the report a call without arguments, so nothing the
// pool thread writes is freed on the user-interface thread behind a hand-over the thread
// checker cannot see (Qt's own reference counts).
struct CPanelStartRun {
  std::atomic<int> outcome{kStartThrew};
  std::mutex mutex;
  CStartReport* report = nullptr;  // guarded by mutex; null once the frame let the start go

  void Report(int result) {
    outcome.store(result, std::memory_order_release);
    std::lock_guard<std::mutex> lock(mutex);
    // Queued: the report lives on the frame's thread, and its deletion drops the call.
    if (report) QMetaObject::invokeMethod(report, "slotDone", Qt::QueuedConnection);
  }
  void LetGo() {
    std::lock_guard<std::mutex> lock(mutex);
    report = nullptr;
  }
};

namespace {

// The start task on the global pool. Qt's pool hands it to its thread through locks the
// thread checker cannot see; the release and acquire of `m_handedOver` make that hand-over
// visible to it (and cost nothing otherwise), so what the task reads and frees on the pool
// thread is ordered after what the frame wrote.
class StartTask final : public QRunnable {
 public:
  StartTask(std::shared_ptr<CPanelStartRun> run, std::shared_ptr<CRavennaDeviceClient> client,
            std::function<int(CRavennaDeviceClient&)> body)
      : m_run(std::move(run)), m_client(std::move(client)), m_body(std::move(body)) {
    m_handedOver.store(true, std::memory_order_release);
  }

  void run() override {
    m_handedOver.load(std::memory_order_acquire);
    const int outcome = m_body(*m_client);
    m_client.reset();  // the last reference, when the frame has let the client go
    m_run->Report(outcome);
  }

 private:
  std::atomic<bool> m_handedOver{false};
  std::shared_ptr<CPanelStartRun> m_run;
  std::shared_ptr<CRavennaDeviceClient> m_client;
  std::function<int(CRavennaDeviceClient&)> m_body;
};

}  // namespace

CTAVRORemoteWidget::CTAVRORemoteWidget(const QString& qsServiceName, const QString& qsDisplayName,
                                       QWidget* parent, Settings settings)
    : QWidget(parent),
      m_qsServiceName(qsServiceName),
      m_qsDisplayName(qsDisplayName),
      m_pUi(new Ui_TAVRORemoteWidget),
      m_Settings(std::move(settings)) {
  if (!m_Settings.dnssdClientFactory) m_Settings.dnssdClientFactory = &newDnssdClient;
  if (!m_Settings.startClient) m_Settings.startClient = [](CRavennaDeviceClient& c) { return c.Start(); };
  m_RestartTimer.setSingleShot(true);
  m_RestartTimer.setInterval(m_Settings.restartDelayMs);
  connect(&m_RestartTimer, &QTimer::timeout, this, &CTAVRORemoteWidget::slotReStart);
  m_RemovalCheckTimer.setSingleShot(true);
  m_RemovalCheckTimer.setInterval(m_Settings.removalCheckMs);
  connect(&m_RemovalCheckTimer, &QTimer::timeout, this, &CTAVRORemoteWidget::slotRemovalCheckExpired);

  m_pUi->setupUi(this);
  QFont font(QStringLiteral("Arial"));
  font.setPixelSize(24);
  setStyleSheet(QLatin1String(kViewStyle));
  m_pUi->pushButton_Navigator_Home->setStyleSheet(QLatin1String(kBarStyle));
  m_pUi->label_Navigator->setStyleSheet(QLatin1String(kBarStyle));
  m_pUi->pushButton_Navigator_Home->setFont(font);
  m_pUi->label_Navigator->setFont(font);
  m_pUi->label_Navigator->setText(m_qsDisplayName);

  connect(this, &CTAVRORemoteWidget::signalCreateNavigatorDone, this,
          &CTAVRORemoteWidget::slotCreateNavigatorDone);
  Init();
}

CTAVRORemoteWidget::~CTAVRORemoteWidget() {
  Destroy();
  delete m_pUi;
}

boost::shared_ptr<zeroconf::browser> CTAVRORemoteWidget::StartBrowse(QObject*& listenerObject) {
  boost::shared_ptr<zeroconf::client> client = m_Settings.dnssdClientFactory();
  boost::shared_ptr<CQtBrowserListener> listener = CQtBrowserListener::Create(eWebServerOther);
  connect(listener.get(), &CQtBrowserListener::signalDiscovered, this, &CTAVRORemoteWidget::slotAdd);
  connect(listener.get(), &CQtBrowserListener::signalRemoved, this, &CTAVRORemoteWidget::slotRemove);
  connect(listener.get(), &CQtBrowserListener::signalBrowseFailed, this,
          &CTAVRORemoteWidget::slotBrowseFailed);
  boost::shared_ptr<zeroconf::browser> browser =
      client->create_browser(m_qsServiceName.toStdString(), "_http._tcp", std::string(), listener);
  listenerObject = listener.get();
  return browser;
}

bool CTAVRORemoteWidget::Init() {
  // A search renewed while the device is connected (its responder was lost) runs unseen.
  if (!m_pDeviceClient) CreateProgressIndicator();
  try {
    QObject* listener = nullptr;
    m_listBrowsers.push_back(StartBrowse(listener));
    m_setListeners.insert(listener);
    if (m_pProgressIndicator) m_pProgressIndicator->setText(tr("Searching..."));
    UpdateUI();
  } catch (const std::exception& e) {
    // No DNS-SD service on this machine, for one: say so and try again later.
    tavro::log::write(tavro::log::error, nullptr, kSource, __LINE__,
                      "search for %s not started: %s", m_qsServiceName.toUtf8().constData(), e.what());
    if (m_pProgressIndicator) m_pProgressIndicator->setText(tr("Search could not start"));
    UpdateUI();
    m_RestartTimer.start();
  }
  return true;
}

void CTAVRORemoteWidget::slotBrowseFailed(int errorCode) {
  RunSlotGuarded(kSource, "slotBrowseFailed", [&] {
    if (!FromCurrentListener() || !zeroconf::responder_lost(errorCode)) return;  // logged; goes on
    // The browse is dead: it reports nothing more, not even the service's return or its
    // removal. The search ends and starts anew after the delay, as after a lost connection;
    // a connected device stays connected meanwhile, and only its lost connection (or the
    // service's removal, once the new search has seen it) lets it go.
    tavro::log::write(tavro::log::error, nullptr, kSource, __LINE__,
                      "discovery lost (errorCode = %d), searching again", errorCode);
    EndRemovalCheck();
    m_listBrowsers.clear();
    m_setListeners.clear();
    m_mapCopies.clear();
    m_bCopiesForgotten = m_pDeviceClient != nullptr;
    m_RestartTimer.start();
  });
}

void CTAVRORemoteWidget::Destroy() {
  EndRemovalCheck();
  m_listBrowsers.clear();
  m_setListeners.clear();
  m_mapCopies.clear();
  m_bCopiesForgotten = false;
  DestroyNavigator(false);
}

void CTAVRORemoteWidget::CreateProgressIndicator() {
  if (m_pProgressIndicator) return;
  m_pProgressIndicator = new QProgressIndicator(this);
  m_pProgressIndicator->setColor(Qt::white);
  m_pProgressIndicator->setText(tr("Searching..."));
  m_pProgressIndicator->setAnimationDelay(80);
  m_pProgressIndicator->startAnimation();
  UpdateUI();
  m_pProgressIndicator->show();
}

void CTAVRORemoteWidget::DestroyProgressIndicator() {
  if (!m_pProgressIndicator) return;
  m_pProgressIndicator->hide();
  m_pProgressIndicator->deleteLater();
  m_pProgressIndicator = nullptr;
}

bool CTAVRORemoteWidget::FromCurrentClient() const {
  const QObject* from = sender();
  return !from || (m_pDeviceClient && from == m_pDeviceClient);
}

bool CTAVRORemoteWidget::FromCurrentListener() const {
  QObject* from = sender();
  return !from || m_setListeners.contains(from) || (m_pCheckListener && from == m_pCheckListener);
}

void CTAVRORemoteWidget::slotAdd(int ifindex, int, const QString& name, const QString&,
                                 const QString&, const QString& address, const QString& port,
                                 const QStringList&) {
  RunSlotGuarded(kSource, "slotAdd", [&] {
    if (!FromCurrentListener() || name != m_qsServiceName) return;
    if (m_pCheckListener && sender() == m_pCheckListener) {
      // The service is still there: the checking search becomes the search, with a fresh
      // count of copies.
      m_listBrowsers.clear();
      m_listBrowsers.push_back(m_ptrCheckBrowser);
      m_setListeners.clear();
      m_setListeners.insert(m_pCheckListener);
      m_mapCopies.clear();
    }
    const bool wasGone = m_mapCopies.isEmpty() && !m_bCopiesForgotten;
    m_bCopiesForgotten = false;
    ++m_mapCopies[ifindex];
    EndRemovalCheck();
    ServiceFound(wasGone, address, port);
  });
}

void CTAVRORemoteWidget::ServiceFound(bool bWasGone, const QString& qsAddress, const QString& qsPort) {
  // Another copy of a service that is there (another interface, another protocol) changes
  // nothing, whatever its address; a service that had gone and is back at another address
  // leaves the client of the old one nothing to talk to.
  if (bWasGone && m_pDeviceClient &&
      !m_pDeviceClient->IsDeviceAddress(qsAddress.toStdString(), qsPort.toStdString()))
    DestroyNavigator(false);
  if (!m_pDeviceClient) CreateNavigator(qsAddress, qsPort);
}

void CTAVRORemoteWidget::slotRemove(int ifindex, int, const QString& name, const QString&) {
  RunSlotGuarded(kSource, "slotRemove", [&] {
    if (!FromCurrentListener() || name != m_qsServiceName) return;
    if (m_pCheckListener && sender() == m_pCheckListener) return;
    // A copy never reported as resolved is not counted.
    auto copy = m_mapCopies.find(ifindex);
    if (copy == m_mapCopies.end()) return;
    if (--copy.value() <= 0) m_mapCopies.erase(copy);
    if (m_mapCopies.isEmpty()) StartRemovalCheck();
  });
}

void CTAVRORemoteWidget::StartRemovalCheck() {
  if (!m_pDeviceClient) return;
  EndRemovalCheck();
  try {
    m_ptrCheckBrowser = StartBrowse(m_pCheckListener);
  } catch (const std::exception& e) {
    tavro::log::write(tavro::log::error, nullptr, kSource, __LINE__, "check for %s not started: %s",
                      m_qsServiceName.toUtf8().constData(), e.what());
    DestroyNavigator(false);
    return;
  }
  m_RemovalCheckTimer.start();
}

void CTAVRORemoteWidget::EndRemovalCheck() {
  m_RemovalCheckTimer.stop();
  m_pCheckListener = nullptr;
  m_ptrCheckBrowser.reset();
}

void CTAVRORemoteWidget::slotRemovalCheckExpired() {
  RunSlotGuarded(kSource, "slotRemovalCheckExpired", [&] {
    EndRemovalCheck();
    if (m_mapCopies.isEmpty()) DestroyNavigator(false);
  });
}

bool CTAVRORemoteWidget::CreateNavigator(const QString& qsAddress, const QString& qsPort) {
  // The client has no parent: the frame and the start task share it.
  m_ptrDeviceClient.reset(new CRavennaDeviceClient(qsAddress.toStdString(), qsPort.toStdString(),
                                                   m_Settings.clientLimits),
                          &releaseClient);
  m_pDeviceClient = m_ptrDeviceClient.get();
  m_pNavigator = new CNavigatorWidget(this);
  m_pNavigator->hide();

  CRavennaDeviceClient* client = m_pDeviceClient;
  CNavigatorWidget* navigator = m_pNavigator;
  connect(client, &CRavennaDeviceClient::signalConnected, this,
          &CTAVRORemoteWidget::slotConnectionAcquired);
  connect(client, &CRavennaDeviceClient::signalConnectionLost, this,
          &CTAVRORemoteWidget::slotConnectionLost);
  connect(client, &CRavennaDeviceClient::signalSet, navigator, &CNavigatorWidget::slotSet);
  connect(client, &CRavennaDeviceClient::signalQuery, navigator, &CNavigatorWidget::slotQuery);
  connect(client, &CRavennaDeviceClient::signalStatus, navigator, &CNavigatorWidget::slotStatus);
  connect(client, &CRavennaDeviceClient::signalVuMeter, navigator, &CNavigatorWidget::slotVuMeter);
  connect(navigator, &CNavigatorWidget::signalUpdate, client, &CRavennaDeviceClient::slotUpdate);
  connect(navigator, &CNavigatorWidget::signalGetConfig, client, &CRavennaDeviceClient::slotGetConfig,
          Qt::DirectConnection);
  connect(navigator, &CNavigatorWidget::signalConfigure, client, &CRavennaDeviceClient::slotConfigure);
  connect(navigator, &CNavigatorWidget::signalSendCommand, client,
          &CRavennaDeviceClient::slotSendCommand);
  connect(navigator, &CNavigatorWidget::signalSendQuery, client, &CRavennaDeviceClient::slotSendQuery);
  connect(navigator, &CNavigatorWidget::signalExit, this, &CTAVRORemoteWidget::slotNavigatorBack);

  m_bCreating = true;
  m_bConnectedLatch = false;
  // The report is a child of the frame: once the frame is gone, nothing is delivered.
  m_pStartReport = new CStartReport(this);
  connect(m_pStartReport, &CStartReport::signalDone, this, &CTAVRORemoteWidget::signalCreateNavigatorDone);
  m_ptrStartRun = std::make_shared<CPanelStartRun>();
  m_ptrStartRun->report = m_pStartReport;
  std::function<bool(CRavennaDeviceClient&)> start = m_Settings.startClient;
  QThreadPool::globalInstance()->start(new StartTask(
      m_ptrStartRun, m_ptrDeviceClient,
      [start](CRavennaDeviceClient& client) { return CreateNavigatorConcurrent(client, start); }));
  return true;
}

int CTAVRORemoteWidget::CreateNavigatorConcurrent(CRavennaDeviceClient& client,
                                                  const std::function<bool(CRavennaDeviceClient&)>& start) {
  try {
    return start(client) ? kStartConnected : kStartFailed;
  } catch (const std::exception& e) {
    tavro::log::write(tavro::log::error, nullptr, kSource, __LINE__, "Start: %s", e.what());
  } catch (...) {
    tavro::log::write(tavro::log::error, nullptr, kSource, __LINE__, "Start: unknown exception");
  }
  return kStartThrew;
}

void CTAVRORemoteWidget::DestroyNavigator(bool bCreateProgressIndicator) {
  if (m_pNavigator) {
    CNavigatorWidget* navigator = m_pNavigator;
    m_pNavigator = nullptr;
    navigator->disconnect();
    // The page may be on the call stack (a failed publish reports the loss directly): it
    // goes with the navigator, later; until then it is out of sight.
    navigator->Retire();
    navigator->deleteLater();
  }
  if (m_pDeviceClient) {
    m_pDeviceClient->disconnect();
    // A start still running on the pool would hold its client, its thread and the
    // program's exit for as long as a silent device takes to time out: it ends now.
    if (m_bCreating) m_pDeviceClient->Cancel();
    m_pDeviceClient = nullptr;
    m_ptrDeviceClient.reset();  // a running start task keeps it alive until it returns
  }
  // A start still running reports nowhere: its outcome no longer concerns this frame.
  LetStartGo();
  m_bCreating = false;
  m_bConnectedLatch = false;
  if (bCreateProgressIndicator) CreateProgressIndicator();
}

void CTAVRORemoteWidget::LetStartGo() {
  if (m_ptrStartRun) m_ptrStartRun->LetGo();
  m_ptrStartRun.reset();
  if (m_pStartReport) {
    m_pStartReport->disconnect(this);
    m_pStartReport->deleteLater();
    m_pStartReport = nullptr;
  }
}

void CTAVRORemoteWidget::slotConnectionAcquired() {
  RunSlotGuarded(kSource, "slotConnectionAcquired", [&] {
    if (FromCurrentClient()) ConnectionAcquired();
  });
}

void CTAVRORemoteWidget::ConnectionAcquired() {
  if (m_bCreating) {
    m_bConnectedLatch = true;
    return;
  }
  if (!m_pNavigator) return;
  CNavigatorWidget* navigator = m_pNavigator;
  // The first page's first command may find the device gone: the loss is reported inside
  // Init, on this thread, and tears the panel down before Init returns.
  navigator->Init();
  if (m_pNavigator != navigator) return;
  UpdateUI();
  m_pNavigator->show();
}

void CTAVRORemoteWidget::slotConnectionLost() {
  RunSlotGuarded(kSource, "slotConnectionLost", [&] {
    if (FromCurrentClient()) ConnectionLost();
  });
}

void CTAVRORemoteWidget::ConnectionLost() {
  if (m_bCreating) {
    m_bConnectedLatch = false;
    return;
  }
  Destroy();
  m_RestartTimer.start();
}

void CTAVRORemoteWidget::slotReStart() {
  RunSlotGuarded(kSource, "slotReStart", [&] { Init(); });
}

void CTAVRORemoteWidget::slotCreateNavigatorDone() {
  RunSlotGuarded(kSource, "slotCreateNavigatorDone", [&] {
    DestroyProgressIndicator();
    if (!m_bCreating || !m_ptrStartRun) return;
    const int outcome = m_ptrStartRun->outcome.load(std::memory_order_acquire);
    LetStartGo();
    m_bCreating = false;
    // A start that threw counts as lost, whatever it reported before.
    if (m_bConnectedLatch && outcome != kStartThrew)
      ConnectionAcquired();
    else
      ConnectionLost();
  });
}

void CTAVRORemoteWidget::slotOpenDiscoverer() {
  RunSlotGuarded(kSource, "slotOpenDiscoverer", [&] {
    Destroy();
    Q_EMIT signalOpenDiscoverer();
  });
}

void CTAVRORemoteWidget::slotNavigatorBack() {
  RunSlotGuarded(kSource, "slotNavigatorBack", [&] {
    Destroy();
    Q_EMIT signalOpenDiscoverer();
  });
}

void CTAVRORemoteWidget::UpdateUI() {
  if (m_pProgressIndicator) {
    const int side = std::min(width(), height()) / 2;
    // A caption wider than the square (the search could not start) gets the frame's width;
    // the spinner keeps its size, centred.
    const QProgressIndicator::Geometry g = QProgressIndicator::ComputeGeometry(side, side, true);
    QFont caption = m_pProgressIndicator->font();
    caption.setPixelSize(std::max(1, g.captionPixelSize));
    caption.setBold(g.captionBold);
    const int wide = QFontMetrics(caption).horizontalAdvance(m_pProgressIndicator->text()) > side
                         ? width()
                         : side;
    m_pProgressIndicator->setGeometry((width() - wide) / 2, (height() - side) / 2, wide, side);
  }
  if (m_pNavigator) m_pNavigator->resize(size());
}

void CTAVRORemoteWidget::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  const int y = height() - kBarHeight;
  QPushButton* back = m_pUi->pushButton_Navigator_Home;
  back->setGeometry(0, y, 40, kBarHeight);
  m_pUi->label_Navigator->setGeometry(back->width(), y, width() - back->width(), kBarHeight);
  RunSlotGuarded(kSource, "resizeEvent", [&] { UpdateUI(); });
}

void CTAVRORemoteWidget::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), Qt::black);
}
