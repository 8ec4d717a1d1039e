// The streamed multipart upload on a real loopback connection: a raw client writes the
// request in pieces, the connection streams the first part's data into a file. And the
// file an upload writes, made beside its target while another process acts on it.
#include "httprtsp/connection.h"
#include "httprtsp/io_service_helper.h"
#include "httprtsp/request_handler.h"
#include "httprtsp/upload_file.h"
#include "httprtsp/upload_temp_file_request_handler.h"
#include "tests/slack.h"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/fanotify.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using tavro::test::kDeadline;

// The process's umask for a scope.
class umask_scope {
 public:
  explicit umask_scope(mode_t mask) : old_(::umask(mask)) {}
  ~umask_scope() { ::umask(old_); }
  umask_scope(const umask_scope&) = delete;
  umask_scope& operator=(const umask_scope&) = delete;

 private:
  mode_t old_;
};

// Stands between every open of a file in a folder and the process that opens it: the open
// returns only once this watch has seen it and, for the files `picks` chooses, acted on
// the file first. So what another process may do between a file's creation and the
// opener's next step happens there every time. It takes the kernel's permission events
// (root with CAP_SYS_ADMIN); available() tells whether this machine allows them.
class open_watch {
 public:
  enum class action {
    lock,    // locks the file from a descriptor of its own, until release()
    remove,  // removes its name
  };

  open_watch(const std::string& dir, action what, std::function<bool(const std::string& name)> picks)
      : what_(what), picks_(std::move(picks)) {
    group_ = ::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY | O_CLOEXEC);
    if (group_ >= 0 &&
        ::fanotify_mark(group_, FAN_MARK_ADD, FAN_OPEN_PERM | FAN_EVENT_ON_CHILD, AT_FDCWD, dir.c_str()) != 0) {
      ::close(group_);
      group_ = -1;
    }
    if (group_ < 0) {
      why_not_ = std::string("the kernel's permission events are not available: ") + std::strerror(errno);
      return;
    }
    thread_ = std::thread([this] { run(); });
  }
  ~open_watch() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    release();
    // Opens still waiting for an answer go on once the group is closed.
    if (group_ >= 0) ::close(group_);
  }
  open_watch(const open_watch&) = delete;
  open_watch& operator=(const open_watch&) = delete;

  bool available() const { return group_ >= 0; }
  const std::string& why_not() const { return why_not_; }
  // Lets go of every lock it holds.
  void release() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (int fd : held_) ::close(fd);
    held_.clear();
  }
  // The names of the files it acted on, in order.
  std::vector<std::string> acted_on() {
    std::lock_guard<std::mutex> lock(mutex_);
    return acted_on_;
  }

 private:
  void run() {
    alignas(fanotify_event_metadata) char buffer[8192];
    while (!stop_) {
      pollfd pfd{group_, POLLIN, 0};
      if (::poll(&pfd, 1, 20) <= 0) continue;
      ssize_t n = ::read(group_, buffer, sizeof buffer);
      if (n <= 0) continue;
      for (auto* event = reinterpret_cast<fanotify_event_metadata*>(buffer); FAN_EVENT_OK(event, n);
           event = FAN_EVENT_NEXT(event, n)) {
        if (event->fd < 0) continue;
        const bool keep = act(event->fd);
        if (event->mask & FAN_OPEN_PERM) {
          fanotify_response answer{event->fd, FAN_ALLOW};
          if (::write(group_, &answer, sizeof answer) != static_cast<ssize_t>(sizeof answer)) ADD_FAILURE() << "answer";
        }
        if (!keep) ::close(event->fd);
      }
    }
  }
  // True when it keeps the descriptor (for its lock).
  bool act(int fd) {
    char path[PATH_MAX];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    ssize_t size = ::readlink(link.c_str(), path, sizeof path - 1);
    if (size <= 0) return false;
    path[size] = '\0';
    const std::string name = fs::path(path).filename().string();
    if (!picks_(name)) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    acted_on_.push_back(name);
    if (what_ == action::remove) {
      EXPECT_EQ(::unlink(path), 0) << name;
      return false;
    }
    EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0) << name;
    held_.push_back(fd);
    return true;
  }

  action what_;
  std::function<bool(const std::string&)> picks_;  // on the watch's thread only
  int group_ = -1;
  std::string why_not_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::vector<int> held_;
  std::vector<std::string> acted_on_;
};

// Whether a user who is neither the owner nor in the group of `path` (nobody, 65534) can
// open it for reading: a child process that drops root's rights tries. Only root can run
// the child; for anyone else the result is empty.
std::optional<bool> another_user_can_read(const std::string& path) {
  if (::geteuid() != 0) return std::nullopt;
  const pid_t pid = ::fork();
  if (pid == 0) {
    // The child of a threaded process: system calls alone. Each changes this one thread,
    // the only one the child has.
    if (::syscall(SYS_setgroups, 0, nullptr) != 0 || ::syscall(SYS_setgid, 65534) != 0 ||
        ::syscall(SYS_setuid, 65534) != 0)
      ::_exit(2);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ::_exit(fd >= 0 ? 1 : errno == EACCES ? 0 : 3);
  }
  if (pid < 0) {
    ADD_FAILURE() << "fork: " << std::strerror(errno);
    return std::nullopt;
  }
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + kDeadline;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      ADD_FAILURE() << "the child did not end";
      return std::nullopt;
    }
    std::this_thread::sleep_for(2ms);
  }
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  if (code != 0 && code != 1) {
    ADD_FAILURE() << "the child could not try: exit status " << code;
    return std::nullopt;
  }
  return code == 1;
}

class test_upload_handler : public httprtsp::upload_temp_file_request_handler {
 public:
  explicit test_upload_handler(std::string path) : path_(std::move(path)) {}
  const std::string& upload_uri() override { return uri_; }
  const std::string& upload_file_path() override {
    std::lock_guard<std::mutex> lock(mutex);
    return path_;
  }
  // Before the request that uploads to it is sent.
  void set_upload_file_path(std::string path) {
    std::lock_guard<std::mutex> lock(mutex);
    path_ = std::move(path);
  }
  void upload_progress(unsigned short percent, const std::string& text) override {
    std::lock_guard<std::mutex> lock(mutex);
    progress.emplace_back(percent, text);
  }
  void upload_error(int code) override {
    std::lock_guard<std::mutex> lock(mutex);
    errors.push_back(code);
  }
  std::mutex mutex;
  std::vector<std::pair<unsigned short, std::string>> progress;
  std::vector<int> errors;

 private:
  std::string uri_ = "/upload";
  std::string path_;
};

// Answers whatever reaches it with 200 (the end of a streamed upload).
class ok_handler : public httprtsp::request_handler_base {
 public:
  void handle_request(boost::shared_ptr<httprtsp::connection> c, boost::shared_ptr<const httprtsp::request> r) override {
    if (r) httprtsp::send_stock_reply(c, *r, httprtsp::status_type::ok);
  }
};

// A raw client socket with bounded waits.
class raw_client {
 public:
  explicit raw_client(unsigned short port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) throw std::runtime_error("connect");
  }
  ~raw_client() { close(); }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  void write(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return;
      done += static_cast<std::size_t>(n);
    }
  }
  // What arrives until `wanted` is in it, the peer closes or the wait ends.
  std::string read_until(const std::string& wanted, std::chrono::milliseconds wait = kDeadline) {
    auto deadline = std::chrono::steady_clock::now() + wait;
    while (received_.find(wanted) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      pollfd pfd{fd_, POLLIN, 0};
      if (::poll(&pfd, 1, 20) <= 0) continue;
      char buffer[4096];
      ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) {
        ended_ = true;
        break;
      }
      received_.append(buffer, static_cast<std::size_t>(n));
    }
    return received_;
  }
  // The peer closed the connection (or reset it) during a read.
  bool ended() const { return ended_; }

 private:
  int fd_ = -1;
  std::string received_;
  bool ended_ = false;
};

class UploadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tavro-upload-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir = pattern;
    handler = boost::make_shared<test_upload_handler>(dir + "/firmware.bin");
    handler->add_handler("", boost::make_shared<ok_handler>());
    start(httprtsp::limits());
  }
  void TearDown() override {
    close_acceptor();
    pool.stop();
    acceptor.reset();
    fs::remove_all(dir);
  }
  // The acceptor's work (arming the next accept, closing) runs on one strand: the pool has
  // more than one thread, and a close on one of them must never meet a re-arm on another.
  // The aborted accept then runs and lets its connection go.
  void close_acceptor() {
    std::promise<void> done;
    boost::asio::post(strand_, [&, a = acceptor] {
      boost::system::error_code ignored;
      a->close(ignored);
      done.set_value();
    });
    done.get_future().wait_for(kDeadline);
  }
  void start(const httprtsp::limits& bounds) {
    acceptor = std::make_shared<boost::asio::ip::tcp::acceptor>(
        *pool.io_service(), boost::asio::ip::tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
    bounds_ = bounds;
    std::promise<void> armed;
    boost::asio::post(strand_, [&, a = acceptor, b = bounds_] {
      accept(a, b);
      armed.set_value();
    });
    armed.get_future().wait();
  }
  // On the strand. Each accept holds its acceptor and settings: a test may replace both.
  void accept(const std::shared_ptr<boost::asio::ip::tcp::acceptor>& a, const httprtsp::limits& bounds) {
    auto next = boost::make_shared<httprtsp::connection>(pool.io_service(), handler, bounds);
    a->async_accept(next->socket(),
                    boost::asio::bind_executor(strand_, [this, a, bounds, next](const boost::system::error_code& error) {
                      if (error) return;
                      next->start();
                      accept(a, bounds);
                    }));
  }
  unsigned short port() const { return acceptor->local_endpoint().port(); }
  std::string file_bytes() {
    std::ifstream in(dir + "/firmware.bin", std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  bool file_exists() { return fs::exists(dir + "/firmware.bin"); }
  // The names in the upload's directory, sorted: the target and any file beside it.
  std::vector<std::string> files() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  // Waits for a condition on the handler's records.
  template <typename Condition>
  bool eventually(Condition condition) {
    auto deadline = std::chrono::steady_clock::now() + kDeadline;
    while (std::chrono::steady_clock::now() < deadline) {
      {
        std::lock_guard<std::mutex> lock(handler->mutex);
        if (condition()) return true;
      }
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }

  static std::string request(const std::string& body, const std::string& extra = "",
                             const std::string& target = "/upload") {
    return "POST " + target + " HTTP/1.1\r\nHost: x\r\nContent-Type: multipart/form-data; boundary=\"XyZ\"\r\n" +
           extra + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  }

  std::string dir;
  boost::shared_ptr<test_upload_handler> handler;
  httprtsp::io_service_helper pool{2};
  std::shared_ptr<boost::asio::ip::tcp::acceptor> acceptor;
  boost::asio::strand<boost::asio::io_context::executor_type> strand_ =
      boost::asio::make_strand(pool.io_service()->get_executor());
  httprtsp::limits bounds_;
};

std::string pattern_bytes(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131) ^ (i >> 8));
  return s;
}

}  // namespace

TEST_F(UploadTest, FirstPartGoesToTheFileAloneWithRisingProgressWhateverTheReadsLookLike) {
  const std::string data = pattern_bytes(1000000) + "\r\n--XY\r\n-XyZ\r\n--";
  const std::string body = "--XyZ\r\nContent-Disposition: form-data; name=\"f\"; filename=\"fw\"\r\n\r\n" + data +
                           "\r\n--XyZ\r\nContent-Disposition: form-data; name=\"b\"\r\n\r\nsecond part\r\n--XyZ--\r\n";
  const std::string wire = request(body);
  raw_client client(port());
  // The head and the part's header block in small pieces, so that reads end inside them.
  std::size_t at = 0;
  for (std::size_t piece : {10, 50, 90, 7, 3, 31}) {
    client.write(wire.substr(at, piece));
    at += piece;
    std::this_thread::sleep_for(2ms);
  }
  while (at < wire.size()) {
    client.write(wire.substr(at, 65536));
    at += 65536;
  }
  EXPECT_NE(client.read_until("\r\n\r\n").find("HTTP/1.1 200 OK"), std::string::npos);
  EXPECT_TRUE(file_bytes() == data);
  ASSERT_TRUE(eventually([&] { return !handler->progress.empty() && handler->progress.back().first == 100; }));
  std::lock_guard<std::mutex> lock(handler->mutex);
  EXPECT_TRUE(handler->errors.empty());
  typedef std::pair<unsigned short, std::string> report;
  EXPECT_EQ(handler->progress.front(), report(0, "Upload Firmware..."));
  EXPECT_EQ(handler->progress.back(), report(100, "Firmware upload Done"));
  for (std::size_t i = 1; i + 1 < handler->progress.size(); ++i) {
    EXPECT_GT(handler->progress[i].first, handler->progress[i - 1].first);
    EXPECT_EQ(handler->progress[i].second, "Upload Firmware...");
  }
  EXPECT_GT(handler->progress.size(), 50u);
}

TEST_F(UploadTest, ExpectContinueGets100BeforeTheBodyIsSent) {
  const std::string body = "--XyZ\r\n\r\nabc\r\n--XyZ--\r\n";
  std::string wire = request(body, "Expect: 100-continue\r\n");
  raw_client client(port());
  client.write(wire.substr(0, wire.size() - body.size()));
  EXPECT_EQ(client.read_until("\r\n\r\n"), "HTTP/1.1 100 Continue\r\n\r\n");
  client.write(body);
  EXPECT_NE(client.read_until("200 OK").find("200 OK"), std::string::npos);
  EXPECT_EQ(file_bytes(), "abc");
}

TEST_F(UploadTest, FailedUploadsAreAnswered400AndLeaveNoFile) {
  struct {
    const char* what;
    std::string wire;
    int error;
  } cases[] = {
      {"no delimiter after the first part", request("--XyZ\r\n\r\nabc, and then the body ends"), 3},
      {"no part at all", request("just bytes"), 3},
      {"empty first part", request("--XyZ\r\n\r\n\r\n--XyZ--"), 3},
      {"header block over its bound", request("--XyZ\r\nX: " + std::string(20000, 'h') + "\r\n\r\nabc\r\n--XyZ--"), 4},
      {"empty boundary",
       "POST /upload HTTP/1.1\r\nContent-Type: multipart/form-data; boundary=\r\nContent-Length: 5\r\n\r\n--\r\n\r\n", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    {
      std::lock_guard<std::mutex> lock(handler->mutex);
      handler->errors.clear();
    }
    raw_client client(port());
    client.write(c.wire);
    EXPECT_NE(client.read_until("\r\n\r\n").find("HTTP/1.1 400 Bad Request"), std::string::npos);
    if (c.error != 0) {
      EXPECT_TRUE(eventually([&] { return handler->errors == std::vector<int>{c.error}; }));
    }
    EXPECT_TRUE(files().empty());
  }
}

TEST_F(UploadTest, AClientThatGoesAwayMidUploadLeavesNoFile) {
  const std::string body = "--XyZ\r\n\r\n" + pattern_bytes(200000) + "\r\n--XyZ--\r\n";
  const std::string wire = request(body);
  {
    raw_client client(port());
    client.write(wire.substr(0, wire.size() / 2));
    ASSERT_TRUE(eventually([&] { return handler->progress.size() > 2; }));
    EXPECT_FALSE(files().empty());
  }
  EXPECT_TRUE(eventually([&] { return files().empty(); }));
}

// Each upload writes a file of its own and only a complete one takes the target's name:
// B completes while A is under way, then A sends more and goes away.
TEST_F(UploadTest, AFailedUploadLeavesAnotherClientsCompletedUploadWhole) {
  const std::string a_wire = request("--XyZ\r\n\r\n" + pattern_bytes(300000) + "\r\n--XyZ--\r\n");
  const std::string b_data = "the upload that completes";
  // Files are told apart by their inode: A's may have the target's name.
  auto inodes = [&] {
    std::set<ino_t> numbers;
    for (const auto& name : files()) {
      struct stat info {};
      if (::stat((dir + "/" + name).c_str(), &info) == 0) numbers.insert(info.st_ino);
    }
    return numbers;
  };
  raw_client a(port());
  a.write(a_wire.substr(0, a_wire.size() / 3));
  ASSERT_TRUE(eventually([&] { return !files().empty(); })) << "A's data is being written";
  const ino_t a_file = *inodes().begin();
  {
    raw_client b(port());
    b.write(request("--XyZ\r\n\r\n" + b_data + "\r\n--XyZ--\r\n"));
    EXPECT_NE(b.read_until("\r\n\r\n").find("HTTP/1.1 200 OK"), std::string::npos);
  }
  EXPECT_EQ(file_bytes(), b_data);
  a.write(a_wire.substr(a_wire.size() / 3, a_wire.size() / 3));
  a.close();
  EXPECT_TRUE(eventually([&] { return inodes().count(a_file) == 0; })) << "A's file goes";
  EXPECT_EQ(files(), std::vector<std::string>{"firmware.bin"});
  EXPECT_EQ(file_bytes(), b_data);
}

TEST_F(UploadTest, ChunkedUploadReportsOnlyStartAndEnd) {
  const std::string body = "--XyZ\r\n\r\n" + pattern_bytes(30000) + "\r\n--XyZ--\r\n";
  std::ostringstream chunked;
  for (std::size_t at = 0; at < body.size(); at += 7000) {
    std::string piece = body.substr(at, 7000);
    chunked << std::hex << piece.size() << "\r\n" << piece << "\r\n";
  }
  chunked << "0\r\n\r\n";
  raw_client client(port());
  client.write("POST /upload HTTP/1.1\r\nContent-Type: multipart/form-data; boundary=XyZ\r\n"
               "Transfer-Encoding: chunked\r\n\r\n" + chunked.str());
  EXPECT_NE(client.read_until("\r\n\r\n").find("200 OK"), std::string::npos);
  EXPECT_TRUE(file_bytes() == pattern_bytes(30000));
  std::lock_guard<std::mutex> lock(handler->mutex);
  ASSERT_EQ(handler->progress.size(), 2u);
  EXPECT_EQ(handler->progress[0].first, 0);
  EXPECT_EQ(handler->progress[1].first, 100);
}

TEST_F(UploadTest, AStreamedUploadIsBoundByItsOwnSettingNotTheInMemoryBody) {
  close_acceptor();
  httprtsp::limits bounds;
  bounds.codec.body = 1000;     // far below the upload
  bounds.server.upload = 50000;
  start(bounds);
  const std::string fits = "--XyZ\r\n\r\n" + pattern_bytes(40000) + "\r\n--XyZ--\r\n";
  {
    raw_client client(port());
    client.write(request(fits));
    EXPECT_NE(client.read_until("\r\n\r\n").find("200 OK"), std::string::npos);
    EXPECT_TRUE(file_bytes() == pattern_bytes(40000));
  }
  {
    raw_client client(port());
    client.write(request("--XyZ\r\n\r\n" + pattern_bytes(60000) + "\r\n--XyZ--\r\n"));
    EXPECT_NE(client.read_until("\r\n\r\n").find("400 Bad Request"), std::string::npos);
  }
  {
    // The same body to another target is held in memory, and over that bound.
    raw_client client(port());
    client.write(request(fits, "", "/upload?x=1"));
    EXPECT_NE(client.read_until("\r\n\r\n").find("400 Bad Request"), std::string::npos);
  }
}

// A name as long as a file name may be takes an upload (its file beside it has a name
// of the same bound). The stored file has the permission bits of a file it replaces, but
// never set-user-ID, set-group-ID or sticky, and a new one the mode any new file gets
// under the server's umask.
TEST_F(UploadTest, ATargetOfTheLongestNameTakesTheUploadAndKeepsItsPermissionBitsOrGetsThoseOfANewFile) {
  std::string two_byte_name = "xx";  // 254 bytes: the cut falls inside a character
  for (int i = 0; i < 126; ++i) two_byte_name += "\xc3\xa9";
  struct {
    const char* what;
    std::string name;
    int existing_mode;  // -1: no such file before
    mode_t umask;       // the server's while it takes the upload
    mode_t stored_mode;
  } cases[] = {
      {"250 characters", std::string(250, 'n'), -1, 022, 0644},
      {"255 characters", std::string(255, 'm'), -1, 022, 0644},
      {"two-byte characters", two_byte_name, -1, 022, 0644},
      {"new, under a stricter umask", "group.bin", -1, 027, 0640},
      {"owner only", "private.bin", 0600, 022, 0600},
      {"executable", "tool.bin", 0755, 022, 0755},
      {"open to all, under a stricter umask", "shared.bin", 0666, 077, 0666},
      {"set-user-ID", "setuid.bin", 04755, 022, 0755},
      {"set-group-ID", "setgid.bin", 02750, 022, 0750},
      {"sticky", "sticky.bin", 01644, 022, 0644},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const umask_scope mask(c.umask);
    const std::string target = dir + "/" + c.name;
    if (c.existing_mode >= 0) {
      std::ofstream(target) << "old";
      ASSERT_EQ(::chmod(target.c_str(), static_cast<mode_t>(c.existing_mode)), 0);
    }
    handler->set_upload_file_path(target);
    raw_client client(port());
    client.write(request("--XyZ\r\n\r\nnew data\r\n--XyZ--\r\n"));
    EXPECT_NE(client.read_until("\r\n\r\n").find("HTTP/1.1 200 OK"), std::string::npos);
    std::ifstream in(target, std::ios::binary);
    std::string stored((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(stored, "new data");
    struct stat info {};
    ASSERT_EQ(::stat(target.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, c.stored_mode) << std::oct << (info.st_mode & 07777);
    EXPECT_EQ(files(), std::vector<std::string>{c.name});
    fs::remove(target);
  }
}

// While the data arrives, nobody but the server's user can open the file it goes to,
// even where the folder and the file it replaces let others in: the new content is not
// read before it is complete, nor through a descriptor kept past the rename.
TEST_F(UploadTest, AnUploadUnderWayCannotBeReadByAnotherUser) {
  const umask_scope mask(022);
  ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
  const std::string target = dir + "/firmware.bin";
  std::ofstream(target) << "old";
  ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
  const std::string data = pattern_bytes(100000);
  const std::string wire = request("--XyZ\r\n\r\n" + data + "\r\n--XyZ--\r\n");
  raw_client client(port());
  client.write(wire.substr(0, wire.size() / 2));
  ASSERT_TRUE(eventually([&] { return files().size() == 2; })) << "the upload's file is being written";
  const std::string part = dir + "/" + files()[1];
  ASSERT_EQ(part.rfind(httprtsp::part_prefix(target), 0), 0u) << part;
  struct stat info {};
  ASSERT_EQ(::stat(part.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u) << std::oct << (info.st_mode & 07777);
  // Run as anyone but root, the test cannot take another user's place: this step is left out.
  if (auto readable = another_user_can_read(part)) {
    EXPECT_FALSE(*readable);
  }

  client.write(wire.substr(wire.size() / 2));
  EXPECT_NE(client.read_until("\r\n\r\n").find("HTTP/1.1 200 OK"), std::string::npos);
  EXPECT_TRUE(file_bytes() == data);
  ASSERT_EQ(::stat(target.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u) << std::oct << (info.st_mode & 07777);
}

// Another process may open an upload's new file and lock it before the server does: the
// server never waits for that lock, which could hold its I/O thread for good, but passes
// the file over (leaving it to whoever holds it) and makes another. An upload whose file
// cannot be made at all is answered, and the connection closed.
TEST_F(UploadTest, AFileLockedElsewhereIsPassedOverAndAnUploadWhoseFileCannotBeMadeIsAnswered400) {
  const std::string data = "the new firmware";
  const std::string target = dir + "/firmware.bin";
  struct {
    const char* what;
    std::string target;
    int locked;  // how many of the new files another process locks first; 0: no watch
    bool stored;
    std::size_t files_left;  // beside the target, in the target's folder
  } cases[] = {
      {"its folder is missing", dir + "/missing/firmware.bin", 0, false, 0},
      {"the first new file's lock is held elsewhere", target, 1, true, 1},
      {"every new file's lock is held elsewhere", target, INT_MAX, false, 100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<open_watch> watch;
    if (c.locked > 0) {
      watch = std::make_unique<open_watch>(dir, open_watch::action::lock,
                                           [left = c.locked](const std::string& name) mutable {
                                             if (name.find(".part-") == std::string::npos || left == 0) return false;
                                             --left;
                                             return true;
                                           });
      if (!watch->available()) GTEST_SKIP() << watch->why_not();
    }
    {
      std::lock_guard<std::mutex> lock(handler->mutex);
      handler->errors.clear();
    }
    handler->set_upload_file_path(c.target);
    raw_client client(port());
    client.write(request("--XyZ\r\n\r\n" + data + "\r\n--XyZ--\r\n"));
    const std::string reply = client.read_until("\r\n\r\n");
    if (c.stored) {
      EXPECT_EQ(reply.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << reply;
      EXPECT_EQ(file_bytes(), data);
    } else {
      EXPECT_EQ(reply.rfind("HTTP/1.1 400 Bad Request\r\n", 0), 0u) << reply;
      client.read_until("no more");
      EXPECT_TRUE(client.ended()) << "the connection is closed";
      EXPECT_TRUE(eventually([&] {
        return handler->errors == std::vector<int>{httprtsp::upload_temp_file_request_handler::write_failed};
      }));
      EXPECT_FALSE(file_exists());
    }
    // Files held elsewhere stay, each with a name of its own.
    std::vector<std::string> left = files();
    left.erase(std::remove(left.begin(), left.end(), "firmware.bin"), left.end());
    EXPECT_EQ(left.size(), c.files_left);
    if (watch) {
      auto held = watch->acted_on();
      std::sort(held.begin(), held.end());
      EXPECT_EQ(held, left);
    }
    watch.reset();
    for (const auto& name : files()) fs::remove(dir + "/" + name);
  }
}

namespace {

// The file of one upload, made in a folder of its own.
class UploadFile : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tavro-upload-file-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir = pattern;
    target = dir + "/firmware.bin";
  }
  void TearDown() override { fs::remove_all(dir); }

  // Unique letters for each attempt in turn, "00000000", "00000001" and so on, or
  // `same` every time; `calls` counts the attempts.
  httprtsp::unique_letters_source letters(int& calls, const std::string& same = "") {
    return [&calls, same] {
      char numbered[16];
      std::snprintf(numbered, sizeof numbered, "%08d", calls++);
      return same.empty() ? std::string(numbered) : same;
    };
  }

  struct creation {
    bool returned = false;  // within the deadline
    int fd = -1;
    std::string name;
  };
  // create_file_beside on a thread of its own, which must return within the deadline.
  // When it has not, it waits for a lock: the watch lets go of its locks so that it ends.
  creation create(const httprtsp::unique_letters_source& source, open_watch* watch) {
    auto call = std::async(std::launch::async, [&] {
      creation made;
      made.fd = httprtsp::create_file_beside(target, made.name, source);
      made.returned = true;
      return made;
    });
    if (call.wait_for(kDeadline) == std::future_status::ready) return call.get();
    if (watch) watch->release();
    const creation late = call.get();
    if (late.fd >= 0) ::close(late.fd);
    return creation{};
  }
  std::size_t file_count() {
    std::size_t n = 0;
    for (const auto& entry : fs::directory_iterator(dir)) n += entry.is_regular_file() ? 1 : 0;
    return n;
  }

  std::string dir;
  std::string target;
};

}  // namespace

// Between the new file's creation and its lock, another process may open it: one that
// locks it and holds on (an inotify watcher, say), or a sweep that locks it, removes it
// and lets go. The name is passed over at once, and the file held elsewhere left alone.
TEST_F(UploadFile, PassesOverANameWhoseLockIsHeldElsewhereOrThatIsGoneWithoutWaiting) {
  const std::string prefix = httprtsp::part_prefix(target);
  struct {
    const char* what;
    open_watch::action action;
    bool first_stays;
  } cases[] = {
      {"its lock is held elsewhere", open_watch::action::lock, true},
      {"it was removed before it was locked", open_watch::action::remove, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    open_watch watch(dir, c.action, [](const std::string& name) { return name == "firmware.bin.part-00000000"; });
    if (!watch.available()) GTEST_SKIP() << watch.why_not();
    int calls = 0;
    const creation made = create(letters(calls), &watch);
    ASSERT_TRUE(made.returned) << "it waited for the lock";
    EXPECT_EQ(watch.acted_on(), std::vector<std::string>{"firmware.bin.part-00000000"});
    EXPECT_GE(made.fd, 0);
    EXPECT_EQ(made.name, prefix + "00000001");
    EXPECT_EQ(fs::exists(prefix + "00000000"), c.first_stays);
    if (made.fd >= 0) ::close(made.fd);
    watch.release();
    for (const auto& entry : fs::directory_iterator(dir)) fs::remove(entry.path());
  }
}

// Attempts are bounded even when no name is ever free, and a file held elsewhere is
// never removed: after the last attempt the call fails.
TEST_F(UploadFile, GivesUpAfterAHundredAttemptsWhenEveryNameIsTakenOrHeldAndRemovesNone) {
  struct {
    const char* what;
    bool watched;  // every new file is locked elsewhere first
    std::string same_letters;
    std::size_t files_left;
  } cases[] = {
      {"every name is taken", false, "taken000", 1},
      {"every new file's lock is held elsewhere", true, "", 100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<open_watch> watch;
    if (c.watched) {
      watch = std::make_unique<open_watch>(dir, open_watch::action::lock, [](const std::string&) { return true; });
      if (!watch->available()) GTEST_SKIP() << watch->why_not();
    }
    if (!c.same_letters.empty()) std::ofstream(httprtsp::part_prefix(target) + c.same_letters) << "someone's";
    int calls = 0;
    const creation made = create(letters(calls, c.same_letters), watch.get());
    ASSERT_TRUE(made.returned) << "it waited for a lock";
    EXPECT_EQ(made.fd, -1);
    EXPECT_EQ(made.name, "");
    EXPECT_EQ(calls, 100);
    EXPECT_EQ(file_count(), c.files_left);
    watch.reset();
    for (const auto& entry : fs::directory_iterator(dir)) fs::remove(entry.path());
  }
}
