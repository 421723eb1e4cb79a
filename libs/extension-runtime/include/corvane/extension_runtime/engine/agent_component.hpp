// A prepared agent extension and the runner of its fourteen exports.
//
// `prepare_agent_component` compiles the component once (or loads its precompiled image) and
// keeps what every run needs: the home folder, the granted permissions, the root lists and the
// plugin roots. `run_agent_export` runs one export on an instance as fresh as a new one (a
// kept instance rewound, or a new one), with WASI and the agent host interface finding a
// host state made for that run from the component's copies; an
// answer the guest gave from its input alone is kept in the component's `AnswerMemo` and given
// again for the same export and input without a run.
//
// Thread-safety: an AgentComponent is immutable once prepared (its memo locks itself) and may
// be shared by reference counting between any number of threads; each run builds its own store
// on the calling thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "corvane/base/error.hpp"
#include "corvane/extension_runtime/contracts/permission.hpp"
#include "corvane/extension_runtime/engine/export_runner.hpp"
#include "corvane/extension_runtime/host/host_state.hpp"

namespace corvane::extension_runtime::engine {

// The agent world, in the order the exports are bound.
std::span<const WorldExport> agent_world_exports();

// The answers one component gave from its input alone, by operation and input. A run whose
// guest asked the host nothing beyond its input (no path, file, folder, database or program,
// no clock, no random number) is a function of that input, so its answer stands for every later
// run of the same export with the same input: the skills list and each application ask every
// agent the same questions many times over. Only answers (succeeded or rejected) are kept,
// never failures; the oldest go first past a bound on entries and bytes.
//
// Thread-safety: every member may be called from any thread at once.
class AnswerMemo {
 public:
  // A skills list of a few thousand skills fits; the four built-in agents keep at most 8 MiB.
  static constexpr std::size_t k_max_entries = 4096;
  static constexpr std::size_t k_max_bytes = 2u << 20;
  // An answer larger than this (input and answer together) is not kept.
  static constexpr std::size_t k_max_entry_bytes = 16u << 10;

  std::optional<ExportOutcome> find(std::string_view operation, std::string_view input) const;
  void keep(std::string_view operation, std::string_view input, const ExportOutcome& outcome);
  std::size_t size() const;

 private:
  struct Entry {
    std::string key;
    ExportOutcome outcome;
  };
  static std::string key_of(std::string_view operation, std::string_view input);
  void drop_oldest();

  mutable std::mutex mutex_;
  mutable std::list<Entry> entries_;  // most recently used first
  std::unordered_map<std::string_view, std::list<Entry>::iterator> index_;
  std::size_t bytes_ = 0;
};

struct AgentComponent {
  std::filesystem::path home;
  std::vector<std::filesystem::path> plugin_roots;
  host::AgentRoots roots;
  std::shared_ptr<const PreparedComponent> component;  // the compiled code and its epoch
  PermissionSet permissions;
  bool built_in = false;
  // How `resolve-cli` finds programs; empty: this process's PATH.
  host::ProgramLookup program_lookup;
  // What this component has answered from its input alone (shared by every copy).
  std::shared_ptr<AnswerMemo> answers = std::make_shared<AnswerMemo>();
  // Its instances kept between runs, rewound before each (shared by every copy).
  std::shared_ptr<InstancePool> instances = std::make_shared<InstancePool>();
};

using AgentExportOutcome = ExportOutcome;

// Loads `image` when one is given (a refused image is a failure, never a reason to compile),
// otherwise compiles `wasm`. The error message is the runtime's top-level text.
base::Result<std::shared_ptr<const AgentComponent>> prepare_agent_component(
    std::span<const std::uint8_t> wasm, std::string_view home, PermissionSet permissions,
    host::AgentRoots roots, std::vector<std::filesystem::path> plugin_roots, bool built_in,
    std::optional<std::span<const std::uint8_t>> image, host::ProgramLookup program_lookup = {});

// Runs one export by name, or answers from the component's memo when the same export was
// answered for the same input before under the default limits. The only error is an internal
// one (no watchdog could be started).
base::Result<AgentExportOutcome> run_agent_export(
    const std::shared_ptr<const AgentComponent>& component, std::string_view operation,
    std::string_view input, const RunLimits& limits = {});

}  // namespace corvane::extension_runtime::engine
