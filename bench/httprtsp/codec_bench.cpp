// Parsing throughput of the text codec against Boost.Beast's parser and libhttp-parser,
// on the same inputs in the same run: a device-like reply (200-byte head, 4 KiB JSON
// body), a 64 KiB chunked body, and 100 pipelined requests. Every parser keeps what it
// parses (fields and body), as the codec does. Prints ours / theirs throughput ratios
// (of the medians of interleaved repetitions).
#include "bench/httprtsp/ratio_reporter.h"
#include "httprtsp/httprtsp_message_format.h"

#include <benchmark/benchmark.h>
#include <boost/beast/http.hpp>
#include <http_parser.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace http = boost::beast::http;

namespace {

// A reply whose head is exactly 200 bytes and whose body is exactly 4096 bytes, matching its
// Content-Length.
std::string device_reply() {
  std::string body = "{\"identity\":{\"name\":\"device\",\"vendor\":\"maker\"},\"_modules\":[";
  while (body.size() < 4096 - 40) body += "{\"id\":6,\"Gain\":-20,\"attenuation\":-200},";
  body.resize(4096 - 2, ' ');
  body += "]}";
  std::string head =
      "HTTP/1.1 200 OK\r\nContent-Type: application/json;charset=UTF8\r\nContent-Length: 4096\r\n"
      "Connection: Keep-Alive\r\nAccess-Control-Allow-Origin: *\r\nCache-Control: no-cache\r\nServer: device/1.0\r\n";
  // Adding "X-Pad: " (7), the filler and "\r\n\r\n" (4) makes head.size() + 11 + filler, so a
  // filler of 200 - head.size() - 11 gives a 200-byte head.
  head += "X-Pad: " + std::string(200 - head.size() - 2 - 9, 'p') + "\r\n\r\n";
  return head + body;
}

// 16 chunks of hex 1000, 4096 bytes each, make a 64 KiB body, ended by the zero-size last chunk.
std::string chunked_reply() {
  std::string text = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nTransfer-Encoding: chunked\r\n\r\n";
  for (int i = 0; i < 16; ++i) text += "1000\r\n" + std::string(4096, static_cast<char>('a' + i)) + "\r\n";
  return text + "0\r\n\r\n";
}

// 100 requests back to back in one buffer, differing only in their id query.
std::string pipelined_requests() {
  std::string text;
  for (int i = 0; i < 100; ++i)
    text += "GET /api/status?id=" + std::to_string(i) +
            " HTTP/1.1\r\nHost: device.local\r\nAccept: */*\r\nConnection: Keep-Alive\r\n\r\n";
  return text;
}

// One case: its bytes, how many messages a parser must find in them, and whether they are requests
// or replies.
struct input {
  std::string text;
  int messages;
  bool requests;
};

const input& inputs(int which) {
  // Built once on first use, so building the inputs never falls in a timed loop; the index is the
  // benchmark argument 0..2, in the order of input_names.
  static const input all[] = {{device_reply(), 1, false}, {chunked_reply(), 1, false}, {pipelined_requests(), 100, true}};
  return all[which];
}

const char* const input_names[] = {"DeviceReply", "Chunked64KiB", "Pipelined100"};

// Parses one message at a time; each result holds success, the position just past the message, and
// the message itself.
void ours(benchmark::State& state) {
  const input& in = inputs(static_cast<int>(state.range(0)));
  // A mutable copy because parse works on char pointers; every iteration parses it again from the
  // start.
  std::vector<char> bytes(in.text.begin(), in.text.end());
  httprtsp::httprtsp_message_format codec;
  for (auto _ : state) {
    char* pos = bytes.data();
    char* end = pos + bytes.size();
    int n = 0;
    while (pos != end) {
      auto result = codec.parse(pos, end);
      // Any failed parse aborts the run rather than report a rate for a broken parse.
      if (!(result.get<0>() == true)) std::abort();
      // Keeps the parsed message alive in the optimiser's eyes so its building is not dropped.
      benchmark::DoNotOptimize(result.get<2>());
      pos = result.get<1>();
      ++n;
    }
    // Every message in the input must be found, no more and no fewer.
    if (n != in.messages) std::abort();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes.size()));
}

// Parses one message with Beast and returns the bytes it consumed, so the caller can step on to
// the next pipelined message.
template <bool isRequest, class Body>
std::size_t beast_one(const char* data, std::size_t size) {
  http::parser<isRequest, Body> parser;
  // eager(true) lets put go on into the body in the same call instead of stopping once the head is
  // parsed.
  parser.eager(true);
  parser.body_limit(64ull * 1024 * 1024);
  boost::beast::error_code ec;
  std::size_t used = 0;
  // put may consume only part of what it is offered; loop, offering the rest each time, until the
  // message is done.
  while (!parser.is_done()) {
    std::size_t n = parser.put(boost::asio::buffer(data + used, size - used), ec);
    if (ec) std::abort();
    used += n;
  }
  benchmark::DoNotOptimize(parser.get());
  return used;
}

// Each message gets a fresh parser; requests use empty_body since they carry none, replies use
// string_body so their body is kept like the other parsers keep it.
void beast(benchmark::State& state) {
  const input& in = inputs(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    std::size_t used = 0;
    int n = 0;
    while (used < in.text.size()) {
      used += in.requests ? beast_one<true, http::empty_body>(in.text.data() + used, in.text.size() - used)
                          : beast_one<false, http::string_body>(in.text.data() + used, in.text.size() - used);
      ++n;
    }
    if (n != in.messages) std::abort();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(in.text.size()));
}

// http-parser only calls back; these keep the fields and body like the other two do.
struct collected {
  // Header name and value pairs, built up piece by piece because one name or value may arrive over
  // several callbacks.
  std::vector<std::pair<std::string, std::string>> fields;
  std::string url;
  std::string body;
  int messages = 0;
  // True after a value piece, so the next name piece starts a new pair.
  bool in_value = false;
};

int on_url(http_parser* p, const char* at, size_t n) {
  static_cast<collected*>(p->data)->url.append(at, n);
  return 0;
}
int on_field(http_parser* p, const char* at, size_t n) {
  auto* c = static_cast<collected*>(p->data);
  // A new pair starts at the first name piece or when a name follows a value; name pieces in a row
  // extend the same name.
  if (c->in_value || c->fields.empty()) c->fields.emplace_back();
  c->in_value = false;
  c->fields.back().first.append(at, n);
  return 0;
}
int on_value(http_parser* p, const char* at, size_t n) {
  auto* c = static_cast<collected*>(p->data);
  c->in_value = true;
  c->fields.back().second.append(at, n);
  return 0;
}
int on_body(http_parser* p, const char* at, size_t n) {
  static_cast<collected*>(p->data)->body.append(at, n);
  return 0;
}
// Clears what the previous message left, so pipelined requests do not pile up each other's fields.
int on_begin(http_parser* p) {
  auto* c = static_cast<collected*>(p->data);
  c->fields.clear();
  c->url.clear();
  c->body.clear();
  c->in_value = false;
  return 0;
}
// Counts finished messages so the caller can check the expected number.
int on_complete(http_parser* p) {
  auto* c = static_cast<collected*>(p->data);
  benchmark::DoNotOptimize(c->body.data());
  ++c->messages;
  return 0;
}

void http_parser_lib(benchmark::State& state) {
  const input& in = inputs(static_cast<int>(state.range(0)));
  http_parser_settings settings;
  http_parser_settings_init(&settings);
  settings.on_message_begin = on_begin;
  settings.on_url = on_url;
  settings.on_header_field = on_field;
  settings.on_header_value = on_value;
  settings.on_body = on_body;
  settings.on_message_complete = on_complete;
  for (auto _ : state) {
    collected c;
    http_parser parser;
    http_parser_init(&parser, in.requests ? HTTP_REQUEST : HTTP_RESPONSE);
    parser.data = &c;
    // One call over the whole buffer; for pipelined input the parser runs through all 100
    // requests, firing begin and complete for each.
    std::size_t n = http_parser_execute(&parser, &settings, in.text.data(), in.text.size());
    // Aborts unless every byte was consumed and every expected message completed.
    if (n != in.text.size() || c.messages != in.messages) std::abort();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(in.text.size()));
}

}  // namespace

int main(int argc, char** argv) {
  // --iterations=N gives every run of a case exactly N iterations: with
  // --benchmark_repetitions=1 added, an instruction counter (valgrind --tool=callgrind)
  // compares the parsers without the noise of a shared machine.
  long long iterations = 0;
  // By default every case runs eight times, the three parsers' runs shuffled together,
  // and ratios are taken between medians: on a shared machine, load that comes and goes
  // then falls on all of them alike. Arguments given on the command line come later and
  // win.
  static char repetitions[] = "--benchmark_repetitions=8";
  static char interleave[] = "--benchmark_enable_random_interleaving=true";
  static char min_time[] = "--benchmark_min_time=0.05";
  static char aggregates[] = "--benchmark_report_aggregates_only=true";
  // The defaults go in before the user's arguments, so a flag given on the command line overrides
  // its default.
  std::vector<char*> args;
  if (argc > 0) args.push_back(argv[0]);
  for (char* flag : {repetitions, interleave, min_time, aggregates}) args.push_back(flag);
  for (int i = 1; i < argc; ++i) {
    // --iterations= is taken out here because the benchmark library does not know it; 13 is its
    // length.
    if (std::strncmp(argv[i], "--iterations=", 13) == 0) {
      iterations = std::atoll(argv[i] + 13);
    } else {
      args.push_back(argv[i]);
    }
  }
  int count = static_cast<int>(args.size());
  struct entry {
    const char* name;
    void (*function)(benchmark::State&);
  };
  const entry entries[] = {{"Codec/ours", ours}, {"Codec/beast", beast}, {"Codec/http_parser", http_parser_lib}};
  for (const auto& e : entries) {
    // DenseRange(0, 2) gives each parser one benchmark per input, named with /0, /1 and /2.
    auto* b = benchmark::RegisterBenchmark(e.name, e.function)->DenseRange(0, 2);
    if (iterations > 0) b->Iterations(iterations);
  }
  benchmark::Initialize(&count, args.data());
  ratio_reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nThroughput ratios (ours / theirs; above 1.0 means ours is faster):\n");
  // With a fixed iteration count the library adds "/iterations:N" to each name, so the lookup keys
  // must carry it too.
  const std::string suffix = iterations > 0 ? "/iterations:" + std::to_string(iterations) : std::string();
  for (int i = 0; i < 3; ++i) {
    std::string arg = "/" + std::to_string(i) + suffix;
    double t_ours = reporter.time("Codec/ours" + arg);
    double t_beast = reporter.time("Codec/beast" + arg);
    double t_hp = reporter.time("Codec/http_parser" + arg);
    // Skips an input whose codec benchmark did not run, for example when filtered out, since time
    // returns 0 then.
    if (t_ours <= 0) continue;
    // On the same bytes, time per iteration is the inverse of throughput, so their time over ours
    // is our throughput over theirs: 2.0 µs against 1.0 µs prints 2.00.
    std::printf("  %-14s vs Beast %.2f   vs http-parser %.2f\n", input_names[i], t_beast / t_ours, t_hp / t_ours);
  }
  benchmark::Shutdown();
  return 0;
}
