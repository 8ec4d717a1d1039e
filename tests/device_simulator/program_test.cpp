// The program tavro-device-sim, run as a person or a test fixture would run it.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/device_simulator/raw_client.h"

namespace {

using namespace tavro::sim::test;
using tavro::sim::json;

// The program with its standard input and output on pipes.
class program {
public:
  explicit program(std::vector<std::string> args)
  {
    int in[2], out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::close(in[1]);
      ::close(out[0]);
      // The argv array points into path and into the args vector, both of which stay alive until
      // execv replaces the process image. It ends with the null pointer that execv requires.
      std::vector<char*> argv;
      static std::string path = TAVRO_DEVICE_SIM;
      argv.push_back(path.data());
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    stdin_ = in[1];
    stdout_ = out[0];
  }
  // The destructor kills the child outright unless wait() has already reaped it, then reaps it. A
  // successful wait() sets pid_ to -1, so in that case no signal is sent.
  ~program()
  {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(stdin_);
    ::close(stdout_);
  }

  // One line of its output, or empty after `timeout`.
  std::string line(std::chrono::milliseconds timeout = tavro::test::kDeadline)
  {
    // Complete lines already in buffer_ are returned before anything more is read. A read may
    // bring several lines or only part of one, and the rest waits in buffer_ for the next call.
    auto deadline = clock_type::now() + timeout;
    for (;;) {
      auto nl = buffer_.find('\n');
      if (nl != std::string::npos) {
        std::string l = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return l;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock_type::now());
      pollfd p{stdout_, POLLIN, 0};
      // A spent deadline, a poll time-out and a poll error all end in an empty string, so a caller
      // cannot tell them apart from an empty output line.
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return {};
      char chunk[4096];
      ssize_t n = ::read(stdout_, chunk, sizeof chunk);
      // End of file or a read error also returns empty, and any partial line stays in buffer_.
      if (n <= 0) return {};
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  void command(const std::string& text)
  {
    std::string l = text + "\n";
    // A short or failed write fails the test. ASSERT inside a void function only returns from
    // command, so the caller carries on.
    ASSERT_EQ(::write(stdin_, l.data(), l.size()), static_cast<ssize_t>(l.size()));
  }

  // Exit status, or -1 when it has not ended within `timeout`.
  int wait(std::chrono::milliseconds timeout = tavro::test::kDeadline)
  {
    // waitpid has no time-out of its own, so it is polled with WNOHANG every 5 ms until the
    // deadline.
    auto deadline = clock_type::now() + timeout;
    while (clock_type::now() < deadline) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        // A child ended by a signal reports 128 plus the signal number. For example, SIGKILL (9)
        // gives 137.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      ::usleep(5000);
    }
    return -1;
  }

  void signal(int sig) { ::kill(pid_, sig); }

private:
  pid_t pid_ = -1;
  int stdin_ = -1, stdout_ = -1;
  std::string buffer_;
};

unsigned short listening_port(const std::string& line)
{
  const std::string head = "listening on 127.0.0.1:";
  if (line.compare(0, head.size(), head) != 0) return 0;
  return static_cast<unsigned short>(std::stoul(line.substr(head.size())));
}

TEST(DeviceSimulatorProgram, ServesOnLoopbackAndTakesPushesFromItsInput)
{
  // Port 0 lets the program pick a free port, which it announces on its first output line.
  program p({"--port", "0", "--hold-ms", "3000", "--sessions", "Hall_8CH,Desk_HP"});
  unsigned short port = listening_port(p.line());
  ASSERT_NE(port, 0);

  session s(port);
  s.handshake();
  s.subscribe("/ravenna/settings");
  json answer = s.publish("/service/ravenna/query", {{"query", "sessions"}});
  // The query answer lists the sessions named by --sessions, in the order given.
  EXPECT_EQ(element_on(answer, "/ravenna/query")["data"]["result"], json({"Hall_8CH", "Desk_HP"}));

  p.command("status {\"locked\":true}");
  p.command("set $.identity {\"name\":\"Renamed\"}");
  // The program takes its commands on a thread of its own: poll until both have come.
  json pushed = json::array();
  // Each connect returns what the device has pushed since the previous one. Connects are repeated
  // until both pushes have come or the deadline passes, and only elements carrying data are kept.
  auto deadline = clock_type::now() + tavro::test::kDeadline;
  while (pushed.size() < 2 && clock_type::now() < deadline) {
    s.send_connect();
    auto r = s.wire.read();
    ASSERT_TRUE(r);
    for (const auto& e : r->parsed())
      if (e.contains("data")) pushed.push_back(e);
  }
  ASSERT_EQ(pushed.size(), 2u) << pushed.dump();
  EXPECT_EQ(pushed[0], json({{"channel", "/ravenna/status"}, {"data", {{"locked", true}}}}));
  EXPECT_EQ(pushed[1]["data"], json({{"path", "$.identity"}, {"value", {{"name", "Renamed"}}}}));

  p.command("quit");
  // After quit, the program prints "stopped" and exits with status 0.
  EXPECT_EQ(p.line(), "stopped");
  EXPECT_EQ(p.wait(), 0);
}

TEST(DeviceSimulatorProgram, AppliesFaultFlagsAndStopsOnSigterm)
{
  // With --refuse-handshake the handshake answer has no clientId, so session leaves client_id
  // empty.
  program p({"--refuse-handshake", "--fault", "on=query,action=empty_array"});
  unsigned short port = listening_port(p.line());
  ASSERT_NE(port, 0);
  session s(port);
  s.handshake();
  EXPECT_TRUE(s.client_id.empty());
  // SIGTERM ends the program the same way quit does.
  p.signal(SIGTERM);
  EXPECT_EQ(p.line(), "stopped");
  EXPECT_EQ(p.wait(), 0);
}

TEST(DeviceSimulatorProgram, ServesTheDocumentOfItsDataFile)
{
  // mkstemp replaces the six X's with a unique suffix and creates the file.
  char name[] = "/tmp/tavro-device-sim-XXXXXX";
  int fd = ::mkstemp(name);
  ASSERT_GE(fd, 0);
  const json doc = {{"identity", {{"name", "From a file"}}}, {"_modules", json::array()}};
  std::string text = doc.dump();
  ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  ::close(fd);
  {
    // The program lives in an inner scope so that it is killed and reaped before the file is
    // removed.
    program p({"--data", name});
    unsigned short port = listening_port(p.line());
    ASSERT_NE(port, 0);
    session s(port);
    s.handshake();
    json answer = s.publish("/service/ravenna/commands", {{"command", "update"}});
    // The update command answers with the whole document on /ravenna/settings, which must equal
    // the file's content.
    EXPECT_EQ(element_on(answer, "/ravenna/settings")["data"]["value"], doc);
  }
  ::unlink(name);
}

TEST(DeviceSimulatorProgram, RefusesUnknownArgumentsAndMissingDataFiles)
{
  program unknown({"--colour", "red"});
  // An unknown argument ends with status 2, and a data file that cannot be read ends with status
  // 1.
  EXPECT_EQ(unknown.wait(), 2);
  program missing({"--data", "/nonexistent/device.json"});
  EXPECT_EQ(missing.wait(), 1);
}

}  // namespace
