// Bridge from a DNS-SD browse to the user interface: each listener call, made on the DNS-SD
// poll thread, becomes a Qt signal carrying Qt strings. Receivers on the user-interface
// thread connected with the automatic type get them as queued calls on their own thread.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <boost/shared_ptr.hpp>

#include <string>
#include <vector>

#include "CorvaneDiscoveryWidget/WebServerType.h"
#include "zeroconf/browser.h"

class CQtBrowserListener : public QObject, public zeroconf::browser_listener {
  Q_OBJECT

 public:
  // A bridge held by a shared pointer whose last release, on whatever thread it happens
  // (the poll thread, when a resolve outlives its browse), deletes the bridge on the thread
  // it belongs to: at once when that is the releasing thread, otherwise through deleteLater().
  static boost::shared_ptr<CQtBrowserListener> Create(EWebServerType type,
                                                      QObject* parent = nullptr);

  CQtBrowserListener(EWebServerType type, QObject* parent);
  ~CQtBrowserListener() override;

  void resolved(int ifindex, const char* name, const char* type, const char* host,
                const char* address, unsigned short port,
                const std::vector<std::string>& txt) override;
  void removed(int ifindex, const char* name, const char* type) override;
  void browse_failed(int error) override;

 Q_SIGNALS:
  void signalDiscovered(int ifindex, int, const QString& name, const QString& type,
                        const QString& host, const QString& address, const QString& port,
                        const QStringList& txt_records);
  void signalRemoved(int ifindex, int, const QString& name, const QString& type);
  // The browse reported an error (a DNS-SD error code; see zeroconf::responder_lost).
  void signalBrowseFailed(int errorCode);

 private:
  qint32 m_iWebServerType;
};
