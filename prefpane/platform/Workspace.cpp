#include "platform/Workspace.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <QUrl>

#include <map>
#include <mutex>

namespace platform {

namespace {
std::mutex g_apps_mutex;
std::map<std::string, std::string>& Applications() {
  static std::map<std::string, std::string> apps;
  return apps;
}
// A program run from inside the build tree that made it (the settings host, the tests) finds
// the programs built in that tree; an installed one does not look there, since the tree may
// be gone or hold another version.
QStringList BuildProgramDirs() {
#if defined(TAVRO_BUILD_ROOT) && defined(TAVRO_BUILD_PROGRAM_DIRS)
  if (!QCoreApplication::instance()) return {};
  const QString root = QFileInfo(QStringLiteral(TAVRO_BUILD_ROOT)).canonicalFilePath();
  const QString here = QFileInfo(QCoreApplication::applicationDirPath()).canonicalFilePath();
  if (root.isEmpty() || here.isEmpty() || !(here + QLatin1Char('/')).startsWith(root + QLatin1Char('/')))
    return {};
  return QString::fromUtf8(TAVRO_BUILD_PROGRAM_DIRS).split(QLatin1Char(';'), Qt::SkipEmptyParts);
#else
  return {};
#endif
}

}  // namespace

void Workspace::RegisterApplication(const std::string& identifier, const std::string& executable) {
  std::lock_guard<std::mutex> lock(g_apps_mutex);
  if (executable.empty())
    Applications().erase(identifier);
  else
    Applications()[identifier] = executable;
}

std::string Workspace::FindApplication(const std::string& identifier) {
  if (identifier.empty()) return {};
  {
    std::lock_guard<std::mutex> lock(g_apps_mutex);
    auto it = Applications().find(identifier);
    if (it != Applications().end()) return it->second;
  }
  // An identifier is a program name, never a path: a separator could reach anywhere.
  const QString name = QString::fromStdString(identifier);
  if (name.contains(QLatin1Char('/'))) return {};
  QStringList beside;
  if (QCoreApplication::instance()) beside << QCoreApplication::applicationDirPath();
  QString found = beside.isEmpty() ? QString() : QStandardPaths::findExecutable(name, beside);
  const QStringList built = BuildProgramDirs();
  if (found.isEmpty() && !built.isEmpty()) found = QStandardPaths::findExecutable(name, built);
  if (found.isEmpty()) found = QStandardPaths::findExecutable(name);
  return found.toStdString();
}

long Workspace::LaunchApplication(const std::string& identifier,
                                  const std::vector<std::string>& arguments) {
  const std::string executable = FindApplication(identifier);
  if (executable.empty() || !QFileInfo(QString::fromStdString(executable)).isExecutable()) return 0;
  QStringList args;
  for (const std::string& a : arguments) args << QString::fromStdString(a);
  qint64 pid = 0;
  if (!QProcess::startDetached(QString::fromStdString(executable), args, QString(), &pid)) return 0;
  return long(pid);
}

bool Workspace::OpenURL(const std::string& url) {
  const QUrl u(QString::fromStdString(url), QUrl::StrictMode);
  if (!u.isValid()) return false;
  return QDesktopServices::openUrl(u);
}

}  // namespace platform
