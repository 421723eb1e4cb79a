// The console reporter of a benchmark that ends with the ratio of two of its runs: it keeps the
// mean real time of each benchmark and prints one line comparing two of them.
// Used on the benchmark's main thread only.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace corvane::bench {

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "mean") continue;
      means_[run.run_name.function_name] = run.GetAdjustedRealTime();
    }
  }

  // "<label>: <ratio> (<a> ms against <b> ms)" when both benchmarks ran.
  void print_ratio(const char* label, const std::string& numerator,
                   const std::string& denominator) const {
    auto a = means_.find(numerator);
    auto b = means_.find(denominator);
    if (a == means_.end() || b == means_.end() || b->second <= 0) return;
    std::printf("\n%s: %.2f (%.1f ms against %.1f ms)\n", label, a->second / b->second, a->second,
                b->second);
  }

 private:
  std::map<std::string, double> means_;
};

}  // namespace corvane::bench
