// StateStore: the one persistence object of the application. It holds the state database, the
// paths it derives under the store root, the optional set of active agents, and the
// cross-process lock file "mutation.lock" that every change to managed files runs under.
//
// Files under the store root: "state.sqlite3" (the state database), "content/" (the artifact
// store), "versions.git" (the version ledger) and "mutation.lock" (created on first use, never
// written, never deleted). Opening creates only the database.
//
// Lock order of a writing operation: mutation.lock first, then the connection lock, then
// "BEGIN IMMEDIATE"; released in the reverse order. Nothing asks for mutation.lock while it
// holds the connection lock.
//
// Thread-safety: copies share the database handle and may be used from any thread; the
// database serializes on its connection lock, managed-file work on mutation.lock.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "corvane/base/message_result.hpp"
#include "corvane/persistence/db/state_database.hpp"
#include "corvane/persistence/db/state_store_error.hpp"
#include "corvane/platform/lock/file_lock.hpp"
#include "corvane/platform/process/process_owner.hpp"

namespace corvane::persistence {

using FileLockGuard = platform::FileLockGuard;

// How long mutation.lock is waited for before the operation fails with Busy.
inline constexpr std::chrono::nanoseconds mutation_lock_wait = std::chrono::seconds(5);

// The first of the store root's own entries (the database and its journal, "content",
// "versions.git", "mutation.lock", "agent-originals") that is a symbolic link, if any. The root
// itself may be a link; what the store keeps inside it must not lead elsewhere.
std::optional<std::filesystem::path> linked_store_part(const std::filesystem::path& root);

class StateStore {
 public:
  // Opens the state database under `root` (its errors are returned unchanged) and derives the
  // store's paths; the store's child programs (Git) run under `process_owner`. Creates no
  // folder besides what the database needs and leaves the lock file alone. A root with a part
  // that is a link (linked_store_part) is refused with a Filesystem error naming it.
  static StoreResult<StateStore> open(const std::filesystem::path& root,
                                      platform::ProcessOwner process_owner);

  // Replaces the set of active agents.
  StateStore& with_active_agents(std::set<std::string> agent_ids);
  // Absent until the runtime sets it.
  const std::optional<std::set<std::string>>& active_agents() const { return active_agents_; }

  StateDatabase& database() const { return *database_; }
  const std::shared_ptr<StateDatabase>& database_handle() const { return database_; }
  // The state store's connection lock (Unreadable "database lock is poisoned" when poisoned).
  StoreResult<ConnectionGuard> lock_connection() const { return database_->lock_connection(); }

  const std::filesystem::path& root() const { return root_; }
  const std::filesystem::path& content_root() const { return content_root_; }
  const std::filesystem::path& versions_repository() const { return versions_repository_; }
  const std::filesystem::path& lock_path() const { return lock_path_; }
  std::chrono::nanoseconds lock_wait() const { return lock_wait_; }
  const platform::ProcessOwner& process_owner() const { return process_owner_; }

  // content/.removals/<operation id>: where a removal stages what it takes away.
  std::filesystem::path removals_path(std::string_view operation_id) const;

  // mutation.lock, waited for lock_wait().
  StoreResult<FileLockGuard> acquire_mutation_lock() const;

 private:
  StateStore(std::filesystem::path root, std::shared_ptr<StateDatabase> database,
             platform::ProcessOwner process_owner);

  std::optional<std::set<std::string>> active_agents_;
  std::shared_ptr<StateDatabase> database_;
  std::filesystem::path root_;
  std::filesystem::path content_root_;
  std::filesystem::path versions_repository_;
  std::filesystem::path lock_path_;
  std::chrono::nanoseconds lock_wait_ = mutation_lock_wait;
  platform::ProcessOwner process_owner_;
};

// Takes the lock file at `path`, waiting up to `wait` with 50 ms polling: Busy when still held
// elsewhere at the deadline, Filesystem when the file cannot be opened or locked.
StoreResult<FileLockGuard> acquire_file_lock(const std::filesystem::path& path,
                                             std::chrono::nanoseconds wait);

// mutation.lock, provided the journal holds no entry that still needs recovery: for imports,
// which must not start on top of half-finished changes. IncompleteMutations (with the lock
// released) when there are such entries.
StoreResult<FileLockGuard> lock_without_unfinished_mutations(const StateStore& store);

// The number of journal entries that are listed as unfinished and not yet "completed".
StoreResult<std::uint64_t> count_incomplete_mutations(const StateStore& store);

// A path as text for writing into the database: "path is not valid UTF-8" otherwise.
base::MessageResult<std::string> utf8_path_text(const std::filesystem::path& path);

}  // namespace corvane::persistence
