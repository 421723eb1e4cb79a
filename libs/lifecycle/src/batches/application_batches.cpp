#include "corvane/lifecycle/batches/application_batches.hpp"

#include <algorithm>
#include <map>
#include <utility>

#include "corvane/base/try.hpp"
#include "corvane/base/uuid.hpp"
#include "corvane/lifecycle/batches/batch_disk_steps.hpp"
#include "corvane/lifecycle/batches/batch_lock_queue.hpp"
#include "corvane/lifecycle/entries/entry_backup_steps.hpp"
#include "corvane/lifecycle/entries/entry_creation_steps.hpp"
#include "corvane/lifecycle/entries/entry_replacement_steps.hpp"
#include "corvane/persistence/db/failure.hpp"
#include "corvane/persistence/db/state_store_error.hpp"
#include "corvane/persistence/journal/mutation_journal.hpp"
#include "corvane/persistence/records/record_reading.hpp"
#include "corvane/platform/fs/entry_status.hpp"
#include "corvane/platform/fs/path_compare.hpp"
#include "entries/plan_links_entry.hpp"

namespace corvane::lifecycle {
namespace fs = std::filesystem;
namespace {

// The path rebuilt from its components, so that "/a/b/" and "/a//b" are recorded as "/a/b".
fs::path path_of_components(const std::vector<std::string>& components) {
  fs::path out;
  for (const std::string& component : components) out /= component;
  return out;
}

void notify(const ApplicationBatchContext& context, BatchStep step) {
  if (context.observe) context.observe(step, 0);
}

}  // namespace

BatchTargetPlanners lifecycle_batch_target_planners() {
  BatchTargetPlanners planners;
  planners.plan_entry_backup = [](const fs::path& entry, const std::string& operation_id,
                                  std::uint64_t index) {
    return plan_entry_backup(entry, operation_id, index);
  };
  planners.new_entry_replacement = [](const fs::path& entry, const fs::path& target,
                                      const std::string& operation_id, std::uint64_t index) {
    return new_entry_replacement(entry, target, operation_id, index);
  };
  planners.plan_entry_creation = [](const fs::path& entry, const fs::path& target,
                                    const std::string& operation_id, std::uint64_t index) {
    return plan_entry_creation(entry, target, operation_id, index);
  };
  return planners;
}

ApplicationStateGuard always_current_guard() { return no_op_checkpoint(); }

base::MessageResult<void> validate_application_targets(
    const persistence::StateStore& store, const std::vector<CenterApplication>& applications) {
  std::vector<std::vector<std::string>> seen;
  for (const CenterApplication& application : applications) {
    CORVANE_TRY(verify_application_batch(store, application));
    for (const PlannedTarget& target : application.targets) {
      auto components = platform::path_components(target.entry.entry_path.native());
      if (std::find(seen.begin(), seen.end(), components) != seen.end()) {
        return persistence::fail(k_invalid_application_request);
      }
      seen.push_back(std::move(components));
    }
  }
  return {};
}

base::MessageResult<std::vector<fs::path>> collect_missing_directories(
    const std::vector<CenterApplication>& applications) {
  // Keyed by components, so one folder written two ways is recorded once.
  std::map<std::vector<std::string>, fs::path> missing;
  for (const CenterApplication& application : applications) {
    for (const PlannedTarget& target : application.targets) {
      if (!plan_links_entry(target.plan.kind)) continue;
      auto components = platform::path_components(target.entry.root_path.native());
      while (!components.empty()) {
        const fs::path folder = path_of_components(components);
        auto status = platform::inspect_entry(folder);
        if (status) break;
        if (!status.error().is_not_found()) return persistence::fail(status.error().message);
        missing.emplace(components, folder);
        components.pop_back();
      }
    }
  }
  std::vector<std::pair<std::size_t, fs::path>> ordered;
  for (auto& [components, folder] : missing) ordered.emplace_back(components.size(), folder);
  // Children before their parents, so a rollback can remove them in the stored order.
  std::stable_sort(ordered.begin(), ordered.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<fs::path> folders;
  folders.reserve(ordered.size());
  for (auto& [depth, folder] : ordered) folders.push_back(std::move(folder));
  return folders;
}

base::MessageResult<persistence::BatchMutation> build_batch_mutation(
    const ApplicationBatchRequest& request, const BatchTargetPlanners& planners) {
  persistence::BatchMutation mutation;
  mutation.fingerprint = request.fingerprint;
  BatchTargetContext numbering{request.request_id, 0};
  for (const CenterApplication& application : request.applications) {
    for (const PlannedTarget& target : application.targets) {
      mutation.targets.push_back(
          CORVANE_TRY(plan_batch_target(numbering, planners, application.center, target)));
    }
  }
  mutation.missing_directories = CORVANE_TRY(collect_missing_directories(request.applications));
  return mutation;
}

persistence::MutationScope scope_of_application_request(const ApplicationBatchRequest& request) {
  return scope_of_application_batch(request.applications);
}

base::MessageResult<std::string> store_set_skill_applications(
    const persistence::StateStore& store, const ApplicationBatchContext& context,
    const ApplicationBatchRequest& request, const ApplicationStateGuard& guard) {
  if (request.fingerprint.empty() || !base::Uuid::parse(request.request_id)) {
    return persistence::fail(k_invalid_application_request);
  }
  // Answered before the lock, so that a repeated request does not wait for it. An unfinished
  // row may be this request's first run, still under way: its outcome is read once the lock is
  // ours.
  auto earlier = check_application_request_replay(store, request.request_id, request.fingerprint,
                                                  k_set_skill_applications);
  if (earlier && *earlier) return **earlier;
  if (!earlier && earlier.error() != k_application_recovery_required) {
    return persistence::fail(earlier.error());
  }
  auto lock = acquire_batch_lock(store);
  if (!lock) return persistence::fail(persistence::store_error_message(lock.error()));
  // The checks before the journal only read, so the store reads them as one.
  base::MessageResult<std::optional<std::string>> checked;
  store.database().read_together([&] {
    checked = [&]() -> base::MessageResult<std::optional<std::string>> {
      // Another process may have finished the same request while this one waited.
      if (auto done = CORVANE_TRY(check_application_request_replay(
              store, request.request_id, request.fingerprint, k_set_skill_applications))) {
        return done;
      }
      CORVANE_TRY(persistence::check_pending_mutation_overlap(
          store, scope_of_application_request(request), context.pending_scope));
      if (guard) CORVANE_TRY(guard());
      CORVANE_TRY(validate_application_targets(store, request.applications));
      return std::nullopt;
    }();
  });
  if (auto done = CORVANE_TRY(std::move(checked))) return *done;
  persistence::BatchMutation mutation =
      CORVANE_TRY(build_batch_mutation(request, context.planners));
  auto payload = persistence::encode_stored_record(mutation);
  if (!payload) return persistence::fail(payload.error().to_string());
  CORVANE_TRY(persistence::insert_application_mutation(store, request.request_id,
                                                       k_set_skill_applications, *payload));
  notify(context, BatchStep::journaled);

  CORVANE_TRY(apply_application_batch(store, request.request_id, mutation, guard, context.observe));
  notify(context, BatchStep::committed);
  CORVANE_TRY(finish_application_batch(store.content_root(), request.request_id, mutation.targets));
  notify(context, BatchStep::finished);
  CORVANE_TRY(move_batch_state(store, request.request_id, "committed", "completed"));
  notify(context, BatchStep::completed);
  // What cannot be removed now stays listed as unfinished, and recovery removes it later.
  (void)discard_application_leftovers(mutation.targets);
  return request.request_id;
}

BatchApply application_batch_apply(persistence::StateStore store, ApplicationBatchContext context) {
  return [store = std::move(store), context = std::move(context)](
             const ApplicationBatch& batch,
             const BatchCheckpoint& guard) -> base::MessageResult<std::string> {
    ApplicationBatchRequest request{batch.request_id, batch.fingerprint, {batch}};
    return store_set_skill_applications(store, context, request, guard);
  };
}

}  // namespace corvane::lifecycle
