// How much stored state depends on an agent or a source provider: the agents whose extension
// is inactive but which use a library skill (they block changes of it), and the counts shown
// per extension. Read-only; any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/base/message_result.hpp"
#include "corvane/persistence/db/state_store.hpp"

namespace corvane::persistence {

// The inactive agents that use the center through an application, a managed entry or a
// subagent installation whose subagent lists a skill of the center's kind and name key;
// sorted, without duplicates. None when there are no such agents or the store has no active
// agent set. Errors are texts.
base::MessageResult<std::optional<std::vector<std::string>>> inactive_agents_using_center(
    const StateStore& store, std::string_view center_id);

// Rows per agent id: applications, managed entries, subagent installations and agent-filesystem
// sources naming the agent in their metadata ("agentId"), present or not.
StoreResult<std::map<std::string, std::uint64_t>> count_agent_usage(const StateStore& store);

// Rows per source-provider id: its sources, their items and the origins of those items.
StoreResult<std::map<std::string, std::uint64_t>> count_provider_usage(const StateStore& store);

}  // namespace corvane::persistence
