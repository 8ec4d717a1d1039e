#include "myTextField.h"

#include <QEvent>
#include <QPalette>

myTextField::myTextField(QWidget* parent) : QLabel(parent) { updateTextColor(); }

void myTextField::setEnabled(bool enabled) {
  QLabel::setEnabled(enabled);
  updateTextColor();
}

void myTextField::changeEvent(QEvent* event) {
  QLabel::changeEvent(event);
  if (event->type() == QEvent::EnabledChange) updateTextColor();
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
