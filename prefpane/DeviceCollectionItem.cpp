/*
 * Carries out the actions of one grid item: its box forwards clicks here, and each handler reads
 * the item's retained display record through text and number. It then shows an alert, opens a web
 * address or starts the TAVRO program. alertIfNotReachable runs first in both double-click
 * handlers, so an unreachable device never gets to the opening step.
 */
#include "DeviceCollectionItem.h"

#include <QUrl>

#include "DevicesCollection.h"
#include "PaneSettings.h"
#include "platform/Alert.h"
#include "platform/CACF.h"
#include "platform/PlatformLog.h"
#include "platform/Workspace.h"

using namespace DeviceRecord;

DeviceCollectionItem::DeviceCollectionItem(const DevicesCollection* icons, QObject* parent)
    : QObject(parent), m_icons(icons) {}

DeviceCollectionItem::~DeviceCollectionItem() = default;

void DeviceCollectionItem::setRepresentedObject(CFDictionaryRef record) {
  // Retained, so the record stays valid for as long as the item holds it.
  m_record = plist::Ref<const plist::Dictionary>::RetainOf(record);
}

void DeviceCollectionItem::setView(DeviceViewBox* view) {
  m_view = view;
  // Makes this item the box's delegate, so the box's click requests land in the handlers below.
  if (view) view->setDelegate(this);
}

QString DeviceCollectionItem::text(const char* key, bool* present) const {
  CFStringRef s = nullptr;
  const bool found = CACFDictionary(m_record.get(), false).GetString(key, s);
  // present tells an absent key apart from an empty text; launchTAVRO needs that difference.
  if (present) *present = found;
  return found ? QString::fromStdString(s->Utf8()) : QString();
}

UInt32 DeviceCollectionItem::number(const char* key) const {
  UInt32 value = 0;  // a record without the key reads it as 0
  CACFDictionary(m_record.get(), false).GetUInt32(key, value);
  return value;
}

bool DeviceCollectionItem::IsOpenableURL(const QString& url) {
  const QUrl u(url, QUrl::StrictMode);
  const QString scheme = u.scheme().toLower();
  return u.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")) &&
         !u.host().isEmpty();
}

void DeviceCollectionItem::click(DeviceViewBox* sender) {
  platform::AlertContent alert;
  alert.message = QStringLiteral("Information:");
  alert.informativeText = text(kTooltip);
  CFNumberRef icon = m_record ? m_record->GetAs<plist::Number>(kIcon) : nullptr;
  std::int64_t id = -1;
  // ToInteger keeps the id within 0..13; an id outside that range, or no icon, leaves the alert
  // without an image.
  if (icon && m_icons && icon->ToInteger(0, kDeviceIconCount - 1, id)) alert.icon = m_icons->icon(int(id));
  platform::RunModalAlert(alert, sender ? sender->window() : nullptr);
}

bool DeviceCollectionItem::alertIfNotReachable() const {
  // Only status 2 blocks the action; a wrong interface or old firmware still opens the device.
  if (number(kStatus) != kStatusNotReachable) return false;
  platform::AlertContent alert;
  alert.message = QStringLiteral("This device is not reachable!");
  alert.informativeText = QStringLiteral(
      "The IP address of the device is not on the same subnet as the ethernet adapter.");
  platform::RunModalAlert(alert, m_view ? m_view->window() : nullptr);
  return true;
}

void DeviceCollectionItem::openURL(const QString& url) const {
  // A refused address never reaches the desktop; refusal and failure are logged alike.
  if (!IsOpenableURL(url) || !platform::Workspace::OpenURL(url.toStdString()))
    platform::Log(platform::kLogError, "Failed to open url: %s", url.toUtf8().constData());
}

void DeviceCollectionItem::launchTAVRO() const {
  bool hasServiceName = false, hasName = false;
  const QString serviceName = text(kServiceName, &hasServiceName);
  const QString name = text(kName, &hasName);
  if (!hasServiceName || !hasName || serviceName.isEmpty()) {
    // The program matches the service name exactly: without it there is nothing to open.
    platform::Log(platform::kLogError, "Failed to TAVRO App: the device has no %s",
                  hasServiceName && !serviceName.isEmpty() ? "name" : "service name");
    return;
  }
  std::string why;
  // The service name and the name go as the program's arguments, with the launch variable set to
  // "1" in its environment.
  const long pid = platform::Workspace::LaunchApplication(
      PaneSettings::kTAVROApplicationIdentifier, {serviceName.toStdString(), name.toStdString()}, &why,
      {{PaneSettings::kTAVRODeviceLaunchVariable, "1"}});
  // A pid of 0 means the start failed; why then holds the reason.
  if (pid == 0) platform::Log(platform::kLogError, "Failed to TAVRO App: %s", why.c_str());
}

void DeviceCollectionItem::doubleClick(DeviceViewBox*) {
  if (alertIfNotReachable()) return;
  if (number(kDeviceType) == kTypeTAVRO)
    launchTAVRO();
  else
    openURL(text(kURL));
}

void DeviceCollectionItem::doubleRightClick(DeviceViewBox*) {
  if (alertIfNotReachable()) return;
  const UInt32 type = number(kDeviceType);
  const QString url = text(kURL);
  openURL(type == kTypeTarvi || type == kTypeZobe ? url + QLatin1String(kAdvancedPage) : url);
}
