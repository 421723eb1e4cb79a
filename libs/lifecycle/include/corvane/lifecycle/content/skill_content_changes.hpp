// The two content changes a user starts on one library Skill: syncing it to a content bundle
// (its source's update, its own edited content, or a chosen candidate, told apart by the reason)
// and restoring one of its recorded versions. Each is one journaled "sync_skill" or
// "restore_skill" mutation: nothing is journaled while the checks run, the row goes in as
// "prepared" before the first file changes, and the commit moves the center and the row
// together. A failure before the commit undoes the disk work and marks the row "rolled_back";
// a failure after it is not reported (the content has changed) and leaves the row "committed"
// for recovery.
//
// The *_locked and store_restore_skill_version operations take mutation.lock themselves; the
// others expect the caller to hold it. Runs on the caller's blocking worker.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/base/message_result.hpp"
#include "corvane/lifecycle/content/content_change_outcome.hpp"
#include "corvane/persistence/artifacts/artifact_store.hpp"
#include "corvane/persistence/artifacts/content_bundle.hpp"
#include "corvane/persistence/db/state_store.hpp"
#include "corvane/persistence/journal/mutation_scope.hpp"
#include "corvane/persistence/records/content_mutation.hpp"

namespace corvane::lifecycle::content {

inline constexpr std::string_view k_reason_source_sync = "source_sync";

inline constexpr const char* k_bundle_does_not_match =
    "source bundle does not match the center Skill";
inline constexpr const char* k_changed_before_replacement =
    "center content changed before replacement";
inline constexpr const char* k_changed_before_preservation =
    "center content changed before preservation";
inline constexpr const char* k_version_not_found = "version_not_found";
inline constexpr const char* k_version_artifact_missing = "version_artifact_missing";
inline constexpr const char* k_version_artifact_changed = "version_artifact_changed";
// The version's content is the stored folder another library skill lives on, and that skill
// holds changes made through an agent's link that are not kept as a version yet.
inline constexpr const char* k_version_artifact_shared_edited = "version_artifact_shared_edited";

// The text a content change over the library's bounds is refused with: the code
// ("skill_too_large"), the bound it exceeds and the skill's name.
std::string skill_too_large_message(std::string_view skill_name, std::string_view bound);

// A refused or failed sync: the text, and the agents whose inactive extension blocked it (then
// the text is the library's display text naming them).
struct SyncFailure {
  std::string message;
  std::vector<std::string> inactive_agent_ids;
  friend bool operator==(const SyncFailure&, const SyncFailure&) = default;
};
using SyncResult = std::expected<ContentChangeOutcome, SyncFailure>;

// The folder of `artifact_hash` can already be there, with files an agent's link edited in
// place since (it was a skill's content before). Publishing that content would keep those
// files under a name they no longer match. Where nobody lives on the folder and its files are
// themselves a recorded version, the folder is removed, to be published again from the content
// brought; where its files may be someone's unsaved edits, fails with
// k_changed_before_replacement. A folder that is not there, or that matches its name, is left.
// The caller holds mutation.lock.
base::MessageResult<void> clear_edited_artifact(const persistence::StateStore& store,
                                                std::string_view name, std::string_view origin,
                                                std::string_view artifact_hash);

// The name of a library skill living on the folder of `artifact_hash` (the first by name), for a
// refusal of clear_edited_artifact to name whose edits are in the way; none where only an
// agent's link or a record of one lives on it.
base::MessageResult<std::optional<std::string>> skill_on_artifact(
    const persistence::StateStore& store, std::string_view artifact_hash);

// The same for content that replaces the whole library (a backup or the cloud's version),
// whose check before it refuses unkept changes of the skills living on their folders: a folder
// nobody lives on whose files are a recorded version is removed, anything else is left.
base::MessageResult<void> clear_unused_edited_artifact(const persistence::StateStore& store,
                                                       std::string_view artifact_hash);

// What becomes of the old folder once what reached it late is carried over: it goes when nothing
// lives on it, or it is left to the caller.
enum class OldFolder : std::uint8_t { release, leave };

// After the agents' links moved from the folder of `before_change`'s content, edited in place
// through them and copied as `copied`, to the copy's folder (`new_hash`): what reached the old
// folder through a link after the copy is carried over into the new one, as the skill's changes
// not kept, without overwriting what the agents changed there since. Nothing fails: what cannot
// be carried stays where it is.
void carry_late_writes_over(const persistence::StateStore& store,
                            const persistence::CenterSnapshot& before_change,
                            const persistence::ContentBundle& copied, std::string_view new_hash,
                            OldFolder old_folder);

// `pending_scope` gives the scope of each unfinished journal row, for the overlap check. Content
// the library could not keep (check_skill_bounds) is refused before anything is journaled or
// copied, with skill_too_large_message.
SyncResult sync_skill_locked(const persistence::StateStore& store,
                             const persistence::CenterSnapshot& center,
                             const persistence::ContentBundle& bundle, std::string_view reason,
                             const std::optional<std::filesystem::path>& git_executable,
                             const std::optional<persistence::ContentSourceSnapshot>& source_check,
                             const persistence::EntryScopeBuilder& pending_scope);
SyncResult store_sync_skill(const persistence::StateStore& store,
                            const persistence::CenterSnapshot& center,
                            const persistence::ContentBundle& bundle, std::string_view reason,
                            const std::optional<std::filesystem::path>& git_executable,
                            const std::optional<persistence::ContentSourceSnapshot>& source_check,
                            const persistence::EntryScopeBuilder& pending_scope);

// Publishes, records the versions, switches the entries and commits; on a failure undoes all of
// it and marks the row "rolled_back" (an undo that fails is returned instead, the row stays
// "prepared").
base::MessageResult<void> publish_and_commit_content_change(
    const persistence::StateStore& store, std::string_view operation_id,
    persistence::ContentMutation& mutation, const persistence::StagedArtifact& staged);

base::MessageResult<ContentChangeOutcome> store_restore_skill_version(
    const persistence::StateStore& store, const persistence::CenterSnapshot& center,
    std::string_view version_id, const std::filesystem::path& git_executable,
    const persistence::EntryScopeBuilder& pending_scope);
base::MessageResult<ContentChangeOutcome> run_restore_skill(
    const persistence::StateStore& store, const persistence::CenterSnapshot& center,
    std::string_view version_artifact_hash, std::string_view reason,
    const std::filesystem::path& git_executable,
    const persistence::EntryScopeBuilder& pending_scope);

}  // namespace corvane::lifecycle::content
