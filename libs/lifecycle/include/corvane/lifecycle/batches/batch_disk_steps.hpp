// The disk half of an application batch journaled as "prepared": staging the new links beside
// their entries, publishing them (and moving disabled entries aside), committing the rows with
// the state "committed", deleting what the change left behind, or undoing it all in reverse.
//
// Every step can be repeated: it recognises its own finished work, checks what it finds against
// the identities in the payload, and otherwise refuses with "application_recovery_required",
// leaving the disk as it found it. The one thing a step removes without a recorded identity is a
// link at the batch's own ".corvane-<request id>-<n>…" staging name that points where the plan
// would have pointed it: a process ended between making it and journaling it.
//
// Callers hold mutation.lock; no transaction is open while the disk changes.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/base/message_result.hpp"
#include "corvane/lifecycle/batches/application_batches.hpp"
#include "corvane/persistence/db/state_store.hpp"
#include "corvane/persistence/records/batch_mutation.hpp"

namespace corvane::lifecycle {

// content/.entries/<request id>: the batch's private staging folder.
std::filesystem::path batch_staging_path(const std::filesystem::path& content_root,
                                         std::string_view request_id);

// Removes the link at one of the batch's own staging names that no payload recorded: the process
// ended between making it and journaling it. The name holds the request id, so nothing but the
// batch puts an object there; it goes only when it is the link the plan would have made
// (nothing there is success, anything else "application_recovery_required").
base::MessageResult<void> remove_unrecorded_staging_link(const std::filesystem::path& staging,
                                                         const std::filesystem::path& target);

// Stages, publishes and commits a prepared batch. The identities of all staged links are
// journaled before the first is published, and a link made in place at an entry path before the
// next target is touched. A failure before the commit rolls the disk back and sets
// "rolled_back" (the failure is returned), or, when the rollback itself fails, leaves the row
// "prepared" and answers "application_recovery_required".
base::MessageResult<void> apply_application_batch(const persistence::StateStore& store,
                                                  std::string_view request_id,
                                                  persistence::BatchMutation& mutation,
                                                  const ApplicationStateGuard& guard,
                                                  const BatchStepObserver& observe = {});

// After the commit: checks each published link and deletes backups and parked entries, then the
// batch staging folder; repeatable.
base::MessageResult<void> finish_application_batch(
    const std::filesystem::path& content_root, std::string_view request_id,
    const std::vector<persistence::BatchTarget>& targets);

// Undoes the disk steps of a batch whose rows were never written, last target first, then
// removes the folders it made when they are empty and its staging folder; repeatable.
base::MessageResult<void> roll_back_application_batch(const std::filesystem::path& content_root,
                                                      std::string_view request_id,
                                                      const persistence::BatchMutation& mutation);

// After "completed": staging links and anchors still beside an entry.
base::MessageResult<void> discard_application_leftovers(
    const std::vector<persistence::BatchTarget>& targets);
base::MessageResult<bool> application_batch_has_leftovers(std::string_view payload);

base::MessageResult<void> remove_batch_staging(const std::filesystem::path& content_root,
                                               std::string_view request_id);

// Removes the link at `entry` when it points at `target`; nothing there is success, anything
// else "application_recovery_required".
base::MessageResult<void> remove_entry_if_links_to(const std::filesystem::path& entry,
                                                   const std::filesystem::path& target);

// Moves a "set_skill_applications" row from `from` to `to`; exactly that row must move, else
// "application_recovery_required".
base::MessageResult<void> move_batch_state(const persistence::StateStore& store,
                                           std::string_view request_id, std::string_view from,
                                           std::string_view to);

}  // namespace corvane::lifecycle
