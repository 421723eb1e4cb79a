/*
 * Gathers the folders that hold the database file, the managed entries and the files of subagent
 * installations. The mutation lock is taken first and the connection second, and both are held
 * until the list is built, so all the sources are read from one state. A single failure gives an
 * error and no partial list.
 */
#include "corvane/persistence/snapshot/backup_roots.hpp"

#include <set>

#include "corvane/persistence/db/row_readers.hpp"
#include "corvane/persistence/subagents/subagent_rows.hpp"

namespace corvane::persistence {
namespace {

using Kind = SnapshotCaptureError::Kind;

SnapshotCaptureError roots_failed() { return SnapshotCaptureError{.kind = Kind::Failed}; }

CaptureResult<std::filesystem::path> parent_folder(const std::filesystem::path& path) {
  std::filesystem::path parent = path.parent_path();
  // A bare name such as "a.db" has an empty parent, and the root is its own parent; neither gives
  // a folder to back up.
  if (parent.empty() || parent == path) return std::unexpected(roots_failed());
  return parent;
}

}  // namespace

CaptureResult<std::vector<std::filesystem::path>> collect_backup_roots(const StateStore& store) {
  auto mutation_lock = lock_without_unfinished_mutations(store);
  if (!mutation_lock) return std::unexpected(capture_error_from_store(mutation_lock.error()));
  auto guard = store.lock_connection();
  if (!guard) return std::unexpected(roots_failed());
  Connection& connection = guard->connection();

  // The set merges repeats: "/a/x" and "/a/y" add "/a" once.
  std::set<std::filesystem::path> roots;
  roots.insert(CORVANE_TRY(parent_folder(store.database().path())));
  auto entries = connection.query_all("SELECT entry_path FROM managed_entries",
                                      read_first_column<std::filesystem::path>);
  if (!entries) {
    return std::unexpected(
        capture_error_from_store(StateStoreError::from_database(std::move(entries).error())));
  }
  for (const auto& entry : *entries) roots.insert(CORVANE_TRY(parent_folder(entry)));
  auto subagents = load_subagents_state(connection);
  if (!subagents) return std::unexpected(roots_failed());
  for (const auto& installation : subagents->installations) {
    for (const auto& file : installation.files) {
      roots.insert(CORVANE_TRY(parent_folder(std::filesystem::path(file.path))));
    }
  }
  return std::vector<std::filesystem::path>(roots.begin(), roots.end());
}

}  // namespace corvane::persistence
