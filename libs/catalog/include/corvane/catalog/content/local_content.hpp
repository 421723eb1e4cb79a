// Two content changes of a library skill that do not involve its source: saving what is stored
// for the skill now (agents' entries link into the stored folder, so edits made through them
// land there) as the skill's content, and restoring one of its recorded versions. Each is one
// journaled change of the lifecycle; a save goes ahead without Git (no version is recorded
// then), a restore needs it.
//
// Blocking; any thread.
#pragma once

#include <string>
#include <string_view>

#include "corvane/catalog/errors/skills_action_error.hpp"
#include "corvane/catalog/service/skill_action_service.hpp"
#include "corvane/catalog/sources/source_sync.hpp"

namespace corvane::catalog {

inline constexpr std::string_view k_reason_center_changes = "center_changes";
inline constexpr std::string_view k_restore_requires_git_message =
    "Git is required to restore local versions";

// The receipt's center carries the hash of what the stored folder held when it was read.
ActionResult<ContentChangeReceipt> save_skill_local_content(const SkillActionService& service,
                                                            const std::string& center_id);

// "version_not_found" from the lifecycle for a version of another skill.
ActionResult<ContentChangeReceipt> restore_skill_version(const SkillActionService& service,
                                                         const std::string& center_id,
                                                         const std::string& version_id);

}  // namespace corvane::catalog
