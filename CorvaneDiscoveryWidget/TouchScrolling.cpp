/*
 * Sets the flick-scrolling behaviour of a list and makes left-button drags scroll it through
 * QScroller.
 */
#include "CorvaneDiscoveryWidget/TouchScrolling.h"

#include <QAbstractScrollArea>
#include <QScroller>
#include <QScrollerProperties>

void GrabTouchScrolling(QAbstractScrollArea* area, double maximumVelocity) {
  QScrollerProperties properties;
  properties.setScrollMetric(QScrollerProperties::MousePressEventDelay, 0.5);
  // A tiny start distance lets almost any movement begin a drag, so a press that moves at all is
  // not a click.
  properties.setScrollMetric(QScrollerProperties::DragStartDistance, 0.001);
  properties.setScrollMetric(QScrollerProperties::DragVelocitySmoothingFactor, 0.6);
  properties.setScrollMetric(QScrollerProperties::MinimumVelocity, 0.0);
  properties.setScrollMetric(QScrollerProperties::MaximumVelocity, maximumVelocity);
  // At zero, pressing on a list that is still moving stops it instead of clicking the item
  // underneath.
  properties.setScrollMetric(QScrollerProperties::MaximumClickThroughVelocity, 0.0);
  properties.setScrollMetric(QScrollerProperties::AcceleratingFlickMaximumTime, 0.4);
  properties.setScrollMetric(QScrollerProperties::AcceleratingFlickSpeedupFactor, 1.2);
  properties.setScrollMetric(QScrollerProperties::SnapPositionRatio, 0.2);
  QScroller::scroller(area)->setScrollerProperties(properties);
  QScroller::grabGesture(area, QScroller::LeftMouseButtonGesture);
}
