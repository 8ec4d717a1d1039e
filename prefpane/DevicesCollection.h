// The devices that the driver found, as display records for the device grid, and the images
// the records name.
//
// A display record is a dictionary with, in this order of meaning:
//   "icon"         number, a DeviceIcon (absent for a device kind without an icon)
//   "service_name" text, the device's DNS-SD instance name
//   "name"         text, display name
//   "URL"          text, the device's web address
//   "status"       number: 0 OK, 1 not on the right interface, 2 not reachable, 3 firmware too old
//   "enabled"      boolean: status is 0
//   "tooltip"      text, the details
//   "device_type"  number, the driver's device kind (3 is a TAVRO device)
// A text the driver did not give is absent. Records name their icon by id, so two builds
// from the same driver list compare equal (plist::Equal) and the grid is left alone.
#pragma once

#include <QPixmap>
#include <QString>

#include "platform/Types.h"

// The collection's images, in the order it keeps them.
enum class DeviceIcon : int {
  Bonjour = 0,
  RAVENNA,
  Kelvaroc,
  CoreAudio,
  ASIO,
  Tarvi,
  TarviMaintenance,
  TarviError,
  Zobe,
  ZobeMaintenance,
  ZobeError,
  TAVRO,
  TAVROMaintenance,
  TAVROError,
};
constexpr int kDeviceIconCount = 14;

namespace DeviceRecord {
constexpr const char* kIcon = "icon";
constexpr const char* kServiceName = "service_name";
constexpr const char* kName = "name";
constexpr const char* kURL = "URL";
constexpr const char* kStatus = "status";
constexpr const char* kEnabled = "enabled";
constexpr const char* kTooltip = "tooltip";
constexpr const char* kDeviceType = "device_type";

// The driver's device kinds and statuses.
constexpr UInt32 kTypeRAVENNA = 0, kTypeTarvi = 1, kTypeZobe = 2, kTypeTAVRO = 3, kTypeKelvaroc = 4,
                 kTypeCoreAudio = 5, kTypeASIO = 6, kTypeTarviMaintenance = 7,
                 kTypeZobeMaintenance = 8, kTypeTAVROMaintenance = 9;
constexpr UInt32 kStatusOK = 0, kStatusWrongInterface = 1, kStatusNotReachable = 2,
                 kStatusFirmwareTooOld = 3;
}  // namespace DeviceRecord

class DevicesCollection {
 public:
  DevicesCollection();

  // Loads the fourteen images from the pane's resources (a folder of images named as the
  // collection names them). Returns false when one is missing (it stays a null pixmap).
  bool initDevicesCollection(const QString& bundleResources);

  // A new array of display records (owned by the caller), one per device dictionary of the
  // driver's list, in the driver's order; elements that are not dictionaries are skipped.
  // Takes over devices and releases it. A null list gives an empty array.
  CFArrayRef getNewDevicesCollection(CFArrayRef devices) const;

  // The image of an icon id; a null pixmap for an id outside the table.
  QPixmap icon(int iconId) const;

  // The icon of a device kind in a state; false for a kind without an icon.
  static bool IconForDevice(UInt32 type, UInt32 status, DeviceIcon& icon);
  // The tooltip of a device.
  static QString Tooltip(const QString& name, const QString& url, const QString& firmware,
                         const QString& neededFirmware, UInt32 status);

 private:
  QPixmap m_BonjourIcon;
  QPixmap m_RAVENNAIcon;
  QPixmap m_KelvarocIcon;
  QPixmap m_CoreAudioIcon;
  QPixmap m_ASIOIcon;
  QPixmap m_TarviIcon;
  QPixmap m_TarviMaintenanceIcon;
  QPixmap m_TarviErrorIcon;
  QPixmap m_ZobeIcon;
  QPixmap m_ZobeMaintenanceIcon;
  QPixmap m_ZobeErrorIcon;
  QPixmap m_TAVROIcon;
  QPixmap m_TAVROMaintenanceIcon;
  QPixmap m_TAVROErrorIcon;

  QPixmap* imageSlot(int iconId);
};
