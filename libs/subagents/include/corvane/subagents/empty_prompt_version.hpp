// Whether an agent takes a subagent with an empty role prompt: some agents only accept one from
// a minimum version on, which their extension names in its subagent capability.
//
// Pure function; any thread.
#pragma once

#include <optional>
#include <string_view>

#include "corvane/base/message_result.hpp"
#include "corvane/extension_runtime/contracts/native_subagent.hpp"
#include "corvane/subagents/subagent_codes.hpp"

namespace corvane::subagents {

// A role prompt that is not empty is always accepted. An empty one needs the agent's version
// (the first word of the text its program reported that reads as a semantic version once its
// leading "v"s are dropped) to reach the capability's minimum; without a readable version it
// is refused with "subagent_empty_prompt_version_unsupported". A minimum that is not a
// semantic version accepts every agent.
base::MessageResult<void> check_empty_prompt_version(
    std::string_view role_prompt, const extension_runtime::SubagentCapability& capability,
    std::optional<std::string_view> agent_version);

}  // namespace corvane::subagents
