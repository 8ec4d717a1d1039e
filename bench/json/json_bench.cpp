// Benchmarks of the JSON layer (scripts/bench.sh runs them; ratios are printed at the end):
// - in-place merge of a pushed record into a 25 KB configuration: time per merge, and proof
//   that 100,000 merges whose texts fit neither grow the pool nor call the base allocator;
// - path queries against rapidjson::Pointer on the equivalent index path;
// - applying a full state (parse + copy into a fresh document) with the patched library,
//   stock RapidJSON 1.1.0 and nlohmann-json.
#include <cstddef>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "bench/json/config.h"
#include "json/json.h"
#include "log/log.h"
#include "rapidjson/pointer.h"

namespace tavro::bench {

// stock_rapidjson.cpp
std::size_t stock_apply_full_state(const std::string& text);
// Defined in stock_rapidjson.cpp, which compiles the installed RapidJSON under its own namespace
// so that its symbols never collide with the patched library linked here.
std::size_t stock_apply_full_state_iterative(const std::string& text);

namespace {

// Base allocator that counts its calls, under the pool of the merge's document.
struct CountingAllocator {
  static const bool kNeedFree = true;
  // Shared by every CountingDocument, including the parses of the pushed records, so callers read
  // it before and after a span of work and take the difference.
  static std::size_t calls;
  // Each acquisition from the base allocator is counted and then forwarded to the CRT allocator;
  // Free below is not counted because only acquisitions can show growth.
  void* Malloc(std::size_t size) {
    ++calls;
    return rapidjson::CrtAllocator().Malloc(size);
  }
  void* Realloc(void* p, std::size_t old_size, std::size_t new_size) {
    ++calls;
    return rapidjson::CrtAllocator().Realloc(p, old_size, new_size);
  }
  static void Free(void* p) { rapidjson::CrtAllocator::Free(p); }
};
std::size_t CountingAllocator::calls = 0;

using CountingPool = rapidjson::MemoryPoolAllocator<CountingAllocator>;
using CountingDocument = rapidjson::GenericDocument<rapidjson::UTF8<>, CountingPool>;

// Built on first use and reused, so every benchmark in this binary queries and reports the same
// text.
const std::string& config_text() {
  static const std::string text = config_json();
  return text;
}

// Everything is parsed before the counters are read, and only the loop runs between the two
// readings.
void BM_MergePushedRecord(benchmark::State& state) {
  CountingDocument config;
  config.Parse(config_text().data(), config_text().size());
  // Two pushed values for module 6 that alternate; their texts fit the configuration's.
  CountingDocument records[2];
  // Both records carry the same id as the target module and differ from each other in name, gain,
  // attenuation and mute, so consecutive merges always change values.
  records[0].Parse(module_json(6, "Mod 6", -12, true).c_str());
  records[1].Parse(module_json(6, "Module 6", -13, false).c_str());
  // Module ids start at 1 in config_json, so index 5 is the module with id 6.
  CountingDocument::ValueType& module = config["_modules"][5];

  // Read after the records' parses, which also go through CountingAllocator; reading earlier would
  // charge their allocations to the merge.
  const std::size_t capacity = config.GetAllocator().Capacity();
  const std::size_t calls = CountingAllocator::calls;
  std::size_t i = 0;
  for (auto _ : state) {
    // i++ & 1 gives 0, 1, 0, 1, …, so the module alternates between the two records.
    module.UpdateFrom(records[i++ & 1], config.GetAllocator());
    benchmark::DoNotOptimize(module);
  }
  // Any chunk the pool adds raises Capacity, so a single growth during the 100,000 merges makes
  // this nonzero.
  const double growth = double(config.GetAllocator().Capacity() - capacity);
  const double base_calls = double(CountingAllocator::calls - calls);
  state.counters["pool_growth_bytes"] = growth;
  state.counters["base_allocator_calls"] = base_calls;
  state.counters["config_bytes"] = double(config_text().size());
  // An errored run is also dropped by RatioReporter, so it yields no ratio.
  if (growth != 0 || base_calls != 0) state.SkipWithError("the merge grew the pool");
}
BENCHMARK(BM_MergePushedRecord)->Iterations(100000);

struct Query {
  const char* path;
  const char* pointer;
};
// Each filter path and its pointer name the same value: id 6 is /_modules/5 and sink id 3 is
// /sessions/sinks/2, because both id sequences start at 1.
const Query kQueries[] = {
    {"$._modules[?(@.id==6)][0]", "/_modules/5"},
    {"$.sessions.sinks[?(@.id==3)][0].streams[0].map", "/sessions/sinks/2/streams/0/map"},
};

const rapidjson::Document& query_config() {
  static rapidjson::Document doc;
  // A default-constructed Document is null, so the text is parsed only on the first call.
  if (doc.IsNull()) doc.Parse(config_text().data(), config_text().size());
  return doc;
}

void BM_GetSubValue2(benchmark::State& state) {
  const rapidjson::Document& doc = query_config();
  const std::string root = "$";
  const std::string path = kQueries[state.range(0)].path;
  for (auto _ : state) benchmark::DoNotOptimize(rapidjson::getSubValue2(root, doc, path));
  // Checked once after timing, so a path that resolves to nothing marks the run as an error
  // instead of silently timing a failed lookup.
  if (!rapidjson::getSubValue2(root, doc, path)) state.SkipWithError("not found");
}
BENCHMARK(BM_GetSubValue2)->Arg(0)->Arg(1);

void BM_PointerGet(benchmark::State& state) {
  const rapidjson::Document& doc = query_config();
  // Parsed once outside the loop, so only the lookup is timed; BM_PointerParseAndGet below
  // rebuilds the Pointer on every iteration to include its parse.
  const rapidjson::Pointer pointer(kQueries[state.range(0)].pointer);
  for (auto _ : state) benchmark::DoNotOptimize(pointer.Get(doc));
  if (!pointer.Get(doc)) state.SkipWithError("not found");
}
BENCHMARK(BM_PointerGet)->Arg(0)->Arg(1);

void BM_PointerParseAndGet(benchmark::State& state) {
  const rapidjson::Document& doc = query_config();
  const char* text = kQueries[state.range(0)].pointer;
  for (auto _ : state) benchmark::DoNotOptimize(rapidjson::Pointer(text).Get(doc));
}
BENCHMARK(BM_PointerParseAndGet)->Arg(0)->Arg(1);

const std::string& full_state_text() {
  static const std::string text = full_state_json();
  return text;
}

std::size_t patched_apply_full_state(const std::string& text) {
  rapidjson::Document message;
  message.Parse(text.data(), text.size());
  // A parse error returns 0 instead of copying from a missing "value".
  if (message.HasParseError()) return 0;
  rapidjson::Document config;
  config.CopyFrom(message["value"], config.GetAllocator());
  // The member count plus the pool's used bytes depends on the copy's work, which keeps it from
  // being optimised away.
  return config.MemberCount() + config.GetAllocator().Size();
}

std::size_t nlohmann_apply_full_state(const std::string& text) {
  const nlohmann::json message = nlohmann::json::parse(text);
  // at throws if "value" is missing; the copy into a separate object mirrors the CopyFrom of the
  // RapidJSON variants.
  const nlohmann::json config = message.at("value");
  return config.size();
}

void BM_ApplyFullState_Patched(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(patched_apply_full_state(full_state_text()));
  // Iterations times text size lets the library report throughput of the full-state text.
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(full_state_text().size()));
}
// With aggregates only, the reporter receives mean, median and similar rows, of which
// RatioReporter keeps the median.
BENCHMARK(BM_ApplyFullState_Patched)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_ApplyFullState_Stock(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(stock_apply_full_state(full_state_text()));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(full_state_text().size()));
}
BENCHMARK(BM_ApplyFullState_Stock)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_ApplyFullState_StockIterative(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(stock_apply_full_state_iterative(full_state_text()));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(full_state_text().size()));
}
BENCHMARK(BM_ApplyFullState_StockIterative)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_ApplyFullState_Nlohmann(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(nlohmann_apply_full_state(full_state_text()));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(full_state_text().size()));
}
BENCHMARK(BM_ApplyFullState_Nlohmann)->Repetitions(5)->ReportAggregatesOnly(true);

// Console output as usual, plus the time per iteration of each run (the median of repeated
// ones) for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      // Plain runs pass; of aggregate runs only the median is kept, so each name maps to one time.
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") continue;
      std::string name = run.run_name.function_name;
      // Names get the form used in main, e.g. "BM_GetSubValue2" with args "1" becomes
      // "BM_GetSubValue2/1".
      if (!run.run_name.args.empty()) name += "/" + run.run_name.args;
      // These benchmarks keep the default nanosecond unit, so the stored value is nanoseconds per
      // iteration.
      ns_[name] = run.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void ratio(const char* what, const std::string& a, const std::string& b, const char* note = "") {
    // Silent when either side was filtered out by the command line or failed.
    if (!ns_.count(a) || !ns_.count(b)) return;
    // E.g. 300 ns over 150 ns prints 2.00 followed by both times.
    std::printf("ratio %-48s %6.2f  (%s %.0f ns / %s %.0f ns)%s\n", what, ns_[a] / ns_[b], a.c_str(),
                ns_[a], b.c_str(), ns_[b], note);
  }

 private:
  std::map<std::string, double> ns_;
};

}  // namespace
}  // namespace tavro::bench

int main(int argc, char** argv) {
  // Discards every log line so nothing interleaves with the benchmark output.
  tavro::log::set_sink([](int, const std::string&) {});
  benchmark::Initialize(&argc, argv);
  // Unknown command-line arguments end the program with status 1 before anything runs.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  tavro::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nconfiguration document: %zu bytes\n", tavro::bench::config_text().size());
  // Ratios are printed only after all runs, once the reporter has collected every time.
  reporter.ratio("getSubValue2 / Pointer::Get (module filter)", "BM_GetSubValue2/0", "BM_PointerGet/0");
  reporter.ratio("getSubValue2 / Pointer::Get (sink stream)", "BM_GetSubValue2/1", "BM_PointerGet/1");
  reporter.ratio("getSubValue2 / Pointer parse+Get (module filter)", "BM_GetSubValue2/0",
                 "BM_PointerParseAndGet/0");
  reporter.ratio("getSubValue2 / Pointer parse+Get (sink stream)", "BM_GetSubValue2/1",
                 "BM_PointerParseAndGet/1");
  reporter.ratio("full state: patched / stock RapidJSON", "BM_ApplyFullState_Patched",
                 "BM_ApplyFullState_Stock", "  target <= 1.20");
  reporter.ratio("full state: patched / stock RapidJSON, iterative", "BM_ApplyFullState_Patched",
                 "BM_ApplyFullState_StockIterative");
  reporter.ratio("full state: nlohmann-json / stock RapidJSON", "BM_ApplyFullState_Nlohmann",
                 "BM_ApplyFullState_Stock");
  benchmark::Shutdown();
  return 0;
}
