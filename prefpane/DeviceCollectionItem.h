// The controller of one item of the device grid: acts on its record when its box is clicked.
//   click:            an alert "Information:" with the record's tooltip and icon;
//   doubleClick:      an unreachable device (status 2) gets the not-reachable alert; a TAVRO
//                     device (type 3) starts the TAVRO program with its service name and
//                     name; any other device's web page is opened;
//   doubleRightClick: an unreachable device gets the same alert; otherwise the web page is
//                     opened, a Tarvi's or a Zobe's advanced page ("/advanced/index.html").
// Only an http or https address with a host is opened; anything else is refused and logged.
// A start of the program that fails is logged with its reason and where it was looked for.
#pragma once

#include <QObject>
#include <QString>

#include "DeviceViewBox.h"
#include "platform/PropertyList.h"
#include "platform/Types.h"

class DevicesCollection;

class DeviceCollectionItem : public QObject, public DeviceViewBoxDelegate {
  Q_OBJECT
 public:
  // icons: the collection whose images the records name (must outlive the item).
  explicit DeviceCollectionItem(const DevicesCollection* icons, QObject* parent = nullptr);
  ~DeviceCollectionItem() override;

  // The record this item shows (retained).
  void setRepresentedObject(CFDictionaryRef record);
  CFDictionaryRef representedObject() const { return m_record.get(); }

  DeviceViewBox* view() const { return m_view; }
  void setView(DeviceViewBox* view);

  void setSelected(bool selected) { m_selected = selected; }
  bool isSelected() const { return m_selected; }
  void awakeFromNib() {}

  void click(DeviceViewBox* sender) override;
  void doubleClick(DeviceViewBox* sender) override;
  void doubleRightClick(DeviceViewBox* sender) override;

  // The path of a device's advanced web page.
  static constexpr const char* kAdvancedPage = "/advanced/index.html";
  // True for an address the pane may hand to the desktop: http or https with a host.
  static bool IsOpenableURL(const QString& url);

 private:
  QString text(const char* key, bool* present = nullptr) const;
  UInt32 number(const char* key) const;
  bool alertIfNotReachable() const;
  void openURL(const QString& url) const;
  void launchTAVRO() const;

  const DevicesCollection* m_icons;
  plist::Ref<const plist::Dictionary> m_record;
  DeviceViewBox* m_view = nullptr;
  bool m_selected = false;
};
