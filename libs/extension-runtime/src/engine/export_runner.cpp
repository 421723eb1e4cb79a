#include "corvane/extension_runtime/engine/export_runner.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <condition_variable>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "corvane/extension_runtime/engine/engine_settings.hpp"
#include "corvane/extension_runtime/engine/kept_instances.hpp"
#include "corvane/platform/wasm/wasi.hpp"

namespace corvane::extension_runtime::engine {

namespace wasm = platform::wasm;

namespace {

// The channel between a run and the watchdog. The run holds its component for as long as the
// channel is open; closing clears both pointers under the lock, so a late watchdog never touches
// a dropped store.
struct WatchdogChannel {
  std::mutex mutex;
  bool closed = false;
  const PreparedComponent* component = nullptr;
  wasm::Store* store = nullptr;
};

// One thread for the whole process watches every run's deadline: an import asks the agents'
// extensions thousands of times, and a thread started and ended for each run was a good part of
// a short run's cost.
//
// The service is made on first use and never destroyed, so its thread, which never ends, can
// outlive `main` without touching a destroyed object: it uses nothing but the service and the
// channels it holds references to. A thread that ended when idle would be made again for each
// run of a sequence of short ones.
//
// Lock order: the service's mutex and a channel's mutex are never held together. The thread
// takes the runs that are due under the service's mutex and fires each under its channel's
// mutex alone; a run closes its channel, then leaves the service.
class WatchdogService {
 public:
  using Clock = std::chrono::steady_clock;
  // Orders the runs by deadline; the sequence number tells apart runs with the same one.
  using Key = std::pair<Clock::time_point, std::uint64_t>;

  static WatchdogService& instance() {
    static WatchdogService& service = *new WatchdogService;
    return service;
  }

  base::Result<Key> watch(std::shared_ptr<WatchdogChannel> channel, Clock::time_point deadline) {
    std::lock_guard lock(mutex_);
    if (!thread_started_) {
      try {
        std::thread([this] { serve(); }).detach();
      } catch (const std::system_error& error) {
        return base::make_error("internal",
                                fmt::format("cannot start the watchdog: {}", error.what()));
      }
      thread_started_ = true;
    }
    Key key{deadline, next_sequence_++};
    runs_.emplace(key, std::move(channel));
    // Only a deadline before the one the thread sleeps until needs it awake.
    if (deadline < sleeping_until_) wake_.notify_one();
    return key;
  }

  // The thread may then wake at the run's deadline for nothing, and sleeps again.
  void forget(const Key& key) {
    std::lock_guard lock(mutex_);
    runs_.erase(key);
  }

 private:
  WatchdogService() = default;

  void serve() {
    std::vector<std::shared_ptr<WatchdogChannel>> due;
    std::unique_lock lock(mutex_);
    for (;;) {
      auto now = Clock::now();
      auto first_pending = runs_.upper_bound(Key{now, std::numeric_limits<std::uint64_t>::max()});
      for (auto it = runs_.begin(); it != first_pending; ++it) due.push_back(std::move(it->second));
      runs_.erase(runs_.begin(), first_pending);
      if (!due.empty()) {
        sleeping_until_ = Clock::time_point::min();  // awake: a new run needs no wake-up
        lock.unlock();
        for (const auto& channel : due) fire(*channel);
        due.clear();
        lock.lock();
        continue;
      }
      if (runs_.empty()) {
        sleeping_until_ = Clock::time_point::max();
        wake_.wait(lock);
      } else {
        sleeping_until_ = runs_.begin()->first.first;
        wake_.wait_until(lock, sleeping_until_);
      }
    }
  }

  static void fire(WatchdogChannel& channel) {
    std::lock_guard lock(channel.mutex);
    if (channel.closed) return;
    channel.component->increment_epoch();
    if (channel.store) channel.store->interrupt();
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::map<Key, std::shared_ptr<WatchdogChannel>> runs_;
  std::uint64_t next_sequence_ = 0;
  // What the thread sleeps until: `max` while nothing is watched, `min` while it is awake.
  Clock::time_point sleeping_until_ = Clock::time_point::min();
  bool thread_started_ = false;
};

class Watchdog {
 public:
  Watchdog() : channel_(std::make_shared<WatchdogChannel>()) {}
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;
  ~Watchdog() { close(); }

  // `component` must outlive the run: the watchdog refers to it until `close`.
  base::Result<void> start(const PreparedComponent& component, wasm::Store& store,
                           std::chrono::milliseconds wait) {
    channel_->component = &component;
    channel_->store = &store;
    key_ = CORVANE_TRY(
        WatchdogService::instance().watch(channel_, WatchdogService::Clock::now() + wait));
    return {};
  }

  void close() {
    {
      std::lock_guard lock(channel_->mutex);
      channel_->closed = true;
      channel_->component = nullptr;
      channel_->store = nullptr;
    }
    if (key_) {
      WatchdogService::instance().forget(*key_);
      key_.reset();
    }
  }

 private:
  std::shared_ptr<WatchdogChannel> channel_;
  std::optional<WatchdogService::Key> key_;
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
  CORVANE_TRY(watchdog.start(*component, store, run.limits.watchdog_wait));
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
  CORVANE_TRY(watchdog.start(*component, store, run.limits.watchdog_wait));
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
    CORVANE_TRY(watchdog.start(*component, store, run.limits.watchdog_wait));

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
