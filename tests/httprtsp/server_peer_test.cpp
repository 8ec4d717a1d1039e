// The server fixture (tools/http_server) against real clients nobody here wrote: curl,
// nginx as a reverse proxy in front of it, and Python's websockets. Each test starts its
// own fixture on a free loopback port over a temporary document root.
#include "tests/httprtsp/child_process.h"
#include "tests/httprtsp/scripted_peer.h"
#include "tests/slack.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <sstream>
#include <thread>

#ifndef TAVRO_HTTP_SERVER
#error TAVRO_HTTP_SERVER must name the server fixture program
#endif

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Sanitizer builds run the same checks on a smaller upload.
#ifdef TAVRO_SANITIZED
constexpr std::size_t big_upload = 20u * 1024 * 1024;
#else
constexpr std::size_t big_upload = 100u * 1024 * 1024;
#endif

void write_pattern(const std::string& path, std::size_t size, unsigned seed) {
  std::ofstream out(path, std::ios::binary);
  std::string block(65536, '\0');
  for (std::size_t done = 0; done < size; done += block.size()) {
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((done + i) * seed >> 3);
    out.write(block.data(), static_cast<std::streamsize>(std::min(block.size(), size - done)));
  }
}

// A window in which a process that waits should use little processor time: one that
// retries at once uses nearly all of it, even on a loaded machine.
constexpr auto busy_window = std::chrono::milliseconds(1000);
constexpr double busy_share_bound = 0.1;

// The processor time a process has used (user and system).
std::chrono::duration<double> cpu_time(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The fields after the command name, which may hold blanks, from the state on.
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string field;
  unsigned long long user = 0, system = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) user = std::stoull(field);
    if (i == 15) system = std::stoull(field);
  }
  return std::chrono::duration<double>(static_cast<double>(user + system) / static_cast<double>(::sysconf(_SC_CLK_TCK)));
}

// A client connection that is opened and then left idle.
class client_socket {
 public:
  explicit client_socket(unsigned short port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) ADD_FAILURE() << "connect failed";
  }
  ~client_socket() { ::close(fd_); }
  client_socket(const client_socket&) = delete;
  client_socket& operator=(const client_socket&) = delete;

 private:
  int fd_;
};

// A client of the fixture, driven by hand.
test_peer::stream connect_to(const std::string& port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<unsigned short>(std::stoi(port)));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) ADD_FAILURE() << "connect failed";
  return test_peer::stream(fd);
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class ServerPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    curl = find_program("curl");
    cmp = find_program("cmp");
    if (curl.empty() || cmp.empty()) GTEST_SKIP() << "curl or cmp is not installed";
    char pattern[] = "/tmp/tavro-server-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir = pattern;
    ::chmod(dir.c_str(), 0755);
    root = dir + "/root";
    fs::create_directories(root);
    std::ofstream(root + "/index.html") << "hello\n";
    std::ofstream(root + "/a b.txt") << "with a space\n";
    std::ofstream(root + "/\xc3\xa9t\xc3\xa9.txt") << "summer\n";
    std::ofstream(dir + "/secret.txt") << "outside the root\n";
    fs::create_symlink(dir + "/secret.txt", root + "/out");
    write_pattern(root + "/kb.bin", 1024, 3);
    write_pattern(root + "/big.bin", 100000, 5);
    server = start_fixture(port);
    ASSERT_TRUE(server);
    base = "http://127.0.0.1:" + port;
  }
  // Another fixture over the same root and upload file; null when it did not start.
  std::unique_ptr<child> start_fixture(std::string& its_port) {
    std::unique_ptr<child> process(
        new child({TAVRO_HTTP_SERVER, "--root", root, "--upload-file", dir + "/upload.bin", "--port", "0"}));
    std::string line = process->read_line(tavro::test::DeadlineAtLeast(10s));
    EXPECT_EQ(line.rfind("listening on ", 0), 0u) << "the fixture did not start: " << line;
    if (line.rfind("listening on ", 0) != 0) return nullptr;
    its_port = line.substr(13);
    return process;
  }
  // The names of the files that uploads write beside the upload file.
  std::set<std::string> upload_files() {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
      const std::string name = entry.path().filename().string();
      if (name.rfind("upload.bin.part-", 0) == 0) names.insert(name);
    }
    return names;
  }
  // Waits (bounded) until the upload files are what `wanted` says.
  template <typename Wanted>
  bool upload_files_become(Wanted wanted) {
    const auto deadline = std::chrono::steady_clock::now() + tavro::test::kDeadline;
    while (!wanted(upload_files()) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
    return wanted(upload_files());
  }
  void TearDown() override {
    server.reset();
    if (!dir.empty()) fs::remove_all(dir);
  }

  program_result run_curl(std::vector<std::string> args) {
    args.insert(args.begin(), {curl, "-s", "--max-time", "60"});
    return run_program(args, 90s);
  }
  bool same_files(const std::string& a, const std::string& b) { return run_program({cmp, a, b}).status == 0; }

  std::string curl, cmp, dir, root, port, base;
  std::unique_ptr<child> server;
};

TEST_F(ServerPeer, CurlFindsDecodedNamesAndNothingOutsideTheRoot) {
  const std::string code = "%{http_code}\n";
  EXPECT_EQ(run_curl({"--path-as-is", "-o", "/dev/null", "-w", code, base + "/../secret.txt"}).out, "404\n");
  EXPECT_EQ(run_curl({"--path-as-is", "-o", "/dev/null", "-w", code, base + "/%2e%2e/secret.txt"}).out, "404\n");
  EXPECT_EQ(run_curl({"-o", "/dev/null", "-w", code, base + "/out"}).out, "404\n");
  EXPECT_EQ(run_curl({"-o", "/dev/null", "-w", code, base + "/a%2Fb"}).out, "400\n");
  EXPECT_EQ(run_curl({base + "/a%20b.txt"}).out, "with a space\n");
  EXPECT_EQ(run_curl({base + "/%C3%A9t%C3%A9.txt"}).out, "summer\n");
  EXPECT_EQ(run_curl({base + "/"}).out, "hello\n");
}

TEST_F(ServerPeer, ConditionalRequestsGive304Then200OnTheSameConnection) {
  const std::string format = "%{http_code} %{num_connects} %{size_download}\n";
  auto r = run_curl({"-o", "/dev/null", "-w", format, "-z", root + "/index.html", base + "/index.html", "--next", "-s",
                     "-o", "/dev/null", "-w", format, "-z", "Sun, 06 Nov 1994 08:49:37 GMT", base + "/index.html"});
  EXPECT_EQ(r.out, "304 1 0\n200 0 6\n");
}

TEST_F(ServerPeer, HeadThenGetOnTheSameConnection) {
  auto r = run_curl({"-I", "-o", "/dev/null", "-w", "%{http_code} %{num_connects}\n", base + "/", "--next", "-s", "-w",
                     "%{http_code} %{num_connects}\n", base + "/"});
  EXPECT_EQ(r.out, "403 1\nhello\n200 0\n");
}

TEST_F(ServerPeer, RawChunksAndAWholeBodyForHttp10) {
  std::string raw = run_curl({"--raw", base + "/kb.bin"}).out;
  ASSERT_GT(raw.size(), 1024u);
  EXPECT_EQ(raw.substr(0, 5), "400\r\n");
  EXPECT_EQ(raw.substr(raw.size() - 7), "\r\n0\r\n\r\n");
  EXPECT_EQ(raw.substr(5, 1024), read_file(root + "/kb.bin"));

  std::string big_raw = run_curl({"--raw", base + "/big.bin"}).out;
  EXPECT_EQ(big_raw.substr(0, 6), "1000\r\n");

  run_curl({"-0", "-D", dir + "/head.txt", "-o", dir + "/ten.bin", base + "/big.bin"});
  std::string head = read_file(dir + "/head.txt");
  EXPECT_EQ(head.rfind("HTTP/1.0 200 OK\r\n", 0), 0u) << head;
  EXPECT_NE(head.find("content-length: 100000\r\n"), std::string::npos) << head;
  EXPECT_EQ(head.find("transfer-encoding"), std::string::npos) << head;
  EXPECT_TRUE(same_files(dir + "/ten.bin", root + "/big.bin"));
}

TEST_F(ServerPeer, CurlUploadsArriveByteForByte) {
  write_pattern(dir + "/two.bin", 2 * 1000 * 1000, 7);
  write_pattern(dir + "/small.bin", 5000, 11);
  const std::string code = "%{http_code}\n";
  EXPECT_EQ(run_curl({"-o", "/dev/null", "-w", code, "-F", "file=@" + dir + "/two.bin", base + "/upload"}).out, "200\n");
  EXPECT_TRUE(same_files(dir + "/upload.bin", dir + "/two.bin"));

  // Several parts: the first part's data alone is stored; the in-memory form takes them all.
  EXPECT_EQ(run_curl({"-o", "/dev/null", "-w", code, "-F", "file=@" + dir + "/small.bin", "-F", "note=hello", "-F",
                      "other=@" + dir + "/two.bin", base + "/upload"})
                .out,
            "200\n");
  EXPECT_TRUE(same_files(dir + "/upload.bin", dir + "/small.bin"));
  EXPECT_EQ(run_curl({"-o", "/dev/null", "-w", code, "-F", "a=1", "-F", "file=@" + dir + "/two.bin", base + "/form"}).out,
            "200\n");

  write_pattern(dir + "/big_upload.bin", big_upload, 13);
  EXPECT_EQ(run_curl({"-o", "/dev/null", "-w", code, "-F", "file=@" + dir + "/big_upload.bin", base + "/upload"}).out,
            "200\n");
  EXPECT_TRUE(same_files(dir + "/upload.bin", dir + "/big_upload.bin"));
}

// A server stopped midway through an upload leaves its file beside the target; the next
// server to start removes it, but not the file of an upload that another server still
// receives, which then completes.
TEST_F(ServerPeer, AFileLeftByAnUploadCutByAStopGoesWhenAServerStartsButNotOneStillWritten) {
  const std::string data(300000, 'd');
  const std::string body = "--b\r\nContent-Disposition: form-data; name=\"f\"\r\n\r\n" + data + "\r\n--b--\r\n";
  const std::string wire = "POST /upload HTTP/1.1\r\nHost: x\r\nContent-Type: multipart/form-data; boundary=b\r\n"
                           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  const std::size_t half = wire.size() / 2;
  auto one_file = [](const std::set<std::string>& names) { return names.size() == 1; };
  {
    auto cut = connect_to(port);
    cut.write(wire.substr(0, half));
    ASSERT_TRUE(upload_files_become(one_file));
    server.reset();
  }

  std::string second_port;
  auto second = start_fixture(second_port);
  ASSERT_TRUE(second);
  EXPECT_TRUE(upload_files_become([](const std::set<std::string>& names) { return names.empty(); }))
      << "the file of the stopped server is still there";
  auto receiving = connect_to(second_port);
  receiving.write(wire.substr(0, half));
  ASSERT_TRUE(upload_files_become(one_file));
  const auto being_written = upload_files();

  std::string third_port;
  auto third = start_fixture(third_port);
  ASSERT_TRUE(third);
  // Served once its first connection was made, which sweeps.
  EXPECT_EQ(run_curl({"http://127.0.0.1:" + third_port + "/"}).out, "hello\n");
  EXPECT_EQ(upload_files(), being_written);

  receiving.write(wire.substr(half));
  EXPECT_EQ(receiving.read_message().rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
  EXPECT_TRUE(read_file(dir + "/upload.bin") == data);
  EXPECT_TRUE(upload_files().empty());
}

// Out of descriptors, the fixture waits between attempts to accept instead of trying
// again at once, and serves again once descriptors are free.
TEST_F(ServerPeer, AcceptWaitsWhileDescriptorsRunOutAndServesWhenTheyAreFree) {
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
  // The undefined-behaviour checks of that build test memory through a pipe of their own
  // and, out of descriptors, report a sound object as one with an invalid vptr.
  GTEST_SKIP() << "the sanitizer's own checks need descriptors";
#endif
#endif
  const pid_t pid = server->pid();
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  // The fixture's open descriptor numbers (it may have inherited some high ones).
  auto open_descriptors = [&] {
    std::set<rlim_t> numbers;
    std::error_code error;
    for (fs::directory_iterator it(fds, error), end; !error && it != end; it.increment(error))
      numbers.insert(std::stoul(it->path().filename().string()));
    return numbers;
  };
  // Room for a few connections only: new descriptors take the lowest free numbers, and
  // the bound is on the numbers.
  rlim_t allowed = 0;
  {
    const auto numbers = open_descriptors();
    for (int free = 0; free < 3; ++allowed)
      if (!numbers.count(allowed)) ++free;
  }
  auto used_below_bound = [&] {
    const auto numbers = open_descriptors();
    return static_cast<rlim_t>(std::distance(numbers.begin(), numbers.lower_bound(allowed)));
  };
  const rlimit limit{allowed, allowed};
  ASSERT_EQ(::prlimit(pid, RLIMIT_NOFILE, &limit, nullptr), 0);
  std::vector<std::unique_ptr<client_socket>> idle;
  for (int i = 0; i < 6; ++i) idle.push_back(std::make_unique<client_socket>(static_cast<unsigned short>(std::stoi(port))));
  const auto deadline = std::chrono::steady_clock::now() + tavro::test::kDeadline;
  while (used_below_bound() < allowed && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  ASSERT_EQ(used_below_bound(), allowed) << "the fixture did not run out of descriptors";

  // Every accept now fails while clients wait in the queue.
  const auto cpu_before = cpu_time(pid);
  const auto from = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(busy_window);
  const auto busy = cpu_time(pid) - cpu_before;
  const auto elapsed = std::chrono::steady_clock::now() - from;
  EXPECT_LT(busy.count(), std::chrono::duration<double>(elapsed).count() * busy_share_bound)
      << "the fixture used " << busy.count() << " s of processor time in "
      << std::chrono::duration<double>(elapsed).count() << " s";

  idle.clear();
  EXPECT_EQ(run_curl({base + "/"}).out, "hello\n");
}

TEST_F(ServerPeer, NginxAcceptsEveryReplyAsAReverseProxy) {
  std::string nginx = find_program("nginx");
  if (nginx.empty()) GTEST_SKIP() << "nginx is not installed";
  std::string proxy_port = std::to_string(test_peer::unused_port());
  fs::create_directories(dir + "/nginx");
  std::ofstream(dir + "/nginx/nginx.conf")
      << "daemon off;\nmaster_process off;\nworker_processes 1;\npid " << dir << "/nginx/nginx.pid;\n"
      << "error_log " << dir << "/nginx/error.log info;\nevents { worker_connections 64; }\nhttp {\n"
      << "  access_log off;\n  client_max_body_size 0;\n"
      << "  client_body_temp_path " << dir << "/nginx/body;\n  proxy_temp_path " << dir << "/nginx/proxy;\n"
      << "  fastcgi_temp_path " << dir << "/nginx/fastcgi;\n  uwsgi_temp_path " << dir << "/nginx/uwsgi;\n"
      << "  scgi_temp_path " << dir << "/nginx/scgi;\n"
      << "  upstream fixture { server 127.0.0.1:" << port << "; keepalive 4; }\n"
      << "  server {\n    listen 127.0.0.1:" << proxy_port << ";\n"
      << "    location /kept/ { proxy_pass http://fixture/; proxy_http_version 1.1;"
      << " proxy_set_header Connection \"\"; }\n"
      << "    location / { proxy_pass http://fixture; }\n  }\n}\n";
  child proxy({nginx, "-p", dir + "/nginx", "-c", dir + "/nginx/nginx.conf", "-e", dir + "/nginx/error.log"});
  ASSERT_TRUE(
      accepts_connections(static_cast<unsigned short>(std::stoi(proxy_port)), tavro::test::DeadlineAtLeast(10s)));
  const std::string via = "http://127.0.0.1:" + proxy_port;
  const std::string code = "%{http_code}\n";

  // HTTP/1.0 to the fixture (nginx's default), then HTTP/1.1 with kept connections.
  for (const std::string prefix : {"", "/kept"}) {
    SCOPED_TRACE(prefix.empty() ? "HTTP/1.0" : "HTTP/1.1");
    EXPECT_EQ(run_curl({"-o", dir + "/got.bin", "-w", code, via + prefix + "/big.bin"}).out, "200\n");
    EXPECT_TRUE(same_files(dir + "/got.bin", root + "/big.bin"));
    EXPECT_EQ(run_curl({via + prefix + "/a%20b.txt", via + prefix + "/index.html"}).out, "with a space\nhello\n");
    EXPECT_EQ(run_curl({"-o", "/dev/null", "-w", code, via + prefix + "/missing"}).out, "404\n");
    EXPECT_EQ(run_curl({"-o", "/dev/null", "-w", code, "-I", via + prefix + "/"}).out, "403\n");
    EXPECT_EQ(run_curl({"-o", "/dev/null", "-w", code, "-z", root + "/index.html", via + prefix + "/index.html"}).out,
              "304\n");
    write_pattern(dir + "/two.bin", 2 * 1000 * 1000, 17);
    EXPECT_EQ(run_curl({"-o", "/dev/null", "-w", code, "-F", "file=@" + dir + "/two.bin", via + prefix + "/upload"}).out,
              "200\n");
    EXPECT_TRUE(same_files(dir + "/upload.bin", dir + "/two.bin"));
    EXPECT_EQ(run_curl({"-o", "/dev/null", "-w", code, "-F", "f=@" + dir + "/two.bin", via + prefix + "/form"}).out,
              "200\n");
  }
  // nginx names every reply it could not take in its error log.
  std::string log = read_file(dir + "/nginx/error.log");
  for (const char* complaint : {"upstream prematurely closed", "upstream sent", "invalid", "while reading upstream"})
    EXPECT_EQ(log.find(complaint), std::string::npos) << log;
}

TEST_F(ServerPeer, PythonWebsocketsHandshakesEchoesAndIsRefusedWhatItMayNotSend) {
  if (::access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "/usr/bin/python3 is not installed";
  auto r = run_program({"/usr/bin/python3", std::string(TAVRO_TEST_SOURCE_DIR) + "/websocket_client.py",
                        "ws://127.0.0.1:" + port + "/ws", std::to_string(tavro::test::kDeadlineMs / 1000.0)},
                       90s);
  EXPECT_EQ(r.status, 0) << r.out;
  std::istringstream lines(r.out);
  std::string line;
  int checks = 0;
  while (std::getline(lines, line)) {
    ++checks;
    EXPECT_EQ(line.substr(line.size() - 3), " ok") << line;
  }
  EXPECT_EQ(checks, 13) << r.out;
}

}  // namespace
