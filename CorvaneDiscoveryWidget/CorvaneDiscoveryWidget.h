// The device browser: its own DNS-SD browse of _http._tcp feeding the list of devices, and
// the user's choice of a device relayed as a TAVRO panel to open or a web page to open.
#pragma once

#include <QTimer>
#include <QWidget>

#include <boost/shared_ptr.hpp>

#include <functional>
#include <list>

namespace zeroconf {
class browser;
class client;
}  // namespace zeroconf

class CServiciesModel;
class CServiciesListView;

class CCorvaneDiscoveryWidget : public QWidget {
  Q_OBJECT

 public:
  // Makes the DNS-SD client of each browse; the default is zeroconf::client::instance(-1).
  using ClientFactory = std::function<boost::shared_ptr<zeroconf::client>()>;
  // Time between attempts to start a browse that could not start (no responder running),
  // and from the loss of a running browse's responder to the first attempt to start anew.
  static constexpr int kBrowseRetryIntervalMs = 2000;

  explicit CCorvaneDiscoveryWidget(QWidget* parent = nullptr);
  CCorvaneDiscoveryWidget(QWidget* parent, ClientFactory clientFactory,
                          int browseRetryIntervalMs = kBrowseRetryIntervalMs);
  ~CCorvaneDiscoveryWidget() override;

  void onActive();
  void onInactive();

  CServiciesModel* Model() const { return m_pModel; }
  CServiciesListView* View() const { return m_pView; }
  // Whether a browse is running (false while waiting to try again).
  bool IsBrowsing() const { return !m_listBrowsers.empty(); }

 Q_SIGNALS:
  void signalOpenHTTPServer(QString qsURL);
  void signalOpenTAVRO(QString qsServiceName, QString qsDisplayName);

 public Q_SLOTS:
  void slotOpenHTTPServer(QString qsURL);
  void slotOpenTAVRO(QString qsServiceName, QString qsDisplayName);
  void slotApplicationStateChanged(Qt::ApplicationState state);

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private Q_SLOTS:
  void slotStartBrowse();
  void slotBrowseFailed(int errorCode);

 private:
  // Ends the browses; whatever they had reported and is still queued is dropped.
  void endBrowses();

  std::list<boost::shared_ptr<zeroconf::browser>> m_listBrowsers;
  CServiciesModel* m_pModel;
  CServiciesListView* m_pView;
  ClientFactory m_clientFactory;
  QTimer m_retryTimer;
};
