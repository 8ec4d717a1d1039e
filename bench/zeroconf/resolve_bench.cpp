// Browse-to-address latency on a real responder (the project's private-namespace fixture):
// our browse beside `avahi-browse -rpt` on the same responder in the same run, for one
// announced service and for 200. The services are announced by a child process (this program
// with --announce), so that the threads and descriptors counted are the browse's.
//
// Each iteration measures, one after the other on the same announcements:
//   ours        the library as the program uses it (starts on its starter threads);
//   ours_poll   the library with every start on its poll thread (starter threads 0);
//   raw         the same chain (browse, resolve, address query) made directly with the
//               platform's DNS-SD calls on one thread, without the library: the floor that
//               this chain of operations allows, whoever makes the calls;
//   avahi       avahi-browse -rpt, which resolves host and address in one operation.
// For one service the raw chain also times its stages (start to answer of the browse, the
// resolve and the address query).
//
// Needs root (the fixture makes a network namespace); otherwise it says so and exits 0.
#include "tests/zeroconf/support.h"
#include "zeroconf/client.h"
#include "zeroconf/limits.h"

#include <dns_sd.h>
#include <poll.h>

#include <benchmark/benchmark.h>

#include <boost/make_shared.hpp>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using clock_type = std::chrono::steady_clock;
constexpr auto deadline = std::chrono::seconds(30);
const char* const single_name = "Bench Single";
const char* const many_prefix = "Bench Many ";
constexpr int many_count = 200;

std::string self_path;

// --- child processes ---

struct process {
  pid_t pid = -1;
  int in = -1;   // its stdin (write end)
  FILE* out = nullptr;  // its stdout

  static process spawn(std::vector<std::string> args) {
    int to_child[2], from_child[2];
    process p;
    if (::pipe2(to_child, O_CLOEXEC) != 0 || ::pipe2(from_child, O_CLOEXEC) != 0) return p;
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
    ::posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
    ::posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (::posix_spawnp(&p.pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) p.pid = -1;
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(to_child[0]);
    ::close(from_child[1]);
    p.in = to_child[1];
    p.out = ::fdopen(from_child[0], "r");
    return p;
  }

  bool read_line(std::string& line) {
    char buffer[4096];
    if (!out || !std::fgets(buffer, sizeof buffer, out)) return false;
    line = buffer;
    return true;
  }

  void end() {
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
    if (in >= 0) ::close(in);
    if (out) std::fclose(out);
    pid = -1, in = -1, out = nullptr;
  }
};

// Child mode: announce count services named prefix + i (or prefix alone for one), report
// "ready N" once they are registered, and keep them until stdin closes.
int announce(int count, const std::string& prefix) {
  boost::shared_ptr<zeroconf::client> client(zeroconf::client::instance(-1));
  std::atomic<int> registered{0};
  std::vector<boost::shared_ptr<zeroconf::service>> services;
  for (int i = 0; i < count; ++i) {
    const std::string name = count == 1 ? prefix : prefix + std::to_string(i);
    services.push_back(client->create_service(name, "_http._tcp", static_cast<unsigned short>(8000 + i),
                                              {"bench=1"}, {}, [&](zeroconf::service::state s) {
                                                if (s == zeroconf::service::registered) ++registered;
                                              }));
  }
  zeroconf_test::eventually([&] { return registered == count; }, deadline);
  std::printf("ready %d\n", registered.load());
  std::fflush(stdout);
  char c;
  while (::read(0, &c, 1) > 0) {
  }
  return 0;
}

// --- the responder ---

std::string fixture_dir;

bool start_responder() {
  fixture_dir = "/tmp/tavro-zc-bench-" + std::to_string(::getpid());
  const std::string command = "TAVRO_DNSSD_DIR=" + fixture_dir + " " TAVRO_DNSSD_FIXTURE " start > /dev/null";
  if (std::system(command.c_str()) != 0) return false;
  std::ifstream env(fixture_dir + "/env");
  for (std::string line; std::getline(env, line);) {
    if (line.rfind("DBUS_SYSTEM_BUS_ADDRESS=", 0) == 0)
      ::setenv("DBUS_SYSTEM_BUS_ADDRESS", line.substr(line.find('=') + 1).c_str(), 1);
  }
  return std::getenv("DBUS_SYSTEM_BUS_ADDRESS") != nullptr;
}

void stop_responder() {
  const std::string command = "TAVRO_DNSSD_DIR=" + fixture_dir + " " TAVRO_DNSSD_FIXTURE " stop";
  if (std::system(command.c_str()) != 0) std::fprintf(stderr, "could not stop the responder\n");
}

process announcer;

bool announce_in_child(int count, const std::string& prefix) {
  announcer.end();
  announcer = process::spawn({self_path, "--announce", std::to_string(count), prefix});
  std::string line;
  return announcer.read_line(line) && line == "ready " + std::to_string(count) + "\n";
}

// --- measurements ---

int thread_count() {
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key)
    if (key == "Threads:") {
      int n = 0;
      status >> n;
      return n;
    }
  return 0;
}

int descriptor_count() {
  int n = 0;
  if (DIR* d = ::opendir("/proc/self/fd")) {
    while (::readdir(d)) ++n;
    ::closedir(d);
  }
  return n - 3;  // ".", ".." and the directory itself
}

// Samples the process's threads and descriptors while it lives.
class peak_sampler {
 public:
  peak_sampler() : base_threads_(thread_count()), base_fds_(descriptor_count()), thread_([this] { run(); }) {}
  ~peak_sampler() {
    stop_ = true;
    thread_.join();
  }
  int extra_threads() const { return peak_threads_ - base_threads_ - 1; }  // minus the sampler
  int extra_descriptors() const { return peak_fds_ - base_fds_; }

 private:
  void run() {
    while (!stop_) {
      peak_threads_ = std::max(peak_threads_.load(), thread_count());
      peak_fds_ = std::max(peak_fds_.load(), descriptor_count());
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  int base_threads_, base_fds_;
  std::atomic<int> peak_threads_{0}, peak_fds_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class counting_listener final : public zeroconf::browser_listener {
 public:
  explicit counting_listener(std::string prefix) : prefix_(std::move(prefix)) {}
  void resolved(int, const char* name, const char*, const char*, const char*, unsigned short,
                const std::vector<std::string>&) override {
    if (std::string(name).rfind(prefix_, 0) != 0) return;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      names_.insert(name);
    }
    changed_.notify_all();
  }
  void removed(int, const char*, const char*) override {}
  // Waits until count instances were resolved; false after the deadline.
  bool wait_for(int count) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, deadline, [&] { return static_cast<int>(names_.size()) >= count; });
  }

 private:
  std::string prefix_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::set<std::string> names_;
};

std::map<std::string, double> mean_seconds;

// Time from the start of our browse until `expected` instances with the prefix are resolved.
double our_browse(const std::string& prefix, int expected) {
  auto listener = boost::make_shared<counting_listener>(prefix);
  const auto start = clock_type::now();
  boost::shared_ptr<zeroconf::client> client(zeroconf::client::instance(-1));
  auto browser = client->create_browser("", "_http._tcp", "", listener);
  const bool all = listener->wait_for(expected);
  const double seconds = std::chrono::duration<double>(clock_type::now() - start).count();
  return all ? seconds : -1;
}

// The chain of operations made directly with the platform's DNS-SD calls on this thread:
// browse, then per instance a resolve, then an address query for its host.
class raw_chain {
 public:
  raw_chain(std::string prefix, int expected) : prefix_(std::move(prefix)), expected_(expected) {}

  // Seconds until `expected` addresses arrived, or -1.
  double run() {
    start_ = clock_type::now();
    DNSServiceRef browse = nullptr;
    if (DNSServiceBrowse(&browse, 0, 0, "_http._tcp", nullptr, &raw_chain::browse_reply, this) != 0) return -1;
    open_.insert(browse);
    const auto end = start_ + deadline;
    while (done_ < expected_ && clock_type::now() < end) {
      std::vector<DNSServiceRef> refs(open_.begin(), open_.end());
      std::vector<pollfd> fds;
      for (DNSServiceRef ref : refs) fds.push_back(pollfd{DNSServiceRefSockFD(ref), POLLIN, 0});
      if (::poll(fds.data(), fds.size(), 100) <= 0) continue;
      for (std::size_t i = 0; i < refs.size(); ++i)
        if ((fds[i].revents & POLLIN) && open_.count(refs[i])) DNSServiceProcessResult(refs[i]);
    }
    const double seconds = std::chrono::duration<double>(clock_type::now() - start_).count();
    for (DNSServiceRef ref : open_) DNSServiceRefDeallocate(ref);
    open_.clear();
    return done_ >= expected_ ? seconds : -1;
  }

  // Stage times of the first instance, in milliseconds: browse start to its answer, resolve
  // start to its answer, address query start to its answer.
  double browse_ms = 0, resolve_ms = 0, query_ms = 0;

 private:
  double since(clock_type::time_point t) const {
    return std::chrono::duration<double, std::milli>(clock_type::now() - t).count();
  }
  void close(DNSServiceRef ref) {
    open_.erase(ref);
    DNSServiceRefDeallocate(ref);
  }

  static void DNSSD_API browse_reply(DNSServiceRef, DNSServiceFlags flags, uint32_t ifindex, DNSServiceErrorType error,
                                     const char* name, const char* type, const char* domain, void* context) {
    auto* self = static_cast<raw_chain*>(context);
    if (error || !(flags & kDNSServiceFlagsAdd) || std::string(name).rfind(self->prefix_, 0) != 0) return;
    if (self->browse_ms == 0) self->browse_ms = self->since(self->start_);
    auto* step = new raw_step{self, clock_type::now(), nullptr};
    if (DNSServiceResolve(&step->ref, 0, ifindex, name, type, domain, &raw_chain::resolve_reply, step) != 0) {
      delete step;
      return;
    }
    self->open_.insert(step->ref);
  }
  struct raw_step {
    raw_chain* chain;
    clock_type::time_point started;
    DNSServiceRef ref;
  };
  static void DNSSD_API resolve_reply(DNSServiceRef ref, DNSServiceFlags, uint32_t ifindex, DNSServiceErrorType error,
                                      const char*, const char* host, uint16_t, uint16_t, const unsigned char*,
                                      void* context) {
    auto* step = static_cast<raw_step*>(context);
    raw_chain* self = step->chain;
    const std::string target = host ? host : "";
    self->close(ref);
    if (error) {
      delete step;
      return;
    }
    if (self->resolve_ms == 0) self->resolve_ms = self->since(step->started);
    step->started = clock_type::now();
    if (DNSServiceQueryRecord(&step->ref, 0, ifindex, target.c_str(), 1, 1, &raw_chain::query_reply, step) != 0) {
      delete step;
      return;
    }
    self->open_.insert(step->ref);
  }
  static void DNSSD_API query_reply(DNSServiceRef ref, DNSServiceFlags, uint32_t, DNSServiceErrorType error,
                                    const char*, uint16_t, uint16_t, uint16_t rdlen, const void*, uint32_t,
                                    void* context) {
    auto* step = static_cast<raw_step*>(context);
    raw_chain* self = step->chain;
    if (!error && rdlen != 4) return;
    if (!error) {
      if (self->query_ms == 0) self->query_ms = self->since(step->started);
      ++self->done_;
    }
    self->close(ref);
    delete step;
  }

  std::string prefix_;
  int expected_;
  int done_ = 0;
  clock_type::time_point start_;
  std::set<DNSServiceRef> open_;
};

// Time from the start of `avahi-browse -rpt` until it printed `expected` resolved lines of
// instances with the prefix.
double avahi_browse(const std::string& prefix, int expected) {
  std::string escaped;
  for (char c : prefix) escaped += c == ' ' ? std::string("\\032") : std::string(1, c);
  const auto start = clock_type::now();
  process p = process::spawn({"avahi-browse", "-rpt", "_http._tcp"});
  std::set<std::string> seen;
  std::string line;
  while (static_cast<int>(seen.size()) < expected && p.read_line(line)) {
    // =;lo;IPv4;<name>;<type>;<domain>;<host>;<address>;<port>;<txt>
    if (line.rfind("=;", 0) != 0) continue;
    std::size_t begin = 0;
    for (int field = 0; field < 3; ++field) begin = line.find(';', begin) + 1;
    const std::string name = line.substr(begin, line.find(';', begin) - begin);
    if (name.rfind(escaped, 0) == 0) seen.insert(name);
  }
  const double seconds = std::chrono::duration<double>(clock_type::now() - start).count();
  p.end();
  return static_cast<int>(seen.size()) >= expected ? seconds : -1;
}

bool responder_ready = false;

// One scenario: each iteration runs the four measurements one after the other on the same
// announcements, so that all see the same load. The benchmark's time is ours; the others'
// means and the ratios of the means are counters.
void compare(benchmark::State& state, const std::string& prefix, int expected, const std::string& key,
             bool sample) {
  std::map<std::string, double> sum;
  double browse_ms = 0, resolve_ms = 0, query_ms = 0;
  int runs = 0, threads = 0, fds = 0;
  const std::size_t usual_starters = zeroconf::limits::starter_threads();
  for (auto _ : state) {
    double ours;
    if (sample) {
      peak_sampler sampler;  // samples every millisecond: only where the figures are wanted
      ours = our_browse(prefix, expected);
      threads = std::max(threads, sampler.extra_threads());
      fds = std::max(fds, sampler.extra_descriptors());
    } else {
      ours = our_browse(prefix, expected);
    }
    zeroconf::limits::set_starter_threads(0);
    const double ours_poll = our_browse(prefix, expected);
    zeroconf::limits::set_starter_threads(usual_starters);
    raw_chain chain(prefix, expected);
    const double raw = chain.run();
    const double theirs = avahi_browse(prefix, expected);
    if (ours < 0 || ours_poll < 0 || raw < 0 || theirs < 0) {
      state.SkipWithError("not everything was resolved in time");
      return;
    }
    state.SetIterationTime(ours);
    sum["ours"] += ours;
    sum["ours_poll"] += ours_poll;
    sum["raw"] += raw;
    sum["avahi"] += theirs;
    browse_ms += chain.browse_ms;
    resolve_ms += chain.resolve_ms;
    query_ms += chain.query_ms;
    ++runs;
  }
  if (runs == 0) return;
  for (const auto& [what, total] : sum) mean_seconds[what + "_" + key] = total / runs;
  state.counters["avahi_ms"] = sum["avahi"] / runs * 1000;
  state.counters["ours_poll_ms"] = sum["ours_poll"] / runs * 1000;
  state.counters["raw_ms"] = sum["raw"] / runs * 1000;
  state.counters["ratio"] = sum["ours"] / sum["avahi"];
  state.counters["ratio_poll"] = sum["ours_poll"] / sum["avahi"];
  state.counters["ratio_raw"] = sum["raw"] / sum["avahi"];
  if (expected == 1) {
    state.counters["raw_browse_ms"] = browse_ms / runs;
    state.counters["raw_resolve_ms"] = resolve_ms / runs;
    state.counters["raw_query_ms"] = query_ms / runs;
  }
  if (sample) {
    state.counters["peak_threads"] = threads;
    state.counters["peak_fds"] = fds;
  }
}

void BM_BrowseToAddress_OneService(benchmark::State& state) {
  if (!responder_ready || !announce_in_child(1, single_name)) return state.SkipWithError("no announcement");
  compare(state, single_name, 1, "1", false);
}

void BM_BrowseToAddress_200Services(benchmark::State& state) {
  if (!responder_ready || !announce_in_child(many_count, many_prefix))
    return state.SkipWithError("no announcement");
  compare(state, many_prefix, many_count, "200", true);
}

}  // namespace

BENCHMARK(BM_BrowseToAddress_OneService)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_BrowseToAddress_200Services)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char** argv) {
  ::setenv("AVAHI_COMPAT_NOWARN", "1", 0);
  self_path = "/proc/self/exe";
  char resolved[4096];
  ssize_t n = ::readlink("/proc/self/exe", resolved, sizeof resolved - 1);
  if (n > 0) self_path.assign(resolved, static_cast<std::size_t>(n));
  if (argc == 4 && std::string(argv[1]) == "--announce") return announce(std::atoi(argv[2]), argv[3]);

  if (::geteuid() != 0) {
    std::printf("bench_zeroconf_resolve: skipped, the private responder needs root\n");
    return 0;
  }
  responder_ready = start_responder();
  if (!responder_ready) std::fprintf(stderr, "bench_zeroconf_resolve: the responder did not start\n");

  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  announcer.end();
  if (responder_ready) stop_responder();

  auto ratio = [](const std::string& ours, const std::string& theirs) {
    auto a = mean_seconds.find(ours), b = mean_seconds.find(theirs);
    if (a == mean_seconds.end() || b == mean_seconds.end()) return;
    std::printf("ratio of means %s / %s = %.2f (%.1f ms / %.1f ms)\n", ours.c_str(), theirs.c_str(),
                a->second / b->second, a->second * 1000, b->second * 1000);
  };
  for (const char* key : {"1", "200"}) {
    const std::string k = key;
    ratio("ours_" + k, "avahi_" + k);
    ratio("ours_poll_" + k, "avahi_" + k);
    ratio("raw_" + k, "avahi_" + k);
    ratio("ours_" + k, "raw_" + k);
  }
  return 0;
}
