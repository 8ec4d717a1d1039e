// Latency figures of the round-trip benchmarks: median, 99th percentile, worst, and how
// many samples reached 40 ms (the stall that Nagle's algorithm and delayed ACKs cause).
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

namespace tavro::bench {

struct percentiles {
  double p50 = 0, p99 = 0, max = 0;
  int stalls = 0;  // samples of 40 ms or more
};

// Samples in microseconds.
inline percentiles summarize(std::vector<double> us) {
  std::sort(us.begin(), us.end());
  percentiles p;
  if (us.empty()) return p;
  p.p50 = us[us.size() / 2];
  p.p99 = us[std::min(us.size() - 1, us.size() * 99 / 100)];
  p.max = us.back();
  p.stalls = static_cast<int>(std::count_if(us.begin(), us.end(), [](double v) { return v >= 40000; }));
  return p;
}

inline void report(benchmark::State& state, const percentiles& p) {
  state.counters["p50_us"] = p.p50;
  state.counters["p99_us"] = p.p99;
  state.counters["max_us"] = p.max;
  state.counters["stalls_40ms"] = p.stalls;
}

}  // namespace tavro::bench
