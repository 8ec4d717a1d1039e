// The settings host as a program: it finds a pane plug-in, drives its life cycle in order
// and takes a screenshot on request.
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Outcome of one host run. `exitCode` stays -1 when the host was killed for running too long or
// ended on a signal, and `out` and `err` then stay empty.
struct HostRun {
  int exitCode = -1;
  QString out;
  QString err;
};

// Starts the settings host of this build with the given arguments and the system environment, then
// waits up to 30 s for it to end. A host that hangs is killed and yields the default run, so the
// test fails on its exit code instead of hanging.
HostRun runHost(const QStringList& arguments) {
  QProcess host;
  host.setProgram(QStringLiteral(TAVRO_SETTINGS_PROGRAM));
  host.setArguments(arguments);
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  // Points LeakSanitizer at the suppressions file, so that leaks listed there do not turn a clean
  // exit into a failing one.
  environment.insert(QStringLiteral("LSAN_OPTIONS"),
                     QStringLiteral("suppressions=" LSAN_SUPPRESSIONS ":print_suppressions=0"));
  host.setProcessEnvironment(environment);
  host.start();
  HostRun run;
  if (!host.waitForFinished(30000)) {
    host.kill();
    host.waitForFinished();
    return run;
  }
  // An end on a signal maps to -1, which never equals the 0, 1 or 2 that the tests expect.
  run.exitCode = host.exitStatus() == QProcess::NormalExit ? host.exitCode() : -1;
  run.out = QString::fromUtf8(host.readAllStandardOutput());
  run.err = QString::fromUtf8(host.readAllStandardError());
  return run;
}

// The lifecycle pane prints each call with its view's visibility. The view must be created and
// loaded while hidden, must still be hidden at willSelect, and must be visible from didSelect
// through windowWillClose.
TEST(SettingsHost, LoadsTheViewBeforeShowingItAndRunsTheLifeCycleInOrder) {
  QTemporaryDir dir;
  const QString shot = dir.filePath(QStringLiteral("lifecycle.png"));
  const HostRun run = runHost({QStringLiteral("--pane"), QStringLiteral(LIFECYCLE_PANE),
                           QStringLiteral("--screenshot"), shot,
                           QStringLiteral("--screenshot-delay"), QStringLiteral("50")});
  ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
  // An exact comparison, so an extra, missing or reordered call fails the test.
  EXPECT_EQ(run.out.toStdString(),
            "createMainView visible=0\n"
            "mainViewDidLoad visible=0\n"
            "willSelect visible=0\n"
            "didSelect visible=1\n"
            "willUnselect visible=1\n"
            "didUnselect visible=1\n"
            "windowWillClose visible=1\n");
  // 320 by 120 is the size the lifecycle pane gives its label, so a smaller shot means the view
  // was not shown.
  const QImage image(shot);
  EXPECT_GE(image.width(), 320);
  EXPECT_GE(image.height(), 120);
}

TEST(SettingsHost, FindsThePanePlugInInAFolderAndSkipsOtherLibraries) {
  QTemporaryDir dir;
  // b.so is a real pane plug-in and a.so holds text that is no library. The host must pass over
  // a.so and still load b.so.
  ASSERT_TRUE(QFile::copy(QStringLiteral(LIFECYCLE_PANE), dir.filePath(QStringLiteral("b.so"))));
  QFile junk(dir.filePath(QStringLiteral("a.so")));
  ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
  junk.write("not a library");
  junk.close();
  const HostRun run = runHost({dir.path(), QStringLiteral("--screenshot"),
                           dir.filePath(QStringLiteral("x.png")),
                           QStringLiteral("--screenshot-delay"), QStringLiteral("0")});
  EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
  // didSelect on standard output shows that the pane from the folder was loaded and selected.
  EXPECT_TRUE(run.out.contains(QStringLiteral("didSelect")));
}

TEST(SettingsHost, FailsClearlyWithoutAPanePlugIn) {
  QTemporaryDir dir;
  const HostRun run = runHost({dir.path()});
  // Exit code 1 for a folder without a pane and for a --pane path to no file; exit code 2 for an
  // option the host does not know.
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_TRUE(run.err.contains(QStringLiteral("no preference pane"))) << run.err.toStdString();
  const HostRun bad = runHost({QStringLiteral("--pane"), dir.filePath(QStringLiteral("none.so"))});
  EXPECT_EQ(bad.exitCode, 1);
  EXPECT_EQ(runHost({QStringLiteral("--bogus")}).exitCode, 2);
}

}  // namespace

namespace {

// The real pane plug-in in the host, on the simulated driver and without it.
TEST(SettingsHost, ShowsThePaneOnTheSimulatedDriverAndTheAbsentDriverWithoutIt) {
  QTemporaryDir dir;
  const QString withDriver = dir.filePath(QStringLiteral("sim.png"));
  const QString withoutDriver = dir.filePath(QStringLiteral("absent.png"));
  // The longer delay gives the pane time to show the scenario's devices before the shot is taken.
  const HostRun sim = runHost({QStringLiteral("--sim-driver"), QStringLiteral(STUDIO_SCENARIO),
                               QStringLiteral("--screenshot"), withDriver,
                               QStringLiteral("--screenshot-delay"), QStringLiteral("1200")});
  ASSERT_EQ(sim.exitCode, 0) << sim.err.toStdString();
  const HostRun absent = runHost({QStringLiteral("--screenshot"), withoutDriver,
                                  QStringLiteral("--screenshot-delay"), QStringLiteral("300")});
  ASSERT_EQ(absent.exitCode, 0) << absent.err.toStdString();
  const QImage simImage(withDriver);
  const QImage absentImage(withoutDriver);
  EXPECT_GE(simImage.width(), 668);
  EXPECT_GE(simImage.height(), 600);
  // Both runs must show the pane at the same size, yet with different content, so the driver's
  // presence must change what is drawn.
  EXPECT_EQ(simImage.size(), absentImage.size());
  EXPECT_NE(simImage, absentImage);
  // Keep them for a person to look at.
  QFile::remove(QStringLiteral(TAVRO_ARTEFACT_DIR "/pane_sim.png"));
  QFile::remove(QStringLiteral(TAVRO_ARTEFACT_DIR "/pane_absent.png"));
  QFile::copy(withDriver, QStringLiteral(TAVRO_ARTEFACT_DIR "/pane_sim.png"));
  QFile::copy(withoutDriver, QStringLiteral(TAVRO_ARTEFACT_DIR "/pane_absent.png"));
}

TEST(SettingsHost, RefusesAScenarioThatIsNotValidAndSaysWhatIsWrongWithIt) {
  QTemporaryDir dir;
  const struct {
    const char* content;
    const char* reason;
  } cases[] = {
      {"{\"plugged\": 3}", "plugged must be true or false"},
      {"[1]", "a scenario is a JSON object, and this holds an array"},
  };
  for (const auto& c : cases) {
    QFile bad(dir.filePath(QStringLiteral("bad.json")));
    // Truncate matters because the second content "[1]" is shorter than the first. Without it, the
    // leftover bytes of the first case would remain in the file.
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly | QIODevice::Truncate));
    bad.write(c.content);
    bad.close();
    const HostRun run = runHost({QStringLiteral("--sim-driver"), bad.fileName()});
    EXPECT_EQ(run.exitCode, 1);
    // The message must be exactly the program name, the scenario path and the reason, on one line.
    EXPECT_EQ(run.err.toStdString(),
              "tavro-settings: scenario " + bad.fileName().toStdString() + ": " + c.reason + "\n");
  }
}

TEST(SettingsHost, TellsWhichArgumentWasTakenAsThePaneFolder) {
  QTemporaryDir dir;
  const QString missing = dir.filePath(QStringLiteral("studio.json"));  // no such file
  // A --sim-driver argument that names no file is taken as the pane folder, and the error must say
  // so.
  const HostRun afterSimDriver = runHost({QStringLiteral("--sim-driver"), missing});
  EXPECT_EQ(afterSimDriver.exitCode, 1);
  EXPECT_EQ(afterSimDriver.err, QStringLiteral("tavro-settings: no folder %1 (the argument %1 after "
                                               "--sim-driver names no file, so it was taken as the "
                                               "pane folder, not as a scenario)\n")
                                    .arg(missing))
      << afterSimDriver.err.toStdString();
  // An existing folder without a pane gets its own message, which names the argument it took as
  // the folder.
  const HostRun alone = runHost({dir.path()});  // a folder without a pane
  EXPECT_EQ(alone.exitCode, 1);
  EXPECT_EQ(alone.err, QStringLiteral("tavro-settings: no preference pane in %1 (the argument %1 was "
                                      "taken as the pane folder)\n")
                           .arg(dir.path()));
}

}  // namespace
