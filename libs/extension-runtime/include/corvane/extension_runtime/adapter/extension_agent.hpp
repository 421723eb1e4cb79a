// The agent adapter: one `ExtensionAgent` per loaded agent extension, through which the rest of
// the system asks the extension about its agent. Every question is one export run; nothing an
// extension answers is trusted: each path, name and count is checked before it is handed on.
//
// Thread-safety: an ExtensionAgent never changes once loaded; copies share the prepared
// component, the identity and the record of entry plans already checked, and any number of
// threads may ask at once.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/extension_runtime/adapter/agent_errors.hpp"
#include "corvane/extension_runtime/adapter/agent_providers.hpp"
#include "corvane/extension_runtime/contracts/agent_identity.hpp"
#include "corvane/extension_runtime/contracts/extension_manifest.hpp"
#include "corvane/extension_runtime/contracts/permission.hpp"
#include "corvane/extension_runtime/engine/agent_component.hpp"
#include "corvane/json/value.hpp"

namespace corvane::extension_runtime::adapter {

inline constexpr std::string_view k_bundled_wasm_mismatch = "bundled Wasm hash mismatch";
inline constexpr std::string_view k_invalid_agent_identity = "invalid Agent identity";
inline constexpr std::size_t k_max_cli_candidates = 8;

// The program's built-in extension artefacts by extension id; none for other ids.
using BundledArtefact =
    std::function<std::optional<std::span<const std::uint8_t>>(std::string_view id)>;

// The program's own built-in components and images.
std::optional<std::span<const std::uint8_t>> program_bundled_wasm(std::string_view id);
std::optional<std::span<const std::uint8_t>> program_bundled_precompiled(std::string_view id);

struct AgentLoadOptions {
  BundledArtefact bundled_wasm;         // empty: the program's built-in components
  BundledArtefact bundled_precompiled;  // empty: the program's built-in images
  host::ProgramLookup program_lookup;   // how `resolve-cli` finds programs; empty: PATH
};

// Whether the built-in agent ids name this extension id.
bool is_bundled_agent_id(std::string_view id);

class ExtensionAgent final : public AgentContentProvider,
                             public AgentHistoryProvider,
                             public base::AgentInvocationProvider {
 public:
  ExtensionAgent(ExtensionManifest manifest, std::filesystem::path home,
                 std::vector<std::filesystem::path> plugin_roots,
                 std::vector<std::string> cli_candidates,
                 std::shared_ptr<const engine::AgentComponent> component,
                 std::shared_ptr<const Identity> identity, PermissionSet permissions);

  const ExtensionManifest& manifest() const { return manifest_; }
  const std::filesystem::path& home() const { return home_; }
  const std::vector<std::filesystem::path>& plugin_roots() const { return plugin_roots_; }
  const Identity& identity() const { return *identity_; }
  const PermissionSet& permissions() const { return permissions_; }
  const std::shared_ptr<const engine::AgentComponent>& component() const { return component_; }

  // Content.
  AgentDescriptor skills_root(const std::filesystem::path& home) const override;
  std::vector<std::string> cli_candidates() const override;
  SubagentCapability subagent_capability() const override;
  std::expected<NativeSubagentPlan, CodedError> subagent_plan(
      const std::filesystem::path& home, const NativeSubagentDefinition& definition) const override;
  std::expected<persistence::AgentEntryPlan, CodedError> skill_target(
      const std::filesystem::path& home, std::string_view skill_name,
      const std::filesystem::path& artifact_path) const override;
  // The agent's skill sources, for the agent-filesystem source provider: the answer's array,
  // every root checked against the extension's file-source grant.
  std::expected<json::Value, ComponentCallError> skill_sources(
      const std::filesystem::path& home) const;

  // History.
  HistoryCapability history_capability() const override;
  HistoryIndexResult locate_history(const std::filesystem::path& home,
                                    const std::atomic<bool>& cancelled) const override;

  // Invocation.
  base::AgentInvocationDescriptor invocation_descriptor() const override;
  base::AgentInvocationCompatibility invocation_compatibility() const override;
  std::set<std::string> reserved_arguments() const override;
  std::optional<base::AgentProcessPlan> safety_probe(
      const std::filesystem::path& executable, const std::filesystem::path& workspace,
      const std::set<std::string>& optional_fragments) const override;
  bool verify_safety_probe(std::string_view stdout_bytes) const override;
  std::expected<base::AgentProcessPlan, base::AgentInvocationErrorKind> invocation_plan(
      const std::filesystem::path& executable, const std::filesystem::path& workspace,
      const std::set<std::string>& optional_fragments, const base::AgentJobRequest& request,
      const std::vector<base::AgentCliArgument>& arguments) const override;
  std::expected<base::AgentInvocationResult, base::AgentInvocationErrorKind> parse_result(
      const base::AgentJobRequest& request, bool success, std::string_view stdout_bytes,
      std::string_view stderr_bytes) const override;

  // One export run: the answer, the export's own error (guest) or any other failure
  // (component).
  std::expected<std::string, ComponentCallError> call(std::string_view operation,
                                                      std::string_view input) const;

 private:
  class CheckedAnswers;

  ExtensionManifest manifest_;
  std::filesystem::path home_;
  std::vector<std::filesystem::path> plugin_roots_;
  std::vector<std::string> cli_candidates_;
  std::shared_ptr<const engine::AgentComponent> component_;
  std::shared_ptr<const Identity> identity_;
  PermissionSet permissions_;
  // The entry plan answers that passed the checks, with their questions: the component's
  // answers are kept, so the same answer comes back for every plan of one skill and agent, and
  // it is not parsed and checked again.
  std::shared_ptr<CheckedAnswers> checked_entry_answers_;
};

// Loads one agent extension for a home folder: plugin roots, the built-in check, root lists,
// preparation, then "identity" and "cli-candidates", checked against the manifest.
std::expected<ExtensionAgent, ComponentCallError> load_agent_extension(
    ExtensionManifest manifest, std::span<const std::uint8_t> wasm,
    const std::filesystem::path& home, PermissionSet permissions,
    const AgentLoadOptions& options = {});

// The identity checks of loading: the answers agree with the manifest, the candidates are 1 to
// 8 plain program names led by the manifest's program, and the skills root is a plain relative
// path.
bool is_acceptable_agent_identity(const Identity& identity,
                                  const std::vector<std::string>& candidates,
                                  const ExtensionManifest& manifest);

// The canonical install folders of Claude Code's plugins named in its plugin list below `home`,
// sorted, without repeats; nothing when the list cannot be read.
std::vector<std::filesystem::path> collect_plugin_roots(const std::filesystem::path& home);

}  // namespace corvane::extension_runtime::adapter
