// Device client figures, all in one run:
// - a change round trip (slotConfigure until the resulting pushed signalSet has arrived)
//   against the simulated device on loopback, beside a raw long-poll push over plain
//   sockets on the same loopback: p50, p99, worst, and the ratio of the two p50s;
// - the update rules: applying a pushed record to a realistic document, a full state, and
//   a snapshot; the lock is held for the whole of each of these.
#include "log/log.h"  // before Qt: its `emit` macro would rewrite tavro::log::emit

#include "client/ravenna_device_client.h"
#include "client/ravenna_device_client_impl.h"
#include "tools/device_simulator/device.h"
#include "bench/latency.h"

#include "json/json.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <benchmark/benchmark.h>
#include <boost/make_shared.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using clock_type = std::chrono::steady_clock;
// Iterations for each of the three round-trip benches. Each iteration adds one sample in
// microseconds, and the samples are summarized into percentiles.
constexpr int round_trips = 1000;

using tavro::bench::percentiles;
using tavro::bench::report;
using tavro::bench::summarize;

// Filled by the three round-trip benches and read later. BM_ChangeRoundTrip takes its ratios from
// the two raw figures, which the registration order runs first, and main prints its summary only
// when all three p50s are positive.
percentiles raw_figures, raw_device_figures, client_figures;

// ---- raw long-poll push over plain sockets -------------------------------------------

int must(int result, const char* what) {
  // Socket calls report failure with a negative result. This turns that into an exception carrying
  // the call's name.
  if (result < 0) throw std::runtime_error(what);
  return result;
}

void no_delay(int fd) {
  int one = 1;
  // Disables Nagle's algorithm so each small message is sent at once instead of waiting for
  // earlier data to be acknowledged. Each connected socket in the two raw benches gets it.
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

void write_all(int fd, const std::string& bytes) {
  for (std::size_t done = 0; done < bytes.size();) {
    // A send may take only part of the bytes, so the loop continues from done. MSG_NOSIGNAL turns
    // a closed peer into an error return, which throws, instead of a signal.
    const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) throw std::runtime_error("send");
    done += static_cast<std::size_t>(n);
  }
}

// Reads one message with a Content-Length body.
void read_message(int fd, std::string& buffer) {
  // Bytes not yet consumed stay in buffer between calls, so a second message that arrived with the
  // first is kept for the next call.
  while (true) {
    const auto head = buffer.find("\r\n\r\n");
    if (head != std::string::npos) {
      std::string lower = buffer.substr(0, head);
      // Only the header is lowercased, so the header name matches in whatever case the peer wrote
      // it and the body is untouched.
      for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      const auto at = lower.find("content-length: ");
      // at < head also rejects npos, so a header without Content-Length means an empty body. at +
      // 15 points at the space after the colon, which stoul skips. For example, an 18-byte header
      // "Content-Length: 42" needs 18 + 4 + 42 = 64 bytes buffered before those 64 are dropped.
      const std::size_t length = at < head ? std::stoul(buffer.substr(at + 15)) : 0;
      if (buffer.size() >= head + 4 + length) {
        buffer.erase(0, head + 4 + length);
        return;
      }
    }
    char chunk[4096];
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    // recv returning 0 (peer closed) or an error throws. That is how the device thread below
    // learns the run is over.
    if (n <= 0) throw std::runtime_error("recv");
    buffer.append(chunk, static_cast<std::size_t>(n));
  }
}

std::string http(const std::string& start, const std::string& body) {
  return start + "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\n\r\n" + body;
}

void BM_RawLongPollPush(benchmark::State& state) {
  // address keeps port 0, so the kernel picks a free loopback port. getsockname reads it back for
  // the connects below.
  const int listener = must(::socket(AF_INET, SOCK_STREAM, 0), "socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  must(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), "bind");
  must(::listen(listener, 4), "listen");
  socklen_t length = sizeof address;
  getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);

  // The exchange's fixed messages, built once: the client's publish and poll, and the device's ack
  // and push. The push carries the settings record together with the reply to the held poll.
  const std::string publish = http("POST /cometd RTSP/1.1",
                                   R"([{"channel":"/service/ravenna/settings","id":"1-1","clientId":"c","data":)"
                                   R"({"path":"$._modules[?(@.id==6)][0]","value":{"id":6,"Gain":-20}}}])");
  const std::string poll = http("POST /cometd RTSP/1.1",
                                R"([{"channel":"/meta/connect","connectionType":"callback-polling","id":"1-2","clientId":"c"}])");
  const std::string ack = http("HTTP/1.1 200 OK", R"([{"channel":"/service/ravenna/settings","successful":true,"id":"1-1"}])");
  const std::string push = http("HTTP/1.1 200 OK",
                                R"([{"channel":"/ravenna/settings","data":{"path":"$._modules[?(@.id==6)][0]",)"
                                R"("value":{"id":6,"Gain":-20}}},{"channel":"/meta/connect","successful":true,"id":"1-2","clientId":"c"}])");

  // The device side. It answers a waiting poll only when a publish arrives: an ack on the
  // publishing connection, the push on the polling one, then it waits for the next poll. It
  // accepts in the order the client connects below, publishing first, and ends when a read fails
  // after the client closes.
  std::thread device([&] {
    const int publishing = ::accept(listener, nullptr, nullptr);
    const int polling = ::accept(listener, nullptr, nullptr);
    no_delay(publishing);
    no_delay(polling);
    std::string from_publishing, from_polling;
    try {
      read_message(polling, from_polling);  // the first poll
      while (true) {
        read_message(publishing, from_publishing);
        write_all(publishing, ack);
        write_all(polling, push);
        read_message(polling, from_polling);
      }
    } catch (const std::exception&) {
    }
    ::close(publishing);
    ::close(polling);
  });

  const int publishing = must(::socket(AF_INET, SOCK_STREAM, 0), "socket");
  const int polling = must(::socket(AF_INET, SOCK_STREAM, 0), "socket");
  must(::connect(publishing, reinterpret_cast<sockaddr*>(&address), sizeof address), "connect");
  must(::connect(polling, reinterpret_cast<sockaddr*>(&address), sizeof address), "connect");
  no_delay(publishing);
  no_delay(polling);
  std::string from_publishing, from_polling;
  // The first poll goes out before the loop, because the device reads it before anything else.
  write_all(polling, poll);

  std::vector<double> us;
  for (auto _ : state) {
    // One sample covers publish, ack and push. The next poll is sent after the time is taken, so
    // it is not part of it.
    const auto start = clock_type::now();
    write_all(publishing, publish);
    read_message(publishing, from_publishing);
    read_message(polling, from_polling);
    us.push_back(std::chrono::duration<double, std::micro>(clock_type::now() - start).count());
    write_all(polling, poll);
  }
  ::close(publishing);
  ::close(polling);
  // The client sockets are closed first, so the device thread's next read fails and join returns.
  device.join();
  ::close(listener);
  raw_figures = summarize(us);
  report(state, raw_figures);
}
BENCHMARK(BM_RawLongPollPush)->Iterations(round_trips)->Unit(benchmark::kMicrosecond)->UseRealTime();

// ---- the same exchange by hand, over plain sockets, against the simulated device ------

// Reads one message and returns its body.
std::string read_body(int fd, std::string& buffer) {
  // Works like read_message but also returns the body. Offset 16 skips all of "content-length: ".
  std::string copy;
  while (true) {
    const auto head = buffer.find("\r\n\r\n");
    if (head != std::string::npos) {
      std::string lower = buffer.substr(0, head);
      for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      const auto at = lower.find("content-length: ");
      const std::size_t length = at != std::string::npos ? std::stoul(lower.substr(at + 16)) : 0;
      if (buffer.size() >= head + 4 + length) {
        copy = buffer.substr(head + 4, length);
        buffer.erase(0, head + 4 + length);
        return copy;
      }
    }
    char chunk[8192];
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) throw std::runtime_error("recv");
    buffer.append(chunk, static_cast<std::size_t>(n));
  }
}

std::string cometd_request(const std::string& body) {
  return "POST /cometd RTSP/1.1\r\naccess-control-allow-origin: *\r\nconnection: Keep-Alive\r\n"
         "connection: Keep-Alive\r\ncontent-length: " + std::to_string(body.size()) +
         "\r\ncontent-type: application/json;charset=UTF8\r\n\r\n" + body;
}

void BM_RawLongPollPushFromDevice(benchmark::State& state) {
  tavro::sim::settings settings;
  // Same device settings as BM_ChangeRoundTrip, so both exchanges talk to a device set up alike.
  settings.hold = std::chrono::seconds(10);
  tavro::sim::device device(tavro::sim::default_document(), settings);
  device.start();
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(device.port());
  const int publishing = must(::socket(AF_INET, SOCK_STREAM, 0), "socket");
  const int polling = must(::socket(AF_INET, SOCK_STREAM, 0), "socket");
  must(::connect(publishing, reinterpret_cast<sockaddr*>(&address), sizeof address), "connect");
  must(::connect(polling, reinterpret_cast<sockaddr*>(&address), sizeof address), "connect");
  no_delay(publishing);
  no_delay(polling);
  std::string from_publishing, from_polling;

  // Handshake, then a subscription to /ravenna/settings, on the publishing connection. The
  // clientId is cut from the handshake reply by text search, 12 being the length of "clientId":"
  // with its quotes, up to the next quote.
  write_all(publishing, cometd_request(
      R"([{"version":"1.0","minimumVersion":"0.9","channel":"/meta/handshake","supportedConnectionTypes":["long-polling","callback-polling"],"id":"h"}])"));
  const std::string handshake = read_body(publishing, from_publishing);
  const auto at = handshake.find("\"clientId\":\"");
  const std::string client_id = handshake.substr(at + 12, handshake.find('"', at + 12) - at - 12);
  write_all(publishing, cometd_request(R"([{"channel":"/meta/subscribe","id":"s","clientId":")" + client_id +
                                       R"(","subscription":"/ravenna/settings"}])"));
  read_body(publishing, from_publishing);
  const std::string poll = cometd_request(R"([{"channel":"/meta/connect","connectionType":"callback-polling","id":"p","clientId":")" +
                                          client_id + R"("}])");
  write_all(polling, poll);

  std::vector<double> us;
  int gain = 0;
  for (auto _ : state) {
    const std::string publish = cometd_request(
        R"([{"channel":"/service/ravenna/settings","id":"c","clientId":")" + client_id +
        R"(","data":{"path":"$._modules[?(@.id==6)][0]","value":{"id":6,"Gain":)" +
        std::to_string(-(++gain % 60)) + "}}}]");
    const auto start = clock_type::now();
    write_all(publishing, publish);
    // The reply on the publishing connection is read before the push is waited for.
    read_body(publishing, from_publishing);
    // The clock stops when the push has arrived; polling again is not part of it (nor is
    // it for the client, whose listener polls again after handing the push over).
    while (true) {
      const std::string pushed = read_body(polling, from_polling);
      const auto now = clock_type::now();
      write_all(polling, poll);
      // Any other reply on the polling connection is answered with a new poll and read past. Only
      // one carrying /ravenna/settings ends the sample.
      if (pushed.find("/ravenna/settings") != std::string::npos) {
        us.push_back(std::chrono::duration<double, std::micro>(now - start).count());
        break;
      }
    }
  }
  ::close(publishing);
  ::close(polling);
  raw_device_figures = summarize(us);
  report(state, raw_device_figures);
}
BENCHMARK(BM_RawLongPollPushFromDevice)->Iterations(round_trips)->Unit(benchmark::kMicrosecond)->UseRealTime();

// ---- change round trip through the device client ------------------------------------

void BM_ChangeRoundTrip(benchmark::State& state) {
  tavro::sim::settings settings;
  settings.hold = std::chrono::seconds(10);
  tavro::sim::device device(tavro::sim::default_document(), settings);
  device.start();
  // The client talks to the simulated device's port on loopback.
  CRavennaDeviceClient client("127.0.0.1", std::to_string(device.port()));

  // As in the program: the change is made on the user-interface thread (this one), and
  // the pushed signalSet is queued to it from the listener thread and received by its
  // event loop.
  QObject receiver;
  QEventLoop loop;
  QTimer watchdog;
  watchdog.setSingleShot(true);
  watchdog.setInterval(5000);
  bool timed_out = false;
  // A timeout sets the flag and quits the loop, which ends the bench with an error instead of
  // waiting for ever.
  QObject::connect(&watchdog, &QTimer::timeout, &loop, [&] {
    timed_out = true;
    loop.quit();
  });
  long pushed = 0;
  long expected = 0;
  // receiver lives on this thread, so the lambda runs here when the event loop delivers the queued
  // signal. Every push is counted, and the loop quits once the count reaches expected.
  QObject::connect(&client, &CRavennaDeviceClient::signalSet, &receiver,
                   [&](boost::shared_ptr<const rapidjson::Document>) {
                     if (++pushed >= expected) loop.quit();
                   });
  // If the client cannot start, the bench is skipped before any timing.
  if (!client.Start()) {
    state.SkipWithError("the client did not start");
    return;
  }
  // Delivers anything start-up queued to this thread, so such a signal is not counted as the first
  // change's push.
  QCoreApplication::processEvents();

  std::vector<double> us;
  int gain = 0;
  for (auto _ : state) {
    rapidjson::Document record;
    const std::string text = R"({"path":"$._modules[?(@.id==6)][0]","value":{"id":6,"Gain":)" +
                             std::to_string(-(++gain % 60)) + "}}";
    record.Parse(text.c_str(), text.size());
    // Set before the change. For example, with 7 pushes so far, expected is 8 and the first push
    // delivered inside loop.exec ends the wait.
    expected = pushed + 1;
    const auto start = clock_type::now();
    client.slotConfigure(record);
    watchdog.start();
    loop.exec();
    // The time is taken as soon as the loop returns, before the watchdog is stopped.
    const auto now = clock_type::now();
    watchdog.stop();
    if (timed_out) {
      state.SkipWithError("a change did not come back");
      // After a timeout the bench stops, and the figures are summarized from the samples taken so
      // far.
      break;
    }
    us.push_back(std::chrono::duration<double, std::micro>(now - start).count());
  }
  client_figures = summarize(us);
  report(state, client_figures);
  // Ratios are added only when the raw benches produced figures in this run.
  if (raw_figures.p50 > 0) state.counters["p50_vs_raw"] = client_figures.p50 / raw_figures.p50;
  if (raw_device_figures.p50 > 0)
    state.counters["p50_vs_raw_device"] = client_figures.p50 / raw_device_figures.p50;
}
BENCHMARK(BM_ChangeRoundTrip)->Iterations(round_trips)->Unit(benchmark::kMicrosecond)->UseRealTime();

// ---- update rules ---------------------------------------------------------------------

boost::shared_ptr<CRavennaDeviceClient::Impl> seeded_client() {
  // An Impl made directly with one I/O thread. It is fed the simulator's whole default document as
  // a record at path "$" through process, so each update bench starts from a realistic document.
  ravenna::limits bounds;
  bounds.io_threads = 1;
  auto impl = boost::make_shared<CRavennaDeviceClient::Impl>("127.0.0.1", "9", nullptr, bounds);
  const std::string state = R"({"path":"$","value":)" + tavro::sim::default_document().dump() + "}";
  auto message = boost::make_shared<rapidjson::Document>();
  message->Parse(state.c_str(), state.size());
  impl->process("/ravenna/settings", message);
  return impl;
}

boost::shared_ptr<const rapidjson::Document> message_of(const std::string& text) {
  auto message = boost::make_shared<rapidjson::Document>();
  message->Parse(text.c_str(), text.size());
  return message;
}

void BM_ApplyPushedGainRecord(benchmark::State& state) {
  auto impl = seeded_client();
  const boost::shared_ptr<const rapidjson::Document> records[] = {
      message_of(R"({"path":"$._modules[?(@.id==6)][0]","value":{"id":6,"Gain":-12,"attenuation":-120}})"),
      message_of(R"({"path":"$._modules[?(@.id==6)][0]","value":{"id":6,"Gain":-13,"attenuation":-130}})"),
  };
  int i = 0;
  // i++ & 1 alternates records 0, 1, 0, 1, so each application changes Gain and attenuation
  // instead of writing the values already there.
  for (auto _ : state) impl->UpdateConfig("/ravenna/settings", records[i++ & 1]);
}
BENCHMARK(BM_ApplyPushedGainRecord);

void BM_ApplyPushedSinkRecord(benchmark::State& state) {
  auto impl = seeded_client();
  const auto record = message_of(R"({"path":"$.sessions.sinks[?(@.id==1)][0]","value":{"delay":960,"streams":[{"map":[1,0]}]}})");
  for (auto _ : state) impl->UpdateConfig("/ravenna/settings", record);
}
BENCHMARK(BM_ApplyPushedSinkRecord);

void BM_ApplyFullState(benchmark::State& state) {
  auto impl = seeded_client();
  // The same whole document the client was seeded with, applied again each iteration.
  const auto record = message_of(R"({"path":"$","value":)" + tavro::sim::default_document().dump() + "}");
  for (auto _ : state) impl->UpdateConfig("/ravenna/settings", record);
}
BENCHMARK(BM_ApplyFullState);

void BM_GetConfigSnapshot(benchmark::State& state) {
  auto impl = seeded_client();
  for (auto _ : state) {
    auto snapshot = boost::make_shared<rapidjson::Document>();
    // A fresh target document each iteration. DoNotOptimize keeps the snapshot from being
    // optimized away.
    impl->GetConfig(snapshot);
    benchmark::DoNotOptimize(snapshot.get());
  }
}
BENCHMARK(BM_GetConfigSnapshot);

}  // namespace

int main(int argc, char** argv) {
  // The application object is needed for the event loop and queued signal in BM_ChangeRoundTrip.
  // Qt messages and the project's log are discarded so only the benchmark output is printed.
  QCoreApplication application(argc, argv);
  qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
  tavro::log::set_sink([](int, const std::string&) {});
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // The summary is printed only when all three round-trip benches ran. Each ratio puts the
  // client's p50 over one raw p50.
  if (raw_figures.p50 > 0 && raw_device_figures.p50 > 0 && client_figures.p50 > 0)
    std::printf(
        "change round trip: p50 %.0f us, p99 %.0f us, max %.0f us, %d stalls of 40 ms\n"
        "raw long-poll push, same exchange by hand against the simulated device: p50 %.0f us, p99 %.0f us; "
        "ratio of p50s %.2f\n"
        "raw long-poll push between two plain sockets: p50 %.0f us, p99 %.0f us; ratio of p50s %.2f\n",
        client_figures.p50, client_figures.p99, client_figures.max, client_figures.stalls,
        raw_device_figures.p50, raw_device_figures.p99, client_figures.p50 / raw_device_figures.p50,
        raw_figures.p50, raw_figures.p99, client_figures.p50 / raw_figures.p50);
  return 0;
}
