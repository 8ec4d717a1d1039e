// Flick scrolling with the left mouse button, as the device list and the panel's source list
// both scroll: a press becomes a click after 0.5 s unless it moved, and the lists differ only
// in how fast a flick may go.
#pragma once

class QAbstractScrollArea;

void GrabTouchScrolling(QAbstractScrollArea* area, double maximumVelocity);
