/*
 * Gives the full-screen pages their shared bottom bar: StylePageBar sets style and font once, and
 * PlacePageBar reads the page's current size, so it must run again after each resize. The back
 * button is a 40-pixel square over the caption's left end.
 */
#include "Widgets/PageBar.h"

#include <QFont>
#include <QLabel>
#include <QPushButton>

namespace tavro::widgets {

void StylePageBar(QLabel* caption, QPushButton* back) {
  QFont font(QStringLiteral("Arial"));
  font.setPixelSize(24);
  for (QWidget* w : {static_cast<QWidget*>(caption), static_cast<QWidget*>(back)}) {
    w->setStyleSheet(QStringLiteral("* {background-color: #222222; color: #DDDDDD; border: 0px;}"));
    w->setFont(font);
  }
}

void PlacePageBar(const QWidget& page, QLabel* caption, QPushButton* back) {
  const int y = page.height() - kPageBarHeight;
  caption->setGeometry(0, y, page.width(), kPageBarHeight);
  back->setGeometry(0, y, kPageBarHeight, kPageBarHeight);
  back->raise();
}

}  // namespace tavro::widgets
