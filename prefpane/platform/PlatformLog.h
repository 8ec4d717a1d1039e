// The pane's log: one line per event to the system log (identity "TAVROPreferencePanel")
// and to standard error. Lines are formatted into a 512-byte buffer and handed to syslog as
// a "%s" argument, so text from the driver never acts as a format. The system log gets the
// line as it is; the copy on standard error, often a terminal, goes through TerminalSafe, so
// that text from a device on the network cannot drive the terminal. Tests capture the lines
// instead.
#pragma once

#include <syslog.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform {

enum LogPriority : int {
  kLogError = LOG_ERR,
  kLogWarning = LOG_WARNING,
  kLogInfo = LOG_INFO,
  kLogDebug = LOG_DEBUG,
};

constexpr std::size_t kLogLineSize = 512;

void Log(int priority, const char* format, ...) __attribute__((format(printf, 2, 3)));

// The line with the controls a terminal acts on written as \xNN, by the one rule the TAVRO
// program's console follows too (tavro::log::terminal_safe, log/terminal_safe.h).
std::string TerminalSafe(const std::string& line);

// Receives each finished line instead of syslog while installed.
using LogSink = std::function<void(int priority, const std::string& line)>;
// Replaces the sink (an empty one restores syslog) and returns the previous one.
LogSink SetLogSink(LogSink sink);

// Captures the lines logged while it lives (from any thread).
class LogCapture {
 public:
  struct Line {
    int priority;
    std::string text;
  };
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<Line> Lines() const;
  bool Contains(const std::string& text) const;

 private:
  struct State;
  std::shared_ptr<State> state_;
  LogSink previous_;
};

}  // namespace platform
