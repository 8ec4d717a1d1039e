// The box of one item of the device grid. The box itself takes every click inside its frame
// (its image and text let them through) and turns them into requests to its delegate:
//   a single left click asks for click: after singleClickDelayMs(), unless a second press of
//   the same gesture comes first; the second press (click count 2) cancels the pending
//   requests and asks for doubleClick: at once; a right press with a count of 2 asks for
//   doubleRightClick: at once; a single right click does nothing more. Further presses of the
//   same gesture (a count of 3 or more) still cancel what is pending but ask for nothing:
//   one gesture opens a device once.
// Qt hands the second press of a double click over as a double-click event instead of a
// press; the box counts it as that press (a click count of at least 2).
#pragma once

#include <QElapsedTimer>
#include <QFrame>
#include <QPointer>

#include <vector>

class QTimer;
class DeviceViewBox;

// What a box asks of its delegate (the sender is the box).
class DeviceViewBoxDelegate {
 public:
  virtual ~DeviceViewBoxDelegate();
  virtual void click(DeviceViewBox* sender) = 0;
  virtual void doubleClick(DeviceViewBox* sender) = 0;
  virtual void doubleRightClick(DeviceViewBox* sender) = 0;
};

class DeviceViewBox : public QFrame {
  Q_OBJECT
 public:
  // The shortest wait before a single click counts as one.
  static constexpr int kSingleClickDelayMs = 500;
  // The wait before a single click counts as one: the desktop's double-click interval when
  // that is longer than kSingleClickDelayMs, so that a second press the desktop still takes
  // for a double click always comes before the single click's request.
  static int singleClickDelayMs();

  explicit DeviceViewBox(QWidget* parent = nullptr);
  ~DeviceViewBox() override;

  // The delegate is held weakly: a QObject that implements DeviceViewBoxDelegate.
  QObject* delegate() const { return m_delegate.data(); }
  void setDelegate(QObject* delegate);

  // The box for any point inside its frame (in its parent's coordinates), else nothing.
  QWidget* hitTest(const QPoint& pointInParent);

  // Click requests still waiting for their delay.
  int pendingRequests() const;

  // Takes the box out of use and deletes it (with its children) once no request to its
  // delegate is running: a request may run a modal alert, inside which the grid can be
  // rebuilt.
  void retire();

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void childEvent(QChildEvent* event) override;

 private:
  DeviceViewBoxDelegate* answeringDelegate() const;
  void handlePress(Qt::MouseButton button, const QPoint& globalPosition, bool doubleClickEvent);
  int clickCount(Qt::MouseButton button, const QPoint& position);
  void cancelPendingRequests();
  template <class Request>
  void deliver(Request request);

  QPointer<QObject> m_delegate;
  std::vector<QPointer<QTimer>> m_pending;
  QElapsedTimer m_lastPress;
  Qt::MouseButton m_lastButton = Qt::NoButton;
  QPoint m_lastPosition;
  int m_clickCount = 0;
  int m_running = 0;
  bool m_retired = false;
};
