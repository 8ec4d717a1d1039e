/*
 * Builds the record of one discovered service: the URL from the address and port, the kind from
 * the host prefix or from parts of the name, and a caption that depends on the kind.
 */
#include "CorvaneDiscoveryWidget/ServiceInfo.h"

#include <QDebug>

CServiceInfo::CServiceInfo(int ifindex, int /*type*/, QString name, QString serviceType,
                           QString host, QString address, QString port, bool reachable)
    : m_iIfIndex(ifindex),
      m_iType(eWebServerOther),
      m_qsName(name),
      m_qsServiceType(serviceType),
      m_qsHost(host),
      m_qsAddress(address),
      m_qsPort(port),
      m_qsURL(QStringLiteral("http://") + address + QLatin1Char(':') + port),
      m_bReachable(reachable) {
  qDebug() << m_qsName;
  // The kind must be known before the display name, which depends on it.
  m_iType = DeriveType(m_qsHost, m_qsName);
  m_qsDisplayName = DeriveDisplayName(m_iType, m_qsName, m_qsHost);
}

EWebServerType CServiceInfo::DeriveType(const QString& host, const QString& name) {
  // Host prefixes are tested before any name test, so a matching host decides the kind whatever
  // the name says; within the first three groups, a name containing "maintenance" selects the
  // maintenance variant.
  const bool maintenance = name.contains(QLatin1String("maintenance"));
  if (host.startsWith(QLatin1String("Tarvi_")))
    return maintenance ? eWebServerTarviMaintenance : eWebServerTarvi;
  if (host.startsWith(QLatin1String("Zobe_")))
    return maintenance ? eWebServerZobeMaintenance : eWebServerZobe;
  if (host.startsWith(QLatin1String("TAVRO_")) || name.startsWith(QLatin1String("TAVRO Emulator")))
    return maintenance ? eWebServerTAVROMaintenance : eWebServerTAVRO;
  if (name.contains(QLatin1String("Kelvaroc ("))) return eWebServerKelvaroc;
  if (name.contains(QLatin1String("CoreAudio ("))) return eWebServerCoreAudio;
  if (name.contains(QLatin1String("ASIO (")) || name.contains(QLatin1String("ASIO Driver")))
    return eWebServerAsio;
  if (name.contains(QLatin1String("Gravlin"))) return eWebServerGravlin;
  return eWebServerOther;
}

QString CServiceInfo::DeriveDisplayName(int type, const QString& name, const QString& host) {
  if (type == eWebServerOther) return name;
  if (name.startsWith(QLatin1String("TAVRO Emulator"))) return QStringLiteral("TAVRO_100012");
  static const QLatin1String kLocalSuffix(".local.");
  // Host "abc.local." gives the caption "abc"; any other host is used as it stands.
  if (host.endsWith(kLocalSuffix)) return host.left(host.size() - kLocalSuffix.size());
  return host;
}
