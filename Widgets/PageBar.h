// The bottom bar of the full-screen pages (source selection, trim and polarity): a caption
// across the page's foot and a back button over its left end, in the panel's bar style.
#pragma once

class QLabel;
class QPushButton;
class QWidget;

namespace tavro::widgets {

constexpr int kPageBarHeight = 40;

// The bar style and font (Arial, 24 pixels) on both widgets.
void StylePageBar(QLabel* caption, QPushButton* back);
// Places both at the foot of the page and raises the button above the caption.
void PlacePageBar(const QWidget& page, QLabel* caption, QPushButton* back);

}  // namespace tavro::widgets
