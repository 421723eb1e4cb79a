// The rules of subagent definitions: checking a definition, turning a create, save or delete
// into the change it makes to the stored subagents (with everything the change relies on, so
// the store can refuse it once the state moved on), and finding subagents and installations.
//
// Nothing here reads or writes anything; every operation takes the state it works on and
// answers a new value or a code. Pure functions; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "corvane/base/message_result.hpp"
#include "corvane/content_contracts/subagent_contracts.hpp"
#include "corvane/persistence/records/center_snapshot.hpp"
#include "corvane/persistence/records/subagent_config_journal.hpp"
#include "corvane/persistence/records/subagent_installation.hpp"
#include "corvane/subagents/subagent_codes.hpp"
#include "corvane/subagents/subagent_request.hpp"

namespace corvane::subagents {

using content_contracts::Subagent;
using content_contracts::SubagentInstallation;
using content_contracts::SubagentInstallationChange;
using persistence::CenterSnapshot;
using persistence::SubagentChange;
using persistence::SubagentMutation;
using persistence::SubagentsState;

// Limits, in UTF-8 bytes.
inline constexpr std::size_t k_name_max_bytes = 256;
inline constexpr std::size_t k_description_max_bytes = 65536;
inline constexpr std::size_t k_role_prompt_max_bytes = 1048576;

// Creates the subagent `id` (no expected revision) or saves it (at `expected_revision`). The
// name and description are stored trimmed, the role prompt as received, the members as their
// sorted, distinct name keys, each of which must name one of `skills`. A save that changes
// nothing answers a mutation without a definition change and keeps the revision.
base::MessageResult<SubagentMutation> apply_subagent_change(
    const SubagentsState& state, std::string_view id, std::string_view name,
    std::string_view description, std::string_view role_prompt,
    std::span<const std::string> member_names, std::optional<std::uint64_t> expected_revision,
    std::span<const CenterSnapshot> skills);

// Deletes the subagent at `expected_revision`, uninstalling it from every agent.
base::MessageResult<SubagentMutation> delete_subagent_from_state(const SubagentsState& state,
                                                                 std::string_view id,
                                                                 std::uint64_t expected_revision);

// A mutation that changes nothing and observes the subagent with all of its installations.
base::MessageResult<SubagentMutation> find_subagent_for_change(const SubagentsState& state,
                                                               std::string_view id);

base::MessageResult<Subagent> find_subagent_record(const SubagentsState& state,
                                                   std::string_view id);

// Both ids compared as exact texts.
std::optional<SubagentInstallation> find_subagent_installation(const SubagentsState& state,
                                                               std::string_view subagent_id,
                                                               std::string_view agent_id);

// The definition change of the request's action; install and uninstall only observe the
// subagent (their installations are planned with the agents).
base::MessageResult<SubagentMutation> apply_subagent_action_to_state(
    const SubagentsState& state, const SubagentRequest& request,
    std::span<const CenterSnapshot> skills);

}  // namespace corvane::subagents
