#include "platform/PlatformLog.h"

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

namespace {

// The length of the valid UTF-8 sequence at `at` (shortest form, no surrogate, at most
// U+10FFFF), or 0 when the bytes there are not one.
std::size_t Utf8SequenceAt(const std::string& s, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char lead = byte(at);
  std::size_t length;
  unsigned char low = 0x80, high = 0xbf;  // the range of the second byte
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3;
    if (lead == 0xe0) low = 0xa0;   // shorter forms exist
    if (lead == 0xed) high = 0x9f;  // surrogates
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4;
    if (lead == 0xf0) low = 0x90;
    if (lead == 0xf4) high = 0x8f;  // above U+10FFFF
  } else {
    return 0;
  }
  if (s.size() - at < length) return 0;
  if (byte(at + 1) < low || byte(at + 1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i)
    if ((byte(at + i) & 0xc0) != 0x80) return 0;
  return length;
}

void AppendEscaped(std::string& out, unsigned char byte) {
  static const char kHex[] = "0123456789abcdef";
  out += "\\x";
  out += kHex[byte >> 4];
  out += kHex[byte & 0xf];
}

}  // namespace

std::string TerminalSafe(const std::string& line) {
  std::string safe;
  safe.reserve(line.size());
  for (std::size_t i = 0; i < line.size();) {
    const auto byte = static_cast<unsigned char>(line[i]);
    std::size_t length = byte < 0x80 ? 1 : Utf8SequenceAt(line, i);
    bool control;
    if (byte < 0x80) {
      control = (byte < 0x20 && byte != '\t') || byte == 0x7f;
    } else if (length == 0) {
      // A byte outside any valid sequence stands alone: from 0x80 to 0x9f it is a C1
      // control to a terminal in an 8-bit mode; the others print as Latin-1 there, if at all.
      length = 1;
      control = byte <= 0x9f;
    } else {
      // U+0080 to U+009F, the C1 controls, which a UTF-8 terminal acts on.
      control = byte == 0xc2 && static_cast<unsigned char>(line[i + 1]) <= 0x9f;
    }
    if (control) {
      for (std::size_t k = 0; k < length; ++k) AppendEscaped(safe, static_cast<unsigned char>(line[i + k]));
    } else {
      safe.append(line, i, length);
    }
    i += length;
  }
  return safe;
}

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
