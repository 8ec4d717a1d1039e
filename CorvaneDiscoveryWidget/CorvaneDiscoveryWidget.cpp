/*
 * Runs the device list's DNS-SD browse and keeps it going across failures. slotStartBrowse()
 * builds a client and a bridge, wires the bridge to the model and to slotBrowseFailed(), and keeps
 * the browser. If starting throws, the single-shot retry timer calls it again. A lost responder
 * ends the browses, empties the model and arms the same timer. onActive() and onInactive() start
 * and tear down browsing, and the view's open requests are passed on as this widget's own signals.
 */
#include "CorvaneDiscoveryWidget/CorvaneDiscoveryWidget.h"

#include <QCoreApplication>
#include <QEvent>
#include <QResizeEvent>

#include <exception>

#include "BonjourListener/QtBrowserListener.h"
#include "CorvaneDiscoveryWidget/ServiciesListView.h"
#include "CorvaneDiscoveryWidget/ServiciesModel.h"
#include "log/log.h"
#include "zeroconf/client.h"

namespace {

const char* const kSource = "CorvaneDiscoveryWidget";

// The shared pointer owns the instance and deletes it on its last release.
boost::shared_ptr<zeroconf::client> makeClient() {
  return boost::shared_ptr<zeroconf::client>(zeroconf::client::instance(-1));
}

}  // namespace

CCorvaneDiscoveryWidget::CCorvaneDiscoveryWidget(QWidget* parent)
    : CCorvaneDiscoveryWidget(parent, &makeClient) {}

CCorvaneDiscoveryWidget::CCorvaneDiscoveryWidget(QWidget* parent, ClientFactory clientFactory,
                                                 int browseRetryIntervalMs)
    : QWidget(parent), m_pModel(nullptr), m_pView(nullptr),
      m_clientFactory(std::move(clientFactory)) {
  // Single-shot: each failure arms exactly one more attempt, so attempts never overlap, and a
  // successful start arms nothing.
  m_retryTimer.setSingleShot(true);
  m_retryTimer.setInterval(browseRetryIntervalMs);
  connect(&m_retryTimer, SIGNAL(timeout()), this, SLOT(slotStartBrowse()));

  m_pModel = new CServiciesModel(this);
  m_pView = new CServiciesListView(m_pModel, this);
  m_pView->move(0, 0);
  connect(m_pView, SIGNAL(signalOpenHTTPServer(QString)), this, SLOT(slotOpenHTTPServer(QString)));
  connect(m_pView, SIGNAL(signalOpenTAVRO(QString, QString)), this,
          SLOT(slotOpenTAVRO(QString, QString)));
  // Browsing starts at construction, before any application-state change arrives.
  onActive();
}

CCorvaneDiscoveryWidget::~CCorvaneDiscoveryWidget() { onInactive(); }

void CCorvaneDiscoveryWidget::onActive() {
  tavro::log::write(tavro::log::error, nullptr, kSource, __LINE__, "onActive()\n");
  slotStartBrowse();
}

void CCorvaneDiscoveryWidget::slotStartBrowse() {
  try {
    // Each attempt gets a fresh client, so a responder that came back is found; an exception from
    // the factory, the bridge or create_browser() lands in the catch below.
    boost::shared_ptr<zeroconf::client> client = m_clientFactory();
    boost::shared_ptr<CQtBrowserListener> listener = CQtBrowserListener::Create(eWebServerOther);
    connect(listener.get(),
            SIGNAL(signalDiscovered(int, int, const QString&, const QString&, const QString&,
                                    const QString&, const QString&, const QStringList&)),
            m_pModel,
            SLOT(slotAdd(int, int, const QString&, const QString&, const QString&, const QString&,
                         const QString&, const QStringList&)));
    connect(listener.get(), SIGNAL(signalRemoved(int, int, const QString&, const QString&)),
            m_pModel, SLOT(slotRemove(int, int, const QString&, const QString&)));
    connect(listener.get(), SIGNAL(signalBrowseFailed(int)), this, SLOT(slotBrowseFailed(int)));
    // The browser is stored only after it was created, so IsBrowsing() stays false through failed
    // attempts.
    m_listBrowsers.push_back(client->create_browser(std::string(), "_http._tcp", std::string(),
                                                    listener));
  } catch (const std::exception& e) {
    // No responder running, for one: the list keeps its spinner and the browse is tried
    // again until it starts.
    tavro::log::write(tavro::log::error, nullptr, kSource, __LINE__,
                      "browse of _http._tcp not started: %s\n", e.what());
    m_retryTimer.start();
  }
}

void CCorvaneDiscoveryWidget::slotBrowseFailed(int errorCode) {
  if (!zeroconf::responder_lost(errorCode)) return;  // logged; the browse goes on
  // The browse is dead and nothing it listed is known any more: the list goes back to
  // searching, and a new discovery client is tried until the responder is back.
  tavro::log::write(tavro::log::error, nullptr, kSource, __LINE__,
                    "discovery lost (errorCode = %d), searching again\n", errorCode);
  // The browses end and their queued reports are dropped before the rows are cleared, so no queued
  // add can refill the list afterwards.
  endBrowses();
  m_pModel->RemoveAllRows();
  m_retryTimer.start();
}

void CCorvaneDiscoveryWidget::endBrowses() {
  m_listBrowsers.clear();
  // Ended browses report nothing more; what they reported before is dropped unread, so that
  // no stale row or failure arrives after this point.
  QCoreApplication::removePostedEvents(m_pModel, QEvent::MetaCall);
  QCoreApplication::removePostedEvents(this, QEvent::MetaCall);
}

void CCorvaneDiscoveryWidget::onInactive() {
  tavro::log::write(tavro::log::error, nullptr, kSource, __LINE__, "onInactive()\n");
  // The timer stops first so that a pending retry cannot start a browse after the widget went
  // inactive.
  m_retryTimer.stop();
  endBrowses();
  m_pModel->RemoveAll();
}

void CCorvaneDiscoveryWidget::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The view is kept the size of the whole widget.
  if (m_pView) m_pView->resize(size());
}

void CCorvaneDiscoveryWidget::slotOpenHTTPServer(QString qsURL) { Q_EMIT signalOpenHTTPServer(qsURL); }

void CCorvaneDiscoveryWidget::slotOpenTAVRO(QString qsServiceName, QString qsDisplayName) {
  Q_EMIT signalOpenTAVRO(qsServiceName, qsDisplayName);
}

void CCorvaneDiscoveryWidget::slotApplicationStateChanged(Qt::ApplicationState state) {
  tavro::log::write(tavro::log::error, nullptr, kSource, __LINE__, "Qt::ApplicationState: 0x%x\n",
                    static_cast<unsigned>(state));
  // Any other state, such as hidden or suspended, leaves browsing as it is.
  if (state == Qt::ApplicationInactive)
    onInactive();
  else if (state == Qt::ApplicationActive)
    onActive();
}
