// A prepared agent extension and the runner of its fourteen exports.
//
// `prepare_agent_component` compiles the component once (or loads its precompiled image) and
// keeps what every run needs: the home folder, the granted permissions, the root lists and the
// plugin roots. `run_agent_export` runs one export in a fresh store, with WASI and the agent
// host interface bound to a host state made for that run from the component's copies.
//
// Thread-safety: an AgentComponent is immutable once prepared and may be shared by reference
// counting between any number of threads; each run builds its own store on the calling thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/base/error.hpp"
#include "corvane/extension_runtime/contracts/permission.hpp"
#include "corvane/extension_runtime/engine/export_runner.hpp"
#include "corvane/extension_runtime/host/host_state.hpp"

namespace corvane::extension_runtime::engine {

// The agent world, in the order the exports are bound.
std::span<const WorldExport> agent_world_exports();

struct AgentComponent {
  std::filesystem::path home;
  std::vector<std::filesystem::path> plugin_roots;
  host::AgentRoots roots;
  std::shared_ptr<const PreparedComponent> component;  // the compiled code and its epoch
  PermissionSet permissions;
  bool built_in = false;
  // How `resolve-cli` finds programs; empty: this process's PATH.
  host::ProgramLookup program_lookup;
};

using AgentExportOutcome = ExportOutcome;

// Loads `image` when one is given (a refused image is a failure, never a reason to compile),
// otherwise compiles `wasm`. The error message is the runtime's top-level text.
base::Result<std::shared_ptr<const AgentComponent>> prepare_agent_component(
    std::span<const std::uint8_t> wasm, std::string_view home, PermissionSet permissions,
    host::AgentRoots roots, std::vector<std::filesystem::path> plugin_roots, bool built_in,
    std::optional<std::span<const std::uint8_t>> image, host::ProgramLookup program_lookup = {});

// Runs one export by name. The only error is an internal one (no watchdog could be started).
base::Result<AgentExportOutcome> run_agent_export(
    const std::shared_ptr<const AgentComponent>& component, std::string_view operation,
    std::string_view input, const RunLimits& limits = {});

}  // namespace corvane::extension_runtime::engine
