// The server fixture (tools/http_server) beside nginx on loopback, in the same run:
// - wrk, same threads and connections, fetching the same 1 KiB file from each; the ratio
//   of requests per second;
// - the fixture's peak resident memory growth while curl downloads a 200 MB file from it
//   and while curl uploads a 200 MB file to it.
// Both servers use one thread (the fixture one I/O thread, nginx one worker).
#include "bench/httprtsp/ratio_reporter.h"
#include "tests/httprtsp/child_process.h"
#include "tests/httprtsp/scripted_peer.h"

#include <benchmark/benchmark.h>

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Size in bytes of both large files, 200 MiB or 209715200 bytes; the download check compares
// curl's byte count against exactly this number written out in decimal.
constexpr std::size_t large = 200u * 1024 * 1024;

// A temporary directory holding the served root with its 1 KiB file, the large files, the upload
// target and nginx's config and temp paths; the destructor removes it and everything under it.
struct work_dir {
  work_dir() {
    // mkdtemp rewrites the trailing XXXXXX in place, so the pattern must be a writable array and
    // not a string literal.
    char pattern[] = "/tmp/tavro-bench-XXXXXX";
    if (!::mkdtemp(pattern)) throw std::runtime_error("mkdtemp");
    path = pattern;
    ::chmod(path.c_str(), 0755);
    fs::create_directories(path + "/root");
    // The 1 KiB file that wrk fetches from both servers: 1024 'k' bytes.
    std::ofstream(path + "/root/kb.bin") << std::string(1024, 'k');
  }
  ~work_dir() { fs::remove_all(path); }
  std::string path;
};

// One directory for the whole process, created on first use and removed at static destruction, so
// both servers serve the same root and files made by one benchmark are still there for the next.
work_dir& dir() {
  static work_dir d;
  return d;
}

// Skips the work when a file of exactly `large` bytes is already at the path, as on a repeated
// benchmark in the same process.
void make_large_file(const std::string& path) {
  if (fs::exists(path) && fs::file_size(path) == large) return;
  std::ofstream out(path, std::ios::binary);
  std::string block(1 << 20, '\0');
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 31 >> 2);
  // 200 MiB is a whole number of 1 MiB blocks, so the loop writes exactly 200 blocks and the file
  // ends at exactly `large` bytes.
  for (std::size_t done = 0; done < large; done += block.size()) out.write(block.data(), block.size());
}

struct fixture_server {
  fixture_server() {
    // Port 0 leaves the choice of port to the fixture, and one thread matches nginx's single
    // worker; uploads go to upload.bin, which sits outside the served root.
    process.reset(new child({TAVRO_HTTP_SERVER, "--root", dir().path + "/root", "--upload-file",
                             dir().path + "/upload.bin", "--port", "0", "--threads", "1"}));
    // Waits up to 10 s for the first output line; any line not starting with "listening on "
    // aborts construction.
    std::string line = process->read_line(10s);
    if (line.rfind("listening on ", 0) != 0) throw std::runtime_error("the fixture did not start");
    // 13 is the length of "listening on ", so the rest is the port: "listening on 40123" gives
    // "40123".
    port = line.substr(13);
  }
  // Resident set now and its peak so far, in KiB, from /proc.
  long status_kib(const char* key) const {
    // Lines of /proc/<pid>/status look like "VmRSS:     5120 kB"; stol skips the spaces after the
    // key and stops at " kB". Returns -1 when no line starts with the key.
    std::ifstream in("/proc/" + std::to_string(process->pid()) + "/status");
    std::string line;
    while (std::getline(in, line))
      if (line.rfind(key, 0) == 0) return std::stol(line.substr(std::strlen(key)));
    return -1;
  }
  std::unique_ptr<child> process;
  std::string port;
};

// nginx runs in the foreground with no master process and one worker, with every path under its
// own subdirectory, serving the same root as the fixture on loopback.
struct nginx_server {
  nginx_server() {
    std::string nginx = find_program("nginx");
    if (nginx.empty()) throw std::runtime_error("nginx is not installed");
    // The port is picked before nginx starts because the config has to name it in the listen
    // directive.
    port = std::to_string(test_peer::unused_port());
    std::string d = dir().path + "/nginx";
    fs::create_directories(d);
    // keepalive_requests is raised so wrk's kept-alive connections are not closed and reopened
    // during the run, and access_log off keeps per-request disk writes out of the measurement.
    std::ofstream(d + "/nginx.conf") << "daemon off;\nmaster_process off;\nworker_processes 1;\npid " << d
                                     << "/nginx.pid;\nerror_log " << d << "/error.log warn;\n"
                                     << "events { worker_connections 1024; }\nhttp {\n  access_log off;\n"
                                     << "  client_body_temp_path " << d << "/body;\n  proxy_temp_path " << d
                                     << "/proxy;\n  fastcgi_temp_path " << d << "/fastcgi;\n  uwsgi_temp_path " << d
                                     << "/uwsgi;\n  scgi_temp_path " << d << "/scgi;\n  keepalive_requests 100000;\n"
                                     << "  server {\n    listen 127.0.0.1:" << port << ";\n    root " << dir().path
                                     << "/root;\n  }\n}\n";
    process.reset(new child({nginx, "-p", d, "-c", d + "/nginx.conf", "-e", d + "/error.log"}));
    // nginx prints nothing when it is ready, so readiness is checked by connecting to its port for
    // up to 10 s.
    if (!accepts_connections(static_cast<unsigned short>(std::stoi(port)), 10s))
      throw std::runtime_error("nginx did not start");
  }
  std::unique_ptr<child> process;
  std::string port;
};

// Requests per second that wrk reports for the 1 KiB file on `port`.
double wrk_requests_per_second(const std::string& port) {
  std::string wrk = find_program("wrk");
  if (wrk.empty()) throw std::runtime_error("wrk is not installed");
  // Same load for both servers: 2 threads, 32 connections for 3 seconds, with 30 s allowed for the
  // whole program.
  auto result = run_program({wrk, "-t2", "-c32", "-d3s", "http://127.0.0.1:" + port + "/kb.bin"}, 30s);
  std::smatch m;
  // The rate comes from wrk's "Requests/sec:" line; if it is missing, wrk's whole output goes into
  // the exception.
  if (!std::regex_search(result.out, m, std::regex("Requests/sec:\\s*([0-9.]+)")))
    throw std::runtime_error("wrk said: " + result.out);
  // A non-2xx reply or a socket error throws, so a rate made of failing requests is never reported
  // as speed.
  if (result.out.find("Non-2xx") != std::string::npos || result.out.find("Socket errors") != std::string::npos)
    throw std::runtime_error("wrk saw errors: " + result.out);
  return std::stod(m[1]);
}

// Requests per second of each run, fixture and nginx taken in turns.
std::vector<double> fixture_rates, nginx_rates;

// Both servers stay up for all three iterations; each iteration runs the fixture then nginx back
// to back so both see nearly the same machine load, and keeps the pair for main to print.
void BM_WrkFixtureThenNginx(benchmark::State& state) {
  fixture_server fixture;
  nginx_server nginx;
  for (auto _ : state) {
    double f = wrk_requests_per_second(fixture.port);
    double n = wrk_requests_per_second(nginx.port);
    fixture_rates.push_back(f);
    nginx_rates.push_back(n);
    state.counters["fixture_requests_per_s"] = f;
    state.counters["nginx_requests_per_s"] = n;
    // Above 1 the fixture served more requests per second than nginx.
    state.counters["ratio"] = f / n;
  }
}
BENCHMARK(BM_WrkFixtureThenNginx)->Iterations(3)->Unit(benchmark::kSecond);

void BM_ServeLargeFile(benchmark::State& state) {
  // Made before the server starts and inside the served root, so the fixture serves it at
  // /large.bin.
  make_large_file(dir().path + "/root/large.bin");
  fixture_server server;
  for (auto _ : state) {
    // Current VmRSS is the baseline; the counter below subtracts it from VmHWM, the peak resident
    // set so far, so a peak reached during the transfer is counted.
    long before = server.status_kib("VmRSS:");
    auto r = run_program({find_program("curl"), "-s", "-o", "/dev/null", "-w", "%{size_download}",
                          "http://127.0.0.1:" + server.port + "/large.bin"},
                         120s);
    // With -s and only %{size_download} in -w, curl prints nothing but the byte count, so a
    // complete download prints exactly "209715200".
    if (r.out != std::to_string(large)) state.SkipWithError(("download incomplete: " + r.out).c_str());
    // KiB divided by 1024 gives MiB.
    state.counters["peak_rss_growth_MiB"] = (server.status_kib("VmHWM:") - before) / 1024.0;
  }
}
BENCHMARK(BM_ServeLargeFile)->Iterations(1)->Unit(benchmark::kSecond);

void BM_ReceiveLargeUpload(benchmark::State& state) {
  // The source of the upload lies outside the served root, next to where the fixture writes what
  // it receives.
  make_large_file(dir().path + "/large_upload.bin");
  fixture_server server;
  for (auto _ : state) {
    long before = server.status_kib("VmRSS:");
    // -F sends the file as a multipart form field named "file"; curl prints only the HTTP status.
    auto r = run_program({find_program("curl"), "-s", "-o", "/dev/null", "-w", "%{http_code}", "-F",
                          "file=@" + dir().path + "/large_upload.bin", "http://127.0.0.1:" + server.port + "/upload"},
                         120s);
    // Needs both status 200 and a received file of exactly `large` bytes.
    if (r.out != "200" || fs::file_size(dir().path + "/upload.bin") != large)
      state.SkipWithError(("upload failed: " + r.out).c_str());
    state.counters["peak_rss_growth_MiB"] = (server.status_kib("VmHWM:") - before) / 1024.0;
  }
}
BENCHMARK(BM_ReceiveLargeUpload)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  ratio_reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // The two vectors are filled in pairs, one per wrk iteration, so they have the same length.
  for (std::size_t i = 0; i < fixture_rates.size(); ++i)
    std::printf("wrk run %zu, 1 KiB file, 2 threads, 32 connections: fixture %.0f, nginx %.0f requests/s, ratio %.2f\n",
                i + 1, fixture_rates[i], nginx_rates[i], fixture_rates[i] / nginx_rates[i]);
  // These keys are the names the library gives benchmarks with Iterations(1); counter returns 0
  // for a benchmark that did not run.
  std::printf("peak RSS growth: serving 200 MB %.1f MiB, receiving a 200 MB upload %.1f MiB\n",
              reporter.counter("BM_ServeLargeFile/iterations:1", "peak_rss_growth_MiB"),
              reporter.counter("BM_ReceiveLargeUpload/iterations:1", "peak_rss_growth_MiB"));
  benchmark::Shutdown();
  return 0;
}
