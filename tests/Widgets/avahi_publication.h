// An announcement made with avahi-publish, withdrawn when this goes. The child process gets
// none of this process's descriptors: an in-process device's listening socket, inherited,
// would outlive the device and take its connections.
#pragma once

#include "tests/slack.h"

#include <QProcess>
#include <QStringList>

#include <unistd.h>

namespace tavro::test {

class ChildWithoutDescriptors : public QProcess {
 protected:
  void setupChildProcess() override {
    const long last = ::sysconf(_SC_OPEN_MAX);
    for (long fd = 3; fd < (last > 0 ? last : 1024); ++fd) ::close(static_cast<int>(fd));
  }
};

class Publication {
 public:
  explicit Publication(const QStringList& arguments) {
    process_.setProcessChannelMode(QProcess::MergedChannels);
    process_.start(QStringLiteral("avahi-publish"), arguments);
    process_.waitForStarted(kDeadlineMs);
  }
  ~Publication() { Withdraw(); }
  Publication(const Publication&) = delete;
  Publication& operator=(const Publication&) = delete;

  bool Started() const { return process_.state() != QProcess::NotRunning; }
  void Withdraw() {
    if (process_.state() == QProcess::NotRunning) return;
    process_.terminate();
    if (!process_.waitForFinished(kDeadlineMs)) {
      process_.kill();
      process_.waitForFinished(kDeadlineMs);
    }
  }

 private:
  ChildWithoutDescriptors process_;
};

}  // namespace tavro::test
