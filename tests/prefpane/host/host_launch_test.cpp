// tavro-settings and the TAVRO program as a user runs them: installed under one prefix, and
// on an X server (Xvfb) with real X input (xdotool), where a double click on the TAVRO device
// of the studio scenario starts the TAVRO program of the same build or installation, once
// per gesture, and a desktop's longer double-click interval counts. A device's names reach
// the program as they are, also when they read as Qt's options.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <sys/prctl.h>
#include <sys/wait.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "../../slack.h"
#include "../launched_programs.h"

namespace {

using tavro::test::kDeadlineMs;

struct ProgramRun {
  int exitCode = -1;
  QString out;
  QString err;
};

// Runs a program to its end (killed after `waitMs`).
ProgramRun RunProgram(const QString& program, const QStringList& arguments,
               const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment(),
               int waitMs = kDeadlineMs * 3) {
  QProcess process;
  process.setProgram(program);
  process.setArguments(arguments);
  process.setProcessEnvironment(environment);
  process.start();
  ProgramRun run;
  if (!process.waitForFinished(waitMs)) {
    process.kill();
    process.waitForFinished();
    return run;
  }
  run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
  run.out = QString::fromUtf8(process.readAllStandardOutput());
  run.err = QString::fromUtf8(process.readAllStandardError());
  return run;
}

// Ends a process that the test started and waits for it.
void Stop(QProcess& process) {
  if (process.state() == QProcess::NotRunning) return;
  process.terminate();
  if (!process.waitForFinished(kDeadlineMs)) {
    process.kill();
    process.waitForFinished();
  }
}

QProcessEnvironment HostEnvironment(const QTemporaryDir& dir) {
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("LSAN_OPTIONS"),
                     QStringLiteral("suppressions=" LSAN_SUPPRESSIONS ":print_suppressions=0"));
  // The TAVRO program keeps its settings here, and reaches no DNS-SD responder.
  environment.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
  environment.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"),
                     QStringLiteral("unix:path=") + dir.filePath(QStringLiteral("no-bus")));
  // Nor a session bus: without one named, D-Bus would fork a copy of the host or the program
  // to start one (dbus-launch), and that copy would count as a second start while it lives.
  environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                     QStringLiteral("unix:path=") + dir.filePath(QStringLiteral("no-session-bus")));
  return environment;
}

// Installs the build into prefix; the pane plug-in's installed path, or empty.
QString Install(const QString& prefix, QString* why) {
  const ProgramRun install = RunProgram(QStringLiteral(CMAKE_PROGRAM),
                                 {QStringLiteral("--install"), QStringLiteral(TAVRO_BUILD_DIR),
                                  QStringLiteral("--prefix"), prefix});
  if (install.exitCode != 0) {
    *why = install.out + install.err;
    return {};
  }
  return QDir(prefix).filePath(QStringLiteral(INSTALL_LIBDIR "/tavro-settings/panes/libTAVROPreferencePanel.so"));
}

TEST(HostInstall, PutsBothProgramsAndThePaneUnderOnePrefixAndTheInstalledHostFindsThePane) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString prefix = dir.filePath(QStringLiteral("prefix"));
  QString why;
  const QString plugin = Install(prefix, &why);
  ASSERT_FALSE(plugin.isEmpty()) << why.toStdString();
  const QDir bin(QDir(prefix).filePath(QStringLiteral(INSTALL_BINDIR)));
  for (const QString& program : {QStringLiteral("TAVRO"), QStringLiteral("tavro-settings")})
    EXPECT_TRUE(QFileInfo(bin.filePath(program)).isExecutable()) << program.toStdString();
  EXPECT_TRUE(QFileInfo(plugin).isFile());

  // With no folder named, the installed host loads the installed plug-in (and its libraries),
  // also when the prefix has a folder named like the build tree's pane folder, without a pane.
  QProcessEnvironment environment = HostEnvironment(dir);
  environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  for (const bool emptyPanes : {false, true}) {
    if (emptyPanes) {
      ASSERT_TRUE(QDir(prefix).mkpath(QStringLiteral("panes")));
    }
    const QString shot = dir.filePath(QStringLiteral("installed-%1.png").arg(emptyPanes));
    const ProgramRun run = RunProgram(bin.filePath(QStringLiteral("tavro-settings")),
                                      {QStringLiteral("--sim-driver"), QStringLiteral(STUDIO_SCENARIO),
                                       QStringLiteral("--screenshot"), shot,
                                       QStringLiteral("--screenshot-delay"), QStringLiteral("300")},
                                      environment);
    ASSERT_EQ(run.exitCode, 0) << "empty panes folder: " << emptyPanes << ": " << run.err.toStdString();
    EXPECT_GE(QImage(shot).width(), 668);
  }
}

// An X server of the test's own, the host on it, and the TAVRO program the host starts.
class HostOnX : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"Xvfb", "xdotool", "import"}) {
      if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
        GTEST_SKIP() << tool << " is not installed";
    }
    ASSERT_TRUE(dir_.isValid());
    mark_ = QStringLiteral("TAVRO_TEST_LAUNCH=") + dir_.path();
    // The program the host starts is left by the process that started it: adopted by this
    // one instead of the system's, its end and exit status can be told when it shows nothing.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    // The server picks a free display and writes its number. It must not reset when its last
    // client goes: a reset drops a connection that arrived meanwhile, and the host, started
    // just as the item locator ends, then could not connect ("could not connect to display")
    // when a loaded machine let the server see both at once.
    xvfb_.setProgram(QStringLiteral("Xvfb"));
    xvfb_.setArguments({QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                        QStringLiteral("0"), QStringLiteral("1024x768x24"), QStringLiteral("-nolisten"),
                        QStringLiteral("tcp"), QStringLiteral("-noreset")});
    xvfb_.setProcessChannelMode(QProcess::SeparateChannels);
    xvfb_.start();
    ASSERT_TRUE(xvfb_.waitForStarted(kDeadlineMs));
    QElapsedTimer clock;
    clock.start();
    while (!xvfb_.canReadLine() && clock.elapsed() < kDeadlineMs) xvfb_.waitForReadyRead(100);
    const QString number = QString::fromLatin1(xvfb_.readLine()).trimmed();
    ASSERT_FALSE(number.isEmpty()) << "Xvfb gave no display";
    environment_ = HostEnvironment(dir_);
    environment_.insert(QStringLiteral("DISPLAY"), QStringLiteral(":") + number);
    environment_.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment_.remove(QStringLiteral("XAUTHORITY"));
  }

  void TearDown() override {
    prefpane_test::EndProcessesMarkedWith(mark_, kDeadlineMs);
    Stop(host_);
    Stop(xvfb_);
  }

  ProgramRun Tool(const char* tool, const QStringList& arguments, int waitMs = kDeadlineMs * 3) {
    return RunProgram(QString::fromLatin1(tool), arguments, environment_, waitMs);
  }

  // What a failure to show a window says: what became of the process, the end of what the
  // host and the programs it started wrote to standard error, and whether the X server answers.
  QString HostState() {
    QString state;
    host_.waitForFinished(100);  // QProcess learns of an end only while it waits
    if (host_.state() != QProcess::NotRunning)
      state = QStringLiteral("the host is running with %1 visible windows").arg(WindowsOf(host_.processId()).size());
    else if (host_.exitStatus() == QProcess::CrashExit)
      state = QStringLiteral("the host ended on a signal (%1)").arg(host_.errorString());
    else
      state = QStringLiteral("the host ended with exit code %1").arg(host_.exitCode());
    return state + Outputs();
  }
  QString ProgramState(long pid) {
    int status = 0;
    const pid_t reaped = ::waitpid(pid_t(pid), &status, WNOHANG);
    QString state;
    if (reaped == pid_t(pid) && WIFEXITED(status))
      state = QStringLiteral("the program ended with exit code %1").arg(WEXITSTATUS(status));
    else if (reaped == pid_t(pid) && WIFSIGNALED(status))
      state = QStringLiteral("the program ended on signal %1").arg(WTERMSIG(status));
    else if (prefpane_test::IsRunning(pid))
      state = QStringLiteral("the program is running");
    else
      state = QStringLiteral("the program ended (its status is not known)");
    return state + Outputs();
  }
  QString Outputs() {
    QString xvfb;
    if (xvfb_.state() == QProcess::NotRunning) {
      xvfb = QStringLiteral("Xvfb has ended (exit code %1): ").arg(xvfb_.exitCode()) +
             QString::fromLocal8Bit(xvfb_.readAllStandardError().right(1000));
    } else {
      const ProgramRun probe = Tool("xdotool", {QStringLiteral("getdisplaygeometry")}, 5000);
      xvfb = probe.exitCode == 0 ? QStringLiteral("Xvfb answers (%1)").arg(probe.out.trimmed())
                                 : QStringLiteral("Xvfb runs but does not answer: ") + probe.err;
    }
    return QStringLiteral("; %1; standard error of the host and what it started ends with:\n%2")
        .arg(xvfb, HostErrors().right(2000));
  }
  // What the host and the programs it started wrote to standard error (they share it).
  QString HostErrors() const {
    QFile err(hostErr_);
    return err.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(err.readAll()) : QString();
  }

  // Polls until the condition holds or the deadline passed.
  static bool WaitFor(const std::function<bool()>& condition) {
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
      if (clock.elapsed() > kDeadlineMs) return false;
      QThread::msleep(50);
    }
    return true;
  }

  // The visible windows of a process.
  QStringList WindowsOf(long pid) {
    const ProgramRun search = Tool("xdotool", {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                        QStringLiteral("--pid"), QString::number(pid)});
    return search.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  }
  // The visible window of a process, or empty.
  QString WindowOf(long pid) { return WindowsOf(pid).value(0).trimmed(); }

  // The colour of the window's pixel at (x, y), as #RRGGBB.
  QString ColourAt(const QString& window, int x, int y) {
    const ProgramRun shot = Tool("import", {QStringLiteral("-window"), window, QStringLiteral("-crop"),
                                     QStringLiteral("1x1+%1+%2").arg(x).arg(y), QStringLiteral("-depth"),
                                     QStringLiteral("8"), QStringLiteral("txt:-")});
    return QRegularExpression(QStringLiteral("#[0-9A-F]{6}\\b")).match(shot.out).captured(0);
  }

  // Shows the scenario in the host, clicks its TAVRO device `clicks` times, `delayMs` apart,
  // with X input and checks that `program` starts once with the device's names and shows its
  // window, and that the host showed no alert.
  void ClicksStartTheProgram(const QString& hostProgram, const QString& program, int clicks = 2,
                             int delayMs = 80) {
    // Where the item shows, and how it looks there once the grid is filled.
    const ProgramRun located = Tool(PANE_ITEM_LOCATOR, {QStringLiteral(PANE_PLUGIN), scenario_, name_});
    ASSERT_EQ(located.exitCode, 0) << located.err.toStdString();
    const QStringList where = located.out.trimmed().split(QLatin1Char(' '));
    ASSERT_EQ(where.size(), 3) << located.out.toStdString();
    const int x = where[0].toInt(), y = where[1].toInt();
    const QString colour = where[2];

    QProcessEnvironment environment = environment_;
    environment.insert(mark_.section(QLatin1Char('='), 0, 0), mark_.section(QLatin1Char('='), 1));
    host_.setProgram(hostProgram);
    host_.setArguments({QStringLiteral("--sim-driver"), scenario_});
    host_.setProcessEnvironment(environment);
    // The program it starts writes there too.
    host_.setStandardErrorFile(hostErr_, QIODevice::Append);
    host_.start();
    ASSERT_TRUE(host_.waitForStarted(kDeadlineMs));
    QString window;
    ASSERT_TRUE(WaitFor([&] { return !(window = WindowOf(host_.processId())).isEmpty(); }))
        << "the host showed no window: " << HostState().toStdString();
    ASSERT_TRUE(WaitFor([&] { return ColourAt(window, x, y) == colour; }))
        << "the device grid was not filled: " << ColourAt(window, x, y).toStdString() << " at " << x << ","
        << y << ", not " << colour.toStdString();

    const ProgramRun click = Tool("xdotool", {QStringLiteral("mousemove"), QStringLiteral("--window"), window,
                                       QString::number(x), QString::number(y), QStringLiteral("click"),
                                       QStringLiteral("--repeat"), QString::number(clicks), QStringLiteral("--delay"),
                                       QString::number(delayMs), QStringLiteral("1")});
    ASSERT_EQ(click.exitCode, 0) << click.err.toStdString() << HostState().toStdString();
    QElapsedTimer sinceLastClick;
    sinceLastClick.start();

    std::vector<prefpane_test::Process> started;
    ASSERT_TRUE(WaitFor([&] {
      started.clear();
      for (const prefpane_test::Process& p : prefpane_test::ProcessesMarkedWith(mark_))
        if (p.executable == prefpane_test::Canonical(program)) started.push_back(p);
      return !started.empty();
    })) << "the TAVRO program did not start: " << HostState().toStdString();
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].arguments, (QStringList{serviceName_, name_}));
    EXPECT_TRUE(WaitFor([&] { return !WindowOf(started[0].pid).isEmpty(); }))
        << "the TAVRO program showed no window: " << ProgramState(started[0].pid).toStdString();
    // By the time the program has started up and shown its window, the host has long handled
    // the presses sent before it was started: a second start would be there.
    const std::vector<prefpane_test::Process> marked = prefpane_test::ProcessesMarkedWith(mark_);
    const long starts = std::count_if(marked.begin(), marked.end(), [&](const prefpane_test::Process& p) {
      return p.executable == prefpane_test::Canonical(program);
    });
    EXPECT_EQ(starts, 1) << clicks << " clicks started the program more than once";
    // A single click's alert would be a window of the host's own; it would come at the latest
    // the single click's delay after the first click.
    const qint64 watchMs = singleClickDelayMs_ + 500 - qint64(clicks - 1) * delayMs - sinceLastClick.elapsed();
    if (watchMs > 0) QThread::msleep(static_cast<unsigned long>(watchMs));
    EXPECT_EQ(WindowsOf(host_.processId()).size(), 1) << "the host showed an alert";
    EXPECT_TRUE(prefpane_test::EndProcess(started[0].pid, kDeadlineMs));
    ::waitpid(pid_t(started[0].pid), nullptr, WNOHANG);
  }

  QTemporaryDir dir_;
  QString hostErr_ = dir_.filePath(QStringLiteral("host-stderr.txt"));
  // The driver's devices, and the TAVRO device's names.
  QString scenario_ = QStringLiteral(STUDIO_SCENARIO);
  QString serviceName_ = QStringLiteral("TAVRO Studio");
  QString name_ = QStringLiteral("TAVRO Studio");
  // How long the pane waits before it takes a press for a single click on this desktop.
  int singleClickDelayMs_ = 500;
  QString mark_;
  QProcess xvfb_;
  QProcess host_;
  QProcessEnvironment environment_;
};

TEST_F(HostOnX, ARealDoubleClickOnTheTAVRODeviceStartsTheProgramBuiltInTheSameTree) {
  ClicksStartTheProgram(QStringLiteral(TAVRO_SETTINGS_PROGRAM), QStringLiteral(TAVRO_PROGRAM));
}

TEST_F(HostOnX, ARealTripleClickOnTheTAVRODeviceStartsTheProgramOnce) {
  ClicksStartTheProgram(QStringLiteral(TAVRO_SETTINGS_PROGRAM), QStringLiteral(TAVRO_PROGRAM), 3);
}

// The desktop's double-click interval reaches Qt through its platform theme (here KDE's, which
// reads it from kdeglobals): with 1600 ms, clicks 600 ms apart (longer than the pane's own
// half second) are a double click, and the single click of the first waits for the second.
// The interval leaves a loaded machine a second of room to deliver the second click late.
TEST_F(HostOnX, WithTheDesktopsLongerIntervalASlowDoubleClickStartsTheProgramWithNoAlert) {
  const QString config = dir_.filePath(QStringLiteral("config"));
  ASSERT_TRUE(QDir().mkpath(config));
  QFile kdeglobals(QDir(config).filePath(QStringLiteral("kdeglobals")));
  ASSERT_TRUE(kdeglobals.open(QIODevice::WriteOnly));
  kdeglobals.write("[KDE]\nDoubleClickInterval=1600\n");
  kdeglobals.close();
  environment_.insert(QStringLiteral("QT_QPA_PLATFORMTHEME"), QStringLiteral("kde"));
  environment_.insert(QStringLiteral("KDE_SESSION_VERSION"), QStringLiteral("5"));
  singleClickDelayMs_ = 1600;
  ClicksStartTheProgram(QStringLiteral(TAVRO_SETTINGS_PROGRAM), QStringLiteral(TAVRO_PROGRAM), 2, 600);
}

// A device on the network may call itself what Qt takes as an option: the program gets the
// names as they are, shows its window on the display it was started on and opens the panel
// for that service name (which it writes to its debug output).
TEST_F(HostOnX, ADeviceWhoseNamesReadAsQtOptionsOpensItsPanelOnTheTestsDisplay) {
  const std::pair<QString, QString> devices[] = {
      {QStringLiteral("-display"), QStringLiteral("127.0.0.1:77")},
      {QStringLiteral("-platform"), QStringLiteral("offscreen")},
  };
  for (const auto& device : devices) {
    SCOPED_TRACE(device.first.toStdString());
    serviceName_ = device.first;
    name_ = device.second;
    scenario_ = dir_.filePath(device.first + QStringLiteral(".json"));
    QFile scenario(scenario_);
    ASSERT_TRUE(scenario.open(QIODevice::WriteOnly));
    scenario.write(QStringLiteral(R"({"devices": [{"ServiceName": "%1", "Name": "%2", "URL": "http://127.0.0.21",
                                      "Type": 3, "FirmwareVersion": "1.4", "Status": 0}]})")
                       .arg(serviceName_, name_)
                       .toUtf8());
    scenario.close();
    ClicksStartTheProgram(QStringLiteral(TAVRO_SETTINGS_PROGRAM), QStringLiteral(TAVRO_PROGRAM));
    if (HasFatalFailure()) return;
    const QString panel = QStringLiteral("arguments.at(1)  \"%1\"").arg(serviceName_);
    EXPECT_TRUE(HostErrors().contains(panel)) << HostErrors().toStdString();
    Stop(host_);
  }
}

TEST_F(HostOnX, AnInstalledHostStartsTheInstalledProgram) {
  const QString prefix = dir_.filePath(QStringLiteral("prefix"));
  QString why;
  ASSERT_FALSE(Install(prefix, &why).isEmpty()) << why.toStdString();
  const QDir bin(QDir(prefix).filePath(QStringLiteral(INSTALL_BINDIR)));
  ClicksStartTheProgram(bin.filePath(QStringLiteral("tavro-settings")), bin.filePath(QStringLiteral("TAVRO")));
}

}  // namespace
