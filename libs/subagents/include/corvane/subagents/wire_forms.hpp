// The compact JSON forms that a subagent request's confirmation digest is taken over, the digest
// itself, and the equality of native file lists.
//
// Every byte of these forms is part of the digest the user confirms: members in their fixed
// order, null for an absent value, the stored records' escapes, JSON values with their object
// members in ascending byte order of the keys and numbers keeping their kind. The state store
// keeps the subagent records in these same forms, so its writers are used for them here. A path
// that is not UTF-8 cannot be written ("path contains invalid UTF-8 characters"); that is the
// only failure. A failed write leaves the buffer partly written; the caller discards it.
//
// Pure functions; any thread.
#pragma once

#include <span>
#include <string>

#include "corvane/base/message_result.hpp"
#include "corvane/json/error.hpp"
#include "corvane/subagents/installation_file_changes.hpp"
#include "corvane/subagents/native_plans.hpp"
#include "corvane/subagents/subagent_definitions.hpp"
#include "corvane/subagents/subagent_request.hpp"

namespace corvane::subagents {

using extension_runtime::adapter::AgentAvailability;

json::Status write_compact(std::string& out, const SubagentMutation& mutation);
json::Status write_compact(std::string& out, const SubagentChange& change);
json::Status write_compact(std::string& out, const SubagentInstallationChange& change);
json::Status write_compact(std::string& out, const Subagent& subagent);
json::Status write_compact(std::string& out,
                           const content_contracts::SubagentSkillReference& reference);
json::Status write_compact(std::string& out, const SubagentInstallation& installation);
json::Status write_compact(std::string& out, const content_contracts::NativeConfigFile& file);
json::Status write_compact(std::string& out, const content_contracts::NativeConfigContent& content);
json::Status write_compact(std::string& out, const NativeFileChange& change);
json::Status write_compact(std::string& out, const SubagentPreviewItem& item);
// The library skill with the constant kind "skill".
json::Status write_compact(std::string& out, const CenterSnapshot& skill);
// `icon` is left out when absent.
json::Status write_compact(std::string& out, const AgentDescriptor& agent);
json::Status write_compact(std::string& out, const AgentAvailability& availability);

// The action as received, before any trimming: its `kind` first, then its fields.
void serialize_subagent_action(const SubagentAction& action, std::string& out);

// Same length, and at every position the same path (component by component) and the same
// content (equal texts, or equal key paths and equal JSON values: member order does not
// count, number kinds do).
bool native_config_files_equal(std::span<const content_contracts::NativeConfigFile> a,
                               std::span<const content_contracts::NativeConfigFile> b);

// SHA-256, as 64 lowercase hexadecimal digits, of the array [request id, action, mutation, file
// changes, agent actions, referenced skills]; "subagent_state_invalid" when a path cannot be
// written.
base::MessageResult<std::string> subagent_request_digest(
    const SubagentRequest& request, const SubagentMutation& mutation,
    std::span<const NativeFileChange> file_changes,
    std::span<const SubagentPreviewItem> agent_actions,
    std::span<const CenterSnapshot> referenced_skills);

}  // namespace corvane::subagents
