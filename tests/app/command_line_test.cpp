// The program's command line: Qt's own options are Qt's when a person starts the program,
// and never when the driver pane starts it on a device, whose names come from the network.
#include "app/programarguments.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "../slack.h"

namespace {

using tavro::test::kDeadlineMs;

TEST(ProgramArguments, WithTheDeviceLaunchMarkQtGetsOnlyTheProgramNameAndTheMarkLeavesTheEnvironment) {
  const char* const mark = CProgramArguments::kDeviceLaunchVariable;
  struct Case {
    bool marked;
    std::vector<std::string> argv;
    int qtArgc;
  } cases[] = {
      {true, {"TAVRO", "-display", "127.0.0.1:77"}, 1},
      {true, {"TAVRO", "-platform", "offscreen"}, 1},
      {true, {"TAVRO"}, 1},
      {false, {"TAVRO", "-style", "fusion"}, 3},
      {false, {"TAVRO", "TAVRO 100012", "TAVRO_100012"}, 3},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.argv.back() + (c.marked ? " marked" : " unmarked"));
    if (c.marked)
      ::setenv(mark, "1", 1);
    else
      ::unsetenv(mark);
    std::vector<char*> argv;
    for (std::string& a : c.argv) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    CProgramArguments arguments(int(c.argv.size()), argv.data());
    EXPECT_EQ(arguments.IsDeviceLaunch(), c.marked);
    EXPECT_EQ(std::getenv(mark), nullptr);
    ASSERT_EQ(arguments.QtArgc(), c.qtArgc);
    for (int i = 0; i < c.qtArgc; ++i) EXPECT_STREQ(arguments.QtArgv()[i], c.argv[std::size_t(i)].c_str());
    EXPECT_EQ(arguments.QtArgv()[c.qtArgc], nullptr);
    if (c.marked) {
      QStringList expected;
      for (const std::string& a : c.argv) expected << QString::fromStdString(a);
      EXPECT_EQ(arguments.WindowArguments(), expected);
    }
  }
}

// The TAVRO program of this build, run until its standard error holds every text of `until`,
// or it ends.
struct ProgramRun {
  QString err;
  bool ended = false;
};
ProgramRun RunUntil(const QStringList& arguments, bool marked, const QStringList& until) {
  QTemporaryDir dir;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  // Away from the user's settings and from any DNS-SD responder.
  environment.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.path());
  environment.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"),
                     QStringLiteral("unix:path=") + dir.filePath(QStringLiteral("no-bus")));
  const QString mark = QString::fromLatin1(CProgramArguments::kDeviceLaunchVariable);
  environment.remove(mark);
  if (marked) environment.insert(mark, QStringLiteral("1"));
  QProcess program;
  program.setProcessEnvironment(environment);
  program.start(QStringLiteral(TAVRO_PROGRAM), arguments);
  ProgramRun run;
  QElapsedTimer clock;
  clock.start();
  const auto shown = [&] {
    for (const QString& text : until)
      if (!run.err.contains(text)) return false;
    return true;
  };
  while (clock.elapsed() < kDeadlineMs && !shown()) {
    if (program.state() == QProcess::NotRunning) {
      run.ended = true;
      break;
    }
    program.waitForReadyRead(50);
    run.err += QString::fromLocal8Bit(program.readAllStandardError());
  }
  program.kill();
  program.waitForFinished(kDeadlineMs);
  run.err += QString::fromLocal8Bit(program.readAllStandardError());
  return run;
}

// Whether Qt took an option shows with one that names nothing: Qt ends the program on an
// unknown platform and warns of an unknown style. Two arguments open the panel on that service
// name, which the program writes to its debug output.
TEST(TAVROProgram, TakesQtOptionsFromAPersonButNoneFromADeviceLaunch) {
  const QString panel = QStringLiteral("arguments.at(1)  ");
  const QString styleWarning = QStringLiteral("invalid style override");
  struct Case {
    const char* what;
    QStringList arguments;
    bool marked;
    QStringList shows;  // waited for
    QString notShown;
  } cases[] = {
      {"a device called -platform", {QStringLiteral("-platform"), QStringLiteral("no-such-platform")}, true,
       {panel + QStringLiteral("\"-platform\"")}, QStringLiteral("no Qt platform plugin")},
      {"a device called -style", {QStringLiteral("-style"), QStringLiteral("no-such-style")}, true,
       {panel + QStringLiteral("\"-style\"")}, styleWarning},
      {"a person's -style before two names",
       {QStringLiteral("-style"), QStringLiteral("no-such-style"), QStringLiteral("TAVRO 100012"),
        QStringLiteral("TAVRO_100012")},
       false,
       {styleWarning, panel + QStringLiteral("\"TAVRO 100012\"")},
       panel + QStringLiteral("\"-style\"")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ProgramRun run = RunUntil(c.arguments, c.marked, c.shows);
    for (const QString& text : c.shows) EXPECT_TRUE(run.err.contains(text)) << run.err.toStdString();
    EXPECT_FALSE(run.err.contains(c.notShown)) << run.err.toStdString();
    EXPECT_FALSE(run.ended) << run.err.toStdString();
  }
}

}  // namespace
