// Cost of one child process run by the process runner: start, poll, confirm the group's end and
// collect both capture files. Compare with the 25 ms poll interval the runner promises for
// completion; a short child should come back in a few milliseconds.
//
//   bench_process [google-benchmark flags]
#include <benchmark/benchmark.h>

#include "corvane/platform/process/run_owned_process.hpp"

namespace {

using corvane::platform::ProcessCommand;

void BM_RunTrue(benchmark::State& state) {
  auto owner = corvane::platform::create_process_host();
  ProcessCommand command("/bin/true");
  for (auto _ : state) {
    auto output = corvane::platform::run_owned_process(owner, command);
    if (!output) state.SkipWithError(output.error().code.c_str());
  }
}
BENCHMARK(BM_RunTrue)->Unit(benchmark::kMillisecond);

// Output of the given size through the capture files.
void BM_RunWithOutput(benchmark::State& state) {
  auto owner = corvane::platform::create_process_host();
  ProcessCommand command("/usr/bin/head");
  command.args({"-c", std::to_string(state.range(0)), "/dev/zero"});
  for (auto _ : state) {
    auto output = corvane::platform::run_owned_process(owner, command);
    if (!output) state.SkipWithError(output.error().code.c_str());
    benchmark::DoNotOptimize(output);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_RunWithOutput)->Arg(64 * 1024)->Arg(16 * 1024 * 1024)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
