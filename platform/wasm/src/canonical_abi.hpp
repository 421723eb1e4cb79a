// The synchronous canonical ABI: flattening, sizes and alignments, and lifting and lowering
// of every value type between host values and a guest's core values and linear memory.
// Faults of the guest (bad pointers, misalignment, invalid UTF-8, bad handles) throw
// `CanonTrap`, which the callers turn into a trap of the run.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core_vm.hpp"
#include "corvane/platform/wasm/types.hpp"

namespace corvane::platform::wasm::detail {

struct CanonTrap {
  std::string message;
};

// The borrows lowered into a guest for one call of one of its lifted functions; each must be
// dropped by the time the call returns.
struct CallScope {
  std::uint32_t borrow_count = 0;
};

struct HandleEntry {
  ResourceTypePtr type;
  std::uint32_t rep = 0;
  bool own = true;
  std::uint32_t lend_count = 0;  // owned handles lent as borrows to a call still running
  CallScope* scope = nullptr;    // borrowed handles: the call they were lent for
};

// The handles one component instance holds. Index 0 is never handed out.
class HandleTable {
 public:
  std::uint32_t add(HandleEntry entry);
  HandleEntry& get(std::uint32_t index, const ResourceTypePtr& type);
  HandleEntry remove(std::uint32_t index, const ResourceTypePtr& type);
  std::size_t size() const { return live_; }

 private:
  std::vector<std::optional<HandleEntry>> slots_{std::nullopt};
  std::vector<std::uint32_t> free_;
  std::size_t live_ = 0;
};

// Host memory one lifted value (a call's arguments or its result) may take.
constexpr std::uint64_t k_max_lifted_bytes = 256ull * 1024 * 1024;

// One component instance as the canonical ABI sees it: its own handle table, and whether it
// may call out (not while its post-return function runs).
struct ComponentInstance {
  HandleTable handles;
  bool may_leave = true;
};

// An owned handle lent while a callee runs, given back when it returns.
struct Lender {
  HandleTable* table = nullptr;
  std::uint32_t index = 0;
};

struct CanonContext {
  core::CoreStore* store = nullptr;
  std::optional<core::Extern> memory;
  std::optional<core::Extern> realloc;
  HandleTable* handles = nullptr;
  // The component instance values are lifted from or lowered into; a resource it defines
  // itself is passed to it as its representation.
  const void* instance_id = nullptr;
  ComponentInstance* instance = nullptr;  // may not leave while its realloc runs
  // Lowering into a lifted function's call: the borrows it receives.
  CallScope* call = nullptr;
  // Lifting for a callee: the owned handles it borrows until it returns.
  std::vector<Lender>* lenders = nullptr;
  // Host memory a lifted value may still take: every value node and every byte of text
  // counts, so items that alias one text in the guest cannot multiply it on the host.
  std::uint64_t lift_budget = k_max_lifted_bytes;

  std::uint8_t* data();
  std::uint64_t size();
  std::uint32_t call_realloc(std::uint32_t old_ptr, std::uint32_t old_size, std::uint32_t align,
                             std::uint32_t new_size);
};

// Bounds of the value types a guest may define: every walk over a type (flattening, sizes,
// lifting, comparison, destruction) is then bounded in depth and in work.
constexpr std::uint32_t k_max_type_depth = 100;
constexpr std::uint64_t k_max_type_size = 1'000'000;

constexpr std::size_t k_max_flat_params = 16;
constexpr std::size_t k_max_flat_results = 1;

// Appends the flat core types of `type`; stops soon after `out` holds more than `limit`.
void flatten(const ValType& type, std::vector<core::ValKind>& out,
             std::size_t limit = static_cast<std::size_t>(-1));
// Both stop once the list is past the flat limit: a longer list means "passed in memory".
std::vector<core::ValKind> flatten_func_params(const FuncType& type);
std::vector<core::ValKind> flatten_func_results(const FuncType& type);
std::uint32_t size_of(const ValType& type);
std::uint32_t align_of(const ValType& type);

class FlatReader {
 public:
  explicit FlatReader(const std::vector<std::uint64_t>& values) : values_(values) {}
  std::uint64_t next(core::ValKind want);
  std::size_t position() const { return index_; }
  void seek(std::size_t index) { index_ = index; }

 private:
  const std::vector<std::uint64_t>& values_;
  std::size_t index_ = 0;
};

Value lift_flat(CanonContext& cx, const ValType& type, FlatReader& in);
void lower_flat(CanonContext& cx, const ValType& type, const Value& value,
                std::vector<std::uint64_t>& out);
Value load(CanonContext& cx, const ValType& type, std::uint32_t ptr);
void store(CanonContext& cx, const ValType& type, const Value& value, std::uint32_t ptr);

// Checks that a value fits a type before it is lowered; throws CanonTrap otherwise.
void check_value(const ValType& type, const Value& value);

}  // namespace corvane::platform::wasm::detail
