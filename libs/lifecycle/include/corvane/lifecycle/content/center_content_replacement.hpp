// A library skill's content replaced with a replacement bundle (a candidate's, when the user
// keeps the candidate's side of a same-name conflict): the stored content first saved as a
// "center_changes" version when it was edited in place, then the replacement committed as a
// "conflict_resolution" content change, which also moves the agents' managed entries. Also
// reading and measuring a skill's stored content for a comparison.
//
// Failures are library errors: the repository kind with the failing layer's text, the
// inactive-agents kind when inactive agent extensions block the change.
//
// The change runs the content flow for a caller that already holds mutation.lock, as the
// discovery service's decisions do; nothing here takes it again. Blocking; any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "corvane/lifecycle/content/content_change_outcome.hpp"
#include "corvane/persistence/artifacts/content_bundle.hpp"
#include "corvane/persistence/artifacts/library_error.hpp"
#include "corvane/persistence/db/state_store.hpp"
#include "corvane/persistence/journal/mutation_scope.hpp"
#include "corvane/persistence/records/center_snapshot.hpp"

namespace corvane::lifecycle::content {

inline constexpr std::string_view k_skill_not_found_prefix = "Skill was not found: ";
inline constexpr std::string_view k_replacement_mismatch =
    "replacement content does not match the center Skill";
inline constexpr std::string_view k_replacement_requires_git =
    "git_unavailable: a recoverable version is required before updating";
inline constexpr std::string_view k_center_artifact_missing = "current center Artifact is missing";
inline constexpr std::string_view k_center_content_missing = "center_content_missing";

// The stored content of the skill's artifact; "center_content_missing" when it is not stored.
persistence::LibraryResult<persistence::ContentBundle> read_center_content(
    const persistence::StateStore& store, const persistence::CenterSnapshot& center);
// The content hash computed afresh from the stored files of the artifact.
persistence::LibraryResult<std::string> measure_center_content(const persistence::StateStore& store,
                                                               std::string_view artifact_hash);

// The replacement must carry the skill's name (by name key); it is committed under the skill's
// name exactly as stored. Needs Git (`git`): the content it replaces must stay recoverable. A
// replacement the library could not keep is refused (skill_too_large_message) before anything,
// the saving of edited content included, is written.
persistence::LibraryResult<ContentChangeOutcome> replace_center_content(
    const persistence::StateStore& store, std::string_view center_id,
    const persistence::ContentBundle& replacement, const std::optional<std::filesystem::path>& git,
    const persistence::EntryScopeBuilder& pending_scope);

}  // namespace corvane::lifecycle::content
