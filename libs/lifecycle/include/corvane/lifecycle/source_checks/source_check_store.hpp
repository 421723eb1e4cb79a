// The source check store: the last check of each library skill against its source (one row of
// `source_checks` per skill), the reads a check is built on, and the two transactions that store
// a check only while nothing it was computed from has changed.
//
// `record_source_check` closes a running "check_content" operation and stores its check;
// `commit_source_check` stores a check made library-side against the origin row its caller read
// earlier, and `store_source_check_result` runs it under mutation.lock. Both compare before they
// write, inside one BEGIN IMMEDIATE transaction, and roll everything back on any failure, so a
// stale or refused check leaves every row as it was. Every write replaces all stored columns and
// sets `read_token_json` to NULL.
//
// Thread-safety: any thread; the store serializes on its connection lock.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "corvane/base/message_result.hpp"
#include "corvane/json/value.hpp"
#include "corvane/persistence/db/connection.hpp"
#include "corvane/persistence/db/state_store.hpp"
#include "corvane/persistence/discovery/source_operation_log.hpp"
#include "corvane/persistence/journal/mutation_scope.hpp"
#include "corvane/persistence/records/center_snapshot.hpp"
#include "corvane/persistence/records/content_source_snapshot.hpp"

namespace corvane::lifecycle {

inline constexpr const char* k_terminal_mismatch =
    "source check terminal does not match its running operation";

// The error of managed state operations, with its display text.
class ManagedStateError {
 public:
  enum class Kind { busy, stale, recovery_required, unsupported_version, failed };

  static ManagedStateError busy() { return ManagedStateError(Kind::busy, {}); }
  static ManagedStateError stale() { return ManagedStateError(Kind::stale, {}); }
  static ManagedStateError recovery_required() {
    return ManagedStateError(Kind::recovery_required, {});
  }
  static ManagedStateError unsupported_version() {
    return ManagedStateError(Kind::unsupported_version, {});
  }
  static ManagedStateError failed(std::string detail) {
    return ManagedStateError(Kind::failed, std::move(detail));
  }

  Kind kind() const { return kind_; }
  const std::string& detail() const { return detail_; }
  // "managed state is busy", "source check facts changed", "managed state recovery is
  // required", "saved state version is unsupported", "managed state failed: {detail}".
  std::string text() const;

  friend bool operator==(const ManagedStateError&, const ManagedStateError&) = default;

 private:
  ManagedStateError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}
  Kind kind_;
  std::string detail_;
};

std::ostream& operator<<(std::ostream& out, const ManagedStateError& error);

template <typename T>
using ManagedStateResult = std::expected<T, ManagedStateError>;

// Busy, IncompleteMutations and UnsupportedSchemaVersion keep their meaning; anything else is
// Failed with the store error's display text.
ManagedStateError store_error_to_managed_state_error(const persistence::StateStoreError& error);
// Busy for a busy or locked database; otherwise Failed with "state database failed: " and the
// error's text.
ManagedStateError managed_state_error_from_sqlite(const persistence::DatabaseError& error);

// --- the reads ------------------------------------------------------------------------------

struct CheckOriginSource {
  std::string id;
  std::string provider_id;
  std::string provider_key;
  std::string name;
  std::string locator;
  std::string revision;
  json::Value provider_state;
  json::Value metadata;
};

struct CheckOriginItem {
  std::string id;
  std::string name;
  std::string relative_path;
  std::optional<std::string> description;
  std::optional<std::string> content_hash;
  json::Value read_token;
};

// A skill's origin as a check saw it: its source and its item.
struct CenterOrigin {
  CheckOriginSource source;
  CheckOriginItem item;
};

// The final state of a source operation as its runner reports it.
using SourceOperationTerminal = persistence::SourceOperationRecord;

// Field by field; the JSON values by kind and value (1 and 1.0 differ), objects as maps.
bool origin_rows_eq(const CenterOrigin& a, const CenterOrigin& b);

// One row of the origin selection (15 columns: s.id, s.provider_id, s.provider_key, s.name,
// s.locator, s.revision, s.provider_state_json, s.metadata_json, i.id, i.name, i.kind,
// i.relative_path, i.description, i.content_hash, i.read_token_json).
persistence::DbResult<CenterOrigin> read_check_origin_row(const persistence::Row& row);
// One row of the stored-check selection (sc.state, s.id, s.name, sc.source_revision,
// sc.checked_artifact_hash, sc.observed_content_hash, sc.confirmation, sc.error_code,
// sc.checked_at); a state other than the four stored ones fails the read.
persistence::DbResult<persistence::ContentSourceSnapshot> read_stored_check_row(
    const persistence::Row& row);

persistence::DbResult<bool> query_running_source_check(persistence::Connection& connection,
                                                       std::string_view operation_id,
                                                       std::string_view provider_id,
                                                       std::string_view source_id,
                                                       std::string_view targets_json);
persistence::DbResult<std::optional<persistence::CenterSnapshot>> query_center_check_context(
    persistence::Connection& connection, std::string_view center_id);
// The first origin row of the center.
persistence::DbResult<std::optional<CenterOrigin>> load_origin_source(
    persistence::Connection& connection, std::string_view center_id);
persistence::DbResult<std::optional<persistence::ContentSourceSnapshot>> load_stored_source_check(
    persistence::Connection& connection, std::string_view center_id);
persistence::DbResult<std::optional<std::string>> query_center_artifact_hash(
    persistence::Connection& connection, std::string_view center_id);

// Deletes the center's stored check; the number of rows deleted (0 or 1). The center need not
// exist.
persistence::DbResult<std::size_t> delete_source_check(persistence::Connection& connection,
                                                       std::string_view center_id);

// The skill's stored check; none when it has no row. A failed read is the database's message.
base::MessageResult<std::optional<persistence::ContentSourceSnapshot>> load_source_check(
    const persistence::StateStore& store, std::string_view center_id);

// --- the check context ----------------------------------------------------------------------

// What a running check of one skill started from: its operation, the skill row, its origin and
// its stored check.
struct SourceCheckFacts {
  std::string operation_id;
  std::string provider_id;
  std::string source_id;
  std::string center_id;
  // The second target of the check's operation (the first is the center id).
  std::string origin_item_id;
  // The artifact hash the check is made against.
  std::string artifact_hash;
  std::optional<persistence::CenterSnapshot> center;
  std::optional<CenterOrigin> origin;
  std::optional<persistence::ContentSourceSnapshot> stored_check;
};

// Reads the context of a check that begins now, under operation `operation_id`; a center that
// is gone, or one without an origin, is Stale.
ManagedStateResult<SourceCheckFacts> read_source_check_facts(persistence::Connection& connection,
                                                             std::string_view operation_id,
                                                             std::string_view center_id);

// Whether the center and its first origin still exist and, with the stored check, are still
// those of the facts; Stale otherwise.
ManagedStateResult<void> verify_source_check_facts(persistence::Connection& connection,
                                                   const SourceCheckFacts& context);
// Whether `record` is the terminal of the context's still-running check_content operation.
ManagedStateResult<void> check_running_source_check(
    persistence::Connection& connection, const SourceCheckFacts& context,
    const persistence::SourceOperationRecord& record);
// Inserts or replaces the center's check; refuses a snapshot without its artifact hash or its
// time, or in a state that is never stored.
ManagedStateResult<void> upsert_source_check(persistence::Connection& connection,
                                             std::string_view center_id,
                                             const persistence::ContentSourceSnapshot& snapshot);

// --- the transactions -----------------------------------------------------------------------

ManagedStateResult<void> record_source_check(
    const persistence::StateStore& store, const SourceCheckFacts& context,
    const persistence::SourceOperationRecord& record,
    const std::optional<persistence::ContentSourceSnapshot>& snapshot);

ManagedStateResult<void> commit_source_check(
    const persistence::StateStore& store, std::string_view center_id,
    const std::optional<persistence::ContentSourceSnapshot>& seen_stored_check,
    const CenterOrigin& seen_origin, const persistence::ContentSourceSnapshot& snapshot);

// The direct commit: reads the center's origin (none is Stale, before any lock), takes
// mutation.lock while no unfinished journal entry concerns the origin item (`pending_scope`
// builds their scopes; one that does gives RecoveryRequired), and runs commit_source_check
// against `expected` and that origin. The lock is released on every path.
ManagedStateResult<void> store_source_check_result(
    const persistence::StateStore& store, const persistence::EntryScopeBuilder& pending_scope,
    std::string_view center_id, const std::optional<persistence::ContentSourceSnapshot>& expected,
    const persistence::ContentSourceSnapshot& snapshot);

}  // namespace corvane::lifecycle
