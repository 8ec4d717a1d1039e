// What panel tests on a real DNS-SD responder use to act on it: run a command to its end
// (the fixture script's stop-responder and start-responder, `ip` on the responder's links),
// and count the panel's log lines for a lost responder.
#pragma once

#include "log/log.h"

#include <QProcess>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <string>

namespace tavro::test {

// Runs the program and waits up to 30 s for it; a failure is a test failure, with its output.
inline bool RunToEnd(const QString& program, const QStringList& arguments) {
  QProcess process;
  process.setProcessChannelMode(QProcess::MergedChannels);
  process.start(program, arguments);
  const bool ok = process.waitForFinished(30000) && process.exitStatus() == QProcess::NormalExit &&
                  process.exitCode() == 0;
  EXPECT_TRUE(ok) << (program + QLatin1Char(' ') + arguments.join(QLatin1Char(' '))).toStdString() << ": "
                  << process.readAll().toStdString();
  return ok;
}

inline int ResponderLostLines(const tavro::log::capture& log) {
  int count = 0;
  for (const auto& entry : log.lines())
    if (entry.line.find("discovery lost (errorCode = -65537), searching again") != std::string::npos) ++count;
  return count;
}

}  // namespace tavro::test
