// Classifying managed entries for content changes and removals: whether an agent's entry is
// still the managed entry the library put there ("controlled"), which decides what a change may
// do to it. A test that cannot be made counts as not holding, so an entry in doubt is left alone
// rather than changed or removed. Also the small selection steps over rows that the lifecycle
// and the catalog read.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "corvane/base/message_result.hpp"
#include "corvane/persistence/db/row_readers.hpp"

namespace corvane::lifecycle {

// An entry moved aside beside itself while a removal is undecided.
struct EntryBackupPlan {
  std::filesystem::path backup;
};

struct ClassifiedTransition {
  std::string agent_id;
  std::filesystem::path entry_path;
  std::filesystem::path old_target;
  std::filesystem::path new_target;
  bool controlled = false;
};

struct ClassifiedRemoval {
  std::filesystem::path entry_path;
  std::filesystem::path expected_target;
  bool controlled = false;
  std::optional<EntryBackupPlan> backup;  // present exactly when controlled
};

// Whether the entry links to (or holds the same tree as) `target` and is still the recorded
// object. Never fails.
bool entry_is_controlled(const std::filesystem::path& entry, const std::filesystem::path& target,
                         const std::optional<std::string>& entry_identity_json);

ClassifiedTransition classify_entry_transition(const persistence::ManagedEntryRow& row,
                                               const std::filesystem::path& current_artifact,
                                               const std::filesystem::path& new_artifact);

// Plans the backup of an entry from its path, the operation id and the row's index.
using EntryBackupPlanner = std::function<base::MessageResult<EntryBackupPlan>(
    const std::filesystem::path& entry, const std::string& operation_id, std::uint64_t index)>;

// The rows in their order, each indexed from 0 whether or not it is controlled; the first
// backup that cannot be planned ends the listing with its message.
base::MessageResult<std::vector<ClassifiedRemoval>> classify_removal_entries(
    const std::vector<persistence::ManagedEntryRow>& rows, const std::string& operation_id,
    const EntryBackupPlanner& plan_backup);

// The texts of `items` that `exclude` does not hold, in their order.
std::vector<std::string> ordered_set_difference(const std::vector<std::string>& items,
                                                const std::set<std::string>& exclude);

}  // namespace corvane::lifecycle
