// The list of discovered devices of the kinds the browser shows, one row per service name
// and per address and port, in order of arrival.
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

  void RemoveAll();

 public Q_SLOTS:
  void slotAdd(int ifindex, int webServerType, const QString& name, const QString& type,
               const QString& host, const QString& address, const QString& port,
               const QStringList& txt);
  void slotRemove(int ifindex, int webServerType, const QString& name, const QString& type);

 private:
  QMap<QString, CServiceItem*> m_mapServices;
  AddressEntriesProvider m_addressEntries;
};

// Registers the device images with the resource system; the model does it on construction.
void InitCorvaneDiscoveryWidgetResources();
