// One log line per event, to the system log.
//
// Every line is formatted into a 512-byte buffer: "In <file>, line <n>: " or, with a
// category tag, "[<tag>] In <file>, line <n>: ", then the message. The JSON layer writes
// its lines without that prefix (write_raw). The text is handed to syslog as a "%s"
// argument, never as a format, so peer-supplied text cannot drive the formatting.
//
// Tests swap the sink to capture the exact lines (a build machine may have no /dev/log).
#pragma once

#include <syslog.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tavro::log {

// Priorities of the system log that the program uses.
enum priority : int {
  error = LOG_ERR,        // 3
  warning = LOG_WARNING,  // 4
  info = LOG_INFO,        // 6
  debug = LOG_DEBUG,      // 7
};

// Size of the buffer each line is formatted into, terminating NUL included.
constexpr std::size_t line_buffer_size = 512;

// Receives each finished line. The default sink is syslog.
using sink = std::function<void(int priority, const std::string& line)>;

// Replaces the sink; an empty function restores syslog. Returns the previous sink.
sink set_sink(sink s);

// Formats "[category] In file, line n: " (no tag when category is null) and the message.
void write(int priority, const char* category, const char* file, int line, const char* format, ...)
    __attribute__((format(printf, 5, 6)));

// Formats the message alone, with no prefix.
void write_raw(int priority, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Hands an already formatted line to the sink (cut to the buffer size like the others).
void emit(int priority, const char* text);

// Captures the lines written while it lives; restores the previous sink when destroyed.
class capture {
 public:
  struct entry {
    int priority;
    std::string line;
  };
  capture();
  ~capture();
  capture(const capture&) = delete;
  capture& operator=(const capture&) = delete;

  std::vector<entry> lines() const;
  // True when some captured line equals text exactly.
  bool contains(const std::string& text) const;
  void clear();

 private:
  struct state;
  std::shared_ptr<state> state_;
  sink previous_;
};

}  // namespace tavro::log
