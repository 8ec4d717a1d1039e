/*
 * Shows the display records as a grid of fixed-width boxes in a scroll area that never scrolls
 * sideways. setDevicesArray rebuilds only when the records differ from the held ones. rebuild
 * retires the old boxes, then makes one box with an image, a name and an item per record, and
 * gives every box the height of the tallest. relayout places the boxes row by row across the
 * viewport width and runs again on each resize.
 */
#include "DevicesGridView.h"

#include <QResizeEvent>
#include <QVBoxLayout>

#include "DeviceCollectionItem.h"
#include "DeviceViewBox.h"
#include "DevicesCollection.h"
#include "myImageView.h"
#include "myTextField.h"
#include "platform/CACF.h"

using namespace DeviceRecord;

namespace {
// Inside an item: margins around the image and the name, and the gap between them.
constexpr int kSideMargin = 4;
constexpr int kTopMargin = 6;
constexpr int kBottomMargin = 4;
constexpr int kSpacing = 4;
}  // namespace

DevicesGridView::DevicesGridView(const DevicesCollection* icons, QWidget* parent)
    : QScrollArea(parent), m_icons(icons), m_content(new QWidget) {
  setWidget(m_content);
  // Not resizable: relayout sets the content size itself.
  setWidgetResizable(false);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setFrameShape(QFrame::StyledPanel);
  // Starts with an empty array, so a first empty list compares equal and builds nothing.
  m_records = plist::Ref<const plist::Array>::Adopt(plist::Array::Create({}));
}

DevicesGridView::~DevicesGridView() = default;

DeviceCollectionItem* DevicesGridView::item(int index) const {
  // Any index outside the items gives null.
  return index >= 0 && index < itemCount() ? m_items[std::size_t(index)] : nullptr;
}

DeviceViewBox* DevicesGridView::itemView(int index) const {
  DeviceCollectionItem* i = item(index);
  return i ? i->view() : nullptr;
}

bool DevicesGridView::setDevicesArray(CFArrayRef records) {
  // An unchanged list keeps the grid as it is and returns false; any difference rebuilds every
  // item.
  if (plist::Equal(records, m_records.get())) return false;
  m_records = plist::Ref<const plist::Array>::RetainOf(records);
  rebuild();
  return true;
}

void DevicesGridView::rebuild() {
  // Each item goes with its box, and a box only once its own requests have returned: the
  // grid may be rebuilt by a refresh that runs inside one of these items' alerts.
  for (DeviceCollectionItem* i : m_items) {
    // Hidden at once, because retire may put off the deletion while a request is running.
    i->view()->hide();
    i->view()->retire();
  }
  // Each item is a child of its box, so it is deleted together with that box.
  m_items.clear();
  // Restarts from the minimum height; the loop below only grows it.
  m_itemHeight = kItemHeight;
  const CACFArray records(m_records.get(), false);
  for (UInt32 n = 0; n < records.GetNumberItems(); ++n) {
    CFDictionaryRef record = nullptr;
    // Non-dictionary elements are skipped, so an item's index may differ from its record's index.
    if (!records.GetDictionary(n, record)) continue;
    const CACFDictionary r(record, false);

    auto* box = new DeviceViewBox(m_content);
    box->setFrameShape(QFrame::NoFrame);
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(kSideMargin, kTopMargin, kSideMargin, kBottomMargin);
    layout->setSpacing(kSpacing);
    auto* image = new myImageView(box);
    image->setFixedSize(kIconSize, kIconSize);
    image->setAlignment(Qt::AlignCenter);
    UInt32 icon = 0;
    // A record without an icon leaves the image empty.
    if (r.GetUInt32(kIcon, icon))
      image->setPixmap(m_icons->icon(int(icon)).scaled(kIconSize, kIconSize, Qt::KeepAspectRatio,
                                                        Qt::SmoothTransformation));
    auto* name = new myTextField(box);
    name->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    name->setWordWrap(true);
    CFStringRef text = nullptr;
    if (r.GetString(kName, text)) name->setText(QString::fromStdString(text->Utf8()));
    // Height needed is 6 + kIconSize + 4 + the name's wrapped height at kItemWidth - 8 + 4; the
    // tallest record sets the height for all.
    m_itemHeight = std::max(m_itemHeight, kTopMargin + kIconSize + kSpacing +
                                              name->heightForWidth(kItemWidth - 2 * kSideMargin) +
                                              kBottomMargin);
    layout->addWidget(image, 0, Qt::AlignHCenter);
    layout->addWidget(name, 1);
    if (r.GetString(kTooltip, text)) box->setToolTip(QString::fromStdString(text->Utf8()));
    bool enabled = false;
    r.GetBool(kEnabled, enabled);
    // The item shows its state; its clicks still reach the box (alerts explain the state).
    image->setEnabled(enabled);
    name->setEnabled(enabled);

    // The box owns the item; setView makes the item the box's delegate.
    auto* item = new DeviceCollectionItem(m_icons, box);
    item->setRepresentedObject(record);
    item->setView(box);
    m_items.push_back(item);
  }
  // Sized only after the loop, since the common height is known once every name has been measured.
  for (DeviceCollectionItem* i : m_items) {
    i->view()->setFixedSize(kItemWidth, m_itemHeight);
    i->view()->show();
  }
  relayout();
}

void DevicesGridView::relayout() {
  const int width = viewport()->width();
  // At least one column: a viewport narrower than one item still shows one column.
  const int columns = std::max(1, width / kItemWidth);
  // Rounds up: 5 items in 2 columns need 3 rows.
  const int rows = (itemCount() + columns - 1) / columns;
  for (int i = 0; i < itemCount(); ++i)
    itemView(i)->move((i % columns) * kItemWidth, (i / columns) * m_itemHeight);
  // At least one row tall and one item wide, so an empty grid keeps a usable size.
  m_content->resize(std::max(width, kItemWidth), std::max(1, rows) * m_itemHeight);
}

void DevicesGridView::resizeEvent(QResizeEvent* event) {
  QScrollArea::resizeEvent(event);
  // Runs after the base class, so viewport()->width() is already the new width.
  relayout();
}
