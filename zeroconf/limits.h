// Limits and time-outs of the DNS-SD client, in one place. Tests shorten the waits.
#pragma once

#include <chrono>
#include <cstddef>

namespace zeroconf::limits {

// Longest single wait of a poll thread (socket wait or idle wait); bounds the delay of a stop.
constexpr std::chrono::milliseconds poll_interval{100};

// Starts of DNS-SD operations (a resolve, an address query) run on threads of their own,
// because each start opens a connection to the responder and waits for it: at most
// starter_threads() at once per client (default 4), each thread ending after starter_idle
// without work. 0 starts every operation on the poll thread itself, one after the other
// (benchmarks compare the two).
std::size_t starter_threads();
void set_starter_threads(std::size_t threads);
constexpr std::chrono::milliseconds starter_idle{1000};

// DNS-SD error code that a reference released in the meantime yields from processing.
constexpr int released_reference_error = -65540;

// DNS-SD error codes of a lost responder: the connection to it failed (Unknown), or it is
// not running (ServiceNotRunning, which some DNS-SD libraries report and this one's header
// does not name).
constexpr int responder_failed_error = -65537;
constexpr int responder_not_running_error = -65563;

// How long create_service without a callback waits for the first outcome (default 30 s);
// after that the registration counts as failed.
std::chrono::milliseconds registration_wait();
void set_registration_wait(std::chrono::milliseconds wait);

}  // namespace zeroconf::limits
