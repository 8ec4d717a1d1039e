// tavro-settings and the TAVRO program as a user runs them: installed under one prefix, and
// on an X server (Xvfb) with real X input (xdotool), where a double click on the TAVRO device
// of the studio scenario starts the TAVRO program of the same build or installation, once
// per gesture, and a desktop's longer double-click interval counts.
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

#include <algorithm>
#include <functional>
#include <vector>

#include "../../Widgets/deadline.h"
#include "../launched_programs.h"

namespace {

using tavro::test::kDeadlineMs;

struct ProgramRun {
  int exitCode = -1;
  QString out;
  QString err;
};

// Runs a program to its end (killed after the deadline).
ProgramRun RunProgram(const QString& program, const QStringList& arguments,
               const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment()) {
  QProcess process;
  process.setProgram(program);
  process.setArguments(arguments);
  process.setProcessEnvironment(environment);
  process.start();
  ProgramRun run;
  if (!process.waitForFinished(kDeadlineMs * 3)) {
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
    // The server picks a free display and writes its number.
    xvfb_.setProgram(QStringLiteral("Xvfb"));
    xvfb_.setArguments({QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                        QStringLiteral("0"), QStringLiteral("1024x768x24"), QStringLiteral("-nolisten"),
                        QStringLiteral("tcp")});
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

  ProgramRun Tool(const char* tool, const QStringList& arguments) {
    return RunProgram(QString::fromLatin1(tool), arguments, environment_);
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

  // Shows the studio scenario in the host, clicks its TAVRO device `clicks` times, `delayMs`
  // apart, with X input and checks that `program` starts once with the device's names and
  // shows its window, and that the host showed no alert.
  void ClicksStartTheProgram(const QString& hostProgram, const QString& program, int clicks = 2,
                             int delayMs = 80) {
    // Where the item shows, and how it looks there once the grid is filled.
    const ProgramRun located = Tool(PANE_ITEM_LOCATOR, {QStringLiteral(PANE_PLUGIN), QStringLiteral(STUDIO_SCENARIO),
                                                 QStringLiteral("TAVRO Studio")});
    ASSERT_EQ(located.exitCode, 0) << located.err.toStdString();
    const QStringList where = located.out.trimmed().split(QLatin1Char(' '));
    ASSERT_EQ(where.size(), 3) << located.out.toStdString();
    const int x = where[0].toInt(), y = where[1].toInt();
    const QString colour = where[2];

    QProcessEnvironment environment = environment_;
    environment.insert(mark_.section(QLatin1Char('='), 0, 0), mark_.section(QLatin1Char('='), 1));
    host_.setProgram(hostProgram);
    host_.setArguments({QStringLiteral("--sim-driver"), QStringLiteral(STUDIO_SCENARIO)});
    host_.setProcessEnvironment(environment);
    host_.start();
    ASSERT_TRUE(host_.waitForStarted(kDeadlineMs));
    QString window;
    ASSERT_TRUE(WaitFor([&] { return !(window = WindowOf(host_.processId())).isEmpty(); }))
        << "the host showed no window";
    ASSERT_TRUE(WaitFor([&] { return ColourAt(window, x, y) == colour; }))
        << "the device grid was not filled: " << ColourAt(window, x, y).toStdString() << " at " << x << ","
        << y << ", not " << colour.toStdString();

    const ProgramRun click = Tool("xdotool", {QStringLiteral("mousemove"), QStringLiteral("--window"), window,
                                       QString::number(x), QString::number(y), QStringLiteral("click"),
                                       QStringLiteral("--repeat"), QString::number(clicks), QStringLiteral("--delay"),
                                       QString::number(delayMs), QStringLiteral("1")});
    ASSERT_EQ(click.exitCode, 0) << click.err.toStdString();
    QElapsedTimer sinceLastClick;
    sinceLastClick.start();

    std::vector<prefpane_test::Process> started;
    ASSERT_TRUE(WaitFor([&] {
      started.clear();
      for (const prefpane_test::Process& p : prefpane_test::ProcessesMarkedWith(mark_))
        if (p.executable == prefpane_test::Canonical(program)) started.push_back(p);
      return !started.empty();
    })) << "the TAVRO program did not start";
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].arguments, (QStringList{QStringLiteral("TAVRO Studio"), QStringLiteral("TAVRO Studio")}));
    EXPECT_TRUE(WaitFor([&] { return !WindowOf(started[0].pid).isEmpty(); }))
        << "the TAVRO program showed no window";
    // By the time the program has started up and shown its window, the host has long handled
    // the presses sent before it was started: a second start would be there.
    const std::vector<prefpane_test::Process> marked = prefpane_test::ProcessesMarkedWith(mark_);
    const long starts = std::count_if(marked.begin(), marked.end(), [&](const prefpane_test::Process& p) {
      return p.executable == prefpane_test::Canonical(program);
    });
    EXPECT_EQ(starts, 1) << clicks << " clicks started the program more than once";
    // A single click's alert would be a window of the host's own; it would come at the latest
    // the single click's delay after the first click (at most 1 s on these desktops).
    const qint64 waited = sinceLastClick.elapsed();
    if (waited < 1000) QThread::msleep(1000 - waited);
    EXPECT_EQ(WindowsOf(host_.processId()).size(), 1) << "the host showed an alert";
    EXPECT_TRUE(prefpane_test::EndProcess(started[0].pid, kDeadlineMs));
  }

  QTemporaryDir dir_;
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
// reads it from kdeglobals): with 800 ms, clicks 600 ms apart are a double click, and the
// single click of the first waits for the second.
TEST_F(HostOnX, WithTheDesktopsLongerIntervalASlowDoubleClickStartsTheProgramWithNoAlert) {
  const QString config = dir_.filePath(QStringLiteral("config"));
  ASSERT_TRUE(QDir().mkpath(config));
  QFile kdeglobals(QDir(config).filePath(QStringLiteral("kdeglobals")));
  ASSERT_TRUE(kdeglobals.open(QIODevice::WriteOnly));
  kdeglobals.write("[KDE]\nDoubleClickInterval=800\n");
  kdeglobals.close();
  environment_.insert(QStringLiteral("QT_QPA_PLATFORMTHEME"), QStringLiteral("kde"));
  environment_.insert(QStringLiteral("KDE_SESSION_VERSION"), QStringLiteral("5"));
  ClicksStartTheProgram(QStringLiteral(TAVRO_SETTINGS_PROGRAM), QStringLiteral(TAVRO_PROGRAM), 2, 600);
}

TEST_F(HostOnX, AnInstalledHostStartsTheInstalledProgram) {
  const QString prefix = dir_.filePath(QStringLiteral("prefix"));
  QString why;
  ASSERT_FALSE(Install(prefix, &why).isEmpty()) << why.toStdString();
  const QDir bin(QDir(prefix).filePath(QStringLiteral(INSTALL_BINDIR)));
  ClicksStartTheProgram(bin.filePath(QStringLiteral("tavro-settings")), bin.filePath(QStringLiteral("TAVRO")));
}

}  // namespace
