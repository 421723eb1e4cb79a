#include "corvane/persistence/db/state_database.hpp"

#include <sqlite3.h>

#include <exception>
#include <system_error>

#include "corvane/persistence/db/schema.hpp"
#include "corvane/platform/fs/entry_status.hpp"
#include "corvane/platform/fs/file_ops.hpp"
#include "corvane/platform/lock/file_lock.hpp"

namespace corvane::persistence {
namespace {

// A database file that is a link is refused, never followed out of the store root.
constexpr int checking_flags = SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW;
constexpr int working_flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI |
                              SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW;

// A failure of the read-only check: busy, or unreadable with the Database display.
StateStoreError check_failure(DatabaseError error) {
  if (error.is_busy()) return StateStoreError::busy();
  return StateStoreError::unreadable(StateStoreError::database(std::move(error)).text());
}

enum class ExistingFile { valid, hot_journal };

bool is_hot_journal(const DatabaseError& error) {
  return error.kind() == DatabaseError::Kind::sqlite &&
         error.extended_code() == SQLITE_READONLY_ROLLBACK;
}

// Checks an existing file on its own read-only connection, closed on every path. A file at
// user_version 0 (an empty one included) is refused like any other version: a new database only
// ever appears under its name with its whole schema (create_database_file), so such a file is
// not this application's unfinished work but a damaged or foreign one, and it is kept as it is.
// `hot_journal` when the file must first be brought back to its last committed state.
StoreResult<ExistingFile> check_existing_file(const std::filesystem::path& path) {
  auto connection = Connection::open(path, checking_flags);
  if (!connection) {
    if (is_hot_journal(connection.error())) return ExistingFile::hot_journal;
    return std::unexpected(check_failure(std::move(connection).error()));
  }
  if (auto timed = connection->set_busy_timeout(state_busy_timeout_ms); !timed) {
    return std::unexpected(StateStoreError::from_database(std::move(timed).error()));
  }
  auto version = connection->query_row("PRAGMA user_version", read_first_column<std::int64_t>);
  if (!version) {
    if (is_hot_journal(version.error())) return ExistingFile::hot_journal;
    return std::unexpected(check_failure(std::move(version).error()));
  }
  if (*version != state_schema_version) {
    return std::unexpected(StateStoreError::unsupported_schema_version(*version));
  }
  if (auto valid = validate_state_schema(*connection); !valid) {
    return std::unexpected(check_failure(std::move(valid).error()));
  }
  return ExistingFile::valid;
}

// A process that ended in the middle of a write transaction leaves a hot rollback journal
// behind, which only a writable connection may play back; the read-only check would refuse the
// file on every later start. Reading once through a writable connection restores the last
// committed state, as any writer would on its first access.
StoreResult<void> roll_back_hot_journal(const std::filesystem::path& path) {
  auto connection = Connection::open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX);
  if (!connection) return std::unexpected(check_failure(std::move(connection).error()));
  if (auto timed = connection->set_busy_timeout(state_busy_timeout_ms); !timed) {
    return std::unexpected(StateStoreError::from_database(std::move(timed).error()));
  }
  auto version = connection->query_row("PRAGMA user_version", read_first_column<std::int64_t>);
  if (!version) return std::unexpected(check_failure(std::move(version).error()));
  return {};
}

StoreResult<Connection> open_working_connection(const std::filesystem::path& path, bool create) {
  auto connection = Connection::open(path, working_flags);
  if (!connection)
    return std::unexpected(StateStoreError::from_database(std::move(connection).error()));
  if (auto timed = connection->set_busy_timeout(state_busy_timeout_ms); !timed) {
    return std::unexpected(StateStoreError::from_database(std::move(timed).error()));
  }
  if (auto keys = connection->execute_batch("PRAGMA foreign_keys = ON"); !keys) {
    return std::unexpected(StateStoreError::from_database(std::move(keys).error()));
  }
  // A commit removes the rollback journal; the folder holding it is flushed before the commit
  // returns, so what runs after a commit (removing the other copy of something) never outlives
  // the commit itself in a power cut.
  if (auto durable = connection->execute_batch("PRAGMA synchronous = EXTRA"); !durable) {
    return std::unexpected(StateStoreError::from_database(std::move(durable).error()));
  }
  if (create) {
    // On failure the connection is closed on return, which rolls the creation back.
    if (auto created = create_state_schema(*connection); !created) {
      return std::unexpected(StateStoreError::from_database(std::move(created).error()));
    }
  }
  return std::move(*connection);
}

// Gives a new database its schema under a private folder beside its final name and moves it
// there only once the schema is committed, so a first start that ends half-way leaves no
// state.sqlite3 behind (only the private folder). False when another process put a database
// under the name first; that one is then checked like any existing file.
StoreResult<bool> create_database_file(const std::filesystem::path& root,
                                       const std::filesystem::path& path) {
  auto folder = platform::make_private_temp_directory(root, ".state-creation-");
  if (!folder) return std::unexpected(StateStoreError::filesystem(folder.error().message));
  const std::filesystem::path building = *folder / state_database_file_name;
  // Closed at once: the name moves only while no connection has the file open.
  StoreResult<void> created;
  if (auto connection = open_working_connection(building, true); !connection) {
    created = std::unexpected(std::move(connection).error());
  }
  auto moved = [&]() -> StoreResult<bool> {
    CORVANE_TRY(std::move(created));
    if (auto renamed = platform::rename_no_replace(building, path); !renamed) {
      if (renamed.error().kind() == platform::FsErrorKind::already_exists) return false;
      return std::unexpected(StateStoreError::filesystem(renamed.error().message));
    }
    if (auto synced = platform::sync_directory(root); !synced) {
      return std::unexpected(StateStoreError::filesystem(synced.error().message));
    }
    return true;
  }();
  (void)platform::remove_tree(*folder);
  return moved;
}

// The data folder holds the library's copies of the user's skills and the agents' own folders it
// set aside, and those keep no permission bits but the owner's execute bit: the folder itself is
// the owner's alone, so that a file the user kept private is not readable by others through it
// (an agent's link leads into it). Best effort: a folder the process does not own stays as it is.
void keep_private(const std::filesystem::path& root) {
  auto status = platform::inspect_entry(root);
  if (!status || !status->is_directory() || (status->mode & 077) == 0) return;
  (void)platform::set_mode(root, status->mode & 0700);
}

}  // namespace

ConnectionGuard::ConnectionGuard(StateDatabase& database, std::unique_lock<std::mutex> lock)
    : database_(&database),
      connection_(&database.connection_),
      lock_(std::move(lock)),
      exceptions_on_entry_(std::uncaught_exceptions()) {}

ConnectionGuard::ConnectionGuard(ConnectionGuard&& other) noexcept
    : database_(std::exchange(other.database_, nullptr)),
      connection_(std::exchange(other.connection_, nullptr)),
      lock_(std::move(other.lock_)),
      exceptions_on_entry_(other.exceptions_on_entry_) {}

ConnectionGuard::~ConnectionGuard() {
  if (database_ == nullptr || !lock_.owns_lock()) return;
  if (std::uncaught_exceptions() > exceptions_on_entry_) poison();
}

void ConnectionGuard::poison() noexcept {
  if (database_ == nullptr) return;
  database_->poisoned_.store(true);
  detail::roll_back_if_open(*connection_);
}

StateDatabase::StateDatabase(std::filesystem::path path, Connection connection)
    : path_(std::move(path)), connection_(std::move(connection)) {}

thread_local const StateDatabase* StateDatabase::session_holder_ = nullptr;

void StateDatabase::read_together(const std::function<void()>& reads) {
  if (session_holder_ == this) {
    reads();
    return;
  }
  std::unique_lock<std::mutex> lock(mutex_);
  if (poisoned_.load() || !detail::run_control_statement(connection_, "BEGIN DEFERRED")) {
    lock.unlock();
    reads();
    return;
  }
  session_holder_ = this;
  // Ends the transaction (a frame inside may already have ended it) and lets the connection
  // go, however `reads` leaves.
  struct SessionEnd {
    StateDatabase& database;
    ~SessionEnd() {
      session_holder_ = nullptr;
      if (!database.connection_.is_autocommit()) {
        (void)detail::run_control_statement(database.connection_, "COMMIT");
      }
      detail::roll_back_if_open(database.connection_);
    }
  } end{*this};
  reads();
}

content_contracts::LibraryError store_error_to_library_error(const StateStoreError& error) {
  if (error.is_busy()) return content_contracts::LibraryError::busy();
  return content_contracts::LibraryError::repository(error.text());
}

StateStoreError library_error_to_recovery_failed(const content_contracts::LibraryError& error) {
  return StateStoreError::recovery_failed(error.message());
}

namespace detail {

DbResult<void> run_control_statement(Connection& connection, std::string_view sql) {
  auto statement = CORVANE_TRY(connection.prepare_cached(sql));
  while (CORVANE_TRY(statement.step())) {
  }
  return {};
}

void roll_back_if_open(Connection& connection) noexcept {
  if (!connection.is_autocommit()) (void)run_control_statement(connection, "ROLLBACK");
}

}  // namespace detail

StoreResult<std::shared_ptr<StateDatabase>> open_state_database(const std::filesystem::path& root) {
  // Durably: at a first start the data folder is new, and a lost name would lose the library
  // while the agents' folders already hold links into it.
  if (auto made = platform::make_directories_durably(root); !made) {
    return std::unexpected(StateStoreError::filesystem(platform::os_error_text(made.error().code)));
  }
  // An absolute path keeps a root that begins with "file:" from being read as a URI. The root
  // may itself be reached through links (the user's choice of place); SQLite refuses a link
  // anywhere in the name it is given, so it gets the root's real path and refuses only a
  // database file that is a link.
  std::error_code error;
  std::filesystem::path path = std::filesystem::canonical(root, error) / state_database_file_name;
  if (error)
    return std::unexpected(StateStoreError::filesystem(platform::os_error_text(error.value())));
  keep_private(path.parent_path());

  // A file whose metadata cannot be read counts as absent. A link counts as present, so that
  // it is refused rather than replaced.
  const bool exists = platform::inspect_entry(path).has_value();
  if (!exists && CORVANE_TRY(create_database_file(path.parent_path(), path))) {
    Connection connection = CORVANE_TRY(open_working_connection(path, false));
    return std::make_shared<StateDatabase>(std::move(path), std::move(connection));
  }
  ExistingFile existing = CORVANE_TRY(check_existing_file(path));
  if (existing == ExistingFile::hot_journal) {
    CORVANE_TRY(roll_back_hot_journal(path));
    existing = CORVANE_TRY(check_existing_file(path));
    if (existing == ExistingFile::hot_journal) {
      return std::unexpected(check_failure(DatabaseError::sqlite(
          SQLITE_READONLY, SQLITE_READONLY_ROLLBACK, "attempt to write a readonly database")));
    }
  }
  Connection connection = CORVANE_TRY(open_working_connection(path, false));
  return std::make_shared<StateDatabase>(std::move(path), std::move(connection));
}

}  // namespace corvane::persistence

namespace corvane::persistence {

std::string TextFamily::lock_poisoned() { return LibraryFamily::lock_poisoned().message(); }

std::string LibraryTextFamily::lock_poisoned() { return LibraryFamily::lock_poisoned().message(); }

}  // namespace corvane::persistence
