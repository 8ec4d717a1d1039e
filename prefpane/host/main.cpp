// tavro-settings: shows a preference pane plug-in in a window of its own.
//
//   tavro-settings [FOLDER] [--pane FILE] [--sim-driver [SCENARIO]]
//                  [--screenshot FILE [--screenshot-delay MS]]
//
// FOLDER (default: the panes folder beside the program in the build tree when it holds a pane,
// else the installed plug-ins' folder) is searched for a pane plug-in;
// --pane names the plug-in file instead. --sim-driver runs the simulated network-audio
// driver inside this process, optionally in the state a JSON scenario file describes.
// --screenshot saves a picture of the window MS milliseconds (default 1500) after it was
// shown, then closes it and exits.
#include "settings_host.h"
#include "sim_driver_hook.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QTimer>

#include <cstdio>

namespace {

struct Options {
  QString folder;
  // How the folder argument was read, told when it names no usable folder.
  QString folderOrigin;
  QString paneFile;
  bool simDriver = false;
  QString scenario;
  QString screenshot;
  int screenshotDelayMs = 1500;
};

int usage(const char* message) {
  std::fprintf(stderr,
               "%s\nusage: tavro-settings [FOLDER] [--pane FILE] [--sim-driver [SCENARIO]] "
               "[--screenshot FILE [--screenshot-delay MS]]\n",
               message);
  return 2;
}

// An optional value: the next argument when it is a file (a folder is the positional one).
bool takesOptionalFile(const QStringList& args, int i) {
  return i + 1 < args.size() && !args[i + 1].startsWith(QLatin1Char('-')) &&
         QFileInfo(args[i + 1]).isFile();
}

// The build tree keeps the plug-ins in ../panes; an installation in its own folder. Installed,
// ../panes is some other folder of the prefix (it may exist and hold anything), so it is
// taken only when it holds a pane.
QString defaultPaneFolder() {
  const QDir here(QCoreApplication::applicationDirPath());
  const QString built = QDir::cleanPath(here.filePath(QStringLiteral("../panes")));
  if (prefpane::SettingsHost::folderHoldsPane(built)) return built;
  const QString installed = QDir::cleanPath(here.filePath(QStringLiteral(TAVRO_SETTINGS_INSTALLED_PANES)));
  if (QFileInfo(installed).isDir()) return installed;
  return built;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const QStringList args = QCoreApplication::arguments();
  Options options;
  for (int i = 1; i < args.size(); ++i) {
    const QString& a = args[i];
    if (a == QLatin1String("--pane") && i + 1 < args.size()) {
      options.paneFile = args[++i];
    } else if (a == QLatin1String("--sim-driver")) {
      options.simDriver = true;
      if (takesOptionalFile(args, i)) options.scenario = args[++i];
    } else if (a.startsWith(QLatin1String("--sim-driver="))) {
      options.simDriver = true;
      options.scenario = a.mid(13);
    } else if (a == QLatin1String("--screenshot") && i + 1 < args.size()) {
      options.screenshot = args[++i];
    } else if (a == QLatin1String("--screenshot-delay") && i + 1 < args.size()) {
      bool ok = false;
      options.screenshotDelayMs = args[++i].toInt(&ok);
      if (!ok || options.screenshotDelayMs < 0) return usage("bad --screenshot-delay");
    } else if (a == QLatin1String("--help") || a == QLatin1String("-h")) {
      usage("Shows a preference pane.");
      return 0;
    } else if (!a.startsWith(QLatin1Char('-')) && options.folder.isEmpty()) {
      options.folder = a;
      options.folderOrigin =
          i > 1 && args[i - 1] == QLatin1String("--sim-driver")
              ? QStringLiteral("the argument %1 after --sim-driver names no file, so it was taken "
                               "as the pane folder, not as a scenario")
                    .arg(a)
              : QStringLiteral("the argument %1 was taken as the pane folder").arg(a);
    } else {
      return usage(qPrintable(QStringLiteral("unknown argument %1").arg(a)));
    }
  }
  if (options.folder.isEmpty()) options.folder = defaultPaneFolder();

  // The driver must be there before the pane looks for it.
  std::unique_ptr<prefpane::SimulatedDriverSession> driver;
  if (options.simDriver) {
    QString error;
    driver = prefpane::startSimulatedDriver(options.scenario, &error);
    if (!driver) {
      std::fprintf(stderr, "tavro-settings: %s\n", qPrintable(error));
      return 1;
    }
  }

  int status = 0;
  {
    prefpane::SettingsHost host;
    QString error;
    const bool fromFolder = options.paneFile.isEmpty();
    const bool loaded = fromFolder ? host.loadPaneFromFolder(options.folder, &error)
                                   : host.loadPane(options.paneFile, &error);
    if (!loaded) {
      if (fromFolder && !options.folderOrigin.isEmpty())
        error += QStringLiteral(" (%1)").arg(options.folderOrigin);
      std::fprintf(stderr, "tavro-settings: %s\n", qPrintable(error));
      return 1;
    }
    QObject::connect(host.window(), &prefpane::SettingsWindow::closing, &app,
                     &QApplication::quit, Qt::QueuedConnection);
    host.show();
    if (!options.screenshot.isEmpty()) {
      QTimer::singleShot(options.screenshotDelayMs, &host, [&] {
        if (!host.window()->grab().save(options.screenshot)) {
          std::fprintf(stderr, "tavro-settings: cannot save %s\n", qPrintable(options.screenshot));
          status = 1;
        }
        host.close();
      });
    }
    const int rc = app.exec();
    if (status == 0) status = rc;
    host.close();
  }
  driver.reset();
  return status;
}
