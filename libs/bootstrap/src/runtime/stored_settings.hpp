// The two stored settings the runtime itself reads: the agent invocation concurrency the agent
// runner is built with, and the extra command-line arguments the user saved for an agent. The
// stored overrides are read with the defaults applied; any failure to read them is the settings
// error "settings_read_failed".
#pragma once

#include <cstddef>
#include <expected>
#include <string_view>
#include <vector>

#include "corvane/agent_detection/agent_invocation.hpp"
#include "corvane/bootstrap/service_error.hpp"
#include "corvane/persistence/db/state_store.hpp"

namespace corvane::bootstrap {

inline constexpr std::size_t k_default_agent_invocation_concurrency = 5;

std::expected<std::size_t, ServiceError> stored_agent_invocation_concurrency(
    const persistence::StateStore& store);

// The saved arguments of `agent_id` in their stored order; none saved is an empty list.
std::expected<std::vector<agent_detection::AgentCliArgument>, ServiceError> stored_agent_arguments(
    const persistence::StateStore& store, std::string_view agent_id);

}  // namespace corvane::bootstrap
