// Applying library Skills to agents, and taking them away again, as one journaled batch: the
// request is answered from the journal when its id ran before, otherwise it is checked against
// the store under mutation.lock, planned, journaled as a "set_skill_applications" row, carried
// out in the agents' skill folders, committed and finished.
//
// Runs on the caller's blocking worker. mutation.lock is held from the second replay check to
// the end; the connection lock only for each statement. Failures are texts: the codes below,
// those of the entry steps, or the message of the failing layer.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "corvane/base/message_result.hpp"
#include "corvane/lifecycle/batches/application_requests.hpp"
#include "corvane/lifecycle/batches/batch_target_planning.hpp"
#include "corvane/lifecycle/entries/application_rows.hpp"
#include "corvane/persistence/db/state_store.hpp"
#include "corvane/persistence/journal/mutation_scope.hpp"
#include "corvane/persistence/records/batch_mutation.hpp"

namespace corvane::lifecycle {

// One center and its planned targets, as the Skill action service planned them.
using CenterApplication = ApplicationBatch;
using PlannedTarget = ApplicationTarget;
// Re-reads, under mutation.lock, the agent scope the request was planned for; called before the
// batch is journaled and again just before it commits.
using ApplicationStateGuard = BatchCheckpoint;

struct ApplicationBatchRequest {
  // A UUID: the journal row's id, and the operation id of every working name of the batch.
  std::string request_id;
  // Compared byte for byte when the same request id comes again.
  std::string fingerprint;
  std::vector<CenterApplication> applications;
};

// The points of a live batch at which its journal row and the disk agree again; `target` is the
// target's position for the per-target steps.
enum class BatchStep {
  journaled,   // the row is "prepared" with the planned payload
  staging,     // a target's link is about to be staged, its parent folders made
  made,        // a target's staging link exists, its identity not yet journaled
  staged,      // the staging of every target is journaled
  publishing,  // a target's disk step is about to run
  published,   // a target's disk step is done
  committed,   // the rows are written and the row is "committed"
  finished,    // backups, parked entries and the batch staging are gone
  completed,   // the row is "completed"
};
using BatchStepObserver = std::function<void(BatchStep step, std::size_t target)>;

// What a batch needs from the rest of the store.
struct ApplicationBatchContext {
  // The scopes of the other unfinished journal rows, by kind.
  persistence::EntryScopeBuilder pending_scope;
  BatchTargetPlanners planners;
  // Told of every step; empty in production.
  BatchStepObserver observe;
};

// The lifecycle's planners: backups and replacements beside the entry, and staged creations
// under ".corvane-<operation id>-<index>-created".
BatchTargetPlanners lifecycle_batch_target_planners();

ApplicationStateGuard always_current_guard();

// Each application checked against the state now; an entry path may appear only once in the
// whole batch ("invalid_application_request").
base::MessageResult<void> validate_application_targets(
    const persistence::StateStore& store, const std::vector<CenterApplication>& applications);

// The folders on the way to the skill folders of the linking targets that do not exist yet:
// most components first, in path order among folders of equal depth.
base::MessageResult<std::vector<std::filesystem::path>> collect_missing_directories(
    const std::vector<CenterApplication>& applications);

// The journal payload: every target of every application in order, numbered across the batch.
base::MessageResult<persistence::BatchMutation> build_batch_mutation(
    const ApplicationBatchRequest& request, const BatchTargetPlanners& planners);

persistence::MutationScope scope_of_application_request(const ApplicationBatchRequest& request);

// The request id once the batch completed, now or in an earlier run of the same request.
base::MessageResult<std::string> store_set_skill_applications(
    const persistence::StateStore& store, const ApplicationBatchContext& context,
    const ApplicationBatchRequest& request,
    const ApplicationStateGuard& guard = always_current_guard());

// The batch apply the application batch port is assembled with.
BatchApply application_batch_apply(persistence::StateStore store, ApplicationBatchContext context);

}  // namespace corvane::lifecycle
