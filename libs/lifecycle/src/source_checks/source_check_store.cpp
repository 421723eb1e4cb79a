/*
 * Reads and writes the stored result of checking a skill against its source, and the log row of
 * the operation that made the check. A check begins with read_source_check_facts; before its
 * result is written, the facts are read again in the write transaction, and a difference gives
 * `stale`. record_source_check writes a result together with the operation's final state, while
 * store_source_check_result writes one that has no operation. Both go through upsert_source_check,
 * which keeps one row per center.
 */
#include "corvane/lifecycle/source_checks/source_check_store.hpp"

#include <limits>

#include "corvane/json/record_writer.hpp"
#include "corvane/persistence/db/persistence_utilities.hpp"
#include "corvane/persistence/db/state_database.hpp"
#include "corvane/persistence/journal/mutation_coordinator.hpp"
#include "corvane/persistence/records/source_check_result.hpp"
#include "corvane/persistence/records/source_provider_error.hpp"

namespace corvane::lifecycle {
namespace {

// The frame's failures: a poisoned lock and a failed BEGIN or COMMIT are store failures.
struct ManagedStateFamily {
  using Error = ManagedStateError;
  static Error lock_poisoned() {
    return store_error_to_managed_state_error(persistence::StateStoreFamily::lock_poisoned());
  }
  static Error begin_failed(persistence::DatabaseError error) {
    return managed_state_error_from_sqlite(std::move(error));
  }
  static Error commit_failed(persistence::DatabaseError error) {
    return managed_state_error_from_sqlite(std::move(error));
  }
};

// Changes the error type of a database result, so that CORVANE_TRY can be used on it in functions
// that return ManagedStateResult. `void` has its own branch because there is no value to move out.
template <typename T>
ManagedStateResult<T> managed(persistence::DbResult<T> result) {
  if (!result) return std::unexpected(managed_state_error_from_sqlite(result.error()));
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*result);
  }
}

std::unexpected<ManagedStateError> stale() { return std::unexpected(ManagedStateError::stale()); }
std::unexpected<ManagedStateError> failed(std::string detail) {
  return std::unexpected(ManagedStateError::failed(std::move(detail)));
}

// Text that does not parse as JSON is reported as `invalid_query`, the same error the row readers
// below use for a value they don't accept.
persistence::DbResult<json::Value> json_column(const persistence::Row& row, int index) {
  auto text = CORVANE_TRY(row.text(index));
  auto value = persistence::parse_payload_json(text);
  if (!value) return std::unexpected(persistence::DatabaseError::invalid_query());
  return std::move(*value);
}

// The first character has to be a lower-case letter; the rest may be lower-case letters, digits or
// `-`. `a1-b` passes, while `1a`, `Ab`, `a_b` and an empty id do not.
bool source_provider_id_valid(std::string_view id) {
  if (id.empty() || id.front() < 'a' || id.front() > 'z') return false;
  for (char c : id) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  }
  return true;
}

// Tells the results of a finished check from the two states that mean there was none. Reading and
// writing both use it, so upsert_source_check does not store a state that read_stored_check_row
// would refuse.
bool stored_state(persistence::SourceCheckState state) {
  return state != persistence::SourceCheckState::no_source &&
         state != persistence::SourceCheckState::unchecked;
}

// read_check_origin_row reads these columns by position, 0 to 14, so the two have to be changed
// together. The joins are inner ones: an origin whose item or source is missing gives no row, and
// the center then counts as having no origin.
constexpr std::string_view origin_selection =
    "SELECT s.id, s.provider_id, s.provider_key, s.name, s.locator, s.revision, "
    "s.provider_state_json, s.metadata_json, i.id, i.name, i.kind, i.relative_path, "
    "i.description, i.content_hash, i.read_token_json FROM origins o "
    "JOIN items i ON i.id = o.item_id JOIN sources s ON s.id = i.source_id "
    "WHERE o.center_id = ?1";

// The left joins keep a stored check readable after its origin has gone; the source id and name
// are then empty. Both are looked up at reading time and are not saved with the check.
// read_stored_check_row reads the columns by position, 0 to 8.
constexpr std::string_view stored_check_selection =
    "SELECT sc.state, s.id, s.name, sc.source_revision, sc.checked_artifact_hash, "
    "sc.observed_content_hash, sc.confirmation, sc.error_code, sc.checked_at "
    "FROM source_checks sc LEFT JOIN origins o ON o.center_id = sc.center_id "
    "LEFT JOIN items i ON i.id = o.item_id LEFT JOIN sources s ON s.id = i.source_id "
    "WHERE sc.center_id = ?1";

// The write steps of the source operations log, inside the caller's transaction.
ManagedStateResult<void> write_source_operation_row(
    persistence::Connection& c, const persistence::SourceOperationRecord& record) {
  const std::string targets = persistence::encode_source_operation_targets(record.targets);
  auto diagnostics = json::to_record_text(record.diagnostics);
  if (!diagnostics) return failed(diagnostics.error().message);
  std::optional<std::string> check_result;
  if (record.check_result) {
    auto text = json::to_record_text(*record.check_result);
    if (!text) return failed(text.error().message);
    check_result = std::move(*text);
  }
  std::optional<std::int64_t> processed;
  if (record.processed) {
    // The counter is unsigned but is stored as a signed 64-bit integer. 9223372036854775807 still
    // fits; one more is refused instead of turning negative.
    if (*record.processed > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return failed(persistence::DatabaseError::integer_conversion().text());
    }
    processed = static_cast<std::int64_t>(*record.processed);
  }
  // For an id that already exists, the kind, provider, source and targets stay as first written;
  // the other columns take the new values. An absent check result therefore clears an older one.
  CORVANE_TRY(managed(c.execute(
      "INSERT INTO source_operations (id, kind, state, provider_id, source_id, "
      "targets_json, message, diagnostics_json, processed, check_result_json, cancellable, "
      "cancel_requested) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12) "
      "ON CONFLICT(id) DO UPDATE SET state = excluded.state, message = excluded.message, "
      "diagnostics_json = excluded.diagnostics_json, processed = excluded.processed, "
      "cancellable = excluded.cancellable, cancel_requested = excluded.cancel_requested, "
      "check_result_json = excluded.check_result_json",
      record.id, persistence::source_operation_kind_text(record.kind),
      persistence::source_operation_state_text(record.state), record.provider_id, record.source_id,
      targets, record.message, *diagnostics, processed, check_result, record.cancellable,
      record.cancel_requested)));
  // A completed refresh clears the provider's failed refreshes from the log. The row just written
  // is completed, so the filter on `failed` does not catch it.
  if (record.kind == persistence::SourceOperationKind::refresh_sources &&
      record.state == persistence::SourceOperationState::completed) {
    CORVANE_TRY(managed(c.execute(
        "DELETE FROM source_operations WHERE provider_id = ?1 AND kind = 'refresh_sources' "
        "AND state = 'failed'",
        record.provider_id)));
  }
  return {};
}

}  // namespace

std::string ManagedStateError::text() const {
  switch (kind_) {
    case Kind::busy:
      return "managed state is busy";
    case Kind::stale:
      return "source check facts changed";
    case Kind::recovery_required:
      return "managed state recovery is required";
    case Kind::unsupported_version:
      return "saved state version is unsupported";
    case Kind::failed:
      return "managed state failed: " + detail_;
  }
  // Reached only by a value outside the enumerators. As the switch has no `default`, a compiler
  // can warn when a new kind has no text.
  return {};
}

std::ostream& operator<<(std::ostream& out, const ManagedStateError& error) {
  return out << error.text();
}

// Busy is tested before the kind, so a busy store is reported as busy whatever its kind. A kind
// not named in the switch becomes `failed` and keeps the store's text.
ManagedStateError store_error_to_managed_state_error(const persistence::StateStoreError& error) {
  if (error.is_busy()) return ManagedStateError::busy();
  switch (error.kind()) {
    case persistence::StateStoreError::Kind::incomplete_mutations:
      return ManagedStateError::recovery_required();
    case persistence::StateStoreError::Kind::unsupported_schema_version:
      return ManagedStateError::unsupported_version();
    default:
      return ManagedStateError::failed(error.text());
  }
}

// Goes through the store's error type, so that busy is recognised by the same test for database
// and store errors.
ManagedStateError managed_state_error_from_sqlite(const persistence::DatabaseError& error) {
  return store_error_to_managed_state_error(persistence::StateStoreError::from_database(error));
}

// Decides whether an origin is still the one that was seen. A renamed source or a new description
// counts as a change even when the content hash is the same. The JSON fields are compared with
// json::equivalent. The item kind is not compared, because read_check_origin_row accepts only
// `skill`.
bool origin_rows_eq(const CenterOrigin& a, const CenterOrigin& b) {
  const CheckOriginSource& s = a.source;
  const CheckOriginSource& t = b.source;
  const CheckOriginItem& i = a.item;
  const CheckOriginItem& j = b.item;
  return s.id == t.id && s.provider_id == t.provider_id && s.provider_key == t.provider_key &&
         s.name == t.name && s.locator == t.locator && s.revision == t.revision &&
         json::equivalent(s.provider_state, t.provider_state) &&
         json::equivalent(s.metadata, t.metadata) && i.id == j.id && i.name == j.name &&
         i.relative_path == j.relative_path && i.description == j.description &&
         i.content_hash == j.content_hash && json::equivalent(i.read_token, j.read_token);
}

// Fills the origin in the column order of origin_selection. A malformed provider id or an item of
// another kind fails the read, so that it is not mistaken for a skill without an origin.
persistence::DbResult<CenterOrigin> read_check_origin_row(const persistence::Row& row) {
  CenterOrigin out;
  out.source.id = CORVANE_TRY(row.text(0));
  out.source.provider_id = CORVANE_TRY(row.text(1));
  if (!source_provider_id_valid(out.source.provider_id)) {
    return std::unexpected(persistence::DatabaseError::invalid_query());
  }
  out.source.provider_key = CORVANE_TRY(row.text(2));
  out.source.name = CORVANE_TRY(row.text(3));
  out.source.locator = CORVANE_TRY(row.text(4));
  out.source.revision = CORVANE_TRY(row.text(5));
  out.source.provider_state = CORVANE_TRY(json_column(row, 6));
  out.source.metadata = CORVANE_TRY(json_column(row, 7));
  out.item.id = CORVANE_TRY(row.text(8));
  out.item.name = CORVANE_TRY(row.text(9));
  if (CORVANE_TRY(row.text(10)) != "skill")
    return std::unexpected(persistence::DatabaseError::invalid_query());
  out.item.relative_path = CORVANE_TRY(row.text(11));
  out.item.description = CORVANE_TRY(row.optional_text(12));
  out.item.content_hash = CORVANE_TRY(row.optional_text(13));
  out.item.read_token = CORVANE_TRY(json_column(row, 14));
  return out;
}

// Fails on an unknown state name and on a state that stored_state refuses. The artifact hash and
// the time are read as required values, which is why upsert_source_check insists on both.
persistence::DbResult<persistence::ContentSourceSnapshot> read_stored_check_row(
    const persistence::Row& row) {
  persistence::ContentSourceSnapshot out;
  auto state = persistence::stored_variant_from_text<persistence::SourceCheckState>(
      CORVANE_TRY(row.text(0)));
  if (!state || !stored_state(*state))
    return std::unexpected(persistence::DatabaseError::invalid_query());
  out.state = *state;
  out.source_id = CORVANE_TRY(row.optional_text(1));
  out.source_name = CORVANE_TRY(row.optional_text(2));
  out.source_revision = CORVANE_TRY(row.optional_text(3));
  out.checked_artifact_hash = CORVANE_TRY(row.text(4));
  out.observed_content_hash = CORVANE_TRY(row.optional_text(5));
  out.confirmation = CORVANE_TRY(row.optional_text(6));
  out.reason_code = CORVANE_TRY(row.optional_text(7));
  out.checked_at = CORVANE_TRY(row.int64(8));
  return out;
}

// Asks for a row that matches in every given value, not just in its id. The targets are compared
// as text, so they have to be encoded by encode_source_operation_targets, as they are when the row
// is written.
persistence::DbResult<bool> query_running_source_check(persistence::Connection& connection,
                                                       std::string_view operation_id,
                                                       std::string_view provider_id,
                                                       std::string_view source_id,
                                                       std::string_view targets_json) {
  return connection.query_row(
      "SELECT EXISTS(SELECT 1 FROM source_operations WHERE id = ?1 AND kind = 'check_content' "
      "AND state = 'running' AND provider_id = ?2 AND source_id = ?3 AND targets_json = ?4)",
      persistence::read_first_column<bool>, operation_id, provider_id, source_id, targets_json);
}

// An unknown id gives an empty optional, while a center of another kind is an error. The subquery
// takes the lowest item id, so the answer does not vary if a center has several origins.
persistence::DbResult<std::optional<persistence::CenterSnapshot>> query_center_check_context(
    persistence::Connection& connection, std::string_view center_id) {
  return connection.query_optional(
      "SELECT id, kind, name, artifact_hash, (SELECT item_id FROM origins WHERE center_id = "
      "centers.id ORDER BY item_id LIMIT 1) FROM centers WHERE id = ?1",
      [](const persistence::Row& row) -> persistence::DbResult<persistence::CenterSnapshot> {
        auto [id, kind, name, hash, origin] =
            CORVANE_TRY((persistence::read_columns<std::string, std::string, std::string,
                                                   std::string, std::optional<std::string>>(row)));
        if (kind != "skill") return std::unexpected(persistence::DatabaseError::invalid_query());
        return persistence::CenterSnapshot{std::move(id), persistence::ContentKind::skill,
                                           std::move(name), std::move(hash), std::move(origin)};
      },
      center_id);
}

persistence::DbResult<std::optional<CenterOrigin>> load_origin_source(
    persistence::Connection& connection, std::string_view center_id) {
  return connection.query_optional(origin_selection, read_check_origin_row, center_id);
}

persistence::DbResult<std::optional<persistence::ContentSourceSnapshot>> load_stored_source_check(
    persistence::Connection& connection, std::string_view center_id) {
  return connection.query_optional(stored_check_selection, read_stored_check_row, center_id);
}

persistence::DbResult<std::optional<std::string>> query_center_artifact_hash(
    persistence::Connection& connection, std::string_view center_id) {
  return connection.query_optional("SELECT artifact_hash FROM centers WHERE id = ?1",
                                   persistence::read_first_column<std::string>, center_id);
}

// Returns the number of rows deleted: 0 when the center has no stored check, otherwise 1, since
// the upsert's ON CONFLICT(center_id) needs that column to be unique.
persistence::DbResult<std::size_t> delete_source_check(persistence::Connection& connection,
                                                       std::string_view center_id) {
  return connection.execute("DELETE FROM source_checks WHERE center_id = ?1", center_id);
}

base::MessageResult<std::optional<persistence::ContentSourceSnapshot>> load_source_check(
    const persistence::StateStore& store, std::string_view center_id) {
  // A plain read: the database's own message, busy included, is what the caller shows.
  return persistence::with_connection<persistence::LibraryTextFamily>(
      store.database(), [&](persistence::Connection& c) {
        return persistence::statement_result(load_stored_source_check(c, center_id));
      });
}

// Collects what a check is based on, for verify_source_check_facts to compare later. It opens no
// transaction, so the three reads are sure to see one state only if the caller's transaction
// covers them.
ManagedStateResult<SourceCheckFacts> read_source_check_facts(persistence::Connection& connection,
                                                             std::string_view operation_id,
                                                             std::string_view center_id) {
  SourceCheckFacts context;
  context.operation_id = std::string(operation_id);
  context.center_id = std::string(center_id);
  context.center = CORVANE_TRY(managed(query_center_check_context(connection, center_id)));
  context.origin = CORVANE_TRY(managed(load_origin_source(connection, center_id)));
  context.stored_check = CORVANE_TRY(managed(load_stored_source_check(connection, center_id)));
  // A center and an origin are required, and the lines below read from both. A missing stored
  // check is normal: it is kept as empty and compared as such later.
  if (!context.center || !context.origin) return stale();
  context.artifact_hash = context.center->artifact_hash;
  context.provider_id = context.origin->source.provider_id;
  context.source_id = context.origin->source.id;
  context.origin_item_id = context.origin->item.id;
  return context;
}

// Repeats the reads of read_source_check_facts and compares the results. The stored check is part
// of the facts: if two checks start from the same state, the later one is refused once the first
// has changed the stored row.
ManagedStateResult<void> verify_source_check_facts(persistence::Connection& connection,
                                                   const SourceCheckFacts& context) {
  auto center = CORVANE_TRY(managed(query_center_check_context(connection, context.center_id)));
  auto origin = CORVANE_TRY(managed(load_origin_source(connection, context.center_id)));
  auto stored = CORVANE_TRY(managed(load_stored_source_check(connection, context.center_id)));
  // Facts hold only for a center and origin that are there: a check of a removed skill or of one
  // that lost its origin has nothing left to be about.
  if (!center || center != context.center) return stale();
  if (!origin || !context.origin || !origin_rows_eq(*origin, *context.origin)) return stale();
  if (stored != context.stored_check) return stale();
  return {};
}

// `record` already carries the final state, while its row in the database must still be running.
// This keeps a result from being written for an operation that has ended, or for one about another
// skill or source.
ManagedStateResult<void> check_running_source_check(
    persistence::Connection& connection, const SourceCheckFacts& context,
    const persistence::SourceOperationRecord& record) {
  // The fallback only lets the query run; a record without a source id is refused below whatever
  // the query finds.
  const bool running = CORVANE_TRY(managed(query_running_source_check(
      connection, record.id, record.provider_id, record.source_id.value_or(std::string()),
      persistence::encode_source_operation_targets(record.targets))));
  // A check has exactly two targets, the center id and then the origin item id. The size test
  // stands before the indexing, and `has_value` before the dereference at the end, so the order of
  // these conditions matters.
  const bool matches =
      running && record.source_id.has_value() && record.id == context.operation_id &&
      record.kind == persistence::SourceOperationKind::check_content &&
      record.state != persistence::SourceOperationState::running && record.targets.size() == 2 &&
      record.targets[0] == context.center_id && record.targets[1] == context.origin_item_id &&
      record.provider_id == context.provider_id && *record.source_id == context.source_id;
  if (!matches) return failed(k_terminal_mismatch);
  return {};
}

// Writes the result without comparing any facts; the callers do that first, in the same
// transaction.
ManagedStateResult<void> upsert_source_check(persistence::Connection& connection,
                                             std::string_view center_id,
                                             const persistence::ContentSourceSnapshot& snapshot) {
  // The hash, the time and a finished state are what read_stored_check_row needs, so a snapshot
  // without one of them is refused before it becomes a row that can't be read.
  if (!snapshot.checked_artifact_hash) {
    return failed("source check is missing its center Artifact hash");
  }
  if (!snapshot.checked_at) return failed("source check is missing its timestamp");
  if (!stored_state(snapshot.state)) return failed("only completed source checks can be persisted");
  // A later check replaces the whole result, absent values included: an `error_code` left by one
  // check is cleared by a next one that has none. The read token is set to NULL on both paths. The
  // snapshot's source id and name are not stored, since reading takes them from the joined tables.
  CORVANE_TRY(managed(connection.execute(
      "INSERT INTO source_checks (center_id, state, checked_artifact_hash, "
      "source_revision, observed_content_hash, read_token_json, confirmation, error_code, "
      "checked_at) VALUES (?1, ?2, ?3, ?4, ?5, NULL, ?6, ?7, ?8) ON CONFLICT(center_id) "
      "DO UPDATE SET state = excluded.state, checked_artifact_hash = "
      "excluded.checked_artifact_hash, source_revision = excluded.source_revision, "
      "observed_content_hash = excluded.observed_content_hash, read_token_json = NULL, "
      "confirmation = excluded.confirmation, error_code = excluded.error_code, "
      "checked_at = excluded.checked_at",
      center_id, persistence::stored_name(snapshot.state), *snapshot.checked_artifact_hash,
      snapshot.source_revision, snapshot.observed_content_hash, snapshot.confirmation,
      snapshot.reason_code, *snapshot.checked_at)));
  return {};
}

// Tests the operation, tests the facts and writes, all in one immediate transaction. SQLite takes
// the write lock at its start, so no other connection can change the rows between the comparison
// and the write.
ManagedStateResult<void> record_source_check(
    const persistence::StateStore& store, const SourceCheckFacts& context,
    const persistence::SourceOperationRecord& record,
    const std::optional<persistence::ContentSourceSnapshot>& snapshot) {
  return persistence::with_immediate_transaction<ManagedStateFamily>(
      store.database(), [&](persistence::Connection& c) -> ManagedStateResult<void> {
        CORVANE_TRY(check_running_source_check(c, context, record));
        // Without a snapshot there is no result to store: the facts are not compared here and only
        // the operation's row is written.
        if (snapshot) {
          CORVANE_TRY(verify_source_check_facts(c, context));
          // The result has to be about the artifact and the source that the check began with. An
          // unset optional differs from a set one, so a snapshot that lacks either value is stale
          // too.
          if (snapshot->checked_artifact_hash != std::optional(context.artifact_hash)) {
            return stale();
          }
          if (snapshot->source_id != std::optional(context.source_id)) return stale();
          CORVANE_TRY(upsert_source_check(c, context.center_id, *snapshot));
        }
        // Has to come after check_running_source_check, which looks for the row in its running
        // state; this write ends that state.
        return write_source_operation_row(c, record);
      });
}

// Stores a result that belongs to no logged operation. The caller passes in the origin and the
// stored check it saw, and both are compared with the current rows inside the write transaction.
ManagedStateResult<void> commit_source_check(
    const persistence::StateStore& store, std::string_view center_id,
    const std::optional<persistence::ContentSourceSnapshot>& seen_stored_check,
    const CenterOrigin& seen_origin, const persistence::ContentSourceSnapshot& snapshot) {
  return persistence::with_immediate_transaction<ManagedStateFamily>(
      store.database(), [&](persistence::Connection& c) -> ManagedStateResult<void> {
        auto origin = CORVANE_TRY(managed(load_origin_source(c, center_id)));
        auto artifact_hash = CORVANE_TRY(managed(query_center_artifact_hash(c, center_id)));
        auto stored = CORVANE_TRY(managed(load_stored_source_check(c, center_id)));
        if (stored != seen_stored_check) return stale();
        if (!origin || !origin_rows_eq(*origin, seen_origin)) return stale();
        // Both sides are optional, and two unset hashes would compare equal; upsert_source_check
        // then refuses the snapshot for having no hash.
        if (snapshot.checked_artifact_hash != artifact_hash) return stale();
        if (!snapshot.source_id || *snapshot.source_id != origin->source.id) return stale();
        return upsert_source_check(c, center_id, snapshot);
      });
}

// `expected` is the stored check the caller last saw, and empty means that it saw none. The origin
// is read before the scope is claimed, because its item id is needed for the claim.
// commit_source_check reads it again and gives `stale` if it has changed in between.
ManagedStateResult<void> store_source_check_result(
    const persistence::StateStore& store, const persistence::EntryScopeBuilder& pending_scope,
    std::string_view center_id, const std::optional<persistence::ContentSourceSnapshot>& expected,
    const persistence::ContentSourceSnapshot& snapshot) {
  const auto origin = CORVANE_TRY(persistence::with_connection<ManagedStateFamily>(
      store.database(),
      [&](persistence::Connection& c) -> ManagedStateResult<std::optional<CenterOrigin>> {
        return managed(load_origin_source(c, center_id));
      }));
  if (!origin) return stale();
  // `lock` is not used again but has to stay in being until the commit below has returned.
  auto lock = persistence::claim_mutation_scope(store, {origin->item.id}, pending_scope);
  if (!lock) return std::unexpected(store_error_to_managed_state_error(lock.error()));
  return commit_source_check(store, center_id, expected, *origin, snapshot);
}

}  // namespace corvane::lifecycle
