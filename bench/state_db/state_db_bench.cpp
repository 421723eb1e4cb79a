// Single-row write transactions on the state database: each iteration is one
// with_immediate_transaction (connection lock, "BEGIN IMMEDIATE", one INSERT through the
// statement cache, "COMMIT") on a store in SQLite's default journal and synchronous modes.
//
//   bench_state_db [--dir=PATH] [benchmark flags]   the store at PATH, replaced and removed
//                                                   (default: in a new /tmp folder)
//   bench_state_db --create-store=PATH              only create a store, for the shell loop
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/persistence/db/state_store.hpp"

namespace {

using corvane::persistence::Connection;
using corvane::persistence::StateStore;
using corvane::persistence::StateStoreFamily;
using corvane::persistence::StoreResult;

std::filesystem::path bench_root;

void SingleRowImmediateTransactions(benchmark::State& state) {
  std::filesystem::remove_all(bench_root);
  auto store = StateStore::open(bench_root, corvane::platform::create_process_host());
  if (!store) {
    state.SkipWithError(store.error().text().c_str());
    return;
  }
  long long next_id = 0;
  for (auto _ : state) {
    const std::string id = "m" + std::to_string(next_id++);
    auto written = corvane::persistence::with_immediate_transaction<StateStoreFamily>(
        store->database(), [&](Connection& connection) -> StoreResult<void> {
          CORVANE_TRY(corvane::persistence::store_result(connection.execute(
              "INSERT INTO mutations VALUES(?1, 'ingest', 'prepared', '{}')", id)));
          return {};
        });
    if (!written) {
      state.SkipWithError(written.error().text().c_str());
      return;
    }
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["transactions_per_second"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(SingleRowImmediateTransactions)
    ->Iterations(100000)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument.starts_with("--create-store=")) {
      auto store = StateStore::open(std::string(argument.substr(15)),
                                    corvane::platform::create_process_host());
      if (!store) std::fprintf(stderr, "%s\n", store.error().text().c_str());
      return store ? 0 : 1;
    }
    if (argument.starts_with("--dir=")) {
      bench_root = std::string(argument.substr(6));
    } else {
      rest.push_back(argv[i]);
    }
  }
  // Only what this run made is removed afterwards.
  std::filesystem::path made_folder;
  if (bench_root.empty()) {
    std::string pattern = "/tmp/corvane-bench-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) return 1;
    made_folder = pattern;
    bench_root = made_folder / "store";
  }
  int count = static_cast<int>(rest.size());
  benchmark::Initialize(&count, rest.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::filesystem::remove_all(bench_root);
  if (!made_folder.empty()) std::filesystem::remove_all(made_folder);
  return 0;
}
