// The list of discovered devices of the kinds the browser shows, one row per service name
// and per address and port, in order of arrival.
//
// The DNS-SD layer announces a service once per interface and per protocol (IPv4, IPv6),
// and withdraws each of those copies on its own: a row counts the copies reported for its
// name on each interface and goes only when the last of them is withdrawn.
#pragma once

#include <QList>
#include <QMap>
#include <QNetworkAddressEntry>
#include <QStandardItemModel>
#include <QString>
#include <QStringList>

#include <functional>

class CServiceItem;

class CServiciesModel : public QStandardItemModel {
  Q_OBJECT

 public:
  // The address entries of the host's network interfaces that decide reachability.
  using AddressEntriesProvider = std::function<QList<QNetworkAddressEntry>()>;
  // Every address entry of every interface of this computer, whatever its state.
  static QList<QNetworkAddressEntry> HostAddressEntries();
  // Whether the address lies in the subnet of one of the entries.
  static bool IsReachable(const QString& address, const QList<QNetworkAddressEntry>& entries);

  explicit CServiciesModel(QObject* parent = nullptr);
  ~CServiciesModel() override;

  // Replaces where the host's address entries come from (tests inject their own).
  void SetAddressEntriesProvider(AddressEntriesProvider provider);

  // Empties the model without row-removal notices (the list keeps no spinner for it).
  void RemoveAll();
  // Removes every row with the usual removal notices, so the list shows its searching state
  // again; for a discovery that was lost, whose rows are stale.
  void RemoveAllRows();

  // Copies of the name's announcement still alive on interface ifindex (0 when not listed).
  int AnnouncementCount(const QString& name, int ifindex) const;

 public Q_SLOTS:
  void slotAdd(int ifindex, int webServerType, const QString& name, const QString& type,
               const QString& host, const QString& address, const QString& port,
               const QStringList& txt);
  void slotRemove(int ifindex, int webServerType, const QString& name, const QString& type);

 private:
  QMap<QString, CServiceItem*> m_mapServices;
  // Per listed name, per interface index: copies of the announcement reported and not yet
  // withdrawn.
  QMap<QString, QMap<int, int>> m_mapAnnouncements;
  AddressEntriesProvider m_addressEntries;
};

// Registers the device images with the resource system; the model does it on construction.
void InitCorvaneDiscoveryWidgetResources();
