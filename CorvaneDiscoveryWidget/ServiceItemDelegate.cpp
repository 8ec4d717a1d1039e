/*
 * Lays out and paints the cells of the device list. ComputeUI() fills the static geometry shared
 * by every delegate from the view size, sizeHint() hands out the cell size, and paint() draws the
 * icon and the caption from the item's roles.
 */
#include "CorvaneDiscoveryWidget/ServiceItemDelegate.h"

#include <QBrush>
#include <QFont>
#include <QIcon>
#include <QPainter>

#include "CorvaneDiscoveryWidget/ServiceItem.h"

namespace {
constexpr int kIconSide = 128;
constexpr int kCellWidth = 140;
constexpr int kCellHeight = 170;
constexpr int kViewMargin = 10;
}  // namespace

QSize CServiceItemDelegate::s_ItemSize;
int CServiceItemDelegate::s_iTopOffsetY = 10;
QRect CServiceItemDelegate::s_rcIcon;
QRect CServiceItemDelegate::s_rcText;
float CServiceItemDelegate::s_fItemGapX = 0.0f;

CServiceItemDelegate::CServiceItemDelegate(QObject* parent) : QStyledItemDelegate(parent) {}

CServiceItemDelegate::~CServiceItemDelegate() = default;

void CServiceItemDelegate::ComputeUI(QSize viewSize) {
  s_ItemSize = QSize(kCellWidth, kCellHeight);
  const int w = viewSize.width() - kViewMargin;
  // Example: a 500-pixel view leaves 490, which gives three columns, 70 spare pixels, a gap of
  // 23.33 and cells 163 wide.
  const int columns = w / kCellWidth;
  if (columns >= 1) {
    s_fItemGapX = static_cast<float>(w % kCellWidth) / static_cast<float>(columns);
    s_ItemSize.setWidth(static_cast<int>(kCellWidth + s_fItemGapX));
  } else {
    // With less than one column, the cell keeps its base width of 140.
    s_fItemGapX = 0.0f;
  }
  s_rcIcon = QRect((s_ItemSize.width() - kIconSide) / 2, 0, kIconSide, kIconSide);
  // QRect::bottom() is top + height − 1, so the caption starts at 127 and gets the remaining 43
  // pixels of the 170-pixel cell.
  const int b = s_rcIcon.bottom();
  s_rcText = QRect(0, b, s_ItemSize.width(), s_ItemSize.height() - b);
}

void CServiceItemDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                 const QModelIndex& index) const {
  painter->save();
  painter->translate(option.rect.left(), option.rect.top() + s_iTopOffsetY);
  // An unreachable device's icon is drawn in disabled mode.
  const QIcon::Mode mode =
      index.data(CServiceItem::ReachableRole).toBool() ? QIcon::Normal : QIcon::Disabled;
  const QIcon icon = qvariant_cast<QIcon>(index.data(Qt::DecorationRole));
  icon.paint(painter, s_rcIcon, Qt::AlignLeft | Qt::AlignVCenter, mode, QIcon::Off);
  painter->setFont(qvariant_cast<QFont>(index.data(Qt::FontRole)));
  painter->setPen(qvariant_cast<QBrush>(index.data(Qt::ForegroundRole)).color());
  painter->drawText(s_rcText, Qt::AlignHCenter | Qt::TextWordWrap,
                    index.data(Qt::DisplayRole).toString());
  painter->restore();
}

QSize CServiceItemDelegate::sizeHint(const QStyleOptionViewItem& /*option*/,
                                     const QModelIndex& /*index*/) const {
  return s_ItemSize;
}
