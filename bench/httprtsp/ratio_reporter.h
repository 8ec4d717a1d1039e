// A console reporter that also keeps each benchmark's time per iteration and its
// counters, so that a program can print ratios between benchmarks of the same run.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <set>
#include <string>
#include <vector>

class ratio_reporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      // With repetitions, the median of them stands for the benchmark.
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
        seconds_[run.run_name.str()] = run.GetAdjustedRealTime();
        medians_.insert(run.run_name.str());
        continue;
      }
      if (run.run_type != Run::RT_Iteration || medians_.count(run.benchmark_name())) continue;
      seconds_[run.benchmark_name()] = run.GetAdjustedRealTime();
      for (const auto& counter : run.counters) counters_[run.benchmark_name()][counter.first] = counter.second.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  // Time per iteration in the benchmark's unit; 0 when the benchmark did not run.
  double time(const std::string& name) const {
    auto it = seconds_.find(name);
    return it == seconds_.end() ? 0 : it->second;
  }
  double counter(const std::string& name, const std::string& key) const {
    auto it = counters_.find(name);
    if (it == counters_.end()) return 0;
    auto c = it->second.find(key);
    return c == it->second.end() ? 0 : c->second;
  }

 private:
  std::map<std::string, double> seconds_;
  std::set<std::string> medians_;
  std::map<std::string, std::map<std::string, double>> counters_;
};
