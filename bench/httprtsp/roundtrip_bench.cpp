// Round trip on loopback: a request and its reply through issue_request_experimental
// (client, connection, I/O pool) against a raw blocking-socket ping-pong of the same
// bytes, to the same echo peer, in the same run: one after the other, and alternating
// one exchange of each per iteration. Prints p50 and p99 of both and the ratios.
#include "bench/httprtsp/ratio_reporter.h"
#include "httprtsp/client.h"
#include "httprtsp/io_service_helper.h"
#include "httprtsp/proxy_request_handler.h"

#include <benchmark/benchmark.h>
#include <boost/make_shared.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

// The reply the echo peer sends; reply_bytes puts a Content-Length head in front so that both
// read_message and the client can tell where it ends.
const std::string reply_body = R"([{"channel":"/meta/connect","successful":true,"id":"7"}])";
const std::string reply_bytes =
    "HTTP/1.1 200 OK\r\nContent-Type: application/json;charset=UTF8\r\nContent-Length: " +
    std::to_string(reply_body.size()) + "\r\n\r\n" + reply_body;

// Turns off Nagle's algorithm, so small requests and replies go out at once rather than waiting
// for earlier data to be acknowledged.
void no_delay(int fd) {
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// Reads one message (head and Content-Length body) from a blocking socket into `buffer`.
bool read_message(int fd, std::string& buffer) {
  // Bytes past the end of the first complete message stay in `buffer` for the next call, so data
  // that arrives early is not lost.
  char chunk[8192];
  for (;;) {
    auto head_end = buffer.find("\r\n\r\n");
    if (head_end != std::string::npos) {
      std::size_t length = 0;
      // Looks for the lower-case spelling first, then the capitalised one; only a match before the
      // end of the head counts, and any other spelling leaves the length at 0.
      auto at = buffer.find("content-length: ");
      if (at == std::string::npos || at > head_end) at = buffer.find("Content-Length: ");
      // 16 is the length of "Content-Length: "; stoul reads the digits and stops at "\r".
      if (at != std::string::npos && at < head_end) length = std::stoul(buffer.substr(at + 16));
      // With the head ending at offset 100 and a length of 57, the message spans 100 + 4 + 57 =
      // 161 bytes.
      std::size_t total = head_end + 4 + length;
      if (buffer.size() >= total) {
        buffer.erase(0, total);
        return true;
      }
    }
    // Not complete yet, so it reads more; a closed connection or an error returns false.
    ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buffer.append(chunk, static_cast<std::size_t>(n));
  }
}

// Answers every request on every connection with reply_bytes, one thread per connection.
class echo_peer {
 public:
  // Binds to loopback with port 0 so the kernel picks a free port, then reads the chosen port back
  // with getsockname.
  echo_peer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 16) != 0) std::abort();
    socklen_t length = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &length);
    port_ = ntohs(addr.sin_port);
    // The accepting thread is detached and never joined; the peer lives for the whole process
    // through peer().
    std::thread([this] {
      for (;;) {
        int c = ::accept(fd_, nullptr, nullptr);
        if (c < 0) return;
        no_delay(c);
        // Each connection gets its own detached thread, which answers every complete request with
        // reply_bytes until the client closes or a send fails.
        std::thread([c] {
          std::string buffer;
          while (read_message(c, buffer))
            if (::send(c, reply_bytes.data(), reply_bytes.size(), MSG_NOSIGNAL) < 0) break;
          ::close(c);
        }).detach();
      }
    }).detach();
  }
  unsigned short port() const { return port_; }

 private:
  int fd_;
  unsigned short port_;
};

// One peer per process, started on first use and shared by all three benchmarks.
echo_peer& peer() {
  static echo_peer p;
  return p;
}

// The same request for both ways of sending, built once per benchmark and reused in every
// iteration.
boost::shared_ptr<httprtsp::request> control_request() {
  auto r = boost::make_shared<httprtsp::request>("POST", "/cometd", "RTSP/1.1");
  r->add_header("Content-Type", "application/json;charset=UTF8");
  r->add_header("Access-Control-Allow-Origin", "*");
  r->add_header("Connection", "Keep-Alive");
  r->content(std::string(R"([{"channel":"/meta/connect","clientId":"abc123","connectionType":"long-polling","id":"7"}])"));
  return r;
}

// Sorts the samples and takes nearest-rank values: with 20000 samples, p50 is index 10000 and p99
// is index 19800.
void percentiles(benchmark::State& state, std::vector<double>& us) {
  std::sort(us.begin(), us.end());
  state.counters["p50_us"] = us[us.size() / 2];
  state.counters["p99_us"] = us[us.size() * 99 / 100];
}

void issue_request_experimental(benchmark::State& state) {
  // Connection setup happens before the loop, so only the exchanges themselves are timed.
  httprtsp::io_service_helper pool(3);
  httprtsp::client client("127.0.0.1", std::to_string(peer().port()), boost::make_shared<proxy_request_handler>(),
                          pool.io_service());
  auto request = control_request();
  client.connect();
  auto connection = client.connection();
  std::vector<double> us;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    // Each sample times one blocking exchange through the connection; it is recorded before the
    // reply is checked, and a missing reply aborts.
    auto reply = connection->issue_request_experimental(request, 16000, 0);
    us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
    if (!reply) std::abort();
  }
  percentiles(state, us);
}

// The request's bytes as one string, for the raw socket to send.
std::string wire_bytes(const httprtsp::message& message) {
  // Joins the buffers the message is written from, so the raw socket sends exactly the bytes the
  // client sends.
  std::string bytes;
  for (const auto& b : message.to_buffers()) bytes.append(static_cast<const char*>(b.data()), b.size());
  return bytes;
}

// A blocking socket to the echo peer, Nagle off like ours.
int connect_raw() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(peer().port());
  // A failed connect aborts, since every raw measurement would be meaningless without it.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) std::abort();
  no_delay(fd);
  return fd;
}

void raw_socket(benchmark::State& state) {
  auto request = control_request();
  const std::string bytes = wire_bytes(*request);
  const int fd = connect_raw();
  // Kept across iterations, so any bytes past one reply carry over to the next read.
  std::string buffer;
  std::vector<double> us;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    // A short send counts as a failure, since the whole request must leave in one call.
    if (::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(bytes.size())) std::abort();
    if (!read_message(fd, buffer)) std::abort();
    us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
  }
  ::close(fd);
  percentiles(state, us);
}

// Both ways in turn, one exchange each per iteration: load on the shared machine that
// comes and goes falls on both alike, which the two benchmarks above, run one after
// the other, cannot promise.
void alternating(benchmark::State& state) {
  // Both ways share the same peer and request, each on its own connection, set up before the loop.
  httprtsp::io_service_helper pool(3);
  httprtsp::client client("127.0.0.1", std::to_string(peer().port()), boost::make_shared<proxy_request_handler>(),
                          pool.io_service());
  auto request = control_request();
  client.connect();
  auto connection = client.connection();
  const std::string bytes = wire_bytes(*request);
  const int fd = connect_raw();
  std::string buffer;
  std::vector<double> ours, raw;
  for (auto _ : state) {
    // t0 to t1 covers only the client's exchange and t1 to t2 only the raw one, so each sample
    // pair was taken under nearly the same load.
    auto t0 = std::chrono::steady_clock::now();
    auto reply = connection->issue_request_experimental(request, 16000, 0);
    auto t1 = std::chrono::steady_clock::now();
    if (!reply) std::abort();
    if (::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(bytes.size())) std::abort();
    if (!read_message(fd, buffer)) std::abort();
    auto t2 = std::chrono::steady_clock::now();
    ours.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    raw.push_back(std::chrono::duration<double, std::micro>(t2 - t1).count());
  }
  ::close(fd);
  // The same nearest-rank percentiles as in percentiles(), taken separately for each way.
  std::sort(ours.begin(), ours.end());
  std::sort(raw.begin(), raw.end());
  state.counters["p50_ours_us"] = ours[ours.size() / 2];
  state.counters["p99_ours_us"] = ours[ours.size() * 99 / 100];
  state.counters["p50_raw_us"] = raw[raw.size() / 2];
  state.counters["p99_raw_us"] = raw[raw.size() * 99 / 100];
}

}  // namespace

// Fixed at 20000 iterations and measured in real time, since the time goes to waiting on sockets
// and other threads; these settings also fix the names main looks up, with
// "/iterations:20000/real_time" appended.
BENCHMARK(alternating)->Name("RoundTrip/alternating")->Iterations(20000)->UseRealTime();
BENCHMARK(issue_request_experimental)->Name("RoundTrip/issue_request_experimental")->Iterations(20000)->UseRealTime();
BENCHMARK(raw_socket)->Name("RoundTrip/raw_socket")->Iterations(20000)->UseRealTime();

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  ratio_reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const std::string ours = "RoundTrip/issue_request_experimental/iterations:20000/real_time";
  const std::string raw = "RoundTrip/raw_socket/iterations:20000/real_time";
  double p50_ours = reporter.counter(ours, "p50_us"), p99_ours = reporter.counter(ours, "p99_us");
  double p50_raw = reporter.counter(raw, "p50_us"), p99_raw = reporter.counter(raw, "p99_us");
  // Prints only when both benchmarks ran, since counter returns 0 otherwise and the ratios would
  // divide by zero.
  if (p50_raw > 0 && p50_ours > 0) {
    std::printf("\nRound trip on loopback (microseconds):\n");
    std::printf("  issue_request_experimental  p50 %.1f  p99 %.1f\n", p50_ours, p99_ours);
    std::printf("  raw blocking socket         p50 %.1f  p99 %.1f\n", p50_raw, p99_raw);
    std::printf("  p50 ratio (ours / raw) %.2f   p99 ratio %.2f\n", p50_ours / p50_raw, p99_ours / p99_raw);
  }
  // The alternating benchmark stores both ways' counters under its one name.
  const std::string both = "RoundTrip/alternating/iterations:20000/real_time";
  double a50_ours = reporter.counter(both, "p50_ours_us"), a99_ours = reporter.counter(both, "p99_ours_us");
  double a50_raw = reporter.counter(both, "p50_raw_us"), a99_raw = reporter.counter(both, "p99_raw_us");
  // Same guard as above, for the alternating counters.
  if (a50_raw > 0 && a50_ours > 0) {
    std::printf("\nAlternating, one of each per iteration (microseconds):\n");
    std::printf("  issue_request_experimental  p50 %.1f  p99 %.1f\n", a50_ours, a99_ours);
    std::printf("  raw blocking socket         p50 %.1f  p99 %.1f\n", a50_raw, a99_raw);
    std::printf("  p50 ratio (ours / raw) %.2f   p99 ratio %.2f\n", a50_ours / a50_raw, a99_ours / a99_raw);
  }
  benchmark::Shutdown();
  return 0;
}
