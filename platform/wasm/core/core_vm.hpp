// The core WebAssembly machine the component layer runs on.
//
// A narrow interface over the wabt interpreter that exposes none of its types, so that it
// compiles both in the C++17 island that includes wabt and in the C++23 rest of the tree.
// Values cross it as raw bits (i32 zero-extended, floats as their bit patterns).
//
// Thread-safety: a CoreStore is used by one thread at a time, except `interrupt`, which any
// thread may call. A CoreModule is immutable and may be shared by stores on many threads.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace corvane::platform::wasm::core {

enum class ValKind : std::uint8_t { i32, i64, f32, f64, funcref, externref, other };
enum class ExternKind : std::uint8_t { func, table, memory, global, tag };

struct FuncSig {
  std::vector<ValKind> params;
  std::vector<ValKind> results;
  friend bool operator==(const FuncSig& a, const FuncSig& b) {
    return a.params == b.params && a.results == b.results;
  }
};

// The type of an import or export, as far as matching one against another needs it.
struct CoreExternType {
  ExternKind kind = ExternKind::func;
  bool known = false;            // false: only the kind is known (an item of a dry run)
  FuncSig sig;                   // functions
  ValKind value = ValKind::i32;  // globals: the value type; tables: the element type
  bool mutable_global = false;   // globals
  std::uint64_t min = 0;         // tables and memories
  std::optional<std::uint64_t> max;
};

// Whether `have` may be given for an import of type `want`; nothing, or why not.
std::optional<std::string> core_type_mismatch(const CoreExternType& want,
                                              const CoreExternType& have);

struct ImportInfo {
  std::string module;
  std::string name;
  ExternKind kind = ExternKind::func;
  FuncSig sig;  // for functions
  CoreExternType type;
};

struct ExportInfo {
  std::string name;
  ExternKind kind = ExternKind::func;
  FuncSig sig;  // for functions
  CoreExternType type;
};

class CoreModuleImpl;

// A validated core module, parsed once and instantiated in any number of stores.
class CoreModule : public std::enable_shared_from_this<CoreModule> {
 public:
  // Parses and validates with the default feature set; on failure returns null and sets `error`.
  static std::shared_ptr<const CoreModule> parse(const std::uint8_t* data, std::size_t size,
                                                 std::string* error);
  ~CoreModule();
  const std::vector<ImportInfo>& imports() const;
  const std::vector<ExportInfo>& exports() const;
  const CoreModuleImpl& impl() const { return *impl_; }

  explicit CoreModule(std::unique_ptr<CoreModuleImpl> impl);

 private:
  std::unique_ptr<CoreModuleImpl> impl_;
};

// A function, table, memory or global living in one store.
struct Extern {
  ExternKind kind = ExternKind::func;
  std::size_t ref = 0;
};

struct CoreLimits {
  std::uint32_t max_memory_pages = 65536;  // declared maxima are clamped to this
  std::size_t max_instances = 10000;
  std::size_t max_tables = 10000;
  std::size_t max_memories = 10000;
  // Elements of all tables together; a single table's declared maximum is clamped to it.
  std::uint32_t max_table_elements = 1'000'000;
};

class CoreStore;

// A host function: reads `params`, writes `results` (already sized); returns false with
// `trap` set to end the guest with a trap.
using HostCallback = std::function<bool(CoreStore& store, const std::vector<std::uint64_t>& params,
                                        std::vector<std::uint64_t>& results, std::string& trap)>;

class CoreStoreImpl;

// One store: the instances, memories and host functions of one run.
class CoreStore {
 public:
  explicit CoreStore(CoreLimits limits = {});
  ~CoreStore();
  CoreStore(const CoreStore&) = delete;
  CoreStore& operator=(const CoreStore&) = delete;

  // Instructions left to run; every executed instruction costs one unit, nested calls
  // included, and a bulk table or memory instruction costs one more per element (per 64
  // bytes of memory) it touches. Without a budget, execution is not counted.
  void set_fuel(std::optional<std::uint64_t> fuel);
  std::optional<std::uint64_t> fuel() const;
  // Execution traps once this point has passed; host waits should end there as well.
  void set_deadline(std::optional<std::chrono::steady_clock::time_point> deadline);
  std::optional<std::chrono::steady_clock::time_point> deadline() const;
  // Makes the running guest trap at its next check. Safe from any thread.
  void interrupt();
  bool interrupted() const;

  // Instantiates `module` with one extern per import, in import order. Returns the
  // instance's exports in module order, or nothing with `error` set (a link error or a
  // trap of the start function).
  std::optional<std::vector<std::pair<std::string, Extern>>> instantiate(
      const CoreModule& module, const std::vector<Extern>& imports, std::string* error);

  Extern new_host_func(FuncSig sig, HostCallback callback);
  FuncSig func_sig(Extern func) const;

  // Calls a guest or host function; false with `trap` set when it traps.
  bool call(Extern func, const std::vector<std::uint64_t>& params,
            std::vector<std::uint64_t>& results, std::string& trap);

  std::uint8_t* memory_data(Extern memory);
  std::uint64_t memory_size(Extern memory) const;

  std::size_t instance_count() const;
  // How many times guests have called host functions in this store.
  std::uint64_t host_calls() const;

  // Remembers the state of every instance in the store as it is now: each memory's bytes,
  // each global's value, each table's elements, each segment's length.
  void checkpoint();
  // Puts that state back, so that the instances are again as they were at `checkpoint`.
  // False when it cannot: no checkpoint was taken, the store was interrupted, a memory or a
  // table grew, or a segment was dropped since; the store must then not be used again.
  bool rewind();

 private:
  std::optional<std::vector<std::pair<std::string, Extern>>> instantiate_unguarded(
      const CoreModule& module, const std::vector<Extern>& imports, std::string* error);
  bool call_unguarded(Extern func, const std::vector<std::uint64_t>& params,
                      std::vector<std::uint64_t>& results, std::string& trap);

  std::unique_ptr<CoreStoreImpl> impl_;
};

// The trap texts of the machine's own limits.
// The parse error of a module that is valid once exception handling is on: a feature the
// engine knows and does not run.
inline constexpr const char* k_exception_handling_refused =
    "invalid core module: exception handling is not supported";
inline constexpr const char* k_trap_out_of_fuel = "all fuel consumed by WebAssembly";
inline constexpr const char* k_trap_interrupted = "wasm trap: interrupt";

}  // namespace corvane::platform::wasm::core
