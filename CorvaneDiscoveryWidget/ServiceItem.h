// One row of the device list: a discovered service with the data the view draws.
#pragma once

#include <QStandardItem>
#include <QString>
#include <QVariant>

#include "CorvaneDiscoveryWidget/ServiceInfo.h"

class CServiceItem : public QStandardItem {
 public:
  // The roles beside the display, decoration, font and colour roles.
  enum Role : int {
    KindRole = Qt::UserRole + 1,         // 257: the kind (EWebServerType) as int
    URLRole = Qt::UserRole + 2,          // 258: "http://address:port"
    ReachableRole = Qt::UserRole + 3,    // 259: bool
    ServiceNameRole = Qt::UserRole + 4,  // 260: the DNS-SD instance name
  };

  // The icon resource of a kind, or an empty text for a value outside the kinds.
  static QString IconResource(int type);

  explicit CServiceItem(const CServiceInfo& info);
  ~CServiceItem() override;

  const CServiceInfo& GetServiceInfo() const { return m_serviceInfo; }
  QVariant data(int role) const override;

  static int s_iCounterId;

 private:
  int m_iId;
  CServiceInfo m_serviceInfo;
};
