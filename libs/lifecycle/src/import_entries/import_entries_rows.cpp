/*
 * Rewrites the managed_entries and agent_applications rows to match an import's entry targets, and
 * turns a check of the entries at commit time into an account import error. The writer first
 * deletes the forgotten relations, then reads the ids of the managed rows once and walks the
 * targets in order. For each target the old rows go before new ones are inserted, and a removal
 * stops after the deletes. All statements run on the connection passed in and no transaction is
 * opened here, so the caller must hold one if a failure halfway is to leave no partial rows.
 */
#include "corvane/lifecycle/import_entries/import_entries_rows.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "corvane/base/try.hpp"
#include "corvane/base/utf8.hpp"
#include "corvane/lifecycle/entries/entry_primitives.hpp"
#include "corvane/lifecycle/import_entries/import_entries_disk.hpp"
#include "corvane/lifecycle/imports/account_import_rows.hpp"

namespace corvane::lifecycle::import_entries {
namespace {

using EntryKey = std::pair<std::string, std::string>;  // agent id, entry path

// Unusable paths, identities and entry names all end in this one error; database failures keep
// their own.
persistence::StateStoreError invalid_state() {
  return persistence::StateStoreError::unreadable(std::string(invalid_account_import_state));
}

// A path that has no UTF-8 text stops the write, so no altered path reaches the table, where later
// deletes compare it as exact text.
persistence::StoreResult<std::string> utf8_text(const std::filesystem::path& path) {
  auto text = persistence::utf8_path_text(path);
  if (!text) return std::unexpected(invalid_state());
  return std::move(*text);
}

// The identity the entry is recorded with after the import.
persistence::StoreResult<persistence::EntryIdentity> recorded_identity(
    const persistence::EntryTarget& target) {
  // A kept entry already carries its identity. A created one uses the staged identity or, if none
  // was staged, what is on disk now, so that entry must be in its place before the rows are
  // written.
  if (const persistence::EntryIdentity* kept = target.change.if_keep()) return *kept;
  if (const persistence::EntryCreation* creation = target.change.if_create()) {
    if (creation->staged) return *creation->staged;
    auto read = read_entry_identity(target.entry.entry_path);
    if (!read) return std::unexpected(invalid_state());
    return *read;
  }
  // A replacement without a staged identity falls through to the error, and so would a removal;
  // the caller skips removals before it asks.
  if (const persistence::Replacement* replacement = target.change.if_replace()) {
    if (replacement->staged) return *replacement->staged;
  }
  return std::unexpected(invalid_state());
}

// The managed entries' rows by agent and entry path, read once: that pair has no index of its
// own, and a delete by it would read every row of the agent for each of thousands of targets.
class ManagedEntryRows {
 public:
  explicit ManagedEntryRows(std::map<EntryKey, std::vector<std::int64_t>> rows)
      : rows_(std::move(rows)) {}

  // Deletes the rows of (agent, entry path), as "DELETE ... WHERE agent_id=? AND entry_path=?".
  persistence::StoreResult<void> remove(persistence::Connection& connection,
                                        const std::string& agent_id,
                                        const std::string& entry_path) {
    EntryKey key{agent_id, entry_path};
    // A row this loop wrote is not among those read: the statement itself finds it.
    if (inserted_.contains(key)) {
      CORVANE_TRY(persistence::store_result(
          connection.execute("DELETE FROM managed_entries WHERE agent_id=?1 AND entry_path=?2",
                             agent_id, entry_path)));
      // The pair is forgotten with its row, so another target with the same pair runs this
      // statement again only if a new row was inserted in between.
      inserted_.erase(key);
    }
    const auto found = rows_.find(key);
    if (found == rows_.end()) return {};
    for (const std::int64_t rowid : found->second) {
      CORVANE_TRY(persistence::store_result(
          connection.execute("DELETE FROM managed_entries WHERE rowid=?1", rowid)));
    }
    // SQLite may give the id of a deleted row to a later insert. Ids kept here after their delete
    // could therefore hit a row this same loop wrote.
    rows_.erase(found);
    return {};
  }

  void inserted(const std::string& agent_id, const std::string& entry_path) {
    inserted_.insert(EntryKey{agent_id, entry_path});
  }

 private:
  // Ids as they were before the first target; a pair leaves the map once its rows are deleted.
  std::map<EntryKey, std::vector<std::int64_t>> rows_;
  // Pairs inserted since that read, whose ids are unknown here.
  std::set<EntryKey> inserted_;
};

// Reads the whole table and groups the ids by pair: rows 4 and 9 for the same agent and path
// become one key with {4, 9}. The result holds only while nothing but the target loop changes the
// table, so it must be read after any other write to it and before the loop.
persistence::StoreResult<ManagedEntryRows> read_managed_entry_rows(
    persistence::Connection& connection) {
  struct Row {
    std::int64_t rowid;
    EntryKey key;
  };
  std::vector<Row> read = CORVANE_TRY(persistence::store_result(connection.query_all(
      "SELECT rowid,agent_id,entry_path FROM managed_entries",
      [](const persistence::Row& row) -> persistence::DbResult<Row> {
        return Row{CORVANE_TRY(row.int64(0)),
                   EntryKey{CORVANE_TRY(row.text(1)), CORVANE_TRY(row.text(2))}};
      })));
  std::map<EntryKey, std::vector<std::int64_t>> rows;
  for (Row& row : read) rows[std::move(row.key)].push_back(row.rowid);
  return ManagedEntryRows(std::move(rows));
}

}  // namespace

persistence::StoreResult<void> write_import_application_rows(persistence::Connection& connection,
                                                             const persistence::Entries& entries) {
  // The name may match several centers, and the agent's relation to each of them goes; a name that
  // matches none deletes nothing and is no error.
  for (const auto& [agent_id, name_key] : entries.forgotten_relations) {
    CORVANE_TRY(persistence::store_result(connection.execute(
        "DELETE FROM agent_applications WHERE agent_id=?1 AND center_id IN (SELECT id FROM "
        "centers WHERE normalized_name=?2)",
        agent_id, name_key)));
  }
  auto center_query = CORVANE_TRY(persistence::store_result(
      connection.prepare("SELECT id FROM centers WHERE kind='skill' AND normalized_name=?1")));
  ManagedEntryRows rows = CORVANE_TRY(read_managed_entry_rows(connection));
  for (const persistence::EntryTarget& target : entries.targets) {
    const std::string& agent_id = target.entry.agent_id;
    const std::string entry_path = CORVANE_TRY(utf8_text(target.entry.entry_path));
    // This comes before the center lookup so that a target whose center does not exist still loses
    // its old managed rows.
    CORVANE_TRY(rows.remove(connection, agent_id, entry_path));

    auto center = query_import_application_rows(center_query, target.skill_key);
    if (!center) {
      // No center for the skill key is an expected outcome: the target gets no new rows and the
      // loop goes on. Any other database error ends the import's writes.
      if (center.error().kind() == persistence::DatabaseError::Kind::query_returned_no_rows)
        continue;
      return std::unexpected(
          persistence::StateStoreError::from_database(std::move(center).error()));
    }
    // Clearing the relation first lets the insert below stand alone. If two targets share agent
    // and skill key, the later one's hash replaces the earlier one's.
    CORVANE_TRY(persistence::store_result(connection.execute(
        "DELETE FROM agent_applications WHERE center_id=?1 AND agent_id=?2", *center, agent_id)));
    // A removal is complete here: both its managed rows and its relation are gone.
    if (target.change.kind() == persistence::EntryChange::Kind::remove) continue;

    const persistence::EntryIdentity identity = CORVANE_TRY(recorded_identity(target));
    const std::string identity_text = CORVANE_TRY(import_application_rows_step(identity));
    const std::string entry_name = target.entry.entry_path.filename().native();
    // The filename is empty for a path that ends in a separator, such as "a/b/", and native path
    // bytes need not be UTF-8; neither may become an entry name in the table.
    if (entry_name.empty() || !base::is_valid_utf8(entry_name)) {
      return std::unexpected(invalid_state());
    }
    const std::string target_path = CORVANE_TRY(utf8_text(target.entry.target_path));
    CORVANE_TRY(persistence::store_result(connection.execute(
        "INSERT INTO managed_entries (agent_id, entry_name, center_id, entry_path, "
        "expected_target_path, expected_artifact_hash, entry_identity_json) VALUES (?1, ?2, ?3, "
        "?4, ?5, ?6, ?7)",
        agent_id, entry_name, *center, entry_path, target_path, target.hash, identity_text)));
    // Without this note a later target with the same agent and path would leave the new row in
    // place, because its id is not in the map read earlier.
    rows.inserted(agent_id, entry_path);
    CORVANE_TRY(persistence::store_result(connection.execute(
        "INSERT INTO agent_applications (center_id, agent_id, applied_artifact_hash) VALUES (?1, "
        "?2, ?3)",
        *center, agent_id, target.hash)));
  }
  return {};
}

AccountImportResult<void> check_import_entries_at_commit(const persistence::Entries& entries) {
  auto checked = check_import_entries(entries);
  if (!checked) {
    // Only a stale entry is reported as a device conflict, which is built from the failure itself;
    // other kinds go through the general translation.
    return std::unexpected(checked.error().kind == ImportEntriesFailure::Kind::stale
                               ? device_conflict_of(checked.error())
                               : to_account_import_error(checked.error()));
  }
  return {};
}

}  // namespace corvane::lifecycle::import_entries
