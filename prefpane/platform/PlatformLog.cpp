/*
 * Formats a message into a kLogLineSize buffer, cutting off longer text. It then hands the line to
 * the installed sink if there is one, and otherwise to syslog and to stderr through TerminalSafe.
 * LogCapture installs a sink that records lines and restores the previous sink when it is
 * destroyed.
 */
#include "platform/PlatformLog.h"

#include "log/terminal_safe.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace platform {

namespace {
std::mutex g_sink_mutex;
LogSink g_sink;
}  // namespace

void Log(int priority, const char* format, ...) {
  char line[kLogLineSize];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  // The sink is copied under the lock and called outside it, so a sink that logs or swaps sinks
  // does not deadlock on g_sink_mutex.
  LogSink sink;
  {
    std::lock_guard<std::mutex> lock(g_sink_mutex);
    sink = g_sink;
  }
  if (sink) {
    sink(priority, line);
    return;
  }
  ::openlog("TAVROPreferencePanel", LOG_PID, LOG_USER);
  ::syslog(priority, "%s", line);
  // Also where a person running the host sees it: a machine may have no system log.
  std::fprintf(stderr, "TAVROPreferencePanel: %s\n", TerminalSafe(line).c_str());
}

std::string TerminalSafe(const std::string& line) { return tavro::log::terminal_safe(line); }

LogSink SetLogSink(LogSink sink) {
  std::lock_guard<std::mutex> lock(g_sink_mutex);
  LogSink previous = std::move(g_sink);
  g_sink = std::move(sink);
  return previous;
}

struct LogCapture::State {
  mutable std::mutex mutex;
  std::vector<Line> lines;
};

LogCapture::LogCapture() : state_(std::make_shared<State>()) {
  std::shared_ptr<State> state = state_;
  // The lambda holds state by shared pointer, so a copy of the sink already taken by Log stays
  // valid after this capture is destroyed.
  previous_ = SetLogSink([state](int priority, const std::string& text) {
    std::lock_guard<std::mutex> lock(state->mutex);
    state->lines.push_back(Line{priority, text});
  });
}

LogCapture::~LogCapture() { SetLogSink(std::move(previous_)); }

std::vector<LogCapture::Line> LogCapture::Lines() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->lines;
}

bool LogCapture::Contains(const std::string& text) const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  for (const Line& l : state_->lines)
    if (l.text == text) return true;
  return false;
}

}  // namespace platform
