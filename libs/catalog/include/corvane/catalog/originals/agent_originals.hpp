// Saved agent originals: the agent's own folder that a resolved agent conflict kept aside.
// The actions preview putting one back in place of the skill's managed entry (a confirmation
// bound to the original, the skill, the entry plan and the managed entry's identity), put it
// back under that confirmation, or export it into a new folder the user chooses. The store
// performs both as one journaled change; a request id names one change for ever.
//
// Blocking; any thread; the actions write nothing themselves.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/catalog/applications/skill_application_requests.hpp"
#include "corvane/catalog/errors/skills_action_error.hpp"
#include "corvane/catalog/service/skill_action_service.hpp"
#include "corvane/persistence/records/agent_original_restore_request.hpp"

namespace corvane::catalog {

inline constexpr std::string_view k_entry_not_managed_message =
    "The Agent entry is no longer managed and unchanged";
inline constexpr std::string_view k_original_content_unavailable = "original_content_unavailable";
inline constexpr std::string_view k_original_unavailable_message =
    "The original Agent content is unavailable";
inline constexpr std::string_view k_entry_changed_message =
    "The Agent entry changed; check it again";

using lifecycle::originals::AgentOriginalSummary;
using persistence::AgentOriginalRestoreRequest;

struct AgentOriginalRestorePreview {
  AgentOriginalSummary original;
  std::string confirmation;

  friend bool operator==(const AgentOriginalRestorePreview&,
                         const AgentOriginalRestorePreview&) = default;
};

struct RestoreAgentOriginalRequest {
  std::string center_id;
  std::string agent_id;
  std::string original_id;
  std::string confirmation;
  std::string request_id;
};

struct ExportAgentOriginalRequest {
  std::string center_id;
  std::string original_id;
  std::filesystem::path destination;
  std::string request_id;
};

struct AgentOriginalExportResult {
  std::string operation_id;
  // The skill's id alone.
  std::vector<std::string> affected;
  // The destination exactly as requested.
  std::filesystem::path value;
};

// The original and the restore request it would take, while the skill's entry in the agent is
// its current managed entry and the original was saved from that agent at that entry path.
struct PreparedOriginalRestore {
  AgentOriginalSummary original;
  AgentOriginalRestoreRequest request;
};
ActionResult<PreparedOriginalRestore> prepare_agent_original_restore(
    const SkillActionService& service, const std::string& center_id, const std::string& agent_id,
    const std::string& original_id);

// The digest of [original id, skill, entry plan, managed entry identity].
ActionResult<std::string> original_restore_confirmation(const AgentOriginalRestoreRequest& request);

ActionResult<AgentOriginalRestorePreview> preview_agent_original_restore(
    const SkillActionService& service, const std::string& center_id, const std::string& agent_id,
    const std::string& original_id);

ActionResult<SkillOperationResult> restore_agent_original(
    const SkillActionService& service, const RestoreAgentOriginalRequest& request);

// The store checks the request id, the skill, the original and the destination.
ActionResult<AgentOriginalExportResult> export_agent_original(
    const SkillActionService& service, const ExportAgentOriginalRequest& request);

}  // namespace corvane::catalog
