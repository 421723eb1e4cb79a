// The interpreter's cost: instantiate the JSON guest and call its export on a 100 KiB text,
// against the same reader compiled natively.
#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <string>

#include "corvane/platform/wasm/engine.hpp"

// Runs one JSON reader over the same generated text twice: through the interpreter and as a direct
// native call. The guest is read and compiled before its timed loop, while the store, the instance
// and the call are made anew in each iteration and so are timed. Both benchmarks report the value
// count, so equal "values" counters show that they did the same work.
extern "C" std::uint32_t bench_json_count_native(const char* text, std::size_t len);

namespace {

namespace wasm = corvane::platform::wasm;

std::string json_text() {
  std::string out = "[";
  // The size is tested before each element, so the text ends slightly past 100 KiB. An element
  // holds 9 values, itself included, so n elements count as 9n + 1.
  for (int i = 0; out.size() < 100 * 1024; ++i) {
    if (i) out += ",";
    out += R"({"id":)" + std::to_string(i) +
           R"(,"name":"skill-)" + std::to_string(i) +
           R"(","tags":["a","b\u00e9"],"score":)" + std::to_string(i * 0.25) +
           R"(,"enabled":true,"parent":null})";
  }
  return out + "]";
}

std::shared_ptr<const wasm::Component> load() {
  std::ifstream in(CORVANE_BENCH_JSON_WASM, std::ios::binary);
  std::vector<std::uint8_t> bytes(std::istreambuf_iterator<char>(in), {});
  auto component = wasm::Component::compile(bytes);
  if (!component) return nullptr;
  return *component;
}

void BM_GuestInstantiateAndParse(benchmark::State& state) {
  auto component = load();
  if (!component) {
    state.SkipWithError("the JSON guest was not built");
    return;
  }
  auto text = json_text();
  wasm::Linker linker;
  std::uint64_t fuel_used = 0;
  std::uint32_t values = 0;
  for (auto _ : state) {
    // A new store gives each iteration the full fuel again.
    wasm::Store store;
    store.set_fuel(20'000'000);
    auto instance = linker.instantiate(store, *component);
    auto result = (*instance)->call("count", {wasm::Value::string(text)});
    if (!result) {
      state.SkipWithError(result.error().message.c_str());
      return;
    }
    values = static_cast<std::uint32_t>((*result)->bits);
    // The budget here must match the one given to set_fuel; the last iteration's figure is
    // reported.
    fuel_used = 20'000'000 - *store.fuel();
  }
  state.counters["fuel_per_call"] = static_cast<double>(fuel_used);
  state.counters["values"] = values;
  // The flag multiplies 1 by the iterations and divides by the time.
  state.counters["calls_per_s"] = benchmark::Counter(1, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_GuestInstantiateAndParse)->Unit(benchmark::kMillisecond);

void BM_NativeParse(benchmark::State& state) {
  auto text = json_text();
  std::uint32_t values = 0;
  for (auto _ : state) {
    values = bench_json_count_native(text.data(), text.size());
    // Keeps the compiler from dropping a call whose result is otherwise unused.
    benchmark::DoNotOptimize(values);
  }
  state.counters["values"] = values;
  state.counters["calls_per_s"] = benchmark::Counter(1, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_NativeParse)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
