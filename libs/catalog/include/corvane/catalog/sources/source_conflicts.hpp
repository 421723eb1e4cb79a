// Source conflicts: a library skill was to be synchronised from its source while its stored
// content had been edited in place. The preview shows the conflict with two confirmations bound
// to everything it shows (the skill, the edited and the checked content, the skills that share
// the stored content with their names and managed entry paths, and whether Git is there); the
// resolution, reached through `sync_skill_source`, saves the edited content as the new content
// of every sharing skill, recorded as a version, and then synchronises the skill from its
// source, or confirms with a fresh check when the saved content already is the source's.
//
// A preview whose managed entry paths cannot be written as text (a name that is not UTF-8) is
// refused rather than bound by a confirmation that would name nothing.
//
// Blocking; any thread. The preview reads only; nothing is changed before the preservation.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/catalog/errors/skills_action_error.hpp"
#include "corvane/catalog/service/skill_action_service.hpp"
#include "corvane/catalog/sources/source_sync.hpp"

namespace corvane::catalog {

inline constexpr std::string_view k_source_conflict_stale = "source_conflict_stale";
inline constexpr std::string_view k_conflict_not_current_message =
    "Source conflict is no longer current";
inline constexpr std::string_view k_conflict_no_revision_message =
    "Source conflict has no checked revision";
inline constexpr std::string_view k_conflict_no_content_message =
    "Source conflict has no checked content";
inline constexpr std::string_view k_conflict_preview_stale_message =
    "Source conflict preview is stale";
inline constexpr std::string_view k_source_conflict_requires_git = "source_conflict_requires_git";
inline constexpr std::string_view k_conflict_requires_git_message =
    "Git is required to save center changes before using the source";
inline constexpr std::string_view k_choice_keep_center = "keep_center";
inline constexpr std::string_view k_choice_save_center_then_sync = "save_center_then_sync";

struct AffectedCenter {
  std::string center_id;
  std::string name;
  // In the order of their agents' ids, as the store gives them.
  std::vector<std::filesystem::path> managed_entry_paths;

  friend bool operator==(const AffectedCenter&, const AffectedCenter&) = default;
};

struct SourceConflictPreview {
  std::string keep_center_confirmation;
  std::string save_center_then_sync_confirmation;
  std::string center_id;
  // The content last saved: the skill's artifact hash.
  std::string saved_artifact_hash;
  // The edited content's hash.
  std::string actual_content_hash;
  std::string source_revision;
  std::string source_content_hash;
  // Every skill stored under the saved hash, this one included, by id.
  std::vector<AffectedCenter> affected_centers;
  bool git_available = false;

  friend bool operator==(const SourceConflictPreview&, const SourceConflictPreview&) = default;
};

ActionResult<SourceConflictPreview> preview_source_conflict(const SkillActionService& service,
                                                            const std::string& center_id);

// Saves the edited content, then synchronises; a failure after the save is reported in the
// result, never as the call's error.
ActionResult<SourceSyncResult> resolve_source_conflict(const SkillActionService& service,
                                                       const std::string& center_id,
                                                       const std::string& confirmation);

ActionResult<std::vector<AffectedCenter>> list_affected_centers(const SkillActionService& service,
                                                                const std::string& artifact_hash);

// The digest of [the preview with both confirmations empty, the choice]; StateFailed "path
// contains invalid UTF-8 characters" for an entry path that is not UTF-8.
ActionResult<std::string> source_conflict_confirmation(const SourceConflictPreview& preview,
                                                       std::string_view choice);

// The skill's check once the edited content is its content.
ContentSourceSnapshot snapshot_after_center_save(const SkillActionService& service,
                                                 const std::string& center_id,
                                                 const SourceConflictPreview& preview,
                                                 const ContentSourceSnapshot& stored);

SourceSyncResult sync_after_center_save(const SkillActionService& service,
                                        const std::string& center_id,
                                        const SourceConflictPreview& preview,
                                        SourceSyncResult partial);

}  // namespace corvane::catalog
