/*
 * Decides which recorded entries are still under control, so that transitions and removals can
 * treat the rest differently. Both classifiers rest on entry_is_controlled, and a removal gets a
 * backup plan only when its entry passes.
 */
#include "corvane/lifecycle/entries/entry_classification.hpp"

#include "corvane/persistence/artifacts/artifact_store.hpp"
#include "corvane/persistence/artifacts/entry_links.hpp"
#include "corvane/platform/fs/path_compare.hpp"

namespace corvane::lifecycle {

bool entry_is_controlled(const std::filesystem::path& entry, const std::filesystem::path& target,
                         const std::optional<std::string>& entry_identity_json) {
  // A link to the target or a folder with equal contents will do, but the recorded identity must
  // match as well. Errors count as not controlled, so an entry that cannot be examined is not
  // claimed.
  auto links = persistence::entry_links_to(entry, target);
  bool same = links && *links;
  if (!same) {
    auto equal = persistence::trees_equal(entry, target);
    same = equal && *equal;
  }
  if (!same) return false;
  auto identity = persistence::recorded_identity_matches(entry, entry_identity_json);
  return identity && *identity;
}

ClassifiedTransition classify_entry_transition(const persistence::ManagedEntryRow& row,
                                               const std::filesystem::path& current_artifact,
                                               const std::filesystem::path& new_artifact) {
  // If the row expects some other artifact, the entry is not controlled and the disk is not
  // examined.
  const bool controlled =
      platform::paths_equal(row.expected_target_path, current_artifact) &&
      entry_is_controlled(row.entry_path, current_artifact, row.entry_identity_json);
  return ClassifiedTransition{row.agent_id, row.entry_path, current_artifact, new_artifact,
                              controlled};
}

base::MessageResult<std::vector<ClassifiedRemoval>> classify_removal_entries(
    const std::vector<persistence::ManagedEntryRow>& rows, const std::string& operation_id,
    const EntryBackupPlanner& plan_backup) {
  std::vector<ClassifiedRemoval> removals;
  for (std::size_t index = 0; index < rows.size(); ++index) {
    const persistence::ManagedEntryRow& row = rows[index];
    ClassifiedRemoval removal{row.entry_path, row.expected_target_path, false, std::nullopt};
    removal.controlled =
        entry_is_controlled(row.entry_path, row.expected_target_path, row.entry_identity_json);
    if (removal.controlled) {
      // The index is the row's position, so with rows 0 and 2 controlled the planner receives 0
      // and 2, and no two rows share a number.
      removal.backup = CORVANE_TRY(plan_backup(row.entry_path, operation_id, index));
    }
    removals.push_back(std::move(removal));
  }
  return removals;
}

std::vector<std::string> ordered_set_difference(const std::vector<std::string>& items,
                                                const std::set<std::string>& exclude) {
  std::vector<std::string> kept;
  // Order and repeats are kept: b, a, b, c without a gives b, b, c.
  for (const auto& item : items) {
    if (!exclude.contains(item)) kept.push_back(item);
  }
  return kept;
}

}  // namespace corvane::lifecycle
