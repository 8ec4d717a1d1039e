// tavro-device-sim: a simulated TAVRO device on loopback, for tests and for pointing the
// panel at. It prints "listening on 127.0.0.1:PORT" once it accepts connections, then
// reads commands from standard input (see usage) and runs until SIGINT, SIGTERM or "quit".
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

#include "tools/device_simulator/device.h"

namespace {

// Printed for --help and after any argument error. The command lines it lists are exactly the
// words that command() accepts. A fault SPEC goes to parse_fault both from --fault and from the
// "fault" command.
const char usage[] =
    "usage: tavro-device-sim [--port N] [--data FILE] [--hold-ms N] [--sessions A,B,...]\n"
    "                        [--refuse-handshake] [--fault SPEC]...\n"
    "  --port N            loopback port to listen on (0, the default: any free port)\n"
    "  --data FILE         the configuration document (default: the built-in device.json)\n"
    "  --hold-ms N         longest time a /meta/connect is held (default 10000)\n"
    "  --sessions A,B      session names that the query \"sessions\" answers\n"
    "  --refuse-handshake  every handshake is answered successful:false (advice none)\n"
    "  --fault SPEC        on=KIND,action=ACTION,advice=ADVICE,interval=MS,delay=MS,times=N\n"
    "       KIND   any handshake connect subscribe unsubscribe disconnect publish settings\n"
    "              commands query\n"
    "       ACTION unsuccessful no_success empty_array garbage non_array empty_body stall\n"
    "              close reset late request_to_client decoy\n"
    "       ADVICE retry handshake none missing\n"
    "commands on standard input, one a line:\n"
    "  status JSON | meter JSON | set PATH JSON | push CHANNEL JSON | raw ELEMENT\n"
    "  bad deep|huge-id|delay|root [SIZE] | fault SPEC | clear | expire | drop [reset]\n"
    "  drop-all [reset] | pause | resume\n"
    "  doc | quit\n";

// Empty pieces are dropped, so "A,,B," gives {"A","B"} and an empty text gives no names at all.
std::vector<std::string> split(const std::string& text, char sep)
{
  std::vector<std::string> out;
  std::stringstream in(text);
  std::string item;
  while (std::getline(in, item, sep))
    if (!item.empty()) out.push_back(item);
  return out;
}

// One command line; false for "quit".
bool command(tavro::sim::device& dev, const std::string& line)
{
  using tavro::sim::json;
  // The first word picks the command. rest is the remainder with its leading whitespace skipped,
  // so "set   $.x 1" gives rest "$.x 1"; a line with one word leaves rest empty.
  std::istringstream in(line);
  std::string word;
  in >> word;
  std::string rest;
  std::getline(in >> std::ws, rest);
  // Parsing is done without exceptions and a discarded result becomes invalid_argument. Bad JSON
  // then reaches the reading thread's catch like any other command error and does not end the
  // program.
  auto parse = [](const std::string& text) {
    json v = json::parse(text, nullptr, false);
    if (v.is_discarded()) throw std::invalid_argument("not JSON: " + text);
    return v;
  };
  // A blank line does nothing and reading goes on.
  if (word.empty()) return true;
  if (word == "quit") return false;
  if (word == "status") {
    dev.push_status(parse(rest));
  } else if (word == "meter") {
    dev.push_meter(parse(rest));
  } else if (word == "set" || word == "push") {
    // The split is at the first space, so the path or channel cannot hold a space while the JSON
    // after it may: "set $.a {\"b\": 1}" gives path "$.a" and value {"b":1}.
    auto space = rest.find(' ');
    if (space == std::string::npos) throw std::invalid_argument(word + " needs two arguments");
    if (word == "set")
      dev.push_settings(rest.substr(0, space), parse(rest.substr(space + 1)));
    else
      dev.push(rest.substr(0, space), parse(rest.substr(space + 1)));
  } else if (word == "raw") {
    // The element text is passed on as typed, without parsing.
    dev.push_raw(rest);
  } else if (word == "bad") {
    std::istringstream args(rest);
    std::string which;
    // Stays 100000 when no SIZE follows the kind. Only deep and huge-id pass it on.
    std::size_t size = 100000;
    args >> which >> size;
    using tavro::sim::bad_record;
    if (which == "deep") dev.push_bad_record(bad_record::deep_nesting, size);
    else if (which == "huge-id") dev.push_bad_record(bad_record::huge_sink_id, size);
    else if (which == "delay") dev.push_bad_record(bad_record::non_numeric_delay);
    else if (which == "root") dev.push_bad_record(bad_record::root_without_value);
    else throw std::invalid_argument("unknown bad record " + which);
  } else if (word == "fault") {
    dev.add_fault(tavro::sim::parse_fault(rest));
  } else if (word == "clear") {
    dev.clear_faults();
  } else if (word == "expire") {
    dev.expire_client_ids();
  } else if (word == "drop") {
    // Only the exact word "reset" passes true; an empty or any other rest passes false. drop-all
    // below follows the same rule.
    dev.drop_polls(rest == "reset");
  } else if (word == "drop-all") {
    dev.drop_connections(rest == "reset");
  } else if (word == "pause") {
    dev.pause_pushes();
  } else if (word == "resume") {
    dev.resume_pushes();
  } else if (word == "doc") {
    std::cout << dev.document().dump(2) << std::endl;
  } else {
    throw std::invalid_argument("unknown command " + word);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv)
{
  // Kept as unsigned long so the value can be checked against 65535 before it is narrowed to
  // unsigned short for start().
  unsigned long port = 0;
  std::string data;
  tavro::sim::settings config;
  std::vector<tavro::sim::fault> faults;
  std::vector<std::string> sessions;
  // Records that --sessions was given, even with an empty list, so set_sessions is called only
  // then and the device otherwise keeps its own session names.
  bool set_sessions = false;
  try {
    for (int i = 1; i < argc; ++i) {
      std::string arg = argv[i];
      // Takes the next argument and advances i past it. A missing value throws into the catch
      // below, which prints usage and exits with 2.
      auto value = [&]() -> std::string {
        if (i + 1 >= argc) throw std::invalid_argument(arg + " needs a value");
        return argv[++i];
      };
      if (arg == "--port") {
        // stoul throws on text that is not a number, and that lands in the same catch.
        port = std::stoul(value());
        if (port > 65535) throw std::invalid_argument("--port out of range");
      } else if (arg == "--data") {
        data = value();
      } else if (arg == "--hold-ms") {
        config.hold = std::chrono::milliseconds(std::stol(value()));
      } else if (arg == "--sessions") {
        sessions = split(value(), ',');
        set_sessions = true;
      } else if (arg == "--refuse-handshake") {
        // A fault with only `on` set; every other field keeps the default of tavro::sim::fault.
        tavro::sim::fault f;
        f.on = tavro::sim::kind::handshake;
        faults.push_back(f);
      } else if (arg == "--fault") {
        faults.push_back(tavro::sim::parse_fault(value()));
      } else if (arg == "--help" || arg == "-h") {
        // --help prints to standard output and exits 0, while argument errors go to standard error
        // with exit code 2.
        std::cout << usage;
        return 0;
      } else {
        throw std::invalid_argument("unknown argument " + arg);
      }
    }
  } catch (const std::exception& e) {
    std::cerr << "tavro-device-sim: " << e.what() << "\n" << usage;
    return 2;
  }

  // SIGINT and SIGTERM are taken by sigwait below, in this thread only.
  sigset_t stop_signals;
  // The mask is set before the device starts and before the command thread exists, and threads
  // created later inherit it. SIGINT and SIGTERM therefore stay pending until sigwait collects
  // them instead of ending the process.
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  // Writing to a socket whose peer has closed then fails with an error instead of ending the
  // process.
  signal(SIGPIPE, SIG_IGN);

  try {
    // Without --data the built-in document is used. A load or start failure throws into the catch
    // below, which exits with 1.
    tavro::sim::json doc =
        data.empty() ? tavro::sim::default_document() : tavro::sim::load_document(data);
    tavro::sim::device dev(std::move(doc), config);
    if (set_sessions) dev.set_sessions(sessions);
    for (const auto& f : faults) dev.add_fault(f);
    dev.start(static_cast<unsigned short>(port));
    // Reports the port actually bound, which is the only way to learn it when --port is 0.
    std::cout << "listening on 127.0.0.1:" << dev.port() << std::endl;

    // Commands come on a thread of their own; end of input leaves the device running.
    std::thread([&dev] {
      // Each line is one command. An exception from a command is printed and reading continues.
      std::string line;
      while (std::getline(std::cin, line)) {
        try {
          if (!command(dev, line)) break;
        } catch (const std::exception& e) {
          std::cerr << "tavro-device-sim: " << e.what() << std::endl;
        }
        // eof after a successful read means the last line had no newline. The thread ends and the
        // device keeps running.
        if (std::cin.eof()) return;
      }
      // The loop left without end of input, as after "quit". SIGTERM to this process wakes the
      // sigwait below.
      if (!std::cin.eof()) kill(getpid(), SIGTERM);  // "quit"
    }).detach();

    int received = 0;
    // Blocks until SIGINT or SIGTERM, including the one sent for "quit".
    sigwait(&stop_signals, &received);
    dev.stop();
    std::cout << "stopped" << std::endl;
    // _exit also skips the destructors of dev and doc and does not flush stdio. "stopped" was
    // already flushed by endl.
    _exit(0);  // the command thread may still be reading standard input
  } catch (const std::exception& e) {
    std::cerr << "tavro-device-sim: " << e.what() << std::endl;
    return 1;
  }
  return 0;
}
