/*
 * Builds the model of discovered devices. slotAdd drops kinds that are not listed and checks
 * whether the address is in the host's subnets. It then either adds a new CServiceItem row or only
 * raises the copy count for that name on that interface. slotRemove lowers that count and drops
 * the row when the last copy goes. m_mapServices and m_mapAnnouncements must change together with
 * the rows, so both clearing functions empty them as well. Each item answers the view's roles from
 * its CServiceInfo, and the image resources are registered once per process by the first model
 * constructed.
 */
#include "CorvaneDiscoveryWidget/ServiciesModel.h"

#include <QBrush>
#include <QColor>
#include <QFont>
#include <QHostAddress>
#include <QIcon>
#include <QNetworkInterface>
#include <QPair>

#include <mutex>

#include "CorvaneDiscoveryWidget/ServiceInfo.h"
#include "CorvaneDiscoveryWidget/ServiceItem.h"

// Q_INIT_RESOURCE must be used outside any namespace.
static void initResourcesOnce() { Q_INIT_RESOURCE(CorvaneDiscoveryWidget); }

void InitCorvaneDiscoveryWidgetResources() {
  // std::call_once registers the resources once per process, even when several models are built.
  static std::once_flag once;
  std::call_once(once, initResourcesOnce);
}

namespace {

// The kinds the browser lists: Tarvi, Zobe and TAVRO (each also in maintenance) and Gravlin.
constexpr unsigned kListedKinds = 0x87E;

// Bit n of the mask marks type n as listed. The range check comes first because shifting by the
// value's width or more is undefined.
bool isListed(int type) { return type >= 0 && type < 32 && ((kListedKinds >> type) & 1u) != 0; }

}  // namespace

// Ids come from this process-wide counter, one per item constructed, and none is ever handed out
// twice.
int CServiceItem::s_iCounterId = 0;

QString CServiceItem::IconResource(int type) {
  static const char* const kResources[] = {
      ":/Tarvi",    ":/TarviMaintenance", ":/Zobe",    ":/ZobeMaintenance", ":/TAVRO",
      ":/TAVROMaintenance", ":/Kelvaroc", ":/Asio",  ":/CoreAudio",       ":/Ravenna",
      ":/Gravlin",  ":/Tiberox",          ":/Quvex",   ":/Yselvar",         ":/Other"};
  // The table starts at eWebServerTarvi (1), hence the minus one: eWebServerZobe (3) reads
  // kResources[2], ":/Zobe". A type outside 1 to 15 gets an empty string, which data() turns into
  // no icon.
  if (type < eWebServerTarvi || type > eWebServerOther) return QString();
  return QString::fromLatin1(kResources[type - 1]);
}

CServiceItem::CServiceItem(const CServiceInfo& info)
    : m_iId(s_iCounterId++), m_serviceInfo(info) {
  setEditable(false);
  setSelectable(false);
}

CServiceItem::~CServiceItem() = default;

QVariant CServiceItem::data(int role) const {
  switch (role) {
    case Qt::DisplayRole:
      return m_serviceInfo.GetDisplayName();
    case Qt::DecorationRole: {
      const QString resource = IconResource(m_serviceInfo.GetType());
      if (resource.isEmpty()) return QVariant();
      return QIcon(resource);
    }
    case Qt::FontRole: {
      QFont font(QStringLiteral("Arial"));
      font.setPixelSize(17);
      return font;
    }
    case Qt::BackgroundRole:
      return QBrush(QColor(QStringLiteral("transparent")));
    case Qt::ForegroundRole:
      // The reachability flag is fixed when the announcement arrives, so a row stays grey or white
      // until the device is announced again as a new row.
      return m_serviceInfo.IsReachable() ? QBrush(QColor(QStringLiteral("white")))
                                         : QBrush(QColor(128, 128, 128, 255));
    case KindRole:
      return m_serviceInfo.GetType();
    case URLRole:
      return m_serviceInfo.GetURL();
    case ReachableRole:
      return m_serviceInfo.IsReachable();
    case ServiceNameRole:
      return m_serviceInfo.GetServiceName();
    default:
      return QStandardItem::data(role);
  }
}

QList<QNetworkAddressEntry> CServiciesModel::HostAddressEntries() {
  QList<QNetworkAddressEntry> entries;
  for (const QNetworkInterface& iface : QNetworkInterface::allInterfaces())
    entries += iface.addressEntries();
  return entries;
}

bool CServiciesModel::IsReachable(const QString& address,
                                  const QList<QNetworkAddressEntry>& entries) {
  // An empty or unparsable address gives a null QHostAddress and so counts as unreachable.
  const QHostAddress host(address);
  if (host.isNull()) return false;
  for (const QNetworkAddressEntry& entry : entries) {
    const QPair<QHostAddress, int> subnet = QHostAddress::parseSubnet(
        entry.ip().toString() + QLatin1Char('/') + entry.netmask().toString());
    if (host.isInSubnet(subnet)) return true;
  }
  return false;
}

CServiciesModel::CServiciesModel(QObject* parent)
    : QStandardItemModel(parent), m_addressEntries(&CServiciesModel::HostAddressEntries) {
  InitCorvaneDiscoveryWidgetResources();
}

CServiciesModel::~CServiciesModel() = default;

void CServiciesModel::SetAddressEntriesProvider(AddressEntriesProvider provider) {
  m_addressEntries = std::move(provider);
}

void CServiciesModel::RemoveAll() {
  clear();
  m_mapServices.clear();
  m_mapAnnouncements.clear();
}

void CServiciesModel::RemoveAllRows() {
  // The maps are emptied with the rows, so a later announcement of the same name builds a fresh
  // row with a count of one.
  if (rowCount() > 0) removeRows(0, rowCount());
  m_mapServices.clear();
  m_mapAnnouncements.clear();
}

int CServiciesModel::AnnouncementCount(const QString& name, int ifindex) const {
  // value() on a missing name or interface yields an empty map and then 0, without inserting
  // anything.
  return m_mapAnnouncements.value(name).value(ifindex, 0);
}

void CServiciesModel::slotAdd(int ifindex, int webServerType, const QString& name,
                              const QString& type, const QString& host, const QString& address,
                              const QString& port, const QStringList& /*txt*/) {
  // The provider is asked again on every announcement, so interface changes affect only later
  // rows.
  const bool reachable = IsReachable(address, m_addressEntries());
  const CServiceInfo info(ifindex, webServerType, name, type, host, address, port, reachable);
  if (!isListed(info.GetType())) return;
  for (const CServiceItem* item : qAsConst(m_mapServices)) {
    if (item->GetServiceInfo().GetServiceName() == name) {
      // Another copy of a listed announcement (another interface or protocol).
      ++m_mapAnnouncements[name][ifindex];
      return;
    }
  }
  // An announcement whose key is already held under another name is dropped without being counted.
  if (m_mapServices.contains(info.GetKey())) return;
  auto* item = new CServiceItem(info);
  m_mapServices.insert(info.GetKey(), item);
  m_mapAnnouncements[name][ifindex] = 1;
  appendRow(item);
}

void CServiciesModel::slotRemove(int ifindex, int /*webServerType*/, const QString& name,
                                 const QString& /*type*/) {
  auto announcements = m_mapAnnouncements.find(name);
  if (announcements == m_mapAnnouncements.end()) return;  // not listed
  // A withdrawal on an interface with no copy left counts against no other interface.
  auto copies = announcements->find(ifindex);
  if (copies == announcements->end()) return;
  // Continuing the example, two withdrawals on interface 2 leave {3:1} and the row stays. One more
  // on interface 3 empties the map and removes the row.
  if (--copies.value() > 0) return;
  announcements->erase(copies);
  if (!announcements->isEmpty()) return;  // still announced on another interface
  m_mapAnnouncements.erase(announcements);
  for (int row = 0; row < rowCount(); ++row) {
    // Every row this model appends comes from slotAdd as a CServiceItem.
    auto* serviceItem = static_cast<CServiceItem*>(item(row));
    if (serviceItem->GetServiceInfo().GetServiceName() == name) {
      // The key is read before removeRow, which deletes the item.
      m_mapServices.remove(serviceItem->GetServiceInfo().GetKey());
      removeRow(row);
      return;
    }
  }
}
