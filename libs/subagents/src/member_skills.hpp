// How a member skill lies on one agent, shared by the native planning and the snapshot: the
// entry the skill has (or would have) in the agent's skill folder, and whether it is enabled
// there with its current content.
#pragma once

#include <string>
#include <string_view>

#include "corvane/base/message_result.hpp"
#include "corvane/persistence/records/agent_entry_plan.hpp"
#include "corvane/subagents/subagent_definitions.hpp"
#include "corvane/subagents/subagent_services.hpp"

namespace corvane::subagents::detail {

struct MemberEntry {
  // The managed entry's name, else the skill's name.
  std::string entry_name;
  persistence::AgentEntryPlan plan;
};

// Port failures normalized; the adapter's own code as it comes.
base::MessageResult<MemberEntry> member_entry(const SubagentServices& services,
                                              const AgentContentProvider& provider,
                                              const CenterSnapshot& skill,
                                              std::string_view agent_id);

// Applied to the agent at the skill's current artifact, and the skill's managed link in place
// at the planned entry; else "subagent_dependencies_not_enabled".
base::MessageResult<void> check_member_enabled(const SubagentServices& services,
                                               const CenterSnapshot& skill,
                                               std::string_view agent_id,
                                               const persistence::AgentEntryPlan& plan);

// The skill's metadata must carry no reason code; else "subagent_member_unavailable".
base::MessageResult<void> check_member_metadata(const SubagentServices& services,
                                                const CenterSnapshot& skill);

}  // namespace corvane::subagents::detail
