/*
 * Sends every finished line through deliver, to the installed sink or, when none is set, to
 * syslog. write and write_raw format into a stack buffer of line_buffer_size and cut longer text
 * short. capture installs a sink that appends to shared state and puts the previous sink back when
 * destroyed, so captures must end in the reverse order they began.
 */
#include "log/log.h"

#include <cstdarg>
#include <cstdio>
#include <memory>
#include <mutex>
#include <vector>

namespace tavro::log {
namespace {

// Function-local statics are built on first use, so logging works whatever the order in which
// static objects are set up.
std::mutex& sink_mutex() {
  static std::mutex m;
  return m;
}

sink& current_sink() {
  static sink s;
  return s;
}

void deliver(int priority, const char* text) {
  // The sink is copied under the lock and called outside it, so a sink that logs or calls set_sink
  // does not deadlock on the mutex.
  sink s;
  {
    std::lock_guard<std::mutex> lock(sink_mutex());
    s = current_sink();
  }
  if (s) {
    s(priority, std::string(text));
  } else {
    ::syslog(priority, "%s", text);
  }
}

}  // namespace

sink set_sink(sink s) {
  std::lock_guard<std::mutex> lock(sink_mutex());
  sink previous = std::move(current_sink());
  current_sink() = std::move(s);
  return previous;
}

void write(int priority, const char* category, const char* file, int line, const char* format, ...) {
  char buffer[line_buffer_size];
  int used = category ? std::snprintf(buffer, sizeof buffer, "[%s] In %s, line %i: ", category, file, line)
                      : std::snprintf(buffer, sizeof buffer, "In %s, line %i: ", file, line);
  // A negative result means a formatting error; the prefix then counts as empty.
  if (used < 0) used = 0;
  // When the prefix alone fills the buffer, the message is dropped and the cut prefix is sent
  // alone.
  if (static_cast<std::size_t>(used) < sizeof buffer) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer + used, sizeof buffer - used, format, args);
    va_end(args);
  }
  deliver(priority, buffer);
}

void write_raw(int priority, const char* format, ...) {
  char buffer[line_buffer_size];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  deliver(priority, buffer);
}

void emit(int priority, const char* text) { write_raw(priority, "%s", text); }

struct capture::state {
  mutable std::mutex mutex;
  std::vector<entry> lines;
};

capture::capture() : state_(std::make_shared<state>()) {
  // The lambda holds its own reference to the state, so a line delivered through a sink copy taken
  // just before the capture ends still has somewhere to go.
  auto st = state_;
  previous_ = set_sink([st](int priority, const std::string& line) {
    std::lock_guard<std::mutex> lock(st->mutex);
    st->lines.push_back({priority, line});
  });
}

capture::~capture() { set_sink(std::move(previous_)); }

std::vector<capture::entry> capture::lines() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->lines;
}

bool capture::contains(const std::string& text) const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  for (const auto& e : state_->lines)
    if (e.line == text) return true;
  return false;
}

void capture::clear() {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->lines.clear();
}

}  // namespace tavro::log
