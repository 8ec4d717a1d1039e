// Image of a device item: the base behaviour only.
#pragma once

#include <QLabel>

class myImageView : public QLabel {
  Q_OBJECT
 public:
  using QLabel::QLabel;
};
