// Running one export of an extension component under the extension host's limits.
//
// `PreparedComponent` is a compiled extension component with its own epoch counter (one per
// preparation, never shared). `run_export` builds everything a run needs afresh — linker
// with WASI and the caller's host interfaces, store with its memory, instance and fuel
// limits and a deadline — binds the world's exports, calls the export the operation names,
// tears everything down and returns an `ExportOutcome`.
//
// Each run has its own deadline, which the process's one watchdog thread keeps for every run: a
// run that passes it is interrupted, and runs of the same component that started later keep
// their full time.
//
// Thread-safety: a PreparedComponent is immutable except its atomic epoch; any number of
// runs may use it at once from different threads. A run executes on the calling thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/base/error.hpp"
#include "corvane/platform/wasm/engine.hpp"

namespace corvane::extension_runtime::engine {

inline constexpr std::size_t k_max_input_bytes = 1'048'576;
inline constexpr std::size_t k_max_output_bytes = 8'388'608;
inline constexpr std::uint64_t k_run_fuel = 20'000'000;
inline constexpr std::chrono::seconds k_watchdog_wait{10};

inline constexpr char k_input_too_large[] = "input_too_large";
inline constexpr char k_output_too_large[] = "output_too_large";
inline constexpr char k_unknown_operation[] = "unknown operation";

struct RunLimits {
  std::size_t max_input_bytes = k_max_input_bytes;
  std::size_t max_output_bytes = k_max_output_bytes;
  std::uint64_t fuel = k_run_fuel;
  std::chrono::milliseconds watchdog_wait = k_watchdog_wait;
  platform::wasm::StoreLimits store;  // 64 MiB per memory; 10,000 instances, tables, memories

  friend bool operator==(const RunLimits&, const RunLimits&) = default;
};

class PreparedComponent {
 public:
  // Compiles (parses and validates) the component bytes; the error message is the runtime's
  // top-level text.
  static base::Result<std::shared_ptr<const PreparedComponent>> prepare(
      std::span<const std::uint8_t> wasm);
  // Loads a precompiled image instead (made by `make_image` with the same engine and
  // settings). A refused image is an error; the component is then not compiled from
  // anything else.
  static base::Result<std::shared_ptr<const PreparedComponent>> load_image(
      std::span<const std::uint8_t> image);

  explicit PreparedComponent(std::shared_ptr<const platform::wasm::Component> component)
      : component_(std::move(component)) {}

  const platform::wasm::Component& component() const { return *component_; }
  // Moves forward by one each time a run's watchdog fires; never moves back.
  std::uint64_t epoch() const { return epoch_.load(); }
  void increment_epoch() const { epoch_.fetch_add(1); }

  // Whether the component's imports and exports were found to fit `world` under its host's
  // interfaces. A component is always run against the same world and host, and neither
  // changes while it lives, so a fit once found stands; a misfit is never kept and is checked
  // (and reported) again on every run.
  bool fits(const void* world) const { return fitted_world_.load() == world; }
  void set_fits(const void* world) const { fitted_world_.store(world); }

 private:
  std::shared_ptr<const platform::wasm::Component> component_;
  mutable std::atomic<std::uint64_t> epoch_{0};
  mutable std::atomic<const void*> fitted_world_{nullptr};
};

// The two export signatures of the extension worlds.
enum class ExportForm {
  query,    // func() -> string
  request,  // func(input: string) -> result<string, string>
};

struct WorldExport {
  std::string name;
  ExportForm form = ExportForm::query;
};

enum class OutcomeKind { failed, rejected, succeeded };

struct ExportOutcome {
  OutcomeKind kind = OutcomeKind::failed;
  // Failed: the fixed text or the runtime's top-level message. Rejected: the export's error
  // text. Succeeded: the export's answer.
  std::string text;

  static ExportOutcome failed(std::string text) { return {OutcomeKind::failed, std::move(text)}; }
  static ExportOutcome rejected(std::string text) {
    return {OutcomeKind::rejected, std::move(text)};
  }
  static ExportOutcome succeeded(std::string text) {
    return {OutcomeKind::succeeded, std::move(text)};
  }
  friend bool operator==(const ExportOutcome&, const ExportOutcome&) = default;
};

// Adds the run's host interfaces to its fresh linker (after WASI).
using LinkHost = std::function<base::Result<void>(platform::wasm::Linker& linker)>;
// Gives a run's store the host state its host interfaces look up through `HostCall::store`.
using BindRun = std::function<void(platform::wasm::Store& store)>;

// Instances of one component kept between runs. An instance is kept only when it could be
// checkpointed right after instantiation, and before each later run it is rewound to that
// point (memories, globals, tables, handles and the store's host states as a fresh instance
// has them), so a run on it behaves as on a new instance and costs no instantiation. An
// instance whose run failed, or that cannot be rewound, is dropped. Instances are kept only
// while a `KeptInstances` lives (kept_instances.hpp); when the last one ends, every pool is
// emptied.
//
// Thread-safety: every member may be called from any thread at once; a kept instance is used
// by one run at a time.
class InstancePool {
 public:
  // One waits per component (the skills list asks one agent at a time); more would only hold
  // memory.
  static constexpr std::size_t k_max_idle = 1;
  // After this many runs an instance is made anew, so that what its store keeps of each call
  // cannot pile up.
  static constexpr std::size_t k_max_runs = 256;

  struct Kept;
  std::unique_ptr<Kept> take();
  void give_back(std::unique_ptr<Kept> kept);
  std::size_t idle() const;

  InstancePool();
  ~InstancePool();

 private:
  mutable std::mutex mutex_;
  std::vector<std::unique_ptr<Kept>> idle_;
};

struct ExportRun {
  // The world's exports in the order they are checked; all are checked on every run.
  std::span<const WorldExport> world;
  std::string_view operation;
  std::string_view input;
  LinkHost link_host;
  RunLimits limits;
  // Told whenever the guest reads a clock or takes random numbers from WASI.
  std::function<void()> on_outside_value;
  // With a pool (and the default limits), the run takes a kept instance when one waits and
  // leaves its instance there after a run that did not fail. `link_host` must then bind no
  // run's state: each run's state comes through `bind_run`, called before every call.
  InstancePool* pool = nullptr;
  BindRun bind_run = {};
};

// Runs one export. The only error is an internal one (the watchdog could not be started);
// everything the guest or the runtime does wrong is a Failed outcome.
base::Result<ExportOutcome> run_export(const std::shared_ptr<const PreparedComponent>& component,
                                       const ExportRun& run);

}  // namespace corvane::extension_runtime::engine
