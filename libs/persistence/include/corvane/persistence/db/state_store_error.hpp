// StateStoreError: the error of the state database and of the private storage built on it,
// with its display texts and the conversions other modules apply to it.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <type_traits>

#include "corvane/base/message_result.hpp"
#include "corvane/persistence/db/database_error.hpp"

namespace corvane::persistence {

class StateStoreError {
 public:
  enum class Kind {
    unsupported_schema_version,
    busy,
    unreadable,
    database,
    filesystem,
    recovery_failed,
    incomplete_mutations,
  };

  // "unsupported state schema version {version}"
  static StateStoreError unsupported_schema_version(std::int64_t version);
  // "another process is changing managed state"
  static StateStoreError busy();
  // "state database is not readable: {detail}"
  static StateStoreError unreadable(std::string detail);
  // "state database failed: {error}"
  static StateStoreError database(DatabaseError error);
  // "state filesystem failed: {io error text}"
  static StateStoreError filesystem(std::string io_error_text);
  // "managed storage recovery failed: {detail}"
  static StateStoreError recovery_failed(std::string detail);
  // "managed storage has {count} incomplete mutation(s)"
  static StateStoreError incomplete_mutations(std::uint64_t count);

  // A SQLite failure inside the store: `busy` for a busy failure, else `database`.
  static StateStoreError from_database(DatabaseError error);

  Kind kind() const { return kind_; }
  std::int64_t version() const { return version_; }
  std::uint64_t count() const { return count_; }
  // The text of `unreadable`, `filesystem` and `recovery_failed`.
  const std::string& detail() const { return detail_; }
  // The error of `database`.
  const std::optional<DatabaseError>& database_error() const { return database_; }

  // `busy`, or `database` holding a busy failure.
  bool is_busy() const;

  // The display text.
  std::string text() const;

  friend bool operator==(const StateStoreError&, const StateStoreError&) = default;

 private:
  explicit StateStoreError(Kind kind) : kind_(kind) {}

  Kind kind_;
  std::int64_t version_ = 0;
  std::uint64_t count_ = 0;
  std::string detail_;
  std::optional<DatabaseError> database_;
};

std::ostream& operator<<(std::ostream& out, const StateStoreError& error);

template <typename T>
using StoreResult = std::expected<T, StateStoreError>;

// A database result in the store's terms: a busy failure becomes Busy, any other Database.
template <typename T>
StoreResult<T> store_result(DbResult<T> result) {
  if (!result) return std::unexpected(StateStoreError::from_database(std::move(result).error()));
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*result);
  }
}

// "busy" for a busy error (or a database error that is a busy failure), otherwise the display
// text: the message of stores that report failures as text.
std::string store_error_message(const StateStoreError& error);

// A database result for stores that report failures as text (store_error_message).
template <typename T>
base::MessageResult<T> text_result(DbResult<T> result) {
  if (!result) {
    return std::unexpected(
        store_error_message(StateStoreError::from_database(std::move(result).error())));
  }
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*result);
  }
}

// The three classes the snapshot capture, backup roots and imports tell apart.
enum class StoreErrorClass { busy, recovery_required, failed };
StoreErrorClass classify_store_error(const StateStoreError& error);

}  // namespace corvane::persistence
