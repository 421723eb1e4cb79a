// The records the skill actions show, hash and compare: one skill's entry state in one agent,
// a skill application request, and a skill planned over a list of agents with its summary.
//
// The store's and the agent adapter's records are used as they are: a library skill is the
// store's CenterSnapshot, an agent is the adapter's AgentDescriptor. Plain values; any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "corvane/extension_runtime/adapter/agent_providers.hpp"
#include "corvane/lifecycle/entries/application_rows.hpp"
#include "corvane/persistence/records/agent_entry_plan.hpp"
#include "corvane/persistence/records/center_snapshot.hpp"

namespace corvane::catalog {

using extension_runtime::adapter::AgentAvailability;
using extension_runtime::adapter::AgentDescriptor;
using persistence::AgentEntryPlan;
using persistence::CenterSnapshot;
// What the store finds at a planned entry path: missing (absent), current, outdated (stale),
// target missing (broken) or occupied with the kind of what is there.
using EntryInspection = lifecycle::EntryObservation;
// The store's record that a skill is applied to an agent.
using AgentApplicationRecord = lifecycle::AgentApplication;

enum class EntryAction { enable, disable, reveal };
enum class AgentEntryStateKind { disabled, enabled, needs_attention, unavailable };
enum class ContentRelation { same, different };
enum class SkillApplicationCommand { enable, disable };
enum class ApplicationAggregate { off, on, mixed };

// "enable", "disable", "reveal".
std::string_view entry_action_text(EntryAction action);
// "disabled", "enabled", "needs_attention", "unavailable".
std::string_view entry_state_text(AgentEntryStateKind state);
// "same", "different".
std::string_view content_relation_text(ContentRelation relation);
// "enable", "disable".
std::string_view application_command_text(SkillApplicationCommand command);
// "off", "on", "mixed".
std::string_view application_aggregate_text(ApplicationAggregate aggregate);

// What the front end sees of one skill in one agent.
struct AgentEntryState {
  AgentEntryStateKind state = AgentEntryStateKind::disabled;
  // Decided by the store's application record alone, never by the disk.
  bool relation_exists = false;
  std::optional<std::string> reason_code;
  std::vector<EntryAction> actions;
  std::optional<std::filesystem::path> entry_path;
  std::optional<ContentRelation> content_relation;

  friend bool operator==(const AgentEntryState&, const AgentEntryState&) = default;
};

// All detected agents (no id), or one agent.
struct SkillApplicationTarget {
  std::optional<std::string> agent_id;

  static SkillApplicationTarget all_detected() { return {}; }
  static SkillApplicationTarget agent(std::string id) { return {std::move(id)}; }

  friend bool operator==(const SkillApplicationTarget&, const SkillApplicationTarget&) = default;
};

struct SkillApplicationRequest {
  std::string center_id;
  SkillApplicationTarget target;
  SkillApplicationCommand command = SkillApplicationCommand::enable;
  // The revision of the summary the user saw.
  std::string revision;
  // Kept exactly as received: it is the change's identity and part of its fingerprint.
  std::string request_id;

  friend bool operator==(const SkillApplicationRequest&, const SkillApplicationRequest&) = default;
};

// One skill's applications over a non-empty list of agents.
struct ApplicationSummary {
  std::string revision;
  std::optional<std::string> disabled_reason;
  // What the skill's master toggle sends: disable when every agent is enabled.
  SkillApplicationCommand command = SkillApplicationCommand::enable;
  ApplicationAggregate state = ApplicationAggregate::off;

  friend bool operator==(const ApplicationSummary&, const ApplicationSummary&) = default;
};

// The pairs a skill's revision is taken over, in agent order.
using AgentStatePairs = std::vector<std::pair<AgentDescriptor, AgentEntryState>>;

// One agent's line of a skill's plan.
struct AgentApplicationPlan {
  AgentDescriptor agent;
  AgentEntryState application;
  // Over the skill and this one agent.
  std::string revision;

  friend bool operator==(const AgentApplicationPlan&, const AgentApplicationPlan&) = default;
};

// One skill planned over a list of agents.
struct SkillApplicationPlan {
  std::string id;
  std::string name;
  std::string artifact_hash;
  // One line per agent, in the order of the list planned for.
  std::vector<AgentApplicationPlan> applications;
  // None for an empty agent list.
  std::optional<ApplicationSummary> master;

  friend bool operator==(const SkillApplicationPlan&, const SkillApplicationPlan&) = default;
};

}  // namespace corvane::catalog
