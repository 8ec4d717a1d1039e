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

// Qt's own library is not built for ThreadSanitizer, so the hand-over of a queued signal's
// event from the posting thread to the receiving thread is invisible to it; reports whose
// stacks pass through Qt's event delivery are about that hand-over.
extern "C" const char* __tsan_default_suppressions() { return "race:libQt5Core.so\n"; }

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  qInstallMessageHandler(tavro::test::handler);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
