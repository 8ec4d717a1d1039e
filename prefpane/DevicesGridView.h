// The device grid: one item per display record (an image over the name, enabled when the
// record is), laid out in rows that fill the width, with the record's tooltip. Items are of
// one size, tall enough for the longest name to show whole. Setting an array equal to the
// current one leaves the items as they are.
#pragma once

#include <QScrollArea>

#include <memory>
#include <vector>

#include "platform/PropertyList.h"
#include "platform/Types.h"

class DeviceCollectionItem;
class DeviceViewBox;
class DevicesCollection;

class DevicesGridView : public QScrollArea {
  Q_OBJECT
 public:
  static constexpr int kItemWidth = 132;
  static constexpr int kItemHeight = 118;  // at least; more where a name needs it
  static constexpr int kIconSize = 64;

  // icons: the collection the records' icon ids refer to (must outlive the view).
  explicit DevicesGridView(const DevicesCollection* icons, QWidget* parent = nullptr);
  ~DevicesGridView() override;

  // Shows the records (retained). Returns true when the items were rebuilt.
  bool setDevicesArray(CFArrayRef records);
  CFArrayRef devicesArray() const { return m_records.get(); }

  int itemCount() const { return int(m_items.size()); }
  int itemHeight() const { return m_itemHeight; }
  DeviceCollectionItem* item(int index) const;
  DeviceViewBox* itemView(int index) const;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void rebuild();
  void relayout();

  const DevicesCollection* m_icons;
  plist::Ref<const plist::Array> m_records;
  QWidget* m_content;
  std::vector<DeviceCollectionItem*> m_items;
  int m_itemHeight = kItemHeight;
};
