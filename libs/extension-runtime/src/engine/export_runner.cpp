#include "corvane/extension_runtime/engine/export_runner.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "corvane/extension_runtime/engine/engine_settings.hpp"
#include "corvane/extension_runtime/engine/kept_instances.hpp"
#include "corvane/platform/wasm/wasi.hpp"

namespace corvane::extension_runtime::engine {

namespace wasm = platform::wasm;

namespace {

// The channel between a run and its watchdog. Closing it ends the watchdog at once; the
// store pointer is cleared under the lock, so a late watchdog never touches a dropped store.
struct WatchdogChannel {
  std::mutex mutex;
  std::condition_variable closed_cv;
  bool closed = false;
  wasm::Store* store = nullptr;
};

class Watchdog {
 public:
  Watchdog() : channel_(std::make_shared<WatchdogChannel>()) {}
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;
  ~Watchdog() { close(); }

  base::Result<void> start(std::shared_ptr<const PreparedComponent> component, wasm::Store& store,
                           std::chrono::milliseconds wait) {
    channel_->store = &store;
    try {
      std::thread([channel = channel_, component = std::move(component), wait] {
        std::unique_lock lock(channel->mutex);
        if (channel->closed_cv.wait_for(lock, wait, [&] { return channel->closed; })) return;
        component->increment_epoch();
        if (channel->store) channel->store->interrupt();
      }).detach();
    } catch (const std::system_error& error) {
      return base::make_error("internal",
                              fmt::format("cannot start the watchdog: {}", error.what()));
    }
    return {};
  }

  void close() {
    {
      std::lock_guard lock(channel_->mutex);
      channel_->closed = true;
      channel_->store = nullptr;
    }
    channel_->closed_cv.notify_all();
  }

 private:
  std::shared_ptr<WatchdogChannel> channel_;
};

wasm::FuncTypePtr signature_of(ExportForm form) {
  static const wasm::TypeNames names;
  static const auto query = *wasm::parse_func_type("func() -> string", names);
  static const auto request =
      *wasm::parse_func_type("func(input: string) -> result<string, string>", names);
  return form == ExportForm::query ? query : request;
}

// Binds the world: every export present, a function, of its form; in the world's order.
base::Result<void> check_world(const std::map<std::string, wasm::ExportInfo>& exports,
                               std::span<const WorldExport> world) {
  for (const auto& e : world) {
    auto it = exports.find(e.name);
    if (it == exports.end())
      return base::make_error("export", fmt::format("no export `{}` found", e.name));
    if (it->second.kind != wasm::ExportKind::function)
      return base::make_error("export", fmt::format("export `{}` is not a function", e.name));
    if (!wasm::same_func_type(*it->second.func_type, *signature_of(e.form)))
      return base::make_error("export", fmt::format("type-checking export func `{}`", e.name));
  }
  return {};
}

ExportOutcome call_export(wasm::Instance& instance, const WorldExport& e, std::string_view input) {
  std::vector<wasm::Value> args;
  if (e.form == ExportForm::request) args.push_back(wasm::Value::string(std::string(input)));
  auto result = instance.call(e.name, std::move(args));
  if (!result) return ExportOutcome::failed(result.error().message);
  const auto& value = **result;
  if (e.form == ExportForm::query) return ExportOutcome::succeeded(value.text);
  std::string text = value.payload() ? value.payload()->text : std::string();
  return value.bits == 0 ? ExportOutcome::succeeded(std::move(text))
                         : ExportOutcome::rejected(std::move(text));
}

}  // namespace

base::Result<std::shared_ptr<const PreparedComponent>> PreparedComponent::prepare(
    std::span<const std::uint8_t> wasm_bytes) {
  auto component = CORVANE_TRY(wasm::Component::compile(wasm_bytes));
  return std::make_shared<const PreparedComponent>(std::move(component));
}

base::Result<std::shared_ptr<const PreparedComponent>> PreparedComponent::load_image(
    std::span<const std::uint8_t> image) {
  auto bytes = CORVANE_TRY(read_image(image));
  return prepare(bytes);
}

struct InstancePool::Kept {
  wasm::Linker linker;
  std::unique_ptr<wasm::Store> store;
  std::unique_ptr<wasm::Instance> instance;
  std::size_t runs = 0;
  // The fuel its instantiation took: each run on it gets the budget less this, as a run on a
  // fresh instance would.
  std::uint64_t instantiation_fuel = 0;
};

namespace {

// Every pool, so that the end of the last `KeptInstances` can empty them all; and how many of
// those live. Lock order: this before a pool's own mutex.
struct PoolRegistry {
  std::mutex mutex;
  std::vector<InstancePool*> pools;
  int keepers = 0;
};

PoolRegistry& pool_registry() {
  static PoolRegistry registry;
  return registry;
}

}  // namespace

KeptInstances::KeptInstances() {
  auto& registry = pool_registry();
  std::lock_guard lock(registry.mutex);
  ++registry.keepers;
}

KeptInstances::~KeptInstances() {
  std::vector<std::unique_ptr<InstancePool::Kept>> dropped;  // destroyed outside the locks
  auto& registry = pool_registry();
  std::lock_guard lock(registry.mutex);
  if (--registry.keepers > 0) return;
  for (InstancePool* pool : registry.pools) {
    while (auto kept = pool->take()) dropped.push_back(std::move(kept));
  }
}

bool KeptInstances::active() {
  auto& registry = pool_registry();
  std::lock_guard lock(registry.mutex);
  return registry.keepers > 0;
}

InstancePool::InstancePool() {
  auto& registry = pool_registry();
  std::lock_guard lock(registry.mutex);
  registry.pools.push_back(this);
}

InstancePool::~InstancePool() {
  auto& registry = pool_registry();
  std::lock_guard lock(registry.mutex);
  std::erase(registry.pools, this);
}

std::unique_ptr<InstancePool::Kept> InstancePool::take() {
  std::lock_guard lock(mutex_);
  if (idle_.empty()) return nullptr;
  auto kept = std::move(idle_.back());
  idle_.pop_back();
  return kept;
}

void InstancePool::give_back(std::unique_ptr<Kept> kept) {
  std::unique_ptr<Kept> dropped;  // destroyed outside the locks
  auto& registry = pool_registry();
  std::lock_guard registry_lock(registry.mutex);
  std::lock_guard lock(mutex_);
  if (registry.keepers > 0 && idle_.size() < k_max_idle && kept->runs < k_max_runs) {
    idle_.push_back(std::move(kept));
  } else {
    dropped = std::move(kept);
  }
}

std::size_t InstancePool::idle() const {
  std::lock_guard lock(mutex_);
  return idle_.size();
}

namespace {

// Sets the run's limits on `store`, calls the export under its watchdog and answers.
base::Result<ExportOutcome> call_under_watchdog(
    const std::shared_ptr<const PreparedComponent>& component, const ExportRun& run,
    wasm::Store& store, wasm::Instance& instance, std::uint64_t instantiation_fuel) {
  store.set_fuel(run.limits.fuel - std::min(run.limits.fuel, instantiation_fuel));
  store.set_deadline(wasm::Store::Clock::now() + run.limits.watchdog_wait +
                     std::chrono::seconds(1));
  Watchdog watchdog;
  CORVANE_TRY(watchdog.start(component, store, run.limits.watchdog_wait));
  const WorldExport* selected = nullptr;
  for (const auto& e : run.world)
    if (e.name == run.operation) selected = &e;
  ExportOutcome outcome = selected ? call_export(instance, *selected, run.input)
                                   : ExportOutcome::failed(k_unknown_operation);
  watchdog.close();
  return outcome;
}

// A new instance for the pool: linked, checked, instantiated and checkpointed. The outcome is
// set instead when the component cannot be instantiated; `poolable` says whether it could be
// checkpointed.
struct Fresh {
  std::unique_ptr<InstancePool::Kept> kept;
  std::optional<ExportOutcome> failure;
  bool poolable = false;
};

base::Result<Fresh> instantiate_for_pool(const std::shared_ptr<const PreparedComponent>& component,
                                         const ExportRun& run) {
  Fresh fresh;
  fresh.kept = std::make_unique<InstancePool::Kept>();
  auto& kept = *fresh.kept;
  auto fail = [&fresh](std::string text) {
    fresh.failure = ExportOutcome::failed(std::move(text));
    return std::move(fresh);
  };
  if (auto added = wasm::add_wasi_to_linker(kept.linker); !added)
    return fail(added.error().message);
  if (run.link_host) {
    if (auto added = run.link_host(kept.linker); !added) return fail(added.error().message);
  }
  kept.store = std::make_unique<wasm::Store>(run.limits.store);
  auto& store = *kept.store;
  wasm::set_wasi_hooks(store, {run.on_outside_value});
  if (run.bind_run) run.bind_run(store);
  store.set_fuel(run.limits.fuel);
  store.set_deadline(wasm::Store::Clock::now() + run.limits.watchdog_wait +
                     std::chrono::seconds(1));
  Watchdog watchdog;
  CORVANE_TRY(watchdog.start(component, store, run.limits.watchdog_wait));
  if (!component->fits(run.world.data())) {
    auto exports = kept.linker.check(component->component());
    if (!exports) return fail(exports.error().message);
    if (auto bound = check_world(*exports, run.world); !bound) return fail(bound.error().message);
    component->set_fits(run.world.data());
  }
  auto instance = kept.linker.instantiate(store, component->component());
  watchdog.close();
  if (!instance) return fail(instance.error().message);
  kept.instance = std::move(*instance);
  kept.instantiation_fuel = run.limits.fuel - std::min(run.limits.fuel, store.fuel().value_or(0));
  fresh.poolable = kept.instance->checkpoint();
  return fresh;
}

base::Result<ExportOutcome> run_pooled(const std::shared_ptr<const PreparedComponent>& component,
                                       const ExportRun& run) {
  std::unique_ptr<InstancePool::Kept> kept = run.pool->take();
  bool poolable = true;
  if (kept && kept->instance->rewind()) {
    wasm::set_wasi_hooks(*kept->store, {run.on_outside_value});
    if (run.bind_run) run.bind_run(*kept->store);
  } else {
    kept.reset();
    auto fresh = CORVANE_TRY(instantiate_for_pool(component, run));
    if (fresh.failure) return std::move(*fresh.failure);
    kept = std::move(fresh.kept);
    poolable = fresh.poolable;
  }
  auto outcome = CORVANE_TRY(
      call_under_watchdog(component, run, *kept->store, *kept->instance, kept->instantiation_fuel));
  ++kept->runs;
  if (poolable && outcome.kind != OutcomeKind::failed) run.pool->give_back(std::move(kept));
  return outcome;
}

}  // namespace

base::Result<ExportOutcome> run_export(const std::shared_ptr<const PreparedComponent>& component,
                                       const ExportRun& run) {
  if (run.input.size() > run.limits.max_input_bytes)
    return ExportOutcome::failed(k_input_too_large);

  if (run.pool && run.limits == RunLimits{}) {
    auto outcome = CORVANE_TRY(run_pooled(component, run));
    if (outcome.kind == OutcomeKind::succeeded && outcome.text.size() > run.limits.max_output_bytes)
      return ExportOutcome::failed(k_output_too_large);
    return outcome;
  }

  ExportOutcome outcome;
  {
    wasm::Linker linker;
    if (auto added = wasm::add_wasi_to_linker(linker); !added)
      return ExportOutcome::failed(added.error().message);
    if (run.link_host) {
      if (auto added = run.link_host(linker); !added)
        return ExportOutcome::failed(added.error().message);
    }

    wasm::Store store(run.limits.store);
    wasm::set_wasi_hooks(store, {run.on_outside_value});
    store.set_fuel(run.limits.fuel);
    // The watchdog interrupts the run; the store's own deadline, a little later, is the
    // backstop that ends the run (and every wait inside host calls) even without it.
    store.set_deadline(wasm::Store::Clock::now() + run.limits.watchdog_wait +
                       std::chrono::seconds(1));

    Watchdog watchdog;
    CORVANE_TRY(watchdog.start(component, store, run.limits.watchdog_wait));

    outcome = [&]() -> ExportOutcome {
      // The dry check runs nothing of the guest; once it has passed, the instantiation's own
      // checks of every import are enough.
      if (!component->fits(run.world.data())) {
        auto exports = linker.check(component->component());
        if (!exports) return ExportOutcome::failed(exports.error().message);
        if (auto bound = check_world(*exports, run.world); !bound)
          return ExportOutcome::failed(bound.error().message);
        component->set_fits(run.world.data());
      }
      auto instance = linker.instantiate(store, component->component());
      if (!instance) return ExportOutcome::failed(instance.error().message);
      const WorldExport* selected = nullptr;
      for (const auto& e : run.world)
        if (e.name == run.operation) selected = &e;
      if (!selected) return ExportOutcome::failed(k_unknown_operation);
      return call_export(**instance, *selected, run.input);
    }();
    watchdog.close();
  }

  if (outcome.kind == OutcomeKind::succeeded && outcome.text.size() > run.limits.max_output_bytes)
    return ExportOutcome::failed(k_output_too_large);
  return outcome;
}

}  // namespace corvane::extension_runtime::engine
