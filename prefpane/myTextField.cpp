#include "myTextField.h"

#include <QEvent>
#include <QPainter>
#include <QPalette>
#include <QTextLayout>
#include <QTextOption>

#include <cmath>

namespace {

// Lays the text out in lines of `width` pixels, broken at word boundaries and inside a word
// only where that word alone is wider than a line. Returns the height of the lines.
qreal layOutLines(QTextLayout& layout, qreal width, Qt::Alignment alignment) {
  QTextOption option(alignment & Qt::AlignHorizontal_Mask);
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  layout.beginLayout();
  qreal height = 0;
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    line.setLineWidth(width);
    line.setPosition(QPointF(0, height));
    height += line.height();
  }
  layout.endLayout();
  return height;
}

}  // namespace

myTextField::myTextField(QWidget* parent) : QLabel(parent) { updateTextColor(); }

void myTextField::setEnabled(bool enabled) {
  QLabel::setEnabled(enabled);
  updateTextColor();
}

void myTextField::changeEvent(QEvent* event) {
  QLabel::changeEvent(event);
  if (event->type() == QEvent::EnabledChange) updateTextColor();
}

int myTextField::heightForWidth(int width) const {
  if (!wordWrap()) return QLabel::heightForWidth(width);
  const QMargins m = contentsMargins();
  const int frame = 2 * margin();
  QTextLayout layout(text(), font());
  const qreal lines = layOutLines(layout, qMax(1, width - m.left() - m.right() - frame), alignment());
  return int(std::ceil(lines)) + m.top() + m.bottom() + frame;
}

void myTextField::paintEvent(QPaintEvent* event) {
  if (!wordWrap()) {
    QLabel::paintEvent(event);
    return;
  }
  QPainter painter(this);
  const QRect area = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
  QTextLayout layout(text(), font());
  const qreal height = layOutLines(layout, area.width(), alignment());
  qreal top = area.top();
  if (alignment() & Qt::AlignVCenter) top += (area.height() - height) / 2;
  if (alignment() & Qt::AlignBottom) top += area.height() - height;
  painter.setPen(palette().color(foregroundRole()));
  layout.draw(&painter, QPointF(area.left(), top));
}

void myTextField::updateTextColor() {
  // The desktop's control text colour when enabled, its disabled control text colour else.
  QPalette p = palette();
  const QPalette::ColorGroup group = isEnabled() ? QPalette::Active : QPalette::Disabled;
  const QColor colour = QPalette().color(group, QPalette::ButtonText);
  if (p.color(QPalette::WindowText) == colour) return;
  p.setColor(QPalette::WindowText, colour);
  setPalette(p);
}
