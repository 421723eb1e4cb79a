// The failure codes of the subagent operations, and how a code that comes back from the state
// store is turned into the one a subagent operation reports.
//
// Every subagent operation fails with a bare code text and no message. Pure; any thread.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "corvane/base/message_result.hpp"
#include "corvane/content_contracts/subagent_contracts.hpp"
#include "corvane/lifecycle/native_config/native_config_planning.hpp"
#include "corvane/lifecycle/subagents/subagent_store.hpp"

namespace corvane::subagents {

// Codes shared with the state store, which raises them too.
inline constexpr std::string_view k_state_invalid = lifecycle::subagent_state_invalid_text;
inline constexpr std::string_view k_state_stale = lifecycle::subagent_state_stale_text;
inline constexpr std::string_view k_name_conflict = lifecycle::subagent_name_conflict_text;
inline constexpr std::string_view k_member_unavailable =
    content_contracts::k_subagent_member_unavailable;
inline constexpr std::string_view k_configuration_occupied =
    lifecycle::native_config::k_configuration_occupied;
inline constexpr std::string_view k_configuration_changed =
    lifecycle::native_config::k_configuration_changed;

inline constexpr std::string_view k_invalid_application_request = "invalid_application_request";
inline constexpr std::string_view k_state_failed = "state_failed";
inline constexpr std::string_view k_storage_failed = "subagent_storage_failed";
inline constexpr std::string_view k_preview_stale = "preview_stale";

// Definitions.
inline constexpr std::string_view k_name_invalid = "subagent_name_invalid";
inline constexpr std::string_view k_description_required = "subagent_description_required";
inline constexpr std::string_view k_prompt_invalid = "subagent_prompt_invalid";
inline constexpr std::string_view k_not_found = "subagent_not_found";
inline constexpr std::string_view k_empty_prompt_version_unsupported =
    "subagent_empty_prompt_version_unsupported";

// Agents.
inline constexpr std::string_view k_agent_unavailable = "subagent_agent_unavailable";
inline constexpr std::string_view k_unsupported = "subagent_unsupported";
inline constexpr std::string_view k_dependencies_not_enabled = "subagent_dependencies_not_enabled";
inline constexpr std::string_view k_home_changed = "subagent_home_changed";
inline constexpr std::string_view k_definition_outdated = "subagent_definition_outdated";

// Description drafting.
inline constexpr std::string_view k_description_invalid_input =
    "subagent_description_invalid_input";
inline constexpr std::string_view k_description_agent_unavailable =
    "subagent_description_agent_unavailable";
inline constexpr std::string_view k_description_invalid_result =
    "subagent_description_invalid_result";
// Followed by the agent runner's failure kind.
inline constexpr std::string_view k_description_failure_prefix = "subagent_description_";

// The code a subagent operation reports for a code of a state store port:
// "subagent_storage_failed" becomes "state_failed"; codes of this subsystem ("subagent_...") and
// of requests ("application_...") and a few store codes the front end knows stay; anything
// else, a store message included, becomes "state_failed".
std::string normalize_subagent_error_code(std::string_view code);

// The failure of `result` normalized.
template <typename T>
base::MessageResult<T> normalized(base::MessageResult<T> result) {
  if (!result) return std::unexpected(normalize_subagent_error_code(result.error()));
  return result;
}

inline std::unexpected<std::string> fail(std::string_view code) {
  return std::unexpected(std::string(code));
}

}  // namespace corvane::subagents
