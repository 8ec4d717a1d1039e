// GoogleTest main with a QCoreApplication, so that queued signals reach objects of the
// test thread while a test runs an event loop. Any Qt warning fails the running test
// (an unregistered type in a queued signal is only a warning); debug lines are kept for
// tests that look at them.
#include "tests/client/qt_test_support.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <mutex>

namespace tavro::test {

namespace {
std::mutex debug_mutex;
std::vector<std::string> debug_lines;

void handler(QtMsgType type, const QMessageLogContext&, const QString& message) {
  if (type == QtDebugMsg || type == QtInfoMsg) {
    std::lock_guard<std::mutex> lock(debug_mutex);
    debug_lines.push_back(message.toStdString());
    return;
  }
  ADD_FAILURE() << "Qt warning: " << message.toStdString();
}
}  // namespace

std::vector<std::string> take_debug_lines() {
  std::lock_guard<std::mutex> lock(debug_mutex);
  std::vector<std::string> lines;
  lines.swap(debug_lines);
  return lines;
}

bool process_events_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  return true;
}

}  // namespace tavro::test

// Qt's own library is not built for ThreadSanitizer, and its event queue is guarded by a
// mutex that works on futexes directly, so the hand-over of a queued signal from the
// emitting thread (the listener's, a pool thread) to the receiving thread is invisible to
// it: everything written before the emit and read by the receiver looks like a race. Only
// the places of that hand-over are left out, and no other race with a Qt frame on its
// stack:
// - called_from_lib:libQt5Core.so: what Qt's own code copies and allocates through the
//   C library (the posted-event list that the emitting thread grows and the receiving
//   thread drains, the events themselves); races in our code are still seen;
// - race:QMetaType::create: the copies of a queued signal's arguments, made on the
//   emitting thread and read, then destroyed, on the receiving one;
// - race:QObject::event: the receiving thread running a queued slot from its event, which
//   reads the arguments and what they point to (a device message document that the
//   listener thread built before the emit).
// A race in a slot called directly (a direct connection, a signal emitted on the listener
// thread into the test thread's objects) or anywhere else is still reported.
extern "C" const char* __tsan_default_suppressions() {
  return "called_from_lib:libQt5Core.so\n"
         "race:QMetaType::create\n"
         "race:QObject::event\n";
}

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  qInstallMessageHandler(tavro::test::handler);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
