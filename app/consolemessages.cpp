#include "app/consolemessages.h"

#include "log/terminal_safe.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <cstdio>
#include <string>

namespace {

void ConsoleMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  const QString text = qFormatLogMessage(type, context, message);
  if (text.isNull()) return;  // a pattern that leaves this message out (an empty one still prints)
  // In the local encoding, as Qt writes it; the escape then also sees what a terminal would.
  const QByteArray formatted = text.toLocal8Bit();
  std::string line = tavro::log::terminal_safe(std::string(formatted.constData(), std::size_t(formatted.size())));
  line += '\n';
  // One write per line, so that lines of different threads do not interleave.
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace

void InstallConsoleMessageHandler() { qInstallMessageHandler(ConsoleMessage); }
