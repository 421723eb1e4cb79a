// Planning a subagent action: the complete set of definition, installation and native file
// changes that a create, save, delete, install or uninstall would make, checked against the
// library, the agents and the agents' files as they are now, and sealed with the digest the
// user confirms.
//
// Planning writes nothing and holds no lock; changes made by others meanwhile are caught by the
// store when it applies the plan. Thread-safety: any thread.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "corvane/base/message_result.hpp"
#include "corvane/subagents/installation_file_changes.hpp"
#include "corvane/subagents/native_plans.hpp"
#include "corvane/subagents/subagent_definitions.hpp"
#include "corvane/subagents/subagent_request.hpp"
#include "corvane/subagents/subagent_services.hpp"

namespace corvane::subagents {

struct SubagentActionPlan {
  std::string request_id;
  // Empty after planning; the command sets the request's fingerprint before the store runs it.
  std::string fingerprint;
  // Installation changes that change nothing are removed.
  SubagentMutation mutation;
  // One per native entry the installation changes touch (the removed no-ops' too), with the
  // file's text as read while planning.
  std::vector<NativeFileChange> file_changes;
  std::string confirmation;
  std::vector<SubagentPreviewItem> agent_actions;
  bool unchanged = false;
  // The agents an installation was planned on (install and save).
  std::vector<AgentDescriptor> touched_agents;
  // The library skills the new definitions and installations rely on, by id, without exact
  // repeats.
  std::vector<CenterSnapshot> referenced_skills;
  AgentDetectionSnapshot agent_detections;
};

// Port codes normalized. Refused with "subagent_home_changed" when a touched entry belongs to
// another home than the services', "subagent_configuration_occupied" when a new entry's place
// is taken, "subagent_configuration_changed" when an entry written earlier was edited since.
base::MessageResult<SubagentActionPlan> plan_subagent_action(const SubagentServices& services,
                                                             const SubagentRequest& request);

// True when every change keeps its entry exactly as it is and the file still holds it; a
// failing check counts as a change.
bool file_changes_are_noops(std::span<const NativeFileChange> changes,
                            lifecycle::SubagentPort& port);

}  // namespace corvane::subagents
