/*
 * Turns one application target into a BatchTarget by copying its inputs and asking the planners
 * for the backup, replacement or creation that its plan kind needs. A planner's failure is
 * returned at once.
 */
#include "corvane/persistence/lifecycle/batch_target_planning.hpp"

namespace corvane::persistence {

MessageResult<BatchTarget> plan_batch_target(BatchTargetContext& context,
                                             const BatchTargetPlanners& planners,
                                             const CenterSnapshot& center,
                                             const ApplicationTarget& target) {
  // Each target uses up an index, even one that needs no planner: starting from 0, a noop takes 0
  // and an enable after it gets 1.
  const std::uint64_t index = context.next_index++;
  BatchTarget planned;
  planned.center = center;
  planned.entry = target.entry;
  planned.plan = target.plan;
  planned.adoption = target.adoption;
  switch (target.plan.kind) {
    case ApplicationPlanKind::disable:
      if (target.plan.remove_entry) {
        planned.backup = CORVANE_TRY(
            planners.plan_entry_backup(target.entry.entry_path, context.operation_id, index));
      }
      break;
    case ApplicationPlanKind::retarget_managed:
    case ApplicationPlanKind::adopt_same_content:
      planned.replacement = CORVANE_TRY(planners.new_entry_replacement(
          target.entry.entry_path, target.entry.target_path, context.operation_id, index));
      break;
    case ApplicationPlanKind::enable:
    case ApplicationPlanKind::repair_missing:
      // This planner may be unset; enable and repair targets then come back without a creation.
      if (planners.plan_entry_creation) {
        planned.creation = CORVANE_TRY(planners.plan_entry_creation(
            target.entry.entry_path, target.entry.target_path, context.operation_id, index));
      }
      break;
    case ApplicationPlanKind::noop:
      break;
  }
  return planned;
}

}  // namespace corvane::persistence
