// Programs that a test makes start without starting them itself (the pane starts them
// detached, so they are nobody's children): found by a mark in their environment, checked by
// their executable and arguments, and ended by their process id.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>
#include <QThread>

#include <signal.h>

#include <string>
#include <utility>
#include <vector>

namespace prefpane_test {

// Sets environment variables for as long as it lives, then puts back what was there.
class ScopedEnvironment {
 public:
  ScopedEnvironment() = default;
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;
  ~ScopedEnvironment() {
    for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it) {
      if (it->present)
        qputenv(it->name.constData(), it->value);
      else
        qunsetenv(it->name.constData());
    }
  }
  void set(const char* name, const QString& value) {
    m_saved.push_back({name, qEnvironmentVariableIsSet(name), qgetenv(name)});
    qputenv(name, value.toLocal8Bit());
  }

 private:
  struct Saved {
    QByteArray name;
    bool present;
    QByteArray value;
  };
  std::vector<Saved> m_saved;
};

struct Process {
  long pid = 0;
  QString executable;     // resolved, as the kernel reports it
  QStringList arguments;  // without the program name
};

inline QStringList NulSeparated(const QByteArray& bytes) {
  QStringList parts;
  for (const QByteArray& part : bytes.split('\0'))
    if (!part.isEmpty()) parts << QString::fromLocal8Bit(part);
  return parts;
}

// Running processes (zombies left out) whose environment holds `entry` ("NAME=value") as
// they were started with it.
inline std::vector<Process> ProcessesMarkedWith(const QString& entry) {
  std::vector<Process> found;
  const QStringList pids = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
  for (const QString& name : pids) {
    bool number = false;
    const long pid = name.toLong(&number);
    if (!number) continue;
    QFile environment(QStringLiteral("/proc/%1/environ").arg(pid));
    if (!environment.open(QIODevice::ReadOnly)) continue;
    if (!NulSeparated(environment.readAll()).contains(entry)) continue;
    QFile status(QStringLiteral("/proc/%1/stat").arg(pid));
    if (status.open(QIODevice::ReadOnly)) {
      const QByteArray stat = status.readAll();
      const int close = stat.lastIndexOf(')');
      if (close > 0 && stat.size() > close + 2 && stat[close + 2] == 'Z') continue;
    }
    QFile commandLine(QStringLiteral("/proc/%1/cmdline").arg(pid));
    if (!commandLine.open(QIODevice::ReadOnly)) continue;
    Process p;
    p.pid = pid;
    p.executable = QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget();
    p.arguments = NulSeparated(commandLine.readAll());
    if (!p.arguments.isEmpty()) p.arguments.removeFirst();
    found.push_back(std::move(p));
  }
  return found;
}

// True while the process exists and is not a zombie.
inline bool IsRunning(long pid) {
  QFile status(QStringLiteral("/proc/%1/stat").arg(pid));
  if (!status.open(QIODevice::ReadOnly)) return false;
  const QByteArray stat = status.readAll();
  const int close = stat.lastIndexOf(')');
  return !(close > 0 && stat.size() > close + 2 && stat[close + 2] == 'Z');
}

// Asks the process to end and waits for it at most `ms`, then kills it. True when it ended
// on being asked.
inline bool EndProcess(long pid, int ms) {
  if (pid <= 0 || !IsRunning(pid)) return true;
  ::kill(pid_t(pid), SIGTERM);
  QElapsedTimer clock;
  clock.start();
  while (IsRunning(pid)) {
    if (clock.elapsed() > ms) {
      ::kill(pid_t(pid), SIGKILL);
      return false;
    }
    QThread::msleep(10);
  }
  return true;
}

// Ends every process started with the mark (a test's last word, whatever happened).
inline void EndProcessesMarkedWith(const QString& entry, int ms) {
  for (const Process& p : ProcessesMarkedWith(entry)) EndProcess(p.pid, ms);
}

// The canonical path of a file, for comparing with what /proc reports.
inline QString Canonical(const QString& path) { return QFileInfo(path).canonicalFilePath(); }

}  // namespace prefpane_test
