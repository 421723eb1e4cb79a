// Removing a library skill: the preview of what the removal takes with it, and the removal
// itself as one journaled "remove_skill" change.
//
// The removal moves the skill's controlled managed entries aside, and its artifact too when no
// other skill has the same content, journals where each went, deletes the skill's rows in one
// transaction, and only then deletes what it moved aside and the skill's version ref. An entry
// that is no longer the library's own (replaced by the user, or changed) is never touched and is
// reported. Until the commit everything can be put back; after it the removal only goes forward.
// Content that another row of the library still names is put back rather than deleted.
//
// Failures are texts: the codes below, the library's texts, or the failing layer's message.
// Runs on the caller's blocking worker; the steps take no lock of their own.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/base/message_result.hpp"
#include "corvane/lifecycle/removal/removal_mutation.hpp"
#include "corvane/persistence/db/state_store.hpp"
#include "corvane/persistence/journal/mutation_scope.hpp"

namespace corvane::lifecycle {

inline constexpr std::string_view k_removal_skill_not_found = "skill_not_found";
inline constexpr std::string_view k_removal_preview_stale = "preview_stale";
inline constexpr std::string_view k_subagent_skill_referenced = "subagent_skill_referenced";
inline constexpr std::string_view k_agent_original_restore_required =
    "agent_original_restore_required";
inline constexpr std::string_view k_removal_staging_has_no_parent = "removal staging has no parent";
inline constexpr std::string_view k_unsafe_center_identifier = "unsafe center identifier";
inline constexpr std::string_view k_version_ref_not_removed = "version_ref_not_removed";

// The preview the user confirmed, and the decision the skill's source item gets back.
struct SkillRemovalRequest {
  ContentRemovalImpact impact;
  std::optional<persistence::UnmanagedDecision> decision;
};

struct SkillRemovalOutcome {
  std::string operation_id;
  std::string center_id;
  // Entries that were not the library's own and stayed where they were, in entry order.
  std::vector<std::filesystem::path> uncontrolled_entry_paths;

  friend bool operator==(const SkillRemovalOutcome&, const SkillRemovalOutcome&) = default;
};

// Where a removal has got to; observers see each step once it is on disk and in the journal.
enum class RemovalStep { journaled, staged, committed, finished };
using RemovalStepObserver = std::function<void(RemovalStep)>;

// The preview of removing a skill; "skill_not_found" for an unknown one.
base::MessageResult<ContentRemovalImpact> query_managed_skill(const persistence::StateStore& store,
                                                              std::string_view center_id);

// "agent_root_unwritable" when an agent's skills folder that the skill's removal would take a
// link out of may not be written; a batch asks this of every skill before any of them goes.
base::MessageResult<void> check_removal_folders_writable(const persistence::StateStore& store,
                                                         std::string_view center_id);

// What a removal needs of the rest of the store: the Git program that deletes the version ref,
// the scope of every other unfinished journal entry, and (for tests) an observer of its steps.
struct SkillRemovalContext {
  std::filesystem::path git;
  persistence::EntryScopeBuilder pending_scope;
  RemovalStepObserver observer;
};

// Takes mutation.lock for the whole removal, then store_remove_skill.
base::MessageResult<SkillRemovalOutcome> remove_skill_locked(const persistence::StateStore& store,
                                                             const SkillRemovalContext& context,
                                                             const SkillRemovalRequest& request);

// The removal for a caller that holds mutation.lock.
base::MessageResult<SkillRemovalOutcome> store_remove_skill(const persistence::StateStore& store,
                                                            const SkillRemovalContext& context,
                                                            const SkillRemovalRequest& request);

// --- the steps, shared with recovery -----------------------------------------------------------

base::MessageResult<RemovalMutation> plan_skill_removal(const persistence::StateStore& store,
                                                        std::string_view operation_id,
                                                        const SkillRemovalRequest& request);
base::MessageResult<void> journal_skill_removal(const persistence::StateStore& store,
                                                std::string_view operation_id,
                                                const RemovalMutation& mutation);
base::MessageResult<void> stage_skill_removal(const persistence::StateStore& store,
                                              std::string_view operation_id,
                                              const RemovalMutation& mutation);
// After the commit: deletes what was moved aside (content still named by another row goes back
// to the store instead). Repeatable.
base::MessageResult<void> finish_skill_removal(const persistence::StateStore& store,
                                               std::string_view operation_id,
                                               const RemovalMutation& mutation);
// Before the commit: puts every moved entry and the artifact back. Repeatable.
base::MessageResult<void> roll_back_skill_removal(const persistence::StateStore& store,
                                                  std::string_view operation_id,
                                                  const RemovalMutation& mutation);

// Deletes refs/skills/<center id> in versions.git, loose or packed, through Git's own locking;
// a ref (or repository) that is not there is success. The commits stay in the repository.
base::MessageResult<void> remove_version_ref_file(const persistence::StateStore& store,
                                                  const std::filesystem::path& git,
                                                  std::string_view center_id);

// --- recovery --------------------------------------------------------------------------------

// One listed "remove_skill" row: "prepared" is rolled back and becomes "rolled_back";
// "committed" is finished, its ref deleted, and becomes "completed". `git` deletes the ref.
base::MessageResult<void> recover_remove_skill_with_git(const persistence::StateStore& store,
                                                        const std::filesystem::path& git,
                                                        std::string_view mutation_id,
                                                        std::string_view state,
                                                        std::string_view payload);
// The same with the Git program found on PATH (else /usr/bin/git).
base::MessageResult<void> recover_remove_skill(const persistence::StateStore& store,
                                               std::string_view mutation_id, std::string_view state,
                                               std::string_view payload);

base::MessageResult<persistence::MutationScope> pending_remove_skill_scope(
    std::string_view payload);

}  // namespace corvane::lifecycle
