// The remote-control panel for one TAVRO device, named by its DNS-SD instance name: it looks
// for the service, creates the device client and the navigator when it is found, runs the
// client's blocking start on the global thread pool, shows the navigator once connected, and
// searches again a while after a lost connection.
#pragma once

#include "cometd/limits.h"

#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <boost/shared_ptr.hpp>

#include <functional>
#include <list>
#include <memory>

namespace zeroconf {
class browser;
class client;
}  // namespace zeroconf

class CNavigatorWidget;
class CRavennaDeviceClient;
class QProgressIndicator;
class Ui_TAVRORemoteWidget;
struct CPanelStartRun;

// Every wait of the panel, and where its DNS-SD clients come from. The defaults are the
// program's; tests shorten the waits and may hand in their own DNS-SD clients.
struct CPanelSettings {
  // From a lost connection (or a search that could not start) to the next search.
  int restartDelayMs = 2000;
  // The device client's waits.
  ravenna::limits clientLimits;
  // A new DNS-SD client per search; empty: zeroconf::client::instance(-1).
  std::function<boost::shared_ptr<zeroconf::client>()> dnssdClientFactory;
  // After the last copy of the service that the search knows of went: how long a fresh
  // search may take to find it again before the panel lets it go. (A copy whose resolve was
  // overtaken by another copy's is never reported; its removal is, so counting alone cannot
  // tell that the last one went.)
  int removalCheckMs = 2500;
  // Runs a device client's start on the pool thread; empty: its Start().
  std::function<bool(CRavennaDeviceClient&)> startClient;
};

// Where a start task reports its end: an object of the frame, on the frame's thread. The
// task calls slotDone (queued); a start the frame has let go reports nowhere.
class CStartReport : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;

 Q_SIGNALS:
  void signalDone();

 public Q_SLOTS:
  void slotDone() { Q_EMIT signalDone(); }
};

class CTAVRORemoteWidget : public QWidget {
  Q_OBJECT

 public:
  using Settings = CPanelSettings;

  CTAVRORemoteWidget(const QString& qsServiceName, const QString& qsDisplayName, QWidget* parent,
                     Settings settings = Settings());
  ~CTAVRORemoteWidget() override;

  bool Init();
  void Destroy();
  bool CreateNavigator(const QString& qsAddress, const QString& qsPort);
  void DestroyNavigator(bool bCreateProgressIndicator);
  void CreateProgressIndicator();
  void DestroyProgressIndicator();
  void UpdateUI();

  // What the frame holds right now (for its owner and for tests).
  CNavigatorWidget* Navigator() const { return m_pNavigator; }
  CRavennaDeviceClient* DeviceClient() const { return m_pDeviceClient; }
  QProgressIndicator* ProgressIndicator() const { return m_pProgressIndicator; }
  bool IsCreating() const { return m_bCreating; }
  bool IsSearching() const { return !m_listBrowsers.empty(); }
  // Copies of the service (one per interface) that the search has found and not seen go.
  int CopiesKnown() const {
    int copies = 0;
    for (int count : m_mapCopies) copies += count;
    return copies;
  }
  QString ServiceName() const { return m_qsServiceName; }

 Q_SIGNALS:
  void signalOpenDiscoverer();
  void signalCreateNavigatorDone();

 public Q_SLOTS:
  void slotOpenDiscoverer();
  void slotNavigatorBack();
  void slotAdd(int ifindex, int webServerType, const QString& name, const QString& type,
               const QString& host, const QString& address, const QString& port,
               const QStringList& txt);
  void slotRemove(int ifindex, int webServerType, const QString& name, const QString& type);
  void slotConnectionLost();
  void slotReStart();
  void slotConnectionAcquired();
  void slotCreateNavigatorDone();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  // What the start task runs on a thread of the global pool (the task holds its own
  // reference to the client, so that a teardown meanwhile never destroys a client whose
  // start is running): the start's outcome, one of the kStart values of the source.
  static int CreateNavigatorConcurrent(CRavennaDeviceClient& client,
                                       const std::function<bool(CRavennaDeviceClient&)>& start);
  // The start under way no longer concerns the frame: it reports nowhere.
  void LetStartGo();
  void ConnectionAcquired();
  void ConnectionLost();
  // Whether the running slot was reached from the current client or listener (or called
  // directly); stale queued calls of a client or browse already dropped are ignored.
  bool FromCurrentClient() const;
  bool FromCurrentListener() const;
  // A browse of the service for this frame: the client, its listener connected to the
  // frame, the browse (throws when it cannot start).
  boost::shared_ptr<zeroconf::browser> StartBrowse(QObject*& listener);
  void StartRemovalCheck();
  void EndRemovalCheck();
  void slotRemovalCheckExpired();
  // A browse of this frame reported an error; a lost responder ends the search, and a new
  // one starts after the restart delay.
  void slotBrowseFailed(int errorCode);
  // A copy of the service was found (bWasGone: every copy known had been seen to go):
  // creates a client when there is none, replaces one whose service had gone and is back
  // elsewhere.
  void ServiceFound(bool bWasGone, const QString& qsAddress, const QString& qsPort);

  QString m_qsServiceName;
  QString m_qsDisplayName;
  CRavennaDeviceClient* m_pDeviceClient = nullptr;
  bool m_bCreating = false;
  bool m_bConnectedLatch = false;
  std::list<boost::shared_ptr<zeroconf::browser>> m_listBrowsers;
  QProgressIndicator* m_pProgressIndicator = nullptr;
  Ui_TAVRORemoteWidget* m_pUi;
  CNavigatorWidget* m_pNavigator = nullptr;

  Settings m_Settings;
  std::shared_ptr<CRavennaDeviceClient> m_ptrDeviceClient;
  // The start under way, shared with its task, and where it reports; null when none runs.
  std::shared_ptr<CPanelStartRun> m_ptrStartRun;
  CStartReport* m_pStartReport = nullptr;
  QSet<QObject*> m_setListeners;
  // Copies of the service's announcement that are alive, per interface index: the DNS-SD
  // layer reports a service once per interface and protocol.
  QMap<int, int> m_mapCopies;
  // The copies were forgotten with a lost responder, not seen to go: until the renewed
  // search counts one again, a copy it finds is the service that never went, whatever its
  // address (the device's other interface, as likely as not), and leaves the client be.
  bool m_bCopiesForgotten = false;
  QTimer m_RestartTimer;
  // The fresh search that checks whether the service is still there.
  boost::shared_ptr<zeroconf::browser> m_ptrCheckBrowser;
  QObject* m_pCheckListener = nullptr;
  QTimer m_RemovalCheckTimer;
};
