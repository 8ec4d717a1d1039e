/*
 * Turns the driver's device list into display records for the grid, and keeps the images those
 * records name by index. getNewDevicesCollection reads each driver dictionary, picks an icon id
 * with IconForDevice and builds the tooltip with Tooltip. It copies only the texts the driver
 * gave. icon maps an id back to an image through imageSlot, whose table must follow the order of
 * DeviceIcon and kImageNames. Until initDevicesCollection has run, every image is a null pixmap.
 */
#include "DevicesCollection.h"

#include <QDir>

#include "CorvaneRAVENNACommon.h"
#include "platform/CACF.h"

using namespace DeviceRecord;

namespace {

// Resource names of the images, in the collection's order. Bonjour and Computer stand for
// the desktop's own images of a discovery service and of the host.
const char* const kImageNames[kDeviceIconCount] = {
    "Bonjour",
    "RAVENNA",
    "Kelvaroc",
    "Computer",
    "ASIO",
    "Tarvi Discovery Icon Rounded",
    "Tarvi Discovery Icon Rounded Maintenance",
    "Tarvi Discovery Icon Rounded Error",
    "Zobe Discovery Icon Rounded",
    "Zobe Discovery Icon Rounded Maintenance",
    "Zobe Discovery Icon Rounded Error",
    "TAVRO Discovery Icon Rounded",
    "TAVRO Discovery Icon Rounded Maintenance",
    "TAVRO Discovery Icon Rounded Error",
};

// present is false when the dictionary gives no string for the key; the result is then empty.
QString TextOf(const CACFDictionary& d, const char* key, bool& present) {
  CFStringRef s = nullptr;
  present = d.GetString(key, s);
  return present ? QString::fromStdString(s->Utf8()) : QString();
}

}  // namespace

// The images are compiled into the pane's library; a static library's resources must be
// registered by hand (outside any namespace, as the registration names a global function).
static void RegisterPaneResources() { Q_INIT_RESOURCE(TAVROPreferencePanel); }

DevicesCollection::DevicesCollection() = default;

QPixmap* DevicesCollection::imageSlot(int iconId) {
  // Built on each call; position n must be the member for DeviceIcon n, e.g. index 7 is
  // m_TarviErrorIcon, or records would show the wrong image.
  QPixmap* images[kDeviceIconCount] = {
      &m_BonjourIcon,        &m_RAVENNAIcon,       &m_KelvarocIcon,         &m_CoreAudioIcon,
      &m_ASIOIcon,           &m_TarviIcon,         &m_TarviMaintenanceIcon, &m_TarviErrorIcon,
      &m_ZobeIcon,           &m_ZobeMaintenanceIcon, &m_ZobeErrorIcon,      &m_TAVROIcon,
      &m_TAVROMaintenanceIcon, &m_TAVROErrorIcon,
  };
  // An id of -1 or 14 gives null instead of reading past the table.
  return iconId >= 0 && iconId < kDeviceIconCount ? images[iconId] : nullptr;
}

bool DevicesCollection::initDevicesCollection(const QString& bundleResources) {
  // Registers the compiled-in images before the first load, so a folder inside the resources can
  // be read.
  RegisterPaneResources();
  const QDir dir(bundleResources);
  bool all = true;
  // A failed load does not stop the loop, so every slot is tried.
  for (int i = 0; i < kDeviceIconCount; ++i) {
    QPixmap* image = imageSlot(i);
    *image = QPixmap(dir.filePath(QString::fromLatin1(kImageNames[i])));
    // Once one image fails, all stays false; the failed slot keeps a null pixmap.
    all = all && !image->isNull();
  }
  return all;
}

QPixmap DevicesCollection::icon(int iconId) const {
  // The cast only reuses the table; imageSlot changes nothing.
  QPixmap* image = const_cast<DevicesCollection*>(this)->imageSlot(iconId);
  // Returns a copy of the held pixmap.
  return image ? *image : QPixmap();
}

bool DevicesCollection::IconForDevice(UInt32 type, UInt32 status, DeviceIcon& icon) {
  // Only status 0 is OK: a Tarvi, Zobe or TAVRO device in any other state, even status 1, gets its
  // error image. The other kinds ignore status.
  const bool ok = status == kStatusOK;
  switch (type) {
    case kTypeRAVENNA: icon = DeviceIcon::RAVENNA; return true;
    case kTypeTarvi: icon = ok ? DeviceIcon::Tarvi : DeviceIcon::TarviError; return true;
    case kTypeZobe: icon = ok ? DeviceIcon::Zobe : DeviceIcon::ZobeError; return true;
    case kTypeTAVRO: icon = ok ? DeviceIcon::TAVRO : DeviceIcon::TAVROError; return true;
    case kTypeKelvaroc: icon = DeviceIcon::Kelvaroc; return true;
    case kTypeCoreAudio: icon = DeviceIcon::CoreAudio; return true;
    case kTypeASIO: icon = DeviceIcon::ASIO; return true;
    case kTypeTarviMaintenance: icon = DeviceIcon::TarviMaintenance; return true;
    case kTypeZobeMaintenance: icon = DeviceIcon::ZobeMaintenance; return true;
    case kTypeTAVROMaintenance: icon = DeviceIcon::TAVROMaintenance; return true;
    // Types above 9 have no icon, so the record gets no "icon" key.
    default: return false;
  }
}

QString DevicesCollection::Tooltip(const QString& name, const QString& url, const QString& firmware,
                                   const QString& neededFirmware, UInt32 status) {
  QString tip = QStringLiteral("Name: ") + name + QStringLiteral("\nURL: ") + url;
  // The version line appears only for a non-empty firmware text.
  if (!firmware.isEmpty()) tip += QStringLiteral("\nVersion: ") + firmware;
  switch (status) {
    case kStatusOK: tip += QStringLiteral("\n\nStatus: OK"); break;
    case kStatusWrongInterface:
      tip += QStringLiteral("\n\nStatus: not connected to the rigth interface");
      break;
    case kStatusNotReachable: tip += QStringLiteral("\n\nStatus: not reachable!"); break;
    // Firmware "1.2" with needed "2.0" appends "Wrong Firmware version(1.2) must be >= 2.0!".
    case kStatusFirmwareTooOld:
      // Joined piece by piece: a version text that looks like a placeholder stays as it is.
      tip += QStringLiteral("\n\nStatus: Wrong Firmware version(") + firmware +
             QStringLiteral(") must be >= ") + neededFirmware + QStringLiteral("!");
      break;
    // An unknown status adds no status line.
    default: break;
  }
  return tip;
}

CFArrayRef DevicesCollection::getNewDevicesCollection(CFArrayRef devices) const {
  // Takes ownership of devices, so the caller must not release the list again.
  CACFArray driverList(devices, true);  // released when done
  CACFArray records;
  for (UInt32 i = 0; i < driverList.GetNumberItems(); ++i) {
    CFDictionaryRef element = nullptr;
    // An element that is not a dictionary makes no record.
    if (!driverList.GetDictionary(i, element)) continue;
    const CACFDictionary device(element, false);

    bool hasServiceName = false, hasName = false, hasURL = false, hasFirmware = false,
         hasNeeded = false;
    const QString serviceName = TextOf(device, CorvaneRAVENNA::kKeyServiceName, hasServiceName);
    const QString name = TextOf(device, CorvaneRAVENNA::kKeyName, hasName);
    const QString url = TextOf(device, CorvaneRAVENNA::kKeyURL, hasURL);
    const QString firmware = TextOf(device, CorvaneRAVENNA::kKeyFirmwareVersion, hasFirmware);
    const QString needed = TextOf(device, CorvaneRAVENNA::kKeyNeededFirmwareVersion, hasNeeded);
    // A missing type or status reads as 0: a dictionary without "Status" is taken as OK and
    // enabled.
    UInt32 type = 0, status = 0;
    device.GetUInt32(CorvaneRAVENNA::kKeyType, type);
    device.GetUInt32(CorvaneRAVENNA::kKeyStatus, status);

    CACFDictionary record;
    DeviceIcon icon;
    // The icon is stored as an id, not an image, so equal driver lists give equal records.
    if (IconForDevice(type, status, icon)) record.AddUInt32(kIcon, UInt32(icon));
    if (hasServiceName) record.AddString(kServiceName, serviceName.toStdString());
    if (hasName) record.AddString(kName, name.toStdString());
    if (hasURL) record.AddString(kURL, url.toStdString());
    record.AddUInt32(kStatus, status);
    record.AddBool(kEnabled, status == kStatusOK);
    // Always present; a missing name or URL leaves "Name: " or "URL: " empty.
    record.AddString(kTooltip, Tooltip(name, url, firmware, needed, status).toStdString());
    record.AddUInt32(kDeviceType, type);
    records.AppendCFType(record.GetDict());
  }
  // The caller owns the returned array.
  return records.CopyCFArray();
}
