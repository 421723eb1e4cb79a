/*
 * Ties a root folder to its open state database and to the fixed paths derived from it, and guards
 * changes to managed storage with a lock file. Opening first refuses a root in which one of the
 * store's own parts is a link, then opens or creates the database. A caller that needs a settled
 * store takes the mutation lock and then counts unfinished mutations while holding it. Lock
 * failures become StateStoreError here, with busy kept apart from filesystem trouble.
 */
#include "corvane/persistence/db/state_store.hpp"

#include "corvane/base/utf8.hpp"
#include "corvane/platform/fs/entry_status.hpp"

namespace corvane::persistence {

// The derived paths read the member root_, since the parameter is moved from; root_ must therefore
// stay declared before them, as members are initialised in declaration order.
StateStore::StateStore(std::filesystem::path root, std::shared_ptr<StateDatabase> database,
                       platform::ProcessOwner process_owner)
    : database_(std::move(database)),
      root_(std::move(root)),
      content_root_(root_ / "content"),
      versions_repository_(root_ / "versions.git"),
      lock_path_(root_ / "mutation.lock"),
      process_owner_(std::move(process_owner)) {}

// Gives the first linked part in list order. A part that is absent or cannot be inspected is
// passed over, so a root that does not exist yet yields nullopt. The root itself is not tested.
std::optional<std::filesystem::path> linked_store_part(const std::filesystem::path& root) {
  for (const char* name : {state_database_file_name, "state.sqlite3-journal", "content",
                           "versions.git", "mutation.lock", "agent-originals"}) {
    std::filesystem::path part = root / name;
    auto status = platform::inspect_entry(part);
    if (status && status->is_symlink()) return part;
  }
  return std::nullopt;
}

StoreResult<StateStore> StateStore::open(const std::filesystem::path& root,
                                         platform::ProcessOwner process_owner) {
  // Followed, such a link would put the library's database, content, versions or lock
  // wherever it points.
  if (auto linked = linked_store_part(root)) {
    return std::unexpected(StateStoreError::filesystem(linked->string() + " is a link"));
  }
  // Comes after the link check because this call may already create the folder and the database
  // file.
  auto database = CORVANE_TRY(open_state_database(root));
  return StateStore(root, std::move(database), std::move(process_owner));
}

// Replaces the whole set instead of adding to it.
StateStore& StateStore::with_active_agents(std::set<std::string> agent_ids) {
  active_agents_ = std::move(agent_ids);
  return *this;
}

std::filesystem::path StateStore::removals_path(std::string_view operation_id) const {
  return content_root_ / ".removals" / operation_id;
}

StoreResult<FileLockGuard> StateStore::acquire_mutation_lock() const {
  return acquire_file_lock(lock_path_, lock_wait_);
}

StoreResult<FileLockGuard> acquire_file_lock(const std::filesystem::path& path,
                                             std::chrono::nanoseconds wait) {
  auto guard = platform::acquire_file_lock(path, wait);
  if (guard) return std::move(*guard);
  if (guard.error().kind == platform::FileLockError::Kind::busy) {
    return std::unexpected(StateStoreError::busy());
  }
  return std::unexpected(StateStoreError::filesystem(guard.error().message));
}

// With a prepared ingest, a committed ingest and one committed mutation of another kind, the count
// is 2.
StoreResult<std::uint64_t> count_incomplete_mutations(const StateStore& store) {
  return with_connection<StateStoreFamily>(store.database(), [](Connection& connection) {
    // The unfinished listing holds every prepared entry, every committed one except ingests
    // (whose commit is final), and completed entries that still await clean-up, which do not
    // count here; so the count needs no look at the disk.
    return store_result(connection.query_row(
        "SELECT count(*) FROM mutations WHERE state = 'prepared' OR (state = 'committed' AND "
        "kind <> 'ingest')",
        read_first_column<std::uint64_t>));
  });
}

// The lock comes first: counted before it, a mutation could begin between the count and the lock.
// On an error the guard goes out of scope, so the caller holds the lock only on success.
StoreResult<FileLockGuard> lock_without_unfinished_mutations(const StateStore& store) {
  auto guard = CORVANE_TRY(store.acquire_mutation_lock());
  const std::uint64_t incomplete = CORVANE_TRY(count_incomplete_mutations(store));
  if (incomplete != 0) return std::unexpected(StateStoreError::incomplete_mutations(incomplete));
  return guard;
}

// Invalid bytes are an error, not replaced, so the returned text still names the same file.
base::MessageResult<std::string> utf8_path_text(const std::filesystem::path& path) {
  const std::string& bytes = path.native();
  if (!base::is_valid_utf8(bytes)) return std::unexpected(std::string("path is not valid UTF-8"));
  return bytes;
}

}  // namespace corvane::persistence
