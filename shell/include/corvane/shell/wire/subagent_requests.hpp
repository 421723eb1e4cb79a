// Readers of the subagents page's requests: a subagent request carrying one action (tagged by
// `kind`: create, save, install, uninstall, delete) and a description draft request. Shape
// only; `rolePrompt` is the one field with a default (the empty text). Unknown keys are
// ignored; a known key given twice is refused. Plain functions; thread-safe.
#pragma once

#include <array>
#include <string_view>

#include "corvane/json/record.hpp"
#include "corvane/json/value.hpp"
#include "corvane/subagents/description_drafting.hpp"
#include "corvane/subagents/subagent_request.hpp"

namespace corvane::shell::wire {

// The action kinds in the order the refusal of an unknown kind lists them.
inline constexpr std::array<std::string_view, 5> k_subagent_action_kinds = {
    "create", "save", "install", "uninstall", "delete"};
// "fill", "polish".
inline constexpr std::array<std::string_view, 2> k_description_draft_modes = {"fill", "polish"};

json::Status read_subagent_action(json::Reader& reader, subagents::SubagentAction& out);
json::Status read_subagent_request(json::Reader& reader, subagents::SubagentRequest& out);
json::Status read_description_draft_request(json::Reader& reader,
                                            subagents::DescriptionDraftRequest& out);

// The `request` of `preview_subagent` and `command_subagent`.
json::Result<subagents::SubagentRequest> subagent_request_from_value(const json::Value& value);
// The `request` of `subagent_description_draft`.
json::Result<subagents::DescriptionDraftRequest> description_draft_request_from_value(
    const json::Value& value);

}  // namespace corvane::shell::wire
