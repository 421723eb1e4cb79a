/*
 * Decides whether an account import may go ahead, given the skills this device already stores. It
 * lists the stored skill centers, compares each with the target snapshot and the captured local
 * content, and stops at the first one the import would drop or change while saved originals or
 * inactive agents stand in the way. A center whose content stays the same needs no further test.
 */
#include "corvane/lifecycle/imports/snapshot_import_guard.hpp"

#include <string>
#include <utility>
#include <vector>

#include "corvane/base/try.hpp"
#include "corvane/lifecycle/imports/snapshot_import_content.hpp"
#include "corvane/persistence/catalog/usage_queries.hpp"
#include "corvane/persistence/db/row_readers.hpp"

namespace corvane::lifecycle {
namespace {

using Kind = AccountImportError::Kind;
using Public = sync_contracts::AccountImportError;

// A busy database keeps its own kind; the other read errors end as a state failure.
AccountImportError guard_read_failure(persistence::DatabaseError error) {
  return persistence::StateStoreError::from_database(std::move(error)).is_busy()
             ? AccountImportError(Kind::busy)
             : AccountImportError(Kind::state_failure);
}

AccountImportResult<bool> has_saved_originals(const persistence::StateStore& store,
                                              const std::string& center_id) {
  auto guard = store.lock_connection();
  if (!guard) return std::unexpected(AccountImportError(Kind::state_failure));
  // EXISTS yields one row either way, so a center without saved originals reads as false and not
  // as a missing row.
  auto saved = guard->connection().query_row(
      "SELECT EXISTS(SELECT 1 FROM agent_original_contents WHERE center_id=?1)",
      persistence::read_first_column<bool>, center_id);
  if (!saved) return std::unexpected(guard_read_failure(std::move(saved).error()));
  return *saved;
}

}  // namespace

AccountImportResult<void> check_import_guard(const persistence::StateStore& store,
                                             const persistence::SnapshotCapture& local,
                                             const snapshot_format::AccountSnapshot& target) {
  // Copied out so the guard ends with the block: has_saved_originals below takes the connection
  // lock itself.
  std::vector<std::pair<std::string, std::string>> centers;
  {
    auto guard = store.lock_connection();
    if (!guard) return std::unexpected(AccountImportError(Kind::state_failure));
    auto rows =
        guard->connection().query_all("SELECT id,normalized_name FROM centers WHERE kind='skill'",
                                      persistence::read_columns<std::string, std::string>);
    if (!rows) return std::unexpected(guard_read_failure(std::move(rows).error()));
    for (auto& [id, key] : *rows) centers.emplace_back(std::move(id), std::move(key));
  }
  for (const auto& [center_id, key] : centers) {
    const auto wanted = target.skills.find(key);
    if (wanted == target.skills.end()) {
      // Runs before the inactive-agent test, so a dropped skill with both problems reports the
      // restore error.
      if (CORVANE_TRY(has_saved_originals(store, center_id))) {
        return std::unexpected(AccountImportError::snapshot_import(
            Public(Public::Kind::AgentOriginalRestoreRequired)));
      }
    }
    bool unchanged = false;
    if (wanted != target.skills.end()) {
      const auto present = local.snapshot.skills.find(key);
      const auto content = local.content.find(key);
      // A skill missing from the local snapshot or from the captured content counts as changed and
      // goes on to the agent test.
      unchanged = present != local.snapshot.skills.end() && content != local.content.end() &&
                  same_skill_content(wanted->second, present->second, content->second);
    }
    if (unchanged) continue;
    auto users = persistence::inactive_agents_using_center(store, center_id);
    if (!users) return std::unexpected(AccountImportError(Kind::state_failure));
    // No list and an empty list both let the center pass.
    if (*users && !(*users)->empty()) {
      return std::unexpected(
          AccountImportError::snapshot_import(Public::agent_extensions_inactive(**users)));
    }
  }
  return {};
}

}  // namespace corvane::lifecycle
