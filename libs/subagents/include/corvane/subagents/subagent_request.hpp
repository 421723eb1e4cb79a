// A subagent request as the front end sends it for a preview and again as a command: the
// action, the confirmation of the preview it was shown, and the request id that makes the
// command idempotent. Texts are kept exactly as received; the rules apply them later.
//
// Plain values; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace corvane::subagents {

struct CreateSubagent {
  std::string name;
  std::string description;
  std::string role_prompt;
  std::vector<std::string> member_names;
  friend bool operator==(const CreateSubagent&, const CreateSubagent&) = default;
};

struct SaveSubagent {
  std::string subagent_id;
  std::string name;
  std::string description;
  std::string role_prompt;
  std::vector<std::string> member_names;
  std::uint64_t revision = 0;
  friend bool operator==(const SaveSubagent&, const SaveSubagent&) = default;
};

struct DeleteSubagent {
  std::string subagent_id;
  std::uint64_t revision = 0;
  friend bool operator==(const DeleteSubagent&, const DeleteSubagent&) = default;
};

struct InstallSubagent {
  std::string agent_id;
  std::string subagent_id;
  friend bool operator==(const InstallSubagent&, const InstallSubagent&) = default;
};

struct UninstallSubagent {
  std::string agent_id;
  std::string subagent_id;
  friend bool operator==(const UninstallSubagent&, const UninstallSubagent&) = default;
};

using SubagentAction =
    std::variant<CreateSubagent, SaveSubagent, DeleteSubagent, InstallSubagent, UninstallSubagent>;

inline constexpr std::string_view k_action_create = "create";
inline constexpr std::string_view k_action_save = "save";
inline constexpr std::string_view k_action_delete = "delete";
inline constexpr std::string_view k_action_install = "install";
inline constexpr std::string_view k_action_uninstall = "uninstall";

// The action's kind text, one of the five above.
std::string_view subagent_action_kind(const SubagentAction& action);

struct SubagentRequest {
  SubagentAction action;
  // The digest of the preview the user confirmed.
  std::optional<std::string> confirmation;
  // Must parse as a UUID; a created subagent takes it, as received, for its id.
  std::string request_id;
  friend bool operator==(const SubagentRequest&, const SubagentRequest&) = default;
};

}  // namespace corvane::subagents
