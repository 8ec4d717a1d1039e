// The program's console: each message, as Qt formats it, is one line with the controls a
// terminal acts on escaped.
#include "app/consolemessages.h"

#include <QDebug>
#include <QTextCodec>
#include <QtGlobal>

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

// Installs the program's handler, with a known pattern and a UTF-8 console, while it lives.
struct ProgramConsole {
  ProgramConsole() : codec(QTextCodec::codecForLocale()) {
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF-8"));
    qSetMessagePattern(QStringLiteral("%{type}|%{message}"));
    InstallConsoleMessageHandler();
  }
  ~ProgramConsole() {
    qInstallMessageHandler(nullptr);
    qSetMessagePattern(QStringLiteral("%{if-category}%{category}: %{endif}%{message}"));
    QTextCodec::setCodecForLocale(codec);
  }
  QTextCodec* codec;
};

TEST(ProgramConsole, WritesEachMessageAsOneLineInQtsFormatWithTheControlsEscaped) {
  const struct {
    const char* text;  // as a device's text reaches a message: a const char*, which Qt does not quote
    const char* line;
  } cases[] = {
      {"path = $.\x1b]0;owned\x07\x1b[31mred", "debug|path = $.\\x1b]0;owned\\x07\\x1b[31mred"},
      {"del \x7f", "debug|del \\x7f"},
      {"csi \xc2\x9b" "2J osc \xc2\x9d" "0;t st \xc2\x9c", "debug|csi \\xc2\\x9b2J osc \\xc2\\x9d0;t st \\xc2\\x9c"},
      {"a newline\nis no line of its own\r", "debug|a newline\\x0ais no line of its own\\x0d"},
      {"tab\tkept, \xc3\xa9 \xc4\x9b \xf0\x9f\x8e\xb5 whole", "debug|tab\tkept, \xc3\xa9 \xc4\x9b \xf0\x9f\x8e\xb5 whole"},
  };
  // What the program's console shows of what `log` writes.
  const auto console = [](const std::function<void()>& log) {
    ProgramConsole program;
    testing::internal::CaptureStderr();
    log();
    return testing::internal::GetCapturedStderr();
  };
  for (const auto& c : cases) EXPECT_EQ(console([&] { qDebug() << c.text; }), std::string(c.line) + "\n");
  // A lone C1 byte is no UTF-8: it reaches the console as a replacement, never raw.
  EXPECT_EQ(console([] { qWarning() << "lone \x9b" "2J"; }), "warning|lone \xef\xbf\xbd" "2J\n");
}

}  // namespace
