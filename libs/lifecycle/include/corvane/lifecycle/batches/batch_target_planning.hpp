// Turning the validated targets of a "set_skill_applications" batch into the BatchTargets its
// journal payload holds: what each target already knows, plus the backup of an entry that a
// disabling plan moves aside, the replacement of an entry that is swapped for a link, or the
// staged creation of a new link.
//
// Targets are planned center by center in batch order and target by target within a center,
// each with the next index of one running count; the index names the backup and staging
// siblings of the entry, so no two targets of a batch share one. Pure apart from the planners,
// which look at the disk.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "corvane/base/message_result.hpp"
#include "corvane/lifecycle/entries/application_rows.hpp"
#include "corvane/persistence/records/batch_mutation.hpp"

namespace corvane::lifecycle {

// The lifecycle's planners of the two working objects beside an entry.
struct BatchTargetPlanners {
  // The backup that moves `entry` aside beside itself.
  std::function<base::MessageResult<persistence::EntryBackup>(
      const std::filesystem::path& entry, const std::string& operation_id, std::uint64_t index)>
      plan_entry_backup;
  // The replacement that swaps `entry` for a link to `target` through a staging name.
  std::function<base::MessageResult<persistence::Replacement>(
      const std::filesystem::path& entry, const std::filesystem::path& target,
      const std::string& operation_id, std::uint64_t index)>
      new_entry_replacement;
  // The staged creation of a link at a free `entry`. When set, enabling and repairing plans
  // create their link under a hidden name that is journaled before it is published, so an
  // interruption never leaves a link at the entry that the journal cannot account for.
  std::function<base::MessageResult<persistence::EntryCreation>(
      const std::filesystem::path& entry, const std::filesystem::path& target,
      const std::string& operation_id, std::uint64_t index)>
      plan_entry_creation;
};

// Shared by all targets of one batch.
struct BatchTargetContext {
  std::string operation_id;
  // The index of the next target, from 0, raised after every target whatever its plan.
  std::uint64_t next_index = 0;
};

// The planners' first error is returned; the batch is then not journaled.
base::MessageResult<persistence::BatchTarget> plan_batch_target(
    BatchTargetContext& context, const BatchTargetPlanners& planners,
    const persistence::CenterSnapshot& center, const ApplicationTarget& target);

}  // namespace corvane::lifecycle
