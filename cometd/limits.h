// Every wait and bound of a control session in one place. The defaults are the values
// the program runs with; tests pass smaller ones so that they run in milliseconds.
#pragma once

namespace ravenna {

struct limits {
  // Time-out of each request, long-polls included, in milliseconds; negative: no limit.
  long long request_wait_ms = 16000;
  // Retry count handed to the timed request of the connection.
  long long request_retries = 0;
  // Pause of the listener after an error before it polls again, in milliseconds.
  long long listener_pause_ms = 5000;
  // Teardown (stopping or destroying a device client or a listener) waits at most this
  // long, in all, for the listener's thread and for the Bayeux disconnects of the two
  // sessions, which are best effort: a device that has stopped answering must not hold
  // the thread that lets it go (the user-interface thread, as a rule).
  long long teardown_wait_ms = 1000;
  // How often the device's advice may make a publish repeat itself. However often, one
  // publish with its repeats ends within one request wait.
  int advice_max_repeats = 3;
  // Advised intervals are clamped to this many milliseconds.
  long long advice_max_interval_ms = 5000;
  // Pushed JSON nested deeper than this is refused before anything copies it.
  unsigned max_json_depth = 128;
  // I/O threads serving a device client's connections.
  unsigned io_threads = 3;
};

}  // namespace ravenna
