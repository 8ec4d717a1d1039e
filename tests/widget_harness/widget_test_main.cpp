// main() of every widget test program: a QApplication on the offscreen platform, a
// private runtime directory, and a Qt message handler that turns every Qt warning into a
// test failure (a dropped queued signal, for one, shows only as a warning).
#include <QApplication>
#include <QByteArray>
#include <QString>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TAVRO_THREAD_CHECKER 1
#endif
#endif
#if defined(__SANITIZE_THREAD__) && !defined(TAVRO_THREAD_CHECKER)
#define TAVRO_THREAD_CHECKER 1
#endif

#ifdef TAVRO_THREAD_CHECKER
#include <sanitizer/tsan_interface.h>

#include <QEvent>

// Qt's hook for watching every signal emission, the one its own signal dumper uses. Qt 5
// exports it without a public header; these are its four callbacks, in Qt's order.
struct QSignalSpyCallbackSet {
  using BeginCallback = void (*)(QObject* caller, int signal_or_method_index, void** argv);
  using EndCallback = void (*)(QObject* caller, int signal_or_method_index);
  BeginCallback signal_begin_callback, slot_begin_callback;
  EndCallback signal_end_callback, slot_end_callback;
};
void qt_register_signal_spy_callbacks(QSignalSpyCallbackSet* callback_set);
#endif

namespace {

QtMessageHandler g_previous_handler = nullptr;

const char* kind_of(QtMsgType type) {
  switch (type) {
    case QtWarningMsg: return "warning";
    case QtCriticalMsg: return "critical";
    case QtFatalMsg: return "fatal";
    default: return "message";
  }
}

// Warnings of the offscreen platform plugin itself, not of the code under test: it lacks
// calls that a real window system has (a dialog's size hints, for one).
bool is_offscreen_platform_noise(const QString& text) {
  return text == QLatin1String("This plugin does not support propagateSizeHints()");
}

void fail_on_warning(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  if ((type == QtWarningMsg && !is_offscreen_platform_noise(text)) || type == QtCriticalMsg ||
      type == QtFatalMsg) {
    ADD_FAILURE() << "Qt " << kind_of(type) << ": " << text.toStdString();
  }
  if (g_previous_handler) g_previous_handler(type, context, text);
}

// Qt wants XDG_RUNTIME_DIR to name a directory of mode 0700 and warns otherwise. Returns the
// directory made for this run, if one had to be made.
std::string ensure_runtime_dir() {
  const char* current = std::getenv("XDG_RUNTIME_DIR");
  struct stat st {};
  if (current && *current && ::stat(current, &st) == 0 && S_ISDIR(st.st_mode)) return {};
  char pattern[] = "/tmp/tavro-widget-test.XXXXXX";
  char* dir = ::mkdtemp(pattern);
  if (!dir) return {};
  ::chmod(dir, 0700);
  ::setenv("XDG_RUNTIME_DIR", dir, 1);
  return dir;
}

#ifdef TAVRO_THREAD_CHECKER
// Qt's event queue hands a queued call over from the emitting thread to the receiving one
// under a lock the thread checker cannot see (Qt is not built for it). Most of the time the
// receiver also reads the event loop's wake-up descriptor, which the checker does see, but
// not when the call is delivered before the loop reads it (by a pass already under way, or
// straight from the queue): then a document that a device client's thread built before
// emitting looked written with nothing in between.
// The harness tells the checker of the hand-over: every emission releases, and every queued
// call delivered afterwards, on whatever thread, acquires. That orders a delivery after all
// emissions before it, not just its own: the checker may miss a race that some other signal
// happens to cover, and never reports one that Qt's queue rules out.
char g_queued_hand_over;

void release_at_emission(QObject*, int, void**) { __tsan_release(&g_queued_hand_over); }

QSignalSpyCallbackSet g_hand_over_callbacks{&release_at_emission, nullptr, nullptr, nullptr};

class HarnessApplication : public QApplication {
 public:
  HarnessApplication(int& argc, char** argv) : QApplication(argc, argv) {
    qt_register_signal_spy_callbacks(&g_hand_over_callbacks);
  }
  ~HarnessApplication() override { qt_register_signal_spy_callbacks(nullptr); }

  bool notify(QObject* receiver, QEvent* event) override {
    if (event->type() == QEvent::MetaCall) __tsan_acquire(&g_queued_hand_over);
    return QApplication::notify(receiver, event);
  }
};
#else
using HarnessApplication = QApplication;
#endif

}  // namespace

// Qt 5.15 keeps some objects of its own until the process ends (the offscreen platform's
// screens, the gesture recognizer that QScroller::grabGesture registers once); the leak
// checker of sanitizer builds would count them against every test program. Leaks of our own
// objects still show: their allocation stacks start in our code.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libqoffscreen.so\n"
         "leak:QScreen::QScreen\n"
         "leak:QPlatformScreen::QPlatformScreen\n"
         "leak:QWindowSystemInterface::handleScreenAdded\n"
         "leak:QtSharedPointer::ExternalRefCountData::getAndRef\n"
         "leak:QScroller::grabGesture\n";
}

// The thread checker sees only what was built for it: Qt 5 here is not, so the atomic
// counts and futex locks inside libQt5Core are invisible to it. The places where Qt frees
// memory that another thread handed over look like races because of that, and only they are
// suppressed (a race with any other Qt frame on its stacks, the bridge's own hand-over
// included, is still reported):
// - QMetaType::create: a queued signal's arguments, copied by Qt on the emitting thread
//   after the emission released (see HarnessApplication) and read on the receiving one;
// - QMetaType::destroy: a queued signal's copied arguments (the strings the discovery bridge
//   emits on the DNS-SD poll thread), freed on the receiving thread after the slot ran, while
//   the emitting thread's last release of its own copy was an atomic decrement that the
//   checker cannot pair with Qt's uninstrumented one;
// - QCoreApplicationPrivate::cleanupThreadData: an event posted from another thread under
//   Qt's own lock (the bridge's deleteLater() on the poll thread) and still queued when the
//   application ends, deleted with the thread's event queue.
// - called_from_lib:libQt5Core.so: memory that Qt's own code allocates and frees through
//   the C library on behalf of several threads (the thread pool's list of runnables that
//   the panel's start task goes through, the posted-event list a queued signal grows on
//   one thread and drains on another); races in our own code are still seen.
// The host's DNS-SD client library talks to its responder through libdbus, whose own locks
// the checker sees taken in both orders.
extern "C" const char* __tsan_default_suppressions() {
  return "called_from_lib:libQt5Core.so\n"
         "race:QMetaType::create\n"
         "race:QMetaType::destroy\n"
         "race:QCoreApplicationPrivate::cleanupThreadData\n"
         "deadlock:libdbus-1.so\n";
}

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  const std::string made_runtime_dir = ensure_runtime_dir();
  ::testing::InitGoogleTest(&argc, argv);
  g_previous_handler = qInstallMessageHandler(fail_on_warning);
  int result = 0;
  {
    HarnessApplication app(argc, argv);
    result = RUN_ALL_TESTS();
  }
  if (!made_runtime_dir.empty()) ::rmdir(made_runtime_dir.c_str());
  return result;
}
