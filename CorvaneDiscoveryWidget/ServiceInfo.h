// What the device list knows about one discovered web service.
#pragma once

#include <QString>

#include "CorvaneDiscoveryWidget/WebServerType.h"

class CServiceInfo {
 public:
  // The given type is not used: the kind is always worked out from host and name.
  CServiceInfo(int ifindex, int type, QString name, QString serviceType, QString host,
               QString address, QString port, bool reachable);

  // The kind of a service with that host name and instance name.
  static EWebServerType DeriveType(const QString& host, const QString& name);
  // The caption of a service of that kind, instance name and host name.
  static QString DeriveDisplayName(int type, const QString& name, const QString& host);

  int GetType() const { return m_iType; }
  QString GetURL() const { return m_qsURL; }
  bool IsReachable() const { return m_bReachable; }
  QString GetServiceName() const { return m_qsName; }
  QString GetDisplayName() const { return m_qsDisplayName; }
  QString GetKey() const { return m_qsAddress + QLatin1Char(':') + m_qsPort; }

 private:
  [[maybe_unused]] int m_iIfIndex;  // kept with the record; nothing reads it
  int m_iType;
  QString m_qsName;
  [[maybe_unused]] QString m_qsServiceType;
  QString m_qsHost;
  QString m_qsAddress;
  QString m_qsPort;
  QString m_qsDisplayName;
  QString m_qsURL;
  bool m_bReachable;
};
