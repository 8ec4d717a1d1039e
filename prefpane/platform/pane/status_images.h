// The four status lights that settings panes show (green, yellow, red, and an unlit one).
#pragma once

#include <QPixmap>

namespace prefpane {

enum class StatusImage { Available, PartiallyAvailable, Unavailable, None };

// A 16 x 16 light (device pixel ratio 1), drawn once and cached.
QPixmap statusImage(StatusImage which);

// Name of a status light, as the pane records it on its LEDs ("available", ...).
const char* statusImageName(StatusImage which);

}  // namespace prefpane
