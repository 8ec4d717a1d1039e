// Draws one device of the list: its icon above its caption, nothing else.
#pragma once

#include <QRect>
#include <QSize>
#include <QStyledItemDelegate>

class CServiceItemDelegate : public QStyledItemDelegate {
  Q_OBJECT

 public:
  explicit CServiceItemDelegate(QObject* parent = nullptr);
  ~CServiceItemDelegate() override;

  // Lays the cells out for a view of that size: as many whole columns as fit, the spare
  // width shared out among them.
  static void ComputeUI(QSize viewSize);

  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

  // The cell geometry, shared by every delegate.
  static QSize s_ItemSize;
  static int s_iTopOffsetY;
  static QRect s_rcIcon;
  static QRect s_rcText;
  static float s_fItemGapX;
};
