#include "platform/Workspace.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStringList>
#include <QUrl>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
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

// What the processes of a detached start tell the starter through their pipe.
struct StartReport {
  pid_t pid;  // the started program, from the process between
  int error;  // errno of the step that failed, 0 for none
};

// Starts the program as a grandchild, so that it is nobody's child here and needs no
// waiting for, like QProcess::startDetached; unlike that, it tells why a start failed (the
// errno of the fork or exec that failed, in *error). Returns the process id, or 0.
long StartDetached(const std::string& executable, const std::vector<std::string>& arguments,
                   const Workspace::Environment& environment, int* error) {
  // Everything the children need is made before the fork: between fork and exec only
  // async-signal-safe calls are allowed.
  std::vector<std::string> strings;
  strings.push_back(executable);
  strings.insert(strings.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& s : strings) argv.push_back(&s[0]);
  argv.push_back(nullptr);
  // This process's environment, with the given variables set in it.
  std::vector<std::string> entries;
  for (char** e = environ; e && *e; ++e) {
    const std::string entry(*e);
    const std::string name = entry.substr(0, entry.find('='));
    const bool replaced = std::any_of(environment.begin(), environment.end(),
                                      [&](const auto& variable) { return variable.first == name; });
    if (!replaced) entries.push_back(entry);
  }
  for (const auto& variable : environment) entries.push_back(variable.first + "=" + variable.second);
  std::vector<char*> envp;
  for (std::string& s : entries) envp.push_back(&s[0]);
  envp.push_back(nullptr);
  struct sigaction defaultAction {};
  defaultAction.sa_handler = SIG_DFL;

  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) {
    *error = errno;
    return 0;
  }
  const pid_t between = ::fork();
  if (between < 0) {
    *error = errno;
    ::close(report[0]);
    ::close(report[1]);
    return 0;
  }
  if (between == 0) {
    ::setsid();
    const pid_t program = ::fork();
    if (program == 0) {
      ::sigaction(SIGPIPE, &defaultAction, nullptr);
      ::execve(argv[0], argv.data(), envp.data());
      const StartReport failed{0, errno};
      (void)!::write(report[1], &failed, sizeof failed);
      ::_exit(127);
    }
    const StartReport started{program < 0 ? 0 : program, program < 0 ? errno : 0};
    (void)!::write(report[1], &started, sizeof started);
    ::_exit(0);
  }
  ::close(report[1]);
  // The pipe ends when the process between has gone and the program has run exec (its copy
  // closes there) or reported that exec failed.
  pid_t pid = 0;
  *error = 0;
  StartReport r;
  ssize_t n;
  while ((n = ::read(report[0], &r, sizeof r)) != 0) {
    if (n < 0 && errno == EINTR) continue;
    if (n != ssize_t(sizeof r)) {
      *error = n < 0 ? errno : EIO;
      break;
    }
    if (r.pid > 0) pid = r.pid;
    if (r.error != 0) *error = r.error;
  }
  ::close(report[0]);
  while (::waitpid(between, nullptr, 0) < 0 && errno == EINTR) {
  }
  if (*error != 0 || pid <= 0) {
    if (*error == 0) *error = ECHILD;
    return 0;
  }
  return long(pid);
}

}  // namespace

void Workspace::RegisterApplication(const std::string& identifier, const std::string& executable) {
  std::lock_guard<std::mutex> lock(g_apps_mutex);
  if (executable.empty())
    Applications().erase(identifier);
  else
    Applications()[identifier] = executable;
}

std::string Workspace::FindApplication(const std::string& identifier,
                                       std::vector<std::string>* lookedIn) {
  const auto note = [lookedIn](const QString& place) {
    if (lookedIn) lookedIn->push_back(place.toStdString());
  };
  if (identifier.empty()) return {};
  {
    std::lock_guard<std::mutex> lock(g_apps_mutex);
    auto it = Applications().find(identifier);
    if (it != Applications().end()) {
      note(QString::fromStdString(it->second));
      return it->second;
    }
  }
  // An identifier is a program name, never a path: a separator could reach anywhere.
  const QString name = QString::fromStdString(identifier);
  if (name.contains(QLatin1Char('/'))) return {};
  QStringList folders;
  if (QCoreApplication::instance()) folders << QCoreApplication::applicationDirPath();
  folders << BuildProgramDirs();
  for (const QString& folder : folders) {
    note(folder);
    const QString found = QStandardPaths::findExecutable(name, {folder});
    if (!found.isEmpty()) return found.toStdString();
  }
  note(QStringLiteral("PATH (%1)").arg(qEnvironmentVariableIsSet("PATH")
                                           ? qEnvironmentVariable("PATH")
                                           : QStringLiteral("not set")));
  return QStandardPaths::findExecutable(name).toStdString();
}

long Workspace::LaunchApplication(const std::string& identifier,
                                  const std::vector<std::string>& arguments,
                                  std::string* failure, const Environment& environment) {
  std::vector<std::string> lookedIn;
  const std::string executable = FindApplication(identifier, &lookedIn);
  std::string reason;
  long pid = 0;
  if (executable.empty()) {
    reason = lookedIn.empty() ? "\"" + identifier + "\" names no program" : "not found";
  } else {
    int error = 0;
    pid = StartDetached(executable, arguments, environment, &error);
    if (pid == 0) reason = "cannot start " + executable + ": " + std::strerror(error);
  }
  if (pid == 0 && failure) {
    *failure = reason;
    if (!lookedIn.empty()) {
      *failure += "; looked for " + identifier + " in ";
      for (std::size_t i = 0; i < lookedIn.size(); ++i) *failure += (i ? ", " : "") + lookedIn[i];
    }
  }
  return pid;
}

bool Workspace::OpenURL(const std::string& url) {
  const QUrl u(QString::fromStdString(url), QUrl::StrictMode);
  if (!u.isValid()) return false;
  return QDesktopServices::openUrl(u);
}

}  // namespace platform
