// The state database: the SQLite file "state.sqlite3" in the store root, its one working
// connection and the lock that guards it, and the transaction frames every store operation
// runs in.
//
// Thread-safety: StateDatabase is shared by every thread of the process. The connection is
// opened without SQLite's own mutex, so it is reached only through a ConnectionGuard, which
// holds the connection lock; at most one operation uses the connection at a time, from its
// first statement to its last (COMMIT and ROLLBACK included). Waiting for the lock has no
// time-out.
//
// Read sessions: `read_together` holds the connection for a stretch of reads on one thread and
// runs them in one read transaction, so that SQLite looks at the file once for all of them
// instead of once per statement. Every frame the same thread opens meanwhile joins the session
// instead of taking the lock again; a write frame inside one is refused by SQLite, since a
// session only ever wraps code that reads.
//
// Poisoning: when an operation ends abnormally while it holds the lock (an exception leaves
// its body), the lock becomes poisoned for the rest of the process and every later attempt to
// take it fails with the family's lock error. The open transaction of such an operation is
// rolled back as the guard lets go, so nothing of it remains and no other process is kept out
// of the file.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>

#include "corvane/base/message_result.hpp"
#include "corvane/content_contracts/library_error.hpp"
#include "corvane/persistence/db/connection.hpp"
#include "corvane/persistence/db/database_error.hpp"
#include "corvane/persistence/db/state_store_error.hpp"

namespace corvane::persistence {

// The file name of the state database inside the store root.
inline constexpr const char* state_database_file_name = "state.sqlite3";
// The schema version this program reads and writes; any other is refused.
inline constexpr std::int64_t state_schema_version = 1;
// SQLite's wait for another process's write lock, on every connection.
inline constexpr int state_busy_timeout_ms = 5000;
// The text of a poisoned connection lock.
inline constexpr const char* database_lock_poisoned_text = "database lock is poisoned";

class StateDatabase;

// Exclusive use of the working connection while it lives.
class ConnectionGuard {
 public:
  ConnectionGuard(ConnectionGuard&& other) noexcept;
  ConnectionGuard& operator=(ConnectionGuard&&) = delete;
  ConnectionGuard(const ConnectionGuard&) = delete;
  ConnectionGuard& operator=(const ConnectionGuard&) = delete;
  // Releases the lock; poisons it first when an exception is leaving the holder.
  ~ConnectionGuard();

  Connection& connection() { return *connection_; }
  Connection* operator->() { return connection_; }

  // Marks the lock poisoned for the rest of the process, for a holder that finds the connection
  // in a state no later operation may build on.
  void poison() noexcept;

 private:
  friend class StateDatabase;
  ConnectionGuard(StateDatabase& database, std::unique_lock<std::mutex> lock);

  StateDatabase* database_;
  Connection* connection_;
  std::unique_lock<std::mutex> lock_;
  int exceptions_on_entry_;
};

// How an error family reports the failures of the frame itself. A family is a type with
//   using Error = ...;
//   static Error lock_poisoned();
//   static Error begin_failed(DatabaseError);   // a failed "BEGIN ..."
//   static Error commit_failed(DatabaseError);  // a failed "COMMIT"
template <typename F>
concept ErrorFamily = requires(DatabaseError error) {
  typename F::Error;
  { F::lock_poisoned() } -> std::convertible_to<typename F::Error>;
  { F::begin_failed(error) } -> std::convertible_to<typename F::Error>;
  { F::commit_failed(error) } -> std::convertible_to<typename F::Error>;
};

// The state store's own family: poisoned → Unreadable("database lock is poisoned"); a busy
// BEGIN or COMMIT → Busy; any other → Database.
struct StateStoreFamily {
  using Error = StateStoreError;
  static Error lock_poisoned() { return StateStoreError::unreadable(database_lock_poisoned_text); }
  static Error begin_failed(DatabaseError error) {
    return StateStoreError::from_database(std::move(error));
  }
  static Error commit_failed(DatabaseError error) {
    return StateStoreError::from_database(std::move(error));
  }
};

// Operations that report failures as text: "busy" for a busy BEGIN or COMMIT, otherwise the
// display text of the Database error; a poisoned lock reads as the library's lock error
// ("library repository failed: database lock is poisoned"), as every such operation reports it.
struct TextFamily {
  using Error = std::string;
  static Error lock_poisoned();
  static Error begin_failed(DatabaseError error) {
    return store_error_message(StateStoreError::from_database(std::move(error)));
  }
  static Error commit_failed(DatabaseError error) {
    return store_error_message(StateStoreError::from_database(std::move(error)));
  }
};

// Plain texts, as the library's repositories report them: a poisoned lock in the library's
// words, a failed BEGIN or COMMIT as TextFamily gives it, a failed statement (through
// `statement_result`) as the database error's own text.
struct LibraryTextFamily {
  using Error = std::string;
  static Error lock_poisoned();
  static Error begin_failed(DatabaseError error) {
    return TextFamily::begin_failed(std::move(error));
  }
  static Error commit_failed(DatabaseError error) {
    return TextFamily::commit_failed(std::move(error));
  }
};

template <typename T>
base::MessageResult<T> statement_result(DbResult<T> result) {
  if (!result) return std::unexpected(result.error().text());
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*result);
  }
}

// A store error in the library's terms: Busy for a busy error (or a database error that is a
// busy failure), otherwise Repository with the error's display text.
content_contracts::LibraryError store_error_to_library_error(const StateStoreError& error);

// A library error met during recovery: RecoveryFailed with the library error's display text.
StateStoreError library_error_to_recovery_failed(const content_contracts::LibraryError& error);

// A database result in the library's terms (store_error_to_library_error).
template <typename T>
std::expected<T, content_contracts::LibraryError> library_result(DbResult<T> result) {
  if (!result) {
    return std::unexpected(
        store_error_to_library_error(StateStoreError::from_database(std::move(result).error())));
  }
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*result);
  }
}

// The library repository: poisoned → Repository("database lock is poisoned"); a busy BEGIN or
// COMMIT → Busy; any other → Repository with the Database display text.
struct LibraryFamily {
  using Error = content_contracts::LibraryError;
  static Error lock_poisoned() {
    return content_contracts::LibraryError::repository(database_lock_poisoned_text);
  }
  static Error begin_failed(DatabaseError error) {
    return store_error_to_library_error(StateStoreError::from_database(std::move(error)));
  }
  static Error commit_failed(DatabaseError error) {
    return store_error_to_library_error(StateStoreError::from_database(std::move(error)));
  }
};

// Rows of the journal found settled for good: a finished entry that left nothing behind on disk
// (its clean-up paths are named by its own id, so nothing brings them back). Kept by rowid with
// the entry's id, so that a rowid SQLite gives again to another entry is looked at afresh.
// Thread-safe; it lives as long as the database object and is never written to the file.
class SettledRows {
 public:
  bool contains(std::int64_t rowid, std::string_view id) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = rows_.find(rowid);
    return found != rows_.end() && found->second == id;
  }
  void add(std::int64_t rowid, std::string id) {
    std::lock_guard<std::mutex> lock(mutex_);
    rows_.insert_or_assign(rowid, std::move(id));
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::int64_t, std::string> rows_;
};

class StateDatabase {
 public:
  // Takes over a working connection already configured (see open_state_database).
  StateDatabase(std::filesystem::path path, Connection connection);
  StateDatabase(const StateDatabase&) = delete;
  StateDatabase& operator=(const StateDatabase&) = delete;

  const std::filesystem::path& path() const { return path_; }

  // Takes the connection lock; a poisoned lock is released at once and fails with the family's
  // lock error.
  template <ErrorFamily Family>
  std::expected<ConnectionGuard, typename Family::Error> lock() {
    // Inside this thread's read session the connection is already held: the guard joins it.
    if (session_holder_ == this) return ConnectionGuard(*this, std::unique_lock<std::mutex>());
    std::unique_lock<std::mutex> lock(mutex_);
    if (poisoned_.load()) {
      lock.unlock();
      return std::unexpected(Family::lock_poisoned());
    }
    return ConnectionGuard(*this, std::move(lock));
  }

  // The state store's lock: Unreadable("database lock is poisoned") when poisoned.
  StoreResult<ConnectionGuard> lock_connection() { return lock<StateStoreFamily>(); }

  // The library repository's lock: Repository("database lock is poisoned") when poisoned.
  std::expected<ConnectionGuard, content_contracts::LibraryError> lock_state_connection() {
    return lock<LibraryFamily>();
  }

  bool poisoned() const { return poisoned_.load(); }

  // Runs `reads` holding the connection, in one read transaction, for the calling thread (see
  // the top of this file). The reads report their own failures as they would alone: when the
  // lock is poisoned or the transaction cannot begin, `reads` runs without a session. Nothing
  // is poisoned by an exception leaving `reads`, since the session itself has nothing to undo;
  // a session already open on this thread is simply joined.
  void read_together(const std::function<void()>& reads);

  // Whether the calling thread is inside a read session of this database.
  bool in_read_session() const { return session_holder_ == this; }

  // The journal's finished entries already found to have left nothing behind.
  SettledRows& settled_mutations() { return settled_mutations_; }

 private:
  friend class ConnectionGuard;

  static thread_local const StateDatabase* session_holder_;

  std::filesystem::path path_;
  Connection connection_;
  std::mutex mutex_;
  std::atomic<bool> poisoned_{false};
  SettledRows settled_mutations_;
};

// Opens the state database under `root`: creates the root folder and its parents, checks an
// existing file read-only (schema version and validation), opens the working connection
// (busy time-out 5 s, foreign keys on) and gives a new file the whole schema in one
// transaction. An existing file at user_version 0, empty or not, is refused as any other
// version is: a new database only ever appears under its name with its whole schema, so such
// a file is damaged or foreign and is kept as it is.
StoreResult<std::shared_ptr<StateDatabase>> open_state_database(const std::filesystem::path& root);

namespace detail {
// Runs one control statement ("BEGIN IMMEDIATE", "COMMIT", "ROLLBACK", ...).
DbResult<void> run_control_statement(Connection& connection, std::string_view sql);
// "ROLLBACK" when a transaction is still open; its outcome is ignored.
void roll_back_if_open(Connection& connection) noexcept;

template <typename Body>
using BodyResult = std::invoke_result_t<Body, Connection&>;

template <ErrorFamily Family, typename Body>
BodyResult<Body> run_transaction(StateDatabase& database, std::string_view begin, Body&& body) {
  using Result = BodyResult<Body>;
  static_assert(std::is_same_v<typename Result::error_type, typename Family::Error>,
                "a transaction body reports errors of its family");
  // A read inside this thread's read session already sees one consistent state.
  if (begin == "BEGIN DEFERRED" && database.in_read_session()) {
    auto guard = database.lock<Family>();
    if (!guard) return Result(std::unexpected(std::move(guard).error()));
    return body(guard->connection());
  }
  auto guard = database.lock<Family>();
  if (!guard) return Result(std::unexpected(std::move(guard).error()));
  Connection& connection = guard->connection();
  if (auto begun = run_control_statement(connection, begin); !begun) {
    return Result(std::unexpected(Family::begin_failed(std::move(begun).error())));
  }
  Result result = body(connection);
  if (result.has_value()) {
    auto committed = run_control_statement(connection, "COMMIT");
    roll_back_if_open(connection);
    if (!committed)
      return Result(std::unexpected(Family::commit_failed(std::move(committed).error())));
    return result;
  }
  roll_back_if_open(connection);
  return result;
}
}  // namespace detail

// Runs `body` (Connection& -> std::expected<T, Family::Error>) as one "BEGIN IMMEDIATE"
// transaction under the connection lock: committed when the body succeeds, rolled back when it
// fails (its error returned unchanged) or when COMMIT fails (the family's COMMIT error). Never
// retries: a busy failure after SQLite's 5-second wait is reported at once.
template <ErrorFamily Family, typename Body>
detail::BodyResult<Body> with_immediate_transaction(StateDatabase& database, Body&& body) {
  return detail::run_transaction<Family>(database, "BEGIN IMMEDIATE", std::forward<Body>(body));
}

// The same frame with "BEGIN DEFERRED": a read transaction that sees one consistent state.
template <ErrorFamily Family, typename Body>
detail::BodyResult<Body> with_read_transaction(StateDatabase& database, Body&& body) {
  return detail::run_transaction<Family>(database, "BEGIN DEFERRED", std::forward<Body>(body));
}

// Runs `body` under the connection lock without an explicit transaction: each statement reads in
// its own implicit transaction. For operations that only read.
template <ErrorFamily Family, typename Body>
detail::BodyResult<Body> with_connection(StateDatabase& database, Body&& body) {
  using Result = detail::BodyResult<Body>;
  auto guard = database.lock<Family>();
  if (!guard) return Result(std::unexpected(std::move(guard).error()));
  return body(guard->connection());
}

}  // namespace corvane::persistence
