/*
 * Builds the batch record of one target: the center, entry, plan and adoption are copied over,
 * then the plan kind decides which planner, if any, adds a backup, a replacement or a creation. A
 * planner's error ends the planning of this target.
 */
#include "corvane/lifecycle/batches/batch_target_planning.hpp"

namespace corvane::lifecycle {

base::MessageResult<persistence::BatchTarget> plan_batch_target(
    BatchTargetContext& context, const BatchTargetPlanners& planners,
    const persistence::CenterSnapshot& center, const ApplicationTarget& target) {
  // The index is used up before a planner can fail, and for noop targets too. Numbers passed to
  // planners may so have gaps, but no two targets planned through one context share one.
  const std::uint64_t index = context.next_index++;
  persistence::BatchTarget planned;
  planned.center = center;
  planned.entry = target.entry;
  planned.plan = target.plan;
  planned.adoption = target.adoption;
  switch (target.plan.kind) {
    case persistence::ApplicationPlanKind::disable:
      if (target.plan.remove_entry) {
        planned.backup = CORVANE_TRY(
            planners.plan_entry_backup(target.entry.entry_path, context.operation_id, index));
      }
      break;
    case persistence::ApplicationPlanKind::retarget_managed:
    case persistence::ApplicationPlanKind::adopt_same_content:
      planned.replacement = CORVANE_TRY(planners.new_entry_replacement(
          target.entry.entry_path, target.entry.target_path, context.operation_id, index));
      break;
    case persistence::ApplicationPlanKind::enable:
    case persistence::ApplicationPlanKind::repair_missing:
      // This planner may be unset: creation then stays empty and the target is still planned
      // without an error.
      if (planners.plan_entry_creation) {
        planned.creation = CORVANE_TRY(planners.plan_entry_creation(
            target.entry.entry_path, target.entry.target_path, context.operation_id, index));
      }
      break;
    case persistence::ApplicationPlanKind::noop:
      break;
  }
  return planned;
}

}  // namespace corvane::lifecycle
