/*
 * Keeps the library's centers, ingests and managed removals in the SQLite state store, and moves
 * Git version refs through a ledger beside it. Lookups run one short query under the connection
 * lock, while changes to mutation rows are handed to helper functions. An ingest passes from step
 * to step as an encoded PreparedIngest in its mutation row: later calls carry just the operation
 * id and decode that payload again. prepare_ingest must therefore come first, then
 * record_ingest_baseline, which may rewrite the payload, then publish_ingest_version and the
 * commit. Rolling back uses the same payload to rewind the ref before the database side is undone.
 */
#include "corvane/persistence/catalog/library_repository.hpp"

#include "corvane/content_contracts/names.hpp"
#include "corvane/persistence/catalog/content_versions.hpp"
#include "corvane/persistence/catalog/library_catalog.hpp"
#include "corvane/persistence/db/state_database.hpp"
#include "corvane/persistence/records/record_reading.hpp"

namespace corvane::persistence {
namespace {

using content_contracts::LibraryError;

std::unexpected<LibraryError> repository_write_failure(std::string text) {
  return std::unexpected(LibraryError::repository(std::move(text)));
}

// Turns the plain message of a ledger failure into a LibraryError, so that CORVANE_TRY can pass it
// up from the repository methods. A void result has no value to move out, hence the split at
// compile time.
template <typename T>
LibraryResult<T> ledger_step(base::MessageResult<T> result) {
  if (!result) return repository_write_failure(std::move(result).error());
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*result);
  }
}

// The prepared ingest's payload, read under the connection lock alone so that the Git work that
// follows never holds the database. No row is "Query returned no rows".
LibraryResult<std::string> prepared_ingest_payload(const StateStore& store, std::string_view id) {
  return with_connection<LibraryFamily>(store.database(),
                                        [&](Connection& c) -> LibraryResult<std::string> {
                                          return catalog_statement(query_ingest_payload(c, id));
                                        });
}

// An ingest without a version gives nullopt. Publishing and rolling back both take the revision
// from here, so the two agree on what an absent version means.
std::optional<std::string> version_revision(const PreparedIngest& ingest) {
  if (!ingest.version) return std::nullopt;
  return ingest.version->git_revision;
}

// Narrows a ledger version to the fields that the stored payload carries.
PreparedIngestVersion ingest_version_of(const PreparedContentVersion& version) {
  return PreparedIngestVersion{version.id,           version.center_id, version.artifact_hash,
                               version.git_revision, version.reason,    version.created_at};
}

// Binds the ledger to the store's own process owner, so recording, publishing and rewinding in
// these functions run under the same owner.
VersionLedger ledger_of(const StateStore& store) {
  return version_ledger_of(store, store.process_owner());
}

}  // namespace

// Records a version with the reason "baseline" unless the center already has a row in
// content_versions. An existing row gives an empty ContentBaseline, which is a success and not an
// error. The lock is held for the lookup and released before the ledger is handed the git path.
base::MessageResult<ContentBaseline> ensure_center_baseline(const StateStore& store,
                                                            const std::filesystem::path& git,
                                                            const CenterSnapshot& center) {
  auto has_version =
      with_connection<LibraryFamily>(store.database(), [&](Connection& c) -> LibraryResult<bool> {
        return catalog_statement(
            c.query_row("SELECT EXISTS(SELECT 1 FROM content_versions WHERE center_id = ?1)",
                        read_first_column<bool>, center.id));
      });
  if (!has_version) return std::unexpected(has_version.error().message());
  if (*has_version) return ContentBaseline();
  auto recorded = CORVANE_TRY(record_content_version(
      ledger_of(store), git, center.id, center.artifact_hash, "baseline", true, std::nullopt));
  return ContentBaseline(std::move(recorded));
}

StateStoreLibraryRepository::StateStoreLibraryRepository(StateStore store,
                                                         ContentBaselineRecorder baseline)
    : store_(std::move(store)), baseline_(std::move(baseline)) {}

LibraryResult<std::optional<CenterSnapshot>> StateStoreLibraryRepository::center_of_item(
    std::string_view item_id) {
  return with_connection<LibraryFamily>(
      store_.database(), [&](Connection& c) -> LibraryResult<std::optional<CenterSnapshot>> {
        return catalog_statement(query_centers_of_item(c, item_id));
      });
}

LibraryResult<std::optional<CenterSnapshot>> StateStoreLibraryRepository::center_by_name(
    std::string_view name) {
  // The lookup compares normalized keys, not the name as typed, so the argument must go through
  // name_key first.
  const auto key = content_contracts::name_key(name);
  return with_connection<LibraryFamily>(
      store_.database(), [&](Connection& c) -> LibraryResult<std::optional<CenterSnapshot>> {
        return catalog_statement(query_center_by_name_key(c, key));
      });
}

LibraryResult<CenterSnapshot> StateStoreLibraryRepository::adopt_item(std::string_view center_id,
                                                                      std::string_view item_id) {
  return adopt_item_into_center(store_, center_id, item_id);
}

LibraryResult<std::uint64_t> StateStoreLibraryRepository::count_origins(
    std::string_view center_id) {
  return with_connection<LibraryFamily>(
      store_.database(), [&](Connection& c) -> LibraryResult<std::uint64_t> {
        return catalog_statement(query_origin_count(c, center_id));
      });
}

LibraryResult<void> StateStoreLibraryRepository::prepare_ingest(const PreparedIngest& ingest) {
  // Encoding comes first, so a record that cannot be encoded returns its error before a mutation
  // row is inserted.
  const auto payload = CORVANE_TRY(catalog_record(encode_stored_record(ingest)));
  return insert_ingest_mutation(store_, ingest, payload);
}

// Replaces the version fields of a prepared ingest with what the baseline recorder reports. State
// and payload come from one read, and the lock is released before the recorder runs, since that
// may be slow Git work.
LibraryResult<void> StateStoreLibraryRepository::record_ingest_baseline(
    std::string_view operation_id) {
  const auto row = CORVANE_TRY(with_connection<LibraryFamily>(
      store_.database(), [&](Connection& c) -> LibraryResult<JournalStatePayload> {
        return catalog_statement(query_ingest_state(c, operation_id));
      }));
  // A payload may be changed in the prepared state alone. For id "op7" in state "committed" the
  // caller gets "operation op7 is committed".
  if (row.state != "prepared") {
    return repository_write_failure("operation " + std::string(operation_id) + " is " + row.state);
  }
  auto ingest = CORVANE_TRY(catalog_record(decode_stored_record<PreparedIngest>(row.payload)));
  // Without a git executable the ingest takes no part in the ledger. That counts as success, here
  // as in publishing and rolling back, and the payload stays as it was.
  if (!ingest.git_executable) return {};
  auto baseline =
      CORVANE_TRY(ledger_step(baseline_(store_, *ingest.git_executable, ingest.center)));
  // An empty baseline means that the recorder has nothing new to report, so the version fields
  // stored by prepare_ingest stand.
  if (!baseline) return {};
  ingest.previous_version_ref = std::move(baseline->previous_version_ref);
  // Cleared before the copy, because a baseline can carry a previous ref and no version. Without
  // the reset the old version would stay in the payload and be published.
  ingest.version.reset();
  if (baseline->version) ingest.version = ingest_version_of(*baseline->version);
  const auto payload = CORVANE_TRY(catalog_record(encode_stored_record(ingest)));
  // The new fields must reach the row: publish_ingest_version and roll_back_ingest decode the
  // payload afresh and would otherwise work from the old refs.
  return update_ingest_payload(store_, operation_id, payload);
}

// Hands the ledger both the previous ref and the new revision from the stored payload. It changes
// no mutation row itself, so commit_prepared_ingest is still needed afterwards.
LibraryResult<void> StateStoreLibraryRepository::publish_ingest_version(
    std::string_view operation_id) {
  const auto payload = CORVANE_TRY(prepared_ingest_payload(store_, operation_id));
  const auto ingest = CORVANE_TRY(catalog_record(decode_stored_record<PreparedIngest>(payload)));
  if (!ingest.git_executable) return {};
  return ledger_step(set_version_ref(ledger_of(store_), *ingest.git_executable, ingest.center.id,
                                     ingest.previous_version_ref, version_revision(ingest)));
}

LibraryResult<CenterSnapshot> StateStoreLibraryRepository::commit_prepared_ingest(
    std::string_view operation_id) {
  return commit_ingest(store_, operation_id);
}

// Undoes the ledger first and the database second. If the rewind fails, the method returns before
// roll_back_prepared_ingest, so the payload that describes the rewind is still there for another
// attempt.
LibraryResult<void> StateStoreLibraryRepository::roll_back_ingest(std::string_view operation_id) {
  const auto payload = CORVANE_TRY(with_connection<LibraryFamily>(
      store_.database(), [&](Connection& c) -> LibraryResult<std::optional<std::string>> {
        auto read = query_ingest_rollback_payload(c, operation_id);
        // Just the missing row becomes nullopt. Other database errors go on through
        // catalog_statement and stop the rollback.
        if (!read && read.error().kind() == DatabaseError::Kind::query_returned_no_rows) {
          return std::nullopt;  // nothing prepared: nothing to undo in the ledger
        }
        return catalog_statement(std::move(read));
      }));
  if (payload) {
    const auto ingest = CORVANE_TRY(catalog_record(decode_stored_record<PreparedIngest>(*payload)));
    if (ingest.git_executable) {
      // Takes the same center, previous ref and revision that publish_ingest_version reads from
      // this payload, so the rewind is the counterpart of that step.
      CORVANE_TRY(ledger_step(rewind_version_ref(ledger_of(store_), *ingest.git_executable,
                                                 ingest.center.id, ingest.previous_version_ref,
                                                 version_revision(ingest))));
    }
  }
  // Reached without a payload too, and without a git executable; the database side then decides
  // the result alone.
  return roll_back_prepared_ingest(store_, operation_id);
}

// One payload that cannot be decoded fails the whole call, so a caller never mistakes a partial
// list for a full one. No prepared ingest gives an empty list.
LibraryResult<std::vector<PreparedIngest>> StateStoreLibraryRepository::list_prepared_ingests() {
  return with_connection<LibraryFamily>(
      store_.database(), [&](Connection& c) -> LibraryResult<std::vector<PreparedIngest>> {
        const auto payloads = CORVANE_TRY(catalog_statement(c.query_all(
            "SELECT payload FROM mutations WHERE kind = 'ingest' AND state = 'prepared' "
            "ORDER BY id",
            read_first_column<std::string>)));
        std::vector<PreparedIngest> ingests;
        ingests.reserve(payloads.size());
        for (const auto& payload : payloads) {
          ingests.push_back(
              CORVANE_TRY(catalog_record(decode_stored_record<PreparedIngest>(payload))));
        }
        return ingests;
      });
}

LibraryResult<std::optional<std::string>> StateStoreLibraryRepository::exclusive_artifact_of_item(
    std::string_view item_id) {
  return with_connection<LibraryFamily>(
      store_.database(), [&](Connection& c) -> LibraryResult<std::optional<std::string>> {
        return catalog_statement(query_removal_candidates(c, item_id));
      });
}

LibraryResult<void> StateStoreLibraryRepository::prepare_managed_removal(
    const PreparedRemoval& removal) {
  return insert_remove_managed_mutation(store_, removal);
}

LibraryResult<void> StateStoreLibraryRepository::commit_prepared_removal(
    std::string_view operation_id) {
  return commit_managed_removal(store_, operation_id);
}

LibraryResult<void> StateStoreLibraryRepository::roll_back_removal(std::string_view operation_id) {
  return roll_back_managed_removal(store_, operation_id);
}

LibraryResult<void> StateStoreLibraryRepository::complete_removal(std::string_view operation_id) {
  return complete_managed_removal(store_, operation_id);
}

// Both prepared and committed removals count as pending. The state travels with each payload so
// that a caller can tell them apart, and the order follows the operation id.
LibraryResult<std::vector<PendingRemoval>> StateStoreLibraryRepository::list_pending_removals() {
  return with_connection<LibraryFamily>(
      store_.database(), [&](Connection& c) -> LibraryResult<std::vector<PendingRemoval>> {
        const auto rows = CORVANE_TRY(catalog_statement(
            c.query_all("SELECT state, payload FROM mutations WHERE kind = 'remove_managed' "
                        "AND state IN ('prepared', 'committed') ORDER BY id",
                        read_columns_at<std::string, std::string>(0, 1))));
        std::vector<PendingRemoval> removals;
        removals.reserve(rows.size());
        for (const auto& [state, payload] : rows) {
          auto decoded_state = decode_mutation_state_text(state);
          // Decoding the state reports a plain message, so it is wrapped here. As with a bad
          // payload, the listing ends instead of skipping the row.
          if (!decoded_state) return repository_write_failure(std::move(decoded_state).error());
          removals.push_back(PendingRemoval{
              *decoded_state,
              CORVANE_TRY(catalog_record(decode_stored_record<PreparedRemoval>(payload)))});
        }
        return removals;
      });
}

// Runs one query for each id under a single hold of the connection. Items without an origin are
// left out, so results don't line up with the input by position: three ids of which the second has
// no origin give two pairs. A repeated id is looked up again and gives a repeated pair.
LibraryResult<std::vector<OriginPair>> StateStoreLibraryRepository::origins_of_items(
    const std::vector<std::string>& item_ids) {
  return with_connection<LibraryFamily>(
      store_.database(), [&](Connection& c) -> LibraryResult<std::vector<OriginPair>> {
        std::vector<OriginPair> pairs;
        for (const auto& item_id : item_ids) {
          auto pair = CORVANE_TRY(catalog_statement(query_item_origin(c, item_id)));
          if (pair) pairs.push_back(std::move(*pair));
        }
        return pairs;
      });
}

}  // namespace corvane::persistence
