// The parsed form of a component binary: its definitions in section order, with indices
// still unresolved. The linker evaluates them in order.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core_vm.hpp"
#include "corvane/base/error.hpp"
#include "corvane/platform/wasm/types.hpp"

namespace corvane::platform::wasm::detail {

enum class Sort : std::uint8_t {
  core_func,
  core_table,
  core_memory,
  core_global,
  core_tag,
  core_type,
  core_module,
  core_instance,
  func,
  value,
  type,
  component,
  instance,
};

struct SortIdx {
  Sort sort = Sort::func;
  std::uint32_t index = 0;
};

// A value type reference: a primitive or an index into the type index space.
struct ValTypeRef {
  bool primitive = false;
  TypeKind kind = TypeKind::bool_;
  std::uint32_t index = 0;
};

// The imports and exports a core module type declares.
struct CoreModuleType {
  std::vector<core::ImportInfo> imports;
  std::vector<core::ExportInfo> exports;
};

// An entry of a core type index space.
struct CoreTypeEntry {
  enum class Kind : std::uint8_t { func, module };
  Kind kind = Kind::func;
  bool known = true;  // false for an outer alias, whose target is not looked up
  core::FuncSig sig;
  std::shared_ptr<const CoreModuleType> module;
};

struct ExternDesc {
  enum class Kind : std::uint8_t { core_module, func, value, type, component, instance };
  Kind kind = Kind::func;
  std::uint32_t index = 0;                            // type index (or eq-bound type)
  bool sub_resource = false;                          // a type bound `(sub resource)`
  std::shared_ptr<const CoreModuleType> module_type;  // core modules, when known
};

struct AliasDef {
  enum class Kind : std::uint8_t { export_, core_export, outer };
  Sort sort = Sort::func;
  Kind kind = Kind::export_;
  std::uint32_t instance = 0;
  std::string name;
  std::uint32_t outer_count = 0;
  std::uint32_t outer_index = 0;
};

struct TypeDef;

struct Decl {
  enum class Kind : std::uint8_t { core_type, type, alias, export_, import_ };
  Kind kind = Kind::type;
  std::shared_ptr<TypeDef> type;
  AliasDef alias;
  std::string name;
  ExternDesc desc;
};

struct TypeDef {
  enum class Kind : std::uint8_t { value, func, component, instance, resource, core };
  Kind kind = Kind::value;
  // value types
  TypeKind value_kind = TypeKind::bool_;
  std::vector<std::string> names;
  std::vector<std::optional<ValTypeRef>> members;
  std::uint32_t resource_index = 0;  // own / borrow
  // function types
  bool async = false;
  std::vector<std::pair<std::string, ValTypeRef>> params;
  std::optional<ValTypeRef> result;
  // component and instance types
  std::vector<Decl> decls;
  // resource types
  std::optional<std::uint32_t> dtor;
};

struct CanonOpts {
  enum class Encoding : std::uint8_t { utf8, utf16, latin1_utf16 };
  Encoding encoding = Encoding::utf8;
  std::optional<std::uint32_t> memory;
  std::optional<std::uint32_t> realloc;
  std::optional<std::uint32_t> post_return;
  bool async = false;
  std::optional<std::uint32_t> callback;
};

struct CanonDef {
  enum class Kind : std::uint8_t { lift, lower, resource_new, resource_drop, resource_rep };
  Kind kind = Kind::lift;
  std::uint32_t func = 0;
  std::uint32_t type = 0;
  CanonOpts opts;
};

struct CoreInstanceDef {
  bool instantiate = true;
  std::uint32_t module = 0;
  std::vector<std::pair<std::string, std::uint32_t>> args;  // name -> core instance
  std::vector<std::pair<std::string, SortIdx>> exports;     // inline exports
};

struct InstanceDef {
  bool instantiate = true;
  std::uint32_t component = 0;
  std::vector<std::pair<std::string, SortIdx>> args;     // with
  std::vector<std::pair<std::string, SortIdx>> exports;  // inline exports
};

struct ImportDef {
  std::string name;
  ExternDesc desc;
};

struct ExportDef {
  std::string name;
  SortIdx item;
  std::optional<ExternDesc> desc;
};

struct ComponentAst;

using Definition = std::variant<std::shared_ptr<const core::CoreModule>, CoreInstanceDef,
                                std::shared_ptr<TypeDef>, std::shared_ptr<ComponentAst>,
                                InstanceDef, AliasDef, CanonDef, ImportDef, ExportDef>;

struct ComponentAst {
  std::vector<Definition> definitions;
};

// What one read may store and how long it may take: items are definitions, declarations,
// fields, cases, parameters, arguments, exports and options, counted as their vectors'
// lengths are read, before they are stored.
struct ReadLimits {
  std::uint64_t max_items = UINT64_MAX;
  std::optional<std::chrono::steady_clock::time_point> deadline;
};

// Parses and validates a component binary. The error codes are "wasm_invalid" for bytes
// that are not a valid component, "wasm_unsupported" for features this engine refuses, and
// "wasm_instantiate" for a component past its limits. `items_read`, when given, receives the
// number of items stored.
base::Result<std::shared_ptr<ComponentAst>> read_component(const std::uint8_t* data,
                                                           std::size_t size,
                                                           const ReadLimits& limits = {},
                                                           std::uint64_t* items_read = nullptr);

}  // namespace corvane::platform::wasm::detail
