/*
 * Builds store errors through named factories and turns them into text or into a coarse class for
 * callers. An error carries a kind plus the one field that kind uses, and text() reads the field
 * that the factory filled. Busy can appear in two forms, as its own kind or as a wrapped busy
 * database error, so callers should ask is_busy() and not compare the kind.
 */
#include "corvane/persistence/db/state_store_error.hpp"

#include <fmt/format.h>

namespace corvane::persistence {

StateStoreError StateStoreError::unsupported_schema_version(std::int64_t version) {
  StateStoreError error(Kind::unsupported_schema_version);
  error.version_ = version;
  return error;
}

StateStoreError StateStoreError::busy() { return StateStoreError(Kind::busy); }

// The detail may itself be a full error text: check_failure passes the text of a database error,
// which gives "state database is not readable: state database failed: ...".
StateStoreError StateStoreError::unreadable(std::string detail) {
  StateStoreError error(Kind::unreadable);
  error.detail_ = std::move(detail);
  return error;
}

// Wraps the error as it is, even a busy one; from_database is the variant that folds busy into its
// own kind.
StateStoreError StateStoreError::database(DatabaseError database_error) {
  StateStoreError error(Kind::database);
  error.database_ = std::move(database_error);
  return error;
}

StateStoreError StateStoreError::filesystem(std::string io_error_text) {
  StateStoreError error(Kind::filesystem);
  error.detail_ = std::move(io_error_text);
  return error;
}

StateStoreError StateStoreError::recovery_failed(std::string detail) {
  StateStoreError error(Kind::recovery_failed);
  error.detail_ = std::move(detail);
  return error;
}

StateStoreError StateStoreError::incomplete_mutations(std::uint64_t count) {
  StateStoreError error(Kind::incomplete_mutations);
  error.count_ = count;
  return error;
}

StateStoreError StateStoreError::from_database(DatabaseError error) {
  if (error.is_busy()) return busy();
  return database(std::move(error));
}

// The presence test on database_ must precede the call through it.
bool StateStoreError::is_busy() const {
  return kind_ == Kind::busy || (kind_ == Kind::database && database_ && database_->is_busy());
}

std::string StateStoreError::text() const {
  switch (kind_) {
    case Kind::unsupported_schema_version:
      return fmt::format("unsupported state schema version {}", version_);
    case Kind::busy:
      return "another process is changing managed state";
    case Kind::unreadable:
      return fmt::format("state database is not readable: {}", detail_);
    case Kind::database:
      return fmt::format("state database failed: {}", database_ ? database_->text() : "");
    case Kind::filesystem:
      return fmt::format("state filesystem failed: {}", detail_);
    case Kind::recovery_failed:
      return fmt::format("managed storage recovery failed: {}", detail_);
    case Kind::incomplete_mutations:
      return fmt::format("managed storage has {} incomplete mutation(s)", count_);
  }
  // Reached only when kind_ holds a value that the switch does not list.
  return {};
}

std::ostream& operator<<(std::ostream& out, const StateStoreError& error) {
  return out << error.text();
}

// Busy shrinks to the bare word, for both of its forms, where text() would give a sentence.
std::string store_error_message(const StateStoreError& error) {
  if (error.is_busy()) return "busy";
  return error.text();
}

// Busy is tested first, so a wrapped busy database error is not classed as failed. A recovery that
// was tried and failed counts as failed; recovery_required is for incomplete mutations alone.
StoreErrorClass classify_store_error(const StateStoreError& error) {
  if (error.is_busy()) return StoreErrorClass::busy;
  if (error.kind() == StateStoreError::Kind::incomplete_mutations) {
    return StoreErrorClass::recovery_required;
  }
  return StoreErrorClass::failed;
}

}  // namespace corvane::persistence
