#include "DeviceViewBox.h"

#include <QApplication>
#include <QChildEvent>
#include <QMouseEvent>
#include <QStyleHints>
#include <QTimer>

#include <algorithm>

DeviceViewBoxDelegate::~DeviceViewBoxDelegate() = default;

DeviceViewBox::DeviceViewBox(QWidget* parent) : QFrame(parent) {}

DeviceViewBox::~DeviceViewBox() { cancelPendingRequests(); }

int DeviceViewBox::singleClickDelayMs() {
  return std::max(kSingleClickDelayMs, QGuiApplication::styleHints()->mouseDoubleClickInterval());
}

void DeviceViewBox::setDelegate(QObject* delegate) { m_delegate = delegate; }

QWidget* DeviceViewBox::hitTest(const QPoint& pointInParent) {
  return geometry().contains(pointInParent) ? this : nullptr;
}

int DeviceViewBox::pendingRequests() const {
  int n = 0;
  for (const auto& t : m_pending)
    if (t) ++n;
  return n;
}

void DeviceViewBox::retire() {
  m_retired = true;
  cancelPendingRequests();
  setDelegate(nullptr);
  if (m_running == 0) deleteLater();
}

template <class Request>
void DeviceViewBox::deliver(Request request) {
  DeviceViewBoxDelegate* d = answeringDelegate();
  if (!d) return;
  ++m_running;
  request(d);
  if (--m_running == 0 && m_retired) deleteLater();
}

void DeviceViewBox::childEvent(QChildEvent* event) {
  // The box, not its image or text, receives the clicks.
  if (event->added() && event->child()->isWidgetType())
    static_cast<QWidget*>(event->child())->setAttribute(Qt::WA_TransparentForMouseEvents);
  QFrame::childEvent(event);
}

DeviceViewBoxDelegate* DeviceViewBox::answeringDelegate() const {
  return dynamic_cast<DeviceViewBoxDelegate*>(m_delegate.data());
}

int DeviceViewBox::clickCount(Qt::MouseButton button, const QPoint& position) {
  // Presses of one button close together in time and place count up, as a click count.
  const int slop = QApplication::startDragDistance();
  const bool sameGesture = m_lastPress.isValid() && button == m_lastButton &&
                           m_lastPress.elapsed() <= QApplication::doubleClickInterval() &&
                           (position - m_lastPosition).manhattanLength() <= slop;
  m_clickCount = sameGesture ? m_clickCount + 1 : 1;
  m_lastButton = button;
  m_lastPosition = position;
  m_lastPress.start();
  return m_clickCount;
}

void DeviceViewBox::cancelPendingRequests() {
  for (auto& t : m_pending)
    if (t) {
      t->stop();
      t->deleteLater();
    }
  m_pending.clear();
}

void DeviceViewBox::mouseDoubleClickEvent(QMouseEvent* event) {
  // Qt delivers the second press of a double click as this event, in place of a press: it is
  // that press, and the window system has already judged it close enough to the first.
  event->accept();
  handlePress(event->button(), event->globalPos(), /*doubleClickEvent=*/true);
}

void DeviceViewBox::mousePressEvent(QMouseEvent* event) {
  QFrame::mousePressEvent(event);
  event->accept();
  handlePress(event->button(), event->globalPos(), /*doubleClickEvent=*/false);
}

void DeviceViewBox::handlePress(Qt::MouseButton button, const QPoint& globalPosition,
                                bool doubleClickEvent) {
  if (button != Qt::LeftButton && button != Qt::RightButton) return;
  int count = clickCount(button, globalPosition);
  if (doubleClickEvent && count < 2) count = m_clickCount = 2;
  if (button == Qt::RightButton) {
    if (count == 2) deliver([this](DeviceViewBoxDelegate* d) { d->doubleRightClick(this); });
    return;
  }
  if (count == 1) {
    if (!answeringDelegate()) return;
    auto* timer = new QTimer(this);
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);  // never before the delay (coarse ones may be early)
    connect(timer, &QTimer::timeout, this, [this, timer] {
      timer->deleteLater();
      deliver([this](DeviceViewBoxDelegate* d) { d->click(this); });
    });
    m_pending.emplace_back(timer);
    // Read at each press, so a changed desktop setting counts from the next click.
    timer->start(singleClickDelayMs());
    return;
  }
  cancelPendingRequests();
  if (count == 2) deliver([this](DeviceViewBoxDelegate* d) { d->doubleClick(this); });
}
