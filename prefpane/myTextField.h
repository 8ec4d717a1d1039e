// Text of a device item: its colour follows the enabled state. With word wrap on, a name
// wider than the item wraps at word boundaries, and inside a word where that word alone is
// wider than a line, so that all of it shows.
#pragma once

#include <QLabel>

class myTextField : public QLabel {
  Q_OBJECT
 public:
  explicit myTextField(QWidget* parent = nullptr);
  void setEnabled(bool enabled);

  int heightForWidth(int width) const override;

 protected:
  void changeEvent(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void updateTextColor();
};
