// The TAVRO program, started as a person starts it from a terminal, on the simulated device
// announced on the tests' own DNS-SD responder: a settings record for a path the program does
// not know is written to its console, and the terminal controls the device put into that path
// and value reach it escaped.
#include "tests/Widgets/avahi_publication.h"
#include "tests/slack.h"
#include "tests/zeroconf/responder_support.h"
#include "tools/device_simulator/device.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace {

using tavro::test::kDeadlineMs;
using tavro::test::Publication;

TEST(TAVROProgram, WritesADevicesRecordToItsConsoleWithTheTerminalControlsEscaped) {
  ZEROCONF_REQUIRE_RESPONDER(nullptr);
  tavro::sim::settings settings;
  settings.hold = std::chrono::milliseconds(300);
  tavro::sim::device device(tavro::sim::default_document(), settings);
  device.start();
  const QString host = QStringLiteral("TAVRO_3104.local"), name = QStringLiteral("TAVRO 3104");
  Publication address({"-a", "-R", host, "127.0.0.1"});
  Publication service({"-s", "-H", host, name, "_http._tcp", QString::number(device.port())});
  ASSERT_TRUE(address.Started() && service.Started());

  QTemporaryDir dir;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();  // the responder's bus
  environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  environment.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.path());
  environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
  environment.remove(QStringLiteral("QT_MESSAGE_PATTERN"));
  environment.remove(QStringLiteral("TAVRO_DEVICE_LAUNCH"));
  tavro::test::ChildWithoutDescriptors program;
  program.setProcessEnvironment(environment);
  program.start(QStringLiteral(TAVRO_PROGRAM), {name, QStringLiteral("TAVRO_3104")});

  // OSC 0 (window title) ended by BEL, CSI 31 m (red), DEL and C1 CSI in the path; C1 OSC, ST
  // and CSI 2 J (clear the screen) in the value, beside text that stays whole.
  const std::string path = "$.\x1b]0;owned\x07\x1b[31mred\x7f\xc2\x9b" "1m";
  const std::string value = "\xc2\x9d" "0;owned\xc2\x9c \x1b[2J \xc3\xa9 \xf0\x9f\x8e\xb5";
  const QByteArray pathLine = "path =  $.\\x1b]0;owned\\x07\\x1b[31mred\\x7f\\xc2\\x9b1m\n";
  const QByteArray valueText = "\\xc2\\x9d0;owned\\xc2\\x9c \\u001B[2J \xc3\xa9 \xf0\x9f\x8e\xb5";
  QByteArray err, out;
  QElapsedTimer clock;
  clock.start();
  // Pushed until the program shows it: a record only reaches the console once the program
  // holds the device's document.
  while (clock.elapsed() < kDeadlineMs && !(err.contains(pathLine) && err.contains(valueText)) &&
         program.state() != QProcess::NotRunning) {
    if (device.message_count("/service/ravenna/commands") > 0) device.push_settings(path, value);
    program.waitForReadyRead(200);
    err += program.readAllStandardError();
    out += program.readAllStandardOutput();
  }
  program.kill();
  program.waitForFinished(kDeadlineMs);
  err += program.readAllStandardError();
  out += program.readAllStandardOutput();

  EXPECT_TRUE(err.contains(pathLine)) << err.toStdString();
  EXPECT_TRUE(err.contains(valueText)) << err.toStdString();
  for (const QByteArray& raw : {QByteArray("\x1b"), QByteArray("\x07"), QByteArray("\x7f"), QByteArray("\xc2\x9b"),
                                QByteArray("\xc2\x9d"), QByteArray("\xc2\x9c")}) {
    EXPECT_FALSE(err.contains(raw)) << "raw " << raw.toHex().toStdString() << " on standard error";
    EXPECT_FALSE(out.contains(raw)) << "raw " << raw.toHex().toStdString() << " on standard output";
  }
}

}  // namespace
