// The streamed multipart upload on a real loopback connection: a raw client writes the
// request in pieces, the connection streams the first part's data into a file.
#include "httprtsp/connection.h"
#include "httprtsp/io_service_helper.h"
#include "httprtsp/request_handler.h"
#include "httprtsp/upload_file.h"
#include "httprtsp/upload_temp_file_request_handler.h"
#include "tests/Widgets/deadline.h"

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
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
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

const std::chrono::milliseconds kDeadline(tavro::test::kDeadlineMs);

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
  std::string read_until(const std::string& wanted, std::chrono::milliseconds wait = 5000ms) {
    auto deadline = std::chrono::steady_clock::now() + wait;
    while (received_.find(wanted) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      pollfd pfd{fd_, POLLIN, 0};
      if (::poll(&pfd, 1, 20) <= 0) continue;
      char buffer[4096];
      ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      received_.append(buffer, static_cast<std::size_t>(n));
    }
    return received_;
  }

 private:
  int fd_ = -1;
  std::string received_;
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
    done.get_future().wait_for(5s);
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
    auto deadline = std::chrono::steady_clock::now() + 5s;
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
  EXPECT_EQ(client.read_until("\r\n\r\n", 2000ms), "HTTP/1.1 100 Continue\r\n\r\n");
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
  EXPECT_NE(client.read_until("\r\n\r\n", kDeadline).find("HTTP/1.1 200 OK"), std::string::npos);
  EXPECT_TRUE(file_bytes() == data);
  ASSERT_EQ(::stat(target.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u) << std::oct << (info.st_mode & 07777);
}
