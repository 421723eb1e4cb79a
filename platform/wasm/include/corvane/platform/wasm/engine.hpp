// The WebAssembly component engine.
//
// `Component` is a parsed and validated component binary, immutable and shareable between
// threads. A `Linker` holds host interfaces (`HostInterface`: typed host functions and
// resources under an interface name such as "wasi:io/streams@0.2.6"); it type-checks a
// component's imports by structure and instantiates it into a `Store`, which carries the
// run's limits, fuel budget and deadline. `Instance::call` calls an export with host values,
// runs the guest's post-return step, and gives back the result.
//
// Thread-safety: a Store and everything instantiated in it belong to one thread at a time;
// only `Store::interrupt` may be called from another thread. Linkers may be shared read-only
// once built.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/base/error.hpp"
#include "corvane/platform/wasm/types.hpp"

namespace corvane::platform::wasm {

// Error codes of the engine.
inline constexpr char k_error_invalid[] = "wasm_invalid";          // not a valid component
inline constexpr char k_error_unsupported[] = "wasm_unsupported";  // a refused feature
inline constexpr char k_error_link[] = "wasm_link";                // imports do not match
inline constexpr char k_error_instantiate[] = "wasm_instantiate";  // limits, start traps
inline constexpr char k_error_trap[] = "wasm_trap";                // the guest trapped
inline constexpr char k_error_export[] = "wasm_export";            // no such export, bad call

namespace detail {
struct ComponentAst;
struct InstanceState;
}  // namespace detail
namespace core {
class CoreStore;
}

// What one compile may spend on a component, from reading its bytes to checking it: its size;
// the items its reading stores (definitions, declarations, fields, cases, parameters,
// arguments, exports, options, the entries of core modules' top-level vectors), each counted
// before it is stored; units of work (those items,
// definitions evaluated, type nodes built, compared or walked, scopes entered); and time from
// its start. A compile past any is refused with "wasm_instantiate".
struct CompileLimits {
  std::size_t max_bytes = 16 * 1024 * 1024;
  std::uint64_t max_items = 100'000;
  std::uint64_t max_work = 10'000'000;
  std::chrono::milliseconds time_limit{10'000};
};

class Component {
 public:
  // Parses and validates a component binary; every core module is validated as well.
  static base::Result<std::shared_ptr<const Component>> compile(std::span<const std::uint8_t> bytes,
                                                                const CompileLimits& limits = {});

  explicit Component(std::shared_ptr<detail::ComponentAst> ast) : ast_(std::move(ast)) {}
  const detail::ComponentAst& ast() const { return *ast_; }

 private:
  std::shared_ptr<detail::ComponentAst> ast_;
};

struct StoreLimits {
  std::uint64_t max_memory_bytes = 64ull * 1024 * 1024;  // per linear memory
  std::size_t max_instances = 10000;
  std::size_t max_tables = 10000;
  std::size_t max_memories = 10000;
  std::uint32_t max_table_elements = 1'000'000;  // all tables together

  friend bool operator==(const StoreLimits&, const StoreLimits&) = default;
};

class Store {
 public:
  using Clock = std::chrono::steady_clock;

  explicit Store(StoreLimits limits = {});
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // Instructions the guest may still execute, nested calls included; never refilled by the
  // engine. No budget means uncounted.
  void set_fuel(std::optional<std::uint64_t> fuel);
  std::optional<std::uint64_t> fuel() const;
  // The guest traps when it runs past this point; host waits end there too.
  void set_deadline(std::optional<Clock::time_point> deadline);
  std::optional<Clock::time_point> deadline() const;
  // Makes the guest trap at its next check. The only member safe from another thread.
  void interrupt();
  // Whether the run has been interrupted or is past its deadline.
  bool interrupted() const;
  // Sleeps until `until`, the deadline or an interrupt, whichever comes first; false when the
  // run must end (deadline or interrupt) before `until`.
  bool wait_until(Clock::time_point until) const;

  core::CoreStore& core() { return *core_; }
  const StoreLimits& limits() const { return limits_; }

  // What a host keeps for this store's run, under a key of its own (the address of something
  // of the host's): host functions shared by many runs find their run's state here through
  // `HostCall::store`. Empty until the host fills it; destroyed with the store.
  std::shared_ptr<void>& host_state(const void* key);
  // Drops every host's state (see `Instance::rewind`).
  void clear_host_states() { host_states_.clear(); }

 private:
  StoreLimits limits_;
  std::unique_ptr<core::CoreStore> core_;
  std::vector<std::pair<const void*, std::shared_ptr<void>>> host_states_;
};

// What a host function sees of the call.
struct HostCall {
  Store& store;
};

// A host function. A returned error ends the guest with a trap whose text is its message.
using HostFunction =
    std::function<base::Result<std::optional<Value>>(HostCall& call, std::vector<Value>& args)>;

struct HostFunctionDef {
  std::string name;
  FuncTypePtr type;
  HostFunction function;
};

// The functions and resource types of one imported interface.
class HostInterface {
 public:
  explicit HostInterface(std::string name) : name_(std::move(name)) {}

  const std::string& name() const { return name_; }

  // Declares a resource; `destructor` runs when a guest drops the last owning handle.
  ResourceTypePtr add_resource(
      std::string name, std::function<void(HostCall& call, std::uint32_t rep)> destructor = {});
  // Makes a resource of another interface usable by name in this one (as `use` does).
  void use_resource(std::string name, ResourceTypePtr resource);
  // Names a type for the signature texts of later functions.
  void add_type(std::string name, ValTypePtr type);
  // Adds a function whose type is written as `func(a: T) -> R`.
  base::Result<void> add_function(std::string name, std::string_view signature,
                                  HostFunction function);
  void add_function(std::string name, FuncTypePtr type, HostFunction function);

  ResourceTypePtr resource(std::string_view name) const;
  const ValTypePtr* type(std::string_view name) const { return names_.find(name); }
  const HostFunctionDef* function(std::string_view name) const;
  const std::vector<HostFunctionDef>& functions() const { return functions_; }
  const TypeNames& names() const { return names_; }
  // The resources this interface declares itself (not those it uses).
  const std::vector<std::pair<std::string, ResourceTypePtr>>& resources() const {
    return own_resources_;
  }

 private:
  std::string name_;
  TypeNames names_;
  std::vector<std::pair<std::string, ResourceTypePtr>> own_resources_;
  std::vector<HostFunctionDef> functions_;
};

enum class ExportKind { function, instance, type, component, module };

struct ExportInfo {
  ExportKind kind = ExportKind::function;
  FuncTypePtr func_type;  // for functions
};

class Instance;

class Linker {
 public:
  // Adds an interface; fails when the linker already defines its name.
  base::Result<void> define(std::shared_ptr<const HostInterface> interface);
  // The interface that serves an import name. An import of another 0.2 minor release of an
  // interface this linker defines at version 0.2.z is served by it (its types are still
  // checked function by function).
  std::shared_ptr<const HostInterface> find(std::string_view import_name) const;

  // Resolves and type-checks every import and computes the exports' types, without running
  // anything of the guest.
  base::Result<std::map<std::string, ExportInfo>> check(const Component& component) const;
  // Instantiates the component: core modules, their initialisation and the wiring of the
  // host functions. The store must outlive the instance.
  base::Result<std::unique_ptr<Instance>> instantiate(Store& store,
                                                      const Component& component) const;

 private:
  std::vector<std::shared_ptr<const HostInterface>> interfaces_;
};

class Instance {
 public:
  explicit Instance(std::unique_ptr<detail::InstanceState> state);
  ~Instance();

  const std::map<std::string, ExportInfo>& exports() const;
  const ExportInfo* find_export(std::string_view name) const;

  // Calls an exported function with host values; the result (if the function has one) is
  // lifted out of the guest before its post-return step runs. Errors: "wasm_export" (no such
  // function, arguments that do not fit its type), "wasm_trap" (the guest trapped, ran out of
  // fuel, passed its deadline, or broke the canonical ABI).
  base::Result<std::optional<Value>> call(std::string_view name, std::vector<Value> args);

  // Remembers the instance as it stands (just instantiated, say), so that `rewind` can make it
  // that instance again for another run. False when it holds handles, a call is under way, or
  // its guest has called the host already (what it was told could differ on another run).
  bool checkpoint();
  // Makes the instance again what it was at `checkpoint`: its memories, globals, tables and
  // segments, empty handle tables, and its store without any host's state (each host makes
  // its state afresh on the next call), so that a call after it behaves as on a fresh
  // instance. False when it cannot (no checkpoint, a call trapped, the store was interrupted,
  // a memory or table grew, a segment was dropped, a handle is still held): the instance and
  // its store must then be dropped.
  bool rewind();

 private:
  bool holds_nothing() const;

  std::unique_ptr<detail::InstanceState> state_;
  bool checkpointed_ = false;
};

}  // namespace corvane::platform::wasm
