// Removing a library skill in two steps: a preview of what the removal takes with it (its
// agents, managed entries, origin, versions and the subagents that name it) with a confirmation
// digest of that impact, and the removal, which recomputes the preview, refuses a confirmation
// that no longer matches or saved agent originals that remain, and hands the removal to the
// store, which journals it and checks everything again under mutation.lock.
//
// An impact that cannot be written as text (an entry path that is not UTF-8) refuses the
// preview: a confirmation must bind what the user saw, never the digest of nothing.
//
// Blocking; any thread. Nothing is changed before the store's removal.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "corvane/catalog/errors/skills_action_error.hpp"
#include "corvane/catalog/service/skill_action_service.hpp"
#include "corvane/json/error.hpp"
#include "corvane/lifecycle/removal/skill_removal.hpp"

namespace corvane::catalog {

inline constexpr std::string_view k_removal_preview_stale = "preview_stale";
inline constexpr std::string_view k_removal_preview_stale_message =
    "Skill removal preview is missing or stale";
inline constexpr std::string_view k_agent_original_restore_required =
    "agent_original_restore_required";
inline constexpr std::string_view k_restore_originals_first_message =
    "Restore the saved Agent originals before removing this Skill";

using lifecycle::ContentRemovalImpact;
using lifecycle::RemovalSubagentReference;
using lifecycle::SkillRemovalOutcome;
using lifecycle::originals::AgentOriginalSummary;

struct SkillRemovalPreview {
  // Newest first.
  std::vector<AgentOriginalSummary> original_contents;
  std::string confirmation;
  ContentRemovalImpact impact;

  friend bool operator==(const SkillRemovalPreview&, const SkillRemovalPreview&) = default;
};

// {"centerId","name","artifactHash","directAgentIds","managedEntryPaths","sourceId",
// "sourceItemId","versionCount","subagents":[{"subagentId","name","revision","agentIds"}],
// "storedContent"}
json::Status write_compact(std::string& out, const ContentRemovalImpact& impact);
json::Status write_compact(std::string& out, const RemovalSubagentReference& reference);

// The digest of the impact's compact form; StateFailed with the writer's text when it cannot
// be written.
ActionResult<std::string> removal_preview_confirmation(const ContentRemovalImpact& impact);

ActionResult<SkillRemovalPreview> preview_skill_removal_action(const SkillActionService& service,
                                                               const std::string& center_id);

ActionResult<SkillRemovalOutcome> remove_skill_action(const SkillActionService& service,
                                                      const std::string& center_id,
                                                      const std::string& confirmation);

}  // namespace corvane::catalog
