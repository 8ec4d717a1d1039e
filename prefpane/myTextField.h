// Text of a device item: its colour follows the enabled state.
#pragma once

#include <QLabel>

class myTextField : public QLabel {
  Q_OBJECT
 public:
  explicit myTextField(QWidget* parent = nullptr);
  void setEnabled(bool enabled);

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void updateTextColor();
};
