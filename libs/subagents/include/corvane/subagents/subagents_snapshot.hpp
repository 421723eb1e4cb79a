// The subagents page's picture: every stored subagent with its member skills and, for every
// agent on which it is or could be installed, its installation state as worked out from the
// recorded installation and the agent's configuration files on disk now; beside them the agents
// that can take subagents, the agents that cannot be used but are still named by an
// installation, the skills that can be members, and the store's storage issues.
//
// The snapshot changes nothing and keeps nothing. Only a failed read of the stored subagents,
// the library or the storage issues fails it; whatever concerns one agent, member or file is
// reported inside that installation's state. Thread-safety: any thread; several snapshots may
// be built at once.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/base/message_result.hpp"
#include "corvane/extension_runtime/contracts/native_subagent.hpp"
#include "corvane/persistence/journal/unfinished_mutations.hpp"
#include "corvane/subagents/subagent_definitions.hpp"
#include "corvane/subagents/subagent_services.hpp"

namespace corvane::subagents {

struct SubagentAgent {
  AgentDescriptor agent;
  extension_runtime::SubagentCapability capability;
  friend bool operator==(const SubagentAgent&, const SubagentAgent&) = default;
};

enum class AgentReferenceState { not_found, probe_failed, target_unavailable };
// "not_found", "probe_failed" or "target_unavailable".
std::string_view agent_reference_state_text(AgentReferenceState state);

struct SubagentAgentReference {
  AgentDescriptor agent;
  AgentReferenceState state = AgentReferenceState::not_found;
  friend bool operator==(const SubagentAgentReference&, const SubagentAgentReference&) = default;
};

struct SubagentMember {
  std::string name_key;
  std::string name;
  std::optional<std::string> description;
  // Why the skill cannot serve as a member.
  std::optional<std::string> reason_code;
  friend bool operator==(const SubagentMember&, const SubagentMember&) = default;
};

struct SubagentDependencyIssue {
  std::string name_key;
  std::string reason_code;
  friend bool operator==(const SubagentDependencyIssue&, const SubagentDependencyIssue&) = default;
};

enum class ConfigurationState { not_installed, installed, outdated, missing, changed, unavailable };
// "not_installed", "installed", "outdated", "missing", "changed" or "unavailable".
std::string_view configuration_state_text(ConfigurationState state);

enum class LoadState { not_installed, unverified };
// "not_installed" or "unverified".
std::string_view load_state_text(LoadState state);

struct SubagentInstallationState {
  std::string agent_id;
  bool installed = false;
  // The recorded installation's revision, exactly when installed.
  std::optional<std::uint64_t> revision;
  ConfigurationState configuration_state = ConfigurationState::not_installed;
  std::vector<SubagentDependencyIssue> dependency_issues;
  LoadState load_state = LoadState::not_installed;
  std::vector<std::string> diagnostics;
  friend bool operator==(const SubagentInstallationState&,
                         const SubagentInstallationState&) = default;
};

struct SubagentView {
  Subagent subagent;
  std::vector<SubagentMember> members;
  // The agent of every recorded installation of the subagent, in stored order.
  std::vector<std::string> agent_ids;
  // "subagent_member_unavailable" when a member carries a reason code.
  std::optional<std::string> reason_code;
  std::vector<SubagentInstallationState> installations;
  friend bool operator==(const SubagentView&, const SubagentView&) = default;
};

struct SubagentsSnapshot {
  // By name key of the name, then id.
  std::vector<SubagentView> subagents;
  // Detected and available, by order then id.
  std::vector<SubagentAgent> agents;
  std::vector<SubagentAgentReference> agent_references;
  // One per library skill, by name key.
  std::vector<SubagentMember> members;
  std::vector<persistence::UnfinishedMutation> storage_issues;
  friend bool operator==(const SubagentsSnapshot&, const SubagentsSnapshot&) = default;
};

base::MessageResult<SubagentsSnapshot> build_subagents_snapshot(const SubagentServices& services);

// The view of one subagent out of a whole snapshot; "subagent_not_found" when it has none.
base::MessageResult<SubagentView> find_subagent_view(const SubagentServices& services,
                                                     std::string_view subagent_id);

// Never fails: every failure becomes a dependency issue, a diagnostic or a configuration state.
SubagentInstallationState evaluate_subagent_installation(
    const SubagentServices& services, const Subagent& subagent, std::string_view agent_id,
    const std::optional<SubagentInstallation>& installation,
    std::span<const CenterSnapshot> skills);

// One member per key, in key order; a key without a catalogue entry is shown by the key itself
// with "subagent_member_unavailable".
std::vector<SubagentMember> resolve_subagent_members(
    std::span<const content_contracts::SubagentSkillReference> member_keys,
    std::span<const SubagentMember> catalogue);

}  // namespace corvane::subagents
