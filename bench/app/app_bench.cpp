// The program as a user meets it, measured beside its peers in the same run:
//   - announcing a device to the panel connected, beside the responder's own browse and
//     resolve of the same announcement (the part of it that is not ours);
//   - process start to the first window shown, beside a bare Qt Widgets window;
//   - idle CPU over 30 s and peak RSS with the panel connected to a quiet device, beside
//     the bare window over the same time.
// The device is the simulated one on 127.0.0.1, announced on the project's private DNS-SD
// responder; windows go to a virtual screen (Xvfb) of this run. Needs root (the responder
// runs in a network namespace); otherwise it says so and exits 0.
// TAVRO_BENCH_IDLE_SECONDS shortens the idle measurement.
#include "log/log.h"  // before Qt: its `emit` macro would rewrite tavro::log::emit

#include "Widgets/NavigatorWidget.h"
#include "Widgets/TAVRORemoteWidget.h"
#include "bench/httprtsp/ratio_reporter.h"
#include "tests/Widgets/avahi_publication.h"
#include "tools/device_simulator/device.h"
#include "zeroconf/client.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMainWindow>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QThreadPool>

#include <benchmark/benchmark.h>
#include <boost/make_shared.hpp>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <memory>
#include <sstream>
#include <string>

namespace {

using clock_type = std::chrono::steady_clock;
// Limit on the waits for a resolve, a panel connection, a first window and a program's readiness.
// When it passes, the bench is skipped with an error instead of being timed.
constexpr int kDeadlineMs = 15000;
const char* const kHost = "TAVRO_9100";

// Made from the process id in startResponder, so two runs at once use different directories.
// stopResponder hands the same directory back to the fixture.
std::string g_fixtureDir;
QString g_display;
QProcess* g_xvfb = nullptr;
std::unique_ptr<tavro::sim::device> g_device;
std::unique_ptr<tavro::test::Publication> g_addressRecord;
// Path of this executable. The bare-window benches start it again with --bare-window to get the
// plain Qt peer.
QString g_self;
// Counter behind nextName. It is bumped before use, so the first name ends in 1 and no two
// announcements in one run share a name.
int g_serial = 0;

// ---- the environment of the run ----

bool startResponder() {
  // Starts the fixture with its own directory in TAVRO_DNSSD_DIR. It then copies
  // DBUS_SYSTEM_BUS_ADDRESS from the env file the fixture wrote into this process, where the
  // in-process client sees it and childEnvironment passes it on.
  g_fixtureDir = "/tmp/tavro-zc-appbench-" + std::to_string(::getpid());
  const std::string command = "TAVRO_DNSSD_DIR=" + g_fixtureDir + " " TAVRO_DNSSD_FIXTURE " start > /dev/null";
  // A non-zero exit status from the fixture script returns false before the env file is read.
  if (std::system(command.c_str()) != 0) return false;
  std::ifstream env(g_fixtureDir + "/env");
  for (std::string line; std::getline(env, line);)
    if (line.rfind("DBUS_SYSTEM_BUS_ADDRESS=", 0) == 0)
      ::setenv("DBUS_SYSTEM_BUS_ADDRESS", line.substr(line.find('=') + 1).c_str(), 1);
  // Success means the variable is set once the env file has been read. A missing file or line
  // leaves only a value the process already had.
  return std::getenv("DBUS_SYSTEM_BUS_ADDRESS") != nullptr;
}

void stopResponder() {
  // Stopping uses the same directory as starting. A failure is only printed, so main still returns
  // its own status.
  const std::string command = "TAVRO_DNSSD_DIR=" + g_fixtureDir + " " TAVRO_DNSSD_FIXTURE " stop";
  if (std::system(command.c_str()) != 0) std::fprintf(stderr, "could not stop the responder\n");
}

bool startScreen() {
  // Tries display numbers 140 to 199 in turn and skips any with an X socket or a lock file. Only
  // the first free number is started: a failure there returns false without trying the next one.
  for (int n = 140; n < 200; ++n) {
    if (QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(n)) ||
        QFile::exists(QStringLiteral("/tmp/.X%1-lock").arg(n)))
      continue;
    g_display = QStringLiteral(":%1").arg(n);
    g_xvfb = new QProcess;
    // No reset when the last client goes: it would drop the next program's connection.
    g_xvfb->start(QStringLiteral("Xvfb"), {g_display, "-screen", "0", "1024x768x24", "-nolisten", "tcp", "-noreset"});
    // Waits up to 5 s for the process to start, then up to 5 s more, checking every 10 ms, for its
    // socket to appear. The socket appearing is taken as the screen being ready.
    if (!g_xvfb->waitForStarted(5000)) return false;
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 5000) {
      if (QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(n))) return true;
      QThread::msleep(10);
    }
    return false;
  }
  return false;
}

void stopScreen() {
  // Does nothing when no Xvfb was created, so main can call it on every path.
  if (!g_xvfb) return;
  g_xvfb->terminate();
  g_xvfb->waitForFinished(5000);
  delete g_xvfb;
  g_xvfb = nullptr;
}

// Sends terminate first, and kill only when the process has not finished 5 s later. A process
// already stopped is left as it is.
void end(QProcess& process) {
  if (process.state() == QProcess::NotRunning) return;
  process.terminate();
  if (!process.waitForFinished(5000)) {
    process.kill();
    process.waitForFinished(5000);
  }
}

// Publishes an _http._tcp service called name at kHost.local on the simulated device's port. The
// benches end the announcement by releasing the returned object.
std::unique_ptr<tavro::test::Publication> announce(const QString& name) {
  return std::make_unique<tavro::test::Publication>(QStringList{"-s", "-H", QString::fromLatin1(kHost) + ".local", name, "_http._tcp",
                  QString::number(g_device->port())});
}

QString nextName() { return QStringLiteral("TAVRO bench %1").arg(++g_serial); }

// ---- announcing to connected ----

class FirstResolve : public zeroconf::browser_listener {
 public:
  // Only the first resolve counts. call_once guards set_value, because a promise throws when set a
  // second time and later resolves of the same service can still arrive.
  void resolved(int, const char*, const char*, const char*, const char*, unsigned short,
                const std::vector<std::string>&) override {
    std::call_once(once_, [this] { promise_.set_value(clock_type::now()); });
  }
  void removed(int, const char*, const char*) override {}
  // A promise hands out its future only once, so this is called once per listener.
  std::future<clock_type::time_point> when() { return promise_.get_future(); }

 private:
  std::once_flag once_;
  std::promise<clock_type::time_point> promise_;
};

void BM_AnnounceToResolved_Responder(benchmark::State& state) {
  for (auto _ : state) {
    const QString name = nextName();
    boost::shared_ptr<zeroconf::client> client(zeroconf::client::instance(-1));
    auto listener = boost::make_shared<FirstResolve>();
    auto when = listener->when();
    auto browser = client->create_browser(name.toStdString(), "_http._tcp", "", listener);
    QThread::msleep(100);  // the browse is set up, as the panel's is before the device appears
    // The clock starts just before publishing, so setting up the browser is not part of the time.
    const auto start = clock_type::now();
    auto service = announce(name);
    // The sample ends at the first resolve. If none comes within the deadline, the whole bench is
    // skipped.
    if (when.wait_for(std::chrono::milliseconds(kDeadlineMs)) != std::future_status::ready)
      return state.SkipWithError("not resolved");
    state.SetIterationTime(std::chrono::duration<double>(when.get() - start).count());
  }
}

void BM_AnnounceToPanelConnected(benchmark::State& state) {
  for (auto _ : state) {
    const QString name = nextName();
    // The widget gets the announced name as both of its names and has no parent, so it is a window
    // of its own on the offscreen platform.
    auto frame = std::make_unique<CTAVRORemoteWidget>(name, name, nullptr);
    frame->resize(330, 448);
    frame->show();
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 100) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    const auto start = clock_type::now();
    auto service = announce(name);
    QElapsedTimer waited;
    waited.start();
    bool connected = false;
    // Events are processed in 1 ms slices. The panel counts as connected as soon as it has a
    // navigator that is visible.
    while (!connected && waited.elapsed() < kDeadlineMs) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
      connected = frame->Navigator() && frame->Navigator()->isVisible();
    }
    // The stop time is taken right after the loop, before any tear-down.
    const auto stop = clock_type::now();
    if (!connected) return state.SkipWithError("not connected");
    state.SetIterationTime(std::chrono::duration<double>(stop - start).count());
    // Tear-down happens after the time is set. The widget and the announcement go, tasks in the
    // global thread pool are waited for, and deferred deletions are delivered, so nothing from
    // this iteration is still running in the next.
    frame.reset();
    service.reset();
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

// ---- other processes: start-up, idle CPU, peak RSS ----

QProcessEnvironment childEnvironment(const QString& configHome) {
  // Children inherit this process's environment, including the bus address from startResponder.
  // They run on the Xvfb display with the xcb platform, unlike this process's offscreen platform,
  // each with its own configuration directory.
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("DISPLAY"), g_display);
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
  env.insert(QStringLiteral("XDG_CONFIG_HOME"), configHome);
  return env;
}

bool windowShown(qint64 pid) {
  QProcess search;
  // xdotool gets the same DISPLAY, so it searches the Xvfb screen. Only visible windows of that
  // pid count, any output means one was found, and each search waits at most 2 s.
  search.setProcessEnvironment(childEnvironment(QString()));
  search.start(QStringLiteral("xdotool"), {"search", "--onlyvisible", "--pid", QString::number(pid)});
  search.waitForFinished(2000);
  return !search.readAllStandardOutput().trimmed().isEmpty();
}

// Ticks of CPU (user + system) the process has used.
long long cpuTicks(qint64 pid) {
  // Parsing starts after the last ')' because the command name in parentheses may hold spaces.
  // Skipping ") " puts the stream at field 3, so the loop's i matches the field number, and fields
  // 14 and 15 are utime and stime in clock ticks.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  std::istringstream rest(text.substr(text.rfind(')') + 2));
  std::string field;
  long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::stoll(field);
    if (i == 15) stime = std::stoll(field);
  }
  return utime + stime;
}

long long peakRssKiB(qint64 pid) {
  // VmHWM is the high-water mark of the resident set in kB. For example, "VmHWM:   51200 kB" gives
  // 51200: stoll skips the blanks and stops at " kB". The result is 0 when the line or the file is
  // absent.
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::stoll(line.substr(6));
  return 0;
}

// Member order matters. config is built before process, so its path exists when the constructor
// sets XDG_CONFIG_HOME. On destruction the body ends the process before the directory is removed.
struct Child {
  QTemporaryDir config;
  tavro::test::ChildWithoutDescriptors process;
  Child(const QString& program, const QStringList& arguments) {
    process.setProcessEnvironment(childEnvironment(config.path()));
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start(program, arguments);
    process.waitForStarted(5000);
  }
  ~Child() { end(process); }
};

void startUp(benchmark::State& state, const QString& program, const QStringList& arguments) {
  for (auto _ : state) {
    // The clock starts before the child is built, so process start and the wait for it to start
    // are in the time.
    const auto start = clock_type::now();
    Child child(program, arguments);
    bool shown = false;
    QElapsedTimer waited;
    waited.start();
    // Polls without sleeping. Each round is one xdotool run, so the time can include up to one
    // search after the window appears.
    while (!(shown = windowShown(child.process.processId())) && waited.elapsed() < kDeadlineMs) {
    }
    if (!shown) {
      // Tells a program that has ended, reported with its exit code, apart from one still running
      // without a window.
      const bool ended = child.process.state() == QProcess::NotRunning;
      const std::string why = ended ? "no window: the program ended with " + std::to_string(child.process.exitCode())
                                    : std::string("no window within the deadline");
      return state.SkipWithError(why.c_str());
    }
    // The time is set before child leaves scope, so ending the process is not in it.
    state.SetIterationTime(std::chrono::duration<double>(clock_type::now() - start).count());
  }
}

void BM_StartToFirstWindow_TAVRO(benchmark::State& state) {
  startUp(state, QStringLiteral(TAVRO_PROGRAM), {});
}
void BM_StartToFirstWindow_BareQtWindow(benchmark::State& state) {
  startUp(state, g_self, {QStringLiteral("--bare-window")});
}

int idleSeconds() {
  const char* text = std::getenv("TAVRO_BENCH_IDLE_SECONDS");
  // Unset gives 30. Any set value gives at least 1: "0" or "abc" gives 1, and "5" gives 5.
  return text ? std::max(1, std::atoi(text)) : 30;
}

void idle(benchmark::State& state, const QString& program, const QStringList& arguments,
          const std::function<bool()>& ready) {
  for (auto _ : state) {
    Child child(program, arguments);
    QElapsedTimer waited;
    waited.start();
    while (!ready() && waited.elapsed() < kDeadlineMs) QThread::msleep(20);
    if (!ready()) return state.SkipWithError("not ready");
    QThread::msleep(1000);  // whatever connecting set in motion has settled
    const qint64 pid = child.process.processId();
    const long long before = cpuTicks(pid);
    const auto start = clock_type::now();
    QThread::sleep(static_cast<unsigned long>(idleSeconds()));
    const double seconds = std::chrono::duration<double>(clock_type::now() - start).count();
    // Ticks used during the sleep, divided by ticks per second, give CPU seconds. For example, 60
    // ticks at 100 per second over 30 s is 0.6 s, a cpu_percent of 2. Peak RSS is a high-water
    // mark, so it covers the child's whole life, start-up included.
    const double cpu = double(cpuTicks(pid) - before) / double(::sysconf(_SC_CLK_TCK));
    state.SetIterationTime(seconds);
    state.counters["cpu_percent"] = 100.0 * cpu / seconds;
    state.counters["peak_rss_MiB"] = double(peakRssKiB(pid)) / 1024.0;
  }
}

void BM_Idle_TAVROPanelConnected(benchmark::State& state) {
  // The announcement is made and the handshake count taken before the program starts. ready
  // therefore looks only at handshakes after this point. The program gets the name and kHost's
  // text as its two arguments.
  const QString name = nextName();
  auto service = announce(name);
  const std::size_t handshakes = g_device->message_count("/meta/handshake");
  idle(state, QStringLiteral(TAVRO_PROGRAM), {name, QStringLiteral("TAVRO_9100")}, [&] {
    // Ready once the device has counted at least two more handshakes than at the start and holds
    // at least one poll.
    return g_device->message_count("/meta/handshake") >= handshakes + 2 && g_device->held_polls() > 0;
  });
}

void BM_Idle_BareQtWindow(benchmark::State& state) {
  // The bare window has nothing to wait for, so it is ready at once and the 1 s settle follows
  // directly.
  idle(state, g_self, {QStringLiteral("--bare-window")}, [] { return true; });
}

// The peer for start-up and idle figures: an empty main window about the panel's size, with
// nothing else set up.
int bareWindow(int argc, char** argv) {
  QApplication application(argc, argv);
  QMainWindow window;
  window.resize(330, 480);
  window.show();
  return application.exec();
}

}  // namespace

// Times come from SetIterationTime and iteration counts are fixed. The names these settings
// produce, with "/iterations:N/manual_time" appended, are the ones main looks up in the reporter.
BENCHMARK(BM_AnnounceToResolved_Responder)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_AnnounceToPanelConnected)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_StartToFirstWindow_TAVRO)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_StartToFirstWindow_BareQtWindow)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Idle_TAVROPanelConnected)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(BM_Idle_BareQtWindow)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);

int main(int argc, char** argv) {
  // Checked before anything else, so the copy started as the bare window skips the root check and
  // all of the bench's set-up.
  if (argc == 2 && std::string(argv[1]) == "--bare-window") return bareWindow(argc, argv);
  ::setenv("AVAHI_COMPAT_NOWARN", "1", 0);
  if (::geteuid() != 0) {
    std::printf("bench_app: skipped, the private responder needs root\n");
    return 0;
  }
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);  // the in-process panel
  QApplication application(argc, argv);
  g_self = QCoreApplication::applicationFilePath();
  // Silences the project's log and Qt's debug and info messages, so only warnings and worse reach
  // stderr beside the report.
  tavro::log::set_sink([](int, const std::string&) {});
  qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
    if (type != QtDebugMsg && type != QtInfoMsg) std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
  });

  const bool responder = startResponder();
  // The screen is started even when the responder failed. The message names the responder if it
  // failed, and Xvfb otherwise.
  const bool screen = startScreen();
  int status = 0;
  if (!responder || !screen) {
    std::fprintf(stderr, "bench_app: %s did not start\n", responder ? "Xvfb" : "the responder");
    status = 1;
  } else {
    g_device = std::make_unique<tavro::sim::device>();
    g_device->start();
    g_addressRecord = std::make_unique<tavro::test::Publication>(
        QStringList{"-a", "-R", QString::fromLatin1(kHost) + ".local", "127.0.0.1"});

    // The reporter keeps each bench's results, so the ratios below can be printed after the run.
    ratio_reporter reporter;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    // Prints a ratio only when both times are positive, so a bench that was filtered out or
    // skipped leaves no line. For example, 120 ms over 40 ms prints 3.00.
    auto ratio = [&](const char* what, const char* a, const char* b) {
      const double ta = reporter.time(a), tb = reporter.time(b);
      if (ta > 0 && tb > 0) std::printf("%s: %s / %s = %.2f\n", what, a, b, ta / tb);
    };
    ratio("announce to connected, against the responder's own resolve", "BM_AnnounceToPanelConnected/iterations:5/manual_time",
          "BM_AnnounceToResolved_Responder/iterations:5/manual_time");
    ratio("start to first window", "BM_StartToFirstWindow_TAVRO/iterations:5/manual_time",
          "BM_StartToFirstWindow_BareQtWindow/iterations:5/manual_time");
    const char* panel = "BM_Idle_TAVROPanelConnected/iterations:1/manual_time";
    const char* bare = "BM_Idle_BareQtWindow/iterations:1/manual_time";
    std::printf("idle CPU (%% of one core): panel connected %.3f, bare window %.3f\n",
                reporter.counter(panel, "cpu_percent"), reporter.counter(bare, "cpu_percent"));
    const double rssPanel = reporter.counter(panel, "peak_rss_MiB"), rssBare = reporter.counter(bare, "peak_rss_MiB");
    // Printed only with a positive bare figure, which also keeps the division from being by zero.
    if (rssBare > 0)
      std::printf("peak RSS: panel connected %.1f MiB / bare window %.1f MiB = %.2f\n", rssPanel, rssBare,
                  rssPanel / rssBare);

    // The address record and the device are released before the screen and the responder are
    // stopped.
    g_addressRecord.reset();
    g_device->stop();
  }
  stopScreen();
  // The responder is stopped only when it started. stopScreen itself does nothing without a
  // screen.
  if (responder) stopResponder();
  return status;
}
