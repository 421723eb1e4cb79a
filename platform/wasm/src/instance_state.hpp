// The runtime items of an instantiated component: index spaces, handle table, exports.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "canonical_abi.hpp"
#include "component_ast.hpp"
#include "core_vm.hpp"
#include "corvane/platform/wasm/engine.hpp"

namespace corvane::platform::wasm::detail {

struct InstanceState;
struct Scope;
struct InstanceItem;
using InstanceItemPtr = std::shared_ptr<InstanceItem>;

struct FuncItem {
  FuncTypePtr type;
  HostFunction host;  // set for host functions
  bool lifted = false;
  std::optional<core::Extern> core_func;
  std::optional<core::Extern> memory;
  std::optional<core::Extern> realloc;
  std::optional<core::Extern> post_return;
  ComponentInstance* owner = nullptr;  // lifted functions: the instance that defines them
};
using FuncItemPtr = std::shared_ptr<FuncItem>;

struct TypeItem {
  enum class Kind : std::uint8_t { value, func, instance, component, resource };
  Kind kind = Kind::value;
  ValTypePtr value;
  FuncTypePtr func;
  ResourceTypePtr resource;
  const TypeDef* def = nullptr;  // instance and component types, checked where used
  Scope* scope = nullptr;        // the scope their outer aliases start from
  // Resources: the scopes whose import (1) or export (2) named this index.
  std::vector<std::pair<const void*, std::uint8_t>> named_in;
  const void* defined_in = nullptr;  // resources: the scope that defined or declared them
  std::string named_label;  // the import or export name, for [constructor] and [method] names
};

struct ComponentItem {
  std::shared_ptr<ComponentAst> ast;
  Scope* outer = nullptr;
  // An imported component (in a dry run): only its type is known.
  std::shared_ptr<TypeItem> declared;
};

struct CoreInstanceItem {
  std::map<std::string, core::Extern> exports;
  // What each export is, known even in a dry run: an alias or an import must name the sort
  // the item really has, and an import must get an item of its type.
  std::map<std::string, core::CoreExternType> types;
  bool placeholder = false;  // a dry run instantiates nothing
  bool open = false;         // an instance of an imported module: its exports are unknown
};
using CoreInstanceItemPtr = std::shared_ptr<CoreInstanceItem>;

struct ExportItem {
  Sort sort = Sort::func;
  FuncItemPtr func;
  TypeItem type;
  InstanceItemPtr instance;
  ComponentItem component;
  std::shared_ptr<const core::CoreModule> module;
};

struct InstanceItem {
  std::map<std::string, ExportItem> exports;
};

// A core function, table, memory or global: the item (none in a dry run) and its type.
struct CoreItem {
  std::optional<core::Extern> ext;
  core::CoreExternType type;
};

struct Scope {
  Scope* parent = nullptr;
  // Resources this scope imports and exports by name, for [static] names.
  std::set<std::string> imported_resources;
  std::set<std::string> exported_resources;
  ComponentInstance* instance = nullptr;  // null for the scope of an instance type
  std::vector<CoreItem> core_funcs;
  std::vector<CoreItem> core_tables;
  std::vector<CoreItem> core_memories;
  std::vector<CoreItem> core_globals;
  std::vector<std::shared_ptr<const core::CoreModule>> modules;
  std::vector<CoreInstanceItemPtr> core_instances;
  std::vector<FuncItemPtr> funcs;
  std::vector<TypeItem> types;
  std::vector<ComponentItem> components;
  std::vector<InstanceItemPtr> instances;
};

struct InstanceState {
  Store* store = nullptr;  // null in a dry run
  // One per component instance of the tree, each with its own handle table.
  std::vector<std::unique_ptr<ComponentInstance>> instances;
  // Owns every scope; items refer to scopes by plain pointers, so nothing forms a cycle.
  std::vector<std::unique_ptr<Scope>> scopes;
  std::map<std::string, ExportItem> exports;
  std::map<std::string, ExportInfo> export_info;
  // Set once a call has trapped: the guest's state may be half-updated, so it is not entered
  // again.
  bool poisoned = false;
  // A compile's cost: the units of work done so far (definitions, type nodes built, compared
  // or walked, scopes), the most it may do, and the time it must end by.
  std::uint64_t work = 0;
  std::uint64_t max_work = UINT64_MAX;
  std::optional<std::chrono::steady_clock::time_point> deadline;
};

// Calls a function item with host values. Throws CanonTrap for every fault.
std::optional<Value> invoke(InstanceState& state, FuncItem& func, std::vector<Value>& args);

}  // namespace corvane::platform::wasm::detail
