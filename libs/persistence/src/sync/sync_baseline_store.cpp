/*
 * Stores which sync generation a target has reached, which bindings were observed on the way, and
 * the baseline accepted for a generation. Rows are grouped by a scope hash that ignores the
 * generation, while a baseline is keyed by the hash of its full binding. The free functions work
 * on a connection and check stored rows against the binding asked for before using them. The
 * store's methods wrap them, with an immediate transaction for saves and a plain connection for
 * reads.
 */
#include "corvane/persistence/sync/sync_baseline_store.hpp"

#include <tuple>

#include "corvane/base/sha256.hpp"
#include "corvane/persistence/db/state_database.hpp"

namespace corvane::persistence {
namespace {

// A text over the cap comes back as NULL in an existing row, which keeps it apart from no row at
// all. The cast to BLOB makes length count bytes instead of characters.
constexpr std::string_view generation_query =
    "SELECT CASE WHEN length(CAST(binding_json AS BLOB))<=16384 THEN binding_json END FROM "
    "sync_generations WHERE scope_sha256=?1";
// The WHERE clause leaves the row untouched when the same binding is saved again.
constexpr std::string_view generation_upsert =
    "INSERT INTO sync_generations(scope_sha256,binding_json) VALUES(?1,?2) "
    "ON CONFLICT(scope_sha256) DO UPDATE SET binding_json=excluded.binding_json "
    "WHERE binding_json<>excluded.binding_json";
// The first observation of a generation stays; saving that generation again adds nothing.
constexpr std::string_view observation_insert =
    "INSERT INTO sync_generation_observations(scope_sha256,generation,binding_json) "
    "VALUES(?1,?2,?3) ON CONFLICT(scope_sha256,generation) DO NOTHING";
constexpr std::string_view latest_query =
    "SELECT generation,binding_sha256 FROM sync_baselines WHERE scope_sha256=?1 "
    "ORDER BY generation DESC LIMIT 1";
constexpr std::string_view state_query =
    "SELECT CASE WHEN length(CAST(state_json AS BLOB))<=16384 THEN state_json END FROM "
    "sync_baselines WHERE binding_sha256=?1";
// The range includes ?2 and excludes ?3, newest first.
constexpr std::string_view observations_query =
    "SELECT generation,CASE WHEN length(CAST(binding_json AS BLOB))<=16384 THEN binding_json "
    "END FROM sync_generation_observations WHERE scope_sha256=?1 AND generation>=?2 AND "
    "generation<?3 ORDER BY generation DESC";
// On conflict just the document is replaced; scope and generation are part of the binding behind
// the hash, so they stay the same.
constexpr std::string_view baseline_upsert =
    "INSERT INTO sync_baselines(binding_sha256,scope_sha256,generation,state_json) "
    "VALUES(?1,?2,?3,?4) ON CONFLICT(binding_sha256) DO UPDATE SET state_json=excluded.state_json";
constexpr std::string_view observation_prune =
    "DELETE FROM sync_generation_observations WHERE scope_sha256=?1 AND generation<?2";

// A busy database gets its own error, so callers can tell contention from storage that does not
// work.
SnapshotBaselineError database_failure(const DatabaseError& error) {
  return error.is_busy() ? SnapshotBaselineError::SyncBusy
                         : SnapshotBaselineError::StorageUnavailable;
}

template <typename T>
BaselineResult<T> mapped(DbResult<T> result) {
  if (!result) return std::unexpected(database_failure(result.error()));
  // A void result has no value to move out, so it needs its own branch.
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*result);
  }
}

// Gives the connection and transaction helpers this store's error for a failed lock, begin or
// commit, so they return the same error type as the functions they run.
struct BaselineFamily {
  using Error = SnapshotBaselineError;
  static Error lock_poisoned() { return SnapshotBaselineError::StorageUnavailable; }
  static Error begin_failed(DatabaseError error) { return database_failure(error); }
  static Error commit_failed(DatabaseError error) { return database_failure(error); }
};

// A stored binding encoded for writing: refused when the read cap would hide it afterwards.
BaselineResult<std::string> encode_binding_for_storage(const SnapshotSyncBinding& binding) {
  auto text = encode_snapshot_sync_binding(binding);
  if (!text || text->size() > sync_document_read_limit) {
    return std::unexpected(SnapshotBaselineError::Invalid);
  }
  return std::move(*text);
}

}  // namespace

BaselineResult<void> validate_binding(const SnapshotSyncBinding& binding) {
  return binding.validate();
}

BaselineResult<void> validate_baseline(const SnapshotSyncBaseline& baseline) {
  return baseline.validate();
}

// The generation is left out on purpose of the comparison, so bindings of one target at
// generations 4 and 7 match.
bool same_target(const SnapshotSyncBinding& a, const SnapshotSyncBinding& b) {
  return a.account_id == b.account_id && a.service_origin == b.service_origin &&
         a.git_uri == b.git_uri;
}

// The hash is taken over the encoded text and serves as a stored key. A change to the encoding
// would change the keys, and rows written earlier would no longer be found.
BaselineResult<std::string> binding_sha256_hex(const SnapshotSyncBinding& binding) {
  auto text = encode_snapshot_sync_binding(binding);
  if (!text) return std::unexpected(SnapshotBaselineError::Invalid);
  return base::sha256_hex(*text);
}

BaselineResult<std::string> sync_scope_sha256(const SnapshotSyncBinding& binding) {
  CORVANE_TRY(validate_binding(binding));
  SnapshotSyncBinding scope = binding;
  // Fixing the generation gives one scope to bindings that differ in nothing else: generations 4
  // and 7 are both hashed as 1.
  scope.generation = 1;
  return binding_sha256_hex(scope);
}

// Checks the binding against the generation recorded for its scope; nothing is returned but
// success or an error. With 5 stored, a binding at 4 is Stale, while 5 and 6 pass. A scope without
// a row passes as well.
BaselineResult<void> load_sync_generation_binding(Connection& connection,
                                                  const SnapshotSyncBinding& binding) {
  auto scope = CORVANE_TRY(sync_scope_sha256(binding));
  auto row = CORVANE_TRY(mapped(connection.query_optional(
      generation_query, read_first_column<std::optional<std::string>>, scope)));
  // The outer optional is empty when there is no row, the inner one when the row's text is over
  // the cap.
  if (!row) return {};
  if (!*row) return std::unexpected(SnapshotBaselineError::Invalid);
  auto stored = parse_snapshot_sync_binding(**row);
  // The row was found by its scope hash, yet its text is checked too, so a row whose content
  // contradicts its key is refused.
  if (!stored || !validate_binding(*stored) || !same_target(*stored, binding)) {
    return std::unexpected(SnapshotBaselineError::Invalid);
  }
  if (stored->generation > binding.generation) return std::unexpected(SnapshotBaselineError::Stale);
  return {};
}

BaselineResult<void> save_sync_generation_rows(Connection& connection,
                                               const SnapshotSyncBinding& binding) {
  // This check must come before the upsert, which would otherwise let a lower generation overwrite
  // a higher one. The check and both writes belong in one transaction of the caller.
  CORVANE_TRY(load_sync_generation_binding(connection, binding));
  auto text = CORVANE_TRY(encode_binding_for_storage(binding));
  auto scope = CORVANE_TRY(sync_scope_sha256(binding));
  CORVANE_TRY(mapped(connection.execute(generation_upsert, scope, text)));
  CORVANE_TRY(mapped(connection.execute(observation_insert, scope, binding.generation, text)));
  return {};
}

// Finds the baseline of exactly this binding, or none. It does not compare generations with the
// scope's row; callers that need the Stale answer run load_sync_generation_binding first.
BaselineResult<std::optional<SnapshotSyncBaseline>> load_sync_baseline_state(
    Connection& connection, const SnapshotSyncBinding& binding) {
  auto hash = CORVANE_TRY(binding_sha256_hex(binding));
  auto row = CORVANE_TRY(mapped(
      connection.query_optional(state_query, read_first_column<std::optional<std::string>>, hash)));
  if (!row) return std::optional<SnapshotSyncBaseline>{};
  if (!*row || (*row)->size() > sync_document_read_limit) {
    return std::unexpected(SnapshotBaselineError::Invalid);
  }
  auto baseline = parse_snapshot_sync_baseline(**row);
  if (!baseline) return std::unexpected(SnapshotBaselineError::Invalid);
  CORVANE_TRY(validate_baseline(*baseline));
  // The key column alone is not enough: the document must name the same binding it was looked up
  // by.
  if (!(baseline->binding == binding)) return std::unexpected(SnapshotBaselineError::Invalid);
  return std::optional<SnapshotSyncBaseline>(std::move(*baseline));
}

BaselineResult<std::optional<SnapshotSyncBaseline>> load_latest_sync_baseline(
    Connection& connection, const SnapshotSyncBinding& binding) {
  CORVANE_TRY(load_sync_generation_binding(connection, binding));
  auto scope = CORVANE_TRY(sync_scope_sha256(binding));
  auto row = CORVANE_TRY(mapped(
      connection.query_optional(latest_query, read_columns<std::uint64_t, std::string>, scope)));
  if (!row) return std::optional<SnapshotSyncBaseline>{};
  auto [generation, hash] = std::move(*row);
  // Generation 0 is never accepted here, and a baseline ahead of the caller's binding means the
  // caller is behind.
  if (generation == 0 || generation > binding.generation) {
    return std::unexpected(SnapshotBaselineError::Stale);
  }
  // Rebuilds the binding the row should belong to. For a caller at 7 and a latest row at 5, the
  // caller's binding set to 5 must hash to the stored key, and the document is then loaded under
  // it.
  SnapshotSyncBinding at = binding;
  at.generation = generation;
  if (CORVANE_TRY(binding_sha256_hex(at)) != hash) {
    return std::unexpected(SnapshotBaselineError::Invalid);
  }
  auto baseline = CORVANE_TRY(load_sync_baseline_state(connection, at));
  // The row was just seen, so finding no document for it is a contradiction and not an empty
  // result.
  if (!baseline) return std::unexpected(SnapshotBaselineError::Invalid);
  return baseline;
}

BaselineResult<std::vector<SnapshotSyncBinding>> list_sync_observation_rows(
    Connection& connection, const SnapshotSyncBinding& binding) {
  auto latest = CORVANE_TRY(load_latest_sync_baseline(connection, binding));
  // With a baseline at 3 and a binding at 6, observations 5, 4 and 3 are listed; without a
  // baseline the range starts at 1. A baseline at the binding's own generation leaves the range
  // empty.
  const std::uint64_t lower = latest ? latest->binding.generation : 1;
  auto scope = CORVANE_TRY(sync_scope_sha256(binding));
  auto rows = CORVANE_TRY(mapped(connection.query_all(
      observations_query, read_columns<std::uint64_t, std::optional<std::string>>, scope, lower,
      binding.generation)));
  std::vector<SnapshotSyncBinding> observed;
  observed.reserve(rows.size());
  for (auto& [generation, text] : rows) {
    if (!text) return std::unexpected(SnapshotBaselineError::Invalid);
    auto decoded = parse_snapshot_sync_binding(*text);
    if (!decoded || !validate_binding(*decoded) || !same_target(*decoded, binding) ||
        decoded->generation != generation) {
      return std::unexpected(SnapshotBaselineError::Invalid);
    }
    observed.push_back(std::move(*decoded));
  }
  return observed;
}

// Replaces the latest baseline if it is still the one the caller expects, where an empty expected
// means that none exists yet. Generation rows are written before later checks can refuse, so this
// must run in a transaction that is rolled back on error.
BaselineResult<void> save_sync_baseline(Connection& connection,
                                        const std::optional<SnapshotSyncBaseline>& expected,
                                        const SnapshotSyncBaseline& next) {
  CORVANE_TRY(validate_baseline(next));
  CORVANE_TRY(save_sync_generation_rows(connection, next.binding));
  if (expected) {
    CORVANE_TRY(validate_baseline(*expected));
    if (!same_target(expected->binding, next.binding) ||
        expected->binding.generation > next.binding.generation) {
      return std::unexpected(SnapshotBaselineError::Invalid);
    }
    // One accepted revision within a generation cannot stand for two different baselines.
    if (expected->binding.generation == next.binding.generation &&
        expected->accepted.revision == next.accepted.revision && !(*expected == next)) {
      return std::unexpected(SnapshotBaselineError::Invalid);
    }
  }
  auto hash = CORVANE_TRY(binding_sha256_hex(next.binding));
  auto text = encode_snapshot_sync_baseline(next);
  // A document the capped read would refuse must not become the baseline: every later read of
  // the scope would fail and sync could not go on.
  if (!text || text->size() > sync_document_read_limit) {
    return std::unexpected(SnapshotBaselineError::Invalid);
  }
  // Read before the upsert, which could replace this very row and make the comparison useless.
  auto latest = CORVANE_TRY(load_latest_sync_baseline(connection, next.binding));
  // The whole latest baseline must be the expected one, not only its binding: a baseline of
  // the same generation may have been replaced with another acceptance in between.
  const bool current = (!latest && !expected) || (latest && expected && *latest == *expected);
  if (!current) return std::unexpected(SnapshotBaselineError::Stale);
  auto scope = CORVANE_TRY(sync_scope_sha256(next.binding));
  // A baseline of the same generation is replaced in place; a higher generation adds a row, and
  // the older ones stay.
  CORVANE_TRY(
      mapped(connection.execute(baseline_upsert, hash, scope, next.binding.generation, *text)));
  // After accepting generation 6, observations 1 to 5 go and 6 stays, which matches the inclusive
  // lower bound used when listing.
  CORVANE_TRY(mapped(connection.execute(observation_prune, scope, next.binding.generation)));
  return {};
}

BaselineResult<void> SyncBaselineStore::save_sync_generation(
    const SnapshotSyncBinding& binding) const {
  // An immediate transaction takes SQLite's write lock at its start, so no other writer can get in
  // between the generation check and the writes.
  return with_immediate_transaction<BaselineFamily>(
      store_->database(), [&](Connection& c) { return save_sync_generation_rows(c, binding); });
}

BaselineResult<std::vector<SnapshotSyncBinding>> SyncBaselineStore::list_sync_observations(
    const SnapshotSyncBinding& binding) const {
  return with_connection<BaselineFamily>(
      store_->database(), [&](Connection& c) { return list_sync_observation_rows(c, binding); });
}

BaselineResult<std::optional<SnapshotSyncBaseline>> SyncBaselineStore::latest_sync_baseline(
    const SnapshotSyncBinding& binding) const {
  return with_connection<BaselineFamily>(
      store_->database(), [&](Connection& c) { return load_latest_sync_baseline(c, binding); });
}

BaselineResult<std::optional<SnapshotSyncBaseline>> SyncBaselineStore::load_sync_baseline(
    const SnapshotSyncBinding& binding) const {
  CORVANE_TRY(validate_binding(binding));
  return with_connection<BaselineFamily>(
      store_->database(),
      [&](Connection& c) -> BaselineResult<std::optional<SnapshotSyncBaseline>> {
        // Run first so that a binding behind the stored generation gets Stale instead of an old
        // baseline that still exists under its hash.
        CORVANE_TRY(load_sync_generation_binding(c, binding));
        return load_sync_baseline_state(c, binding);
      });
}

BaselineResult<void> SyncBaselineStore::save_sync_baseline(
    const std::optional<SnapshotSyncBaseline>& expected, const SnapshotSyncBaseline& next) const {
  return with_immediate_transaction<BaselineFamily>(store_->database(), [&](Connection& c) {
    // The namespace is needed because the member of the same name hides the free function.
    return persistence::save_sync_baseline(c, expected, next);
  });
}

}  // namespace corvane::persistence
