/*
 * Keeps translation operations in SQLite: the operation itself is a JSON payload, while owner,
 * lease deadline and cancel flag have columns of their own. One claim row per item and target
 * language marks work that is still open; it is deleted when the item closes or the operation
 * expires, and an operation without claims can no longer be renewed, cancelled or expired. The
 * free functions open a connection or transaction and run the statements. The
 * StateStoreLeasedOperations methods pass their store and table family on to them.
 */
#include "corvane/persistence/descriptions/description_operations.hpp"

#include <algorithm>
#include <utility>

#include "corvane/json/record.hpp"
#include "corvane/json/record_writer.hpp"
#include "corvane/persistence/db/failure.hpp"
#include "corvane/persistence/db/state_database.hpp"
#include "corvane/persistence/db/state_store_error.hpp"

namespace corvane::persistence {
namespace {

// The table names in the statements below all start with this prefix, which lets
// translation_store_sql point a statement at the other pair of tables by text replacement. A new
// statement needs the same spelling to work for both families.
constexpr std::string_view translation_prefix = "description_translation_";
constexpr std::string_view source_prefix = "source_description_";

constexpr std::string_view select_payload =
    "SELECT payload_json FROM description_translation_operations WHERE id = ?1";
constexpr std::string_view select_cancel_flag =
    "SELECT cancel_requested FROM description_translation_operations WHERE id = ?1";
// The cancel flag starts at 0 and has its own column, so the payload rewrites further down leave a
// cancel request standing.
constexpr std::string_view insert_operation =
    "INSERT INTO description_translation_operations "
    "(id, payload_json, owner_id, lease_until_ms, cancel_requested) VALUES (?1, ?2, ?3, ?4, 0)";
// OR IGNORE turns a clash with an existing claim into zero inserted rows instead of an SQL error;
// insert_translation_operation reads that zero as busy.
constexpr std::string_view insert_claim =
    "INSERT OR IGNORE INTO description_translation_claims (item_id, target_language, "
    "operation_id) VALUES (?1, ?2, ?3)";
// Renewal needs the same owner, a lease that is still running and at least one remaining claim.
// With a stored deadline of 5000, a renewal at 4999 succeeds and one at 5000 does not, so a late
// worker cannot revive its lease.
constexpr std::string_view renew_lease =
    "UPDATE description_translation_operations SET lease_until_ms = ?4 "
    "WHERE id = ?1 AND owner_id = ?2 AND lease_until_ms > ?3 AND EXISTS (SELECT 1 FROM "
    "description_translation_claims c WHERE c.operation_id = ?1)";
constexpr std::string_view lease_is_live =
    "SELECT EXISTS(SELECT 1 FROM description_translation_operations "
    "WHERE id = ?1 AND owner_id = ?2 AND lease_until_ms > ?3)";
constexpr std::string_view claim_is_held =
    "SELECT EXISTS(SELECT 1 FROM description_translation_claims "
    "WHERE item_id = ?1 AND target_language = ?2 AND operation_id = ?3)";
constexpr std::string_view update_payload =
    "UPDATE description_translation_operations SET payload_json = ?2 WHERE id = ?1";
// Matching on the operation as well keeps one operation from releasing a claim that another holds
// for the same item and language.
constexpr std::string_view delete_item_claim =
    "DELETE FROM description_translation_claims "
    "WHERE item_id = ?1 AND target_language = ?2 AND operation_id = ?3";
constexpr std::string_view set_cancel_flag =
    "UPDATE description_translation_operations SET cancel_requested = 1 "
    "WHERE id = ?1 AND EXISTS (SELECT 1 FROM description_translation_claims c "
    "WHERE c.operation_id = ?1)";
// The test is <= where the renewal and live checks use >, so at a given time a lease is either
// live or expired. The subquery names the outer table in full, and the prefix replacement changes
// that mention too.
constexpr std::string_view select_expired =
    "SELECT payload_json FROM description_translation_operations "
    "WHERE lease_until_ms <= ?1 AND EXISTS (SELECT 1 FROM description_translation_claims c "
    "WHERE c.operation_id = description_translation_operations.id) ORDER BY id";
// Repeats the conditions of select_expired, because the lease may be renewed or the claims
// released between listing and this write.
constexpr std::string_view expire_payload =
    "UPDATE description_translation_operations SET payload_json = ?2 "
    "WHERE id = ?1 AND lease_until_ms <= ?3 AND EXISTS (SELECT 1 FROM "
    "description_translation_claims c WHERE c.operation_id = ?1)";
constexpr std::string_view delete_operation_claims =
    "DELETE FROM description_translation_claims WHERE operation_id = ?1";

using Family = detail::DescriptionFamily;

// A payload that cannot be read becomes an error, not an empty result, so callers can tell it from
// a missing row.
base::MessageResult<DescriptionTranslationOperation> parse_operation(std::string_view text) {
  auto operation = json::read_stored_record<DescriptionTranslationOperation>(text);
  if (!operation) return std::unexpected(operation.error().to_string());
  return std::move(*operation);
}

base::MessageResult<std::string> serialize_operation(
    const DescriptionTranslationOperation& operation) {
  auto text = json::to_record_text(operation);
  if (!text) return std::unexpected(text.error().to_string());
  return std::move(*text);
}

// Sorting and dropping repeats makes the comparison independent of order: items b, a, b give a, b.
std::vector<std::string> item_id_set(const DescriptionTranslationOperation& operation) {
  std::vector<std::string> ids;
  ids.reserve(operation.items.size());
  for (const auto& item : operation.items) ids.push_back(item.item_id);
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

// A repeated start of the same request attaches to the stored operation.
bool same_request(const DescriptionTranslationOperation& stored,
                  const DescriptionTranslationOperation& requested) {
  // Compares what was asked for, not how far it has got. Item states and error codes change as
  // results are recorded, so including them would refuse a repeat of an operation already under
  // way.
  return stored.target_language == requested.target_language &&
         stored.agent_id == requested.agent_id && stored.commit_mode == requested.commit_mode &&
         item_id_set(stored) == item_id_set(requested);
}

}  // namespace

namespace detail {
std::string DescriptionFamily::lock_poisoned() { return LibraryFamily::lock_poisoned().message(); }
std::string DescriptionFamily::begin_failed(DatabaseError error) {
  return TextFamily::begin_failed(std::move(error));
}
std::string DescriptionFamily::commit_failed(DatabaseError error) {
  return TextFamily::commit_failed(std::move(error));
}
}  // namespace detail

// The second member is the present time, not a deadline; the checks compare it with the deadline
// stored in the row.
OperationLease current_lease(std::string owner_id, const base::Clock& clock) {
  return OperationLease{std::move(owner_id), clock.unix_millis()};
}

std::int64_t lease_deadline_ms(const base::Clock& clock) {
  return clock.unix_millis() + description_lease_duration_ms;
}

// Leaves the text alone for description_translation and replaces each prefix otherwise, so
// description_translation_claims becomes source_description_claims. Columns and parameters are not
// touched, so both pairs of tables must have the same columns.
std::string translation_store_sql(OperationTableFamily family, std::string_view sql) {
  std::string text(sql);
  if (family == OperationTableFamily::description_translation) return text;
  std::string::size_type at = 0;
  while ((at = text.find(translation_prefix, at)) != std::string::npos) {
    text.replace(at, translation_prefix.size(), source_prefix);
    // Continue behind the inserted text, so a statement with several table names has all of them
    // changed.
    at += source_prefix.size();
  }
  return text;
}

base::MessageResult<std::optional<DescriptionTranslationOperation>> read_translation_operation(
    OperationTableFamily family, Connection& connection, std::string_view operation_id) {
  auto text =
      CORVANE_TRY(db_text(connection.query_optional(translation_store_sql(family, select_payload),
                                                    read_first_column<std::string>, operation_id)));
  if (!text) return std::nullopt;
  return CORVANE_TRY(parse_operation(*text));
}

// Writes one item's state into the stored payload and releases its claim once the state is final.
// The payload is read, changed in memory and written back whole, so the caller must hold a write
// transaction; without it, two results for different items could overwrite each other.
base::MessageResult<void> complete_translation_item(
    OperationTableFamily family, Connection& connection, std::string_view operation_id,
    std::string_view item_id, TranslationItemState state,
    const std::optional<std::string>& error_code, const OperationLease& lease) {
  // A different owner, a lapsed lease and an unknown operation look alike here: each gives the
  // interrupted code. The time is the caller's, so the check is only as fresh as lease.now_ms.
  const bool live = CORVANE_TRY(db_text(
      connection.query_row(translation_store_sql(family, lease_is_live), read_first_column<bool>,
                           operation_id, lease.owner_id, lease.now_ms)));
  if (!live) return fail(translation_interrupted_code);

  auto stored = CORVANE_TRY(read_translation_operation(family, connection, operation_id));
  if (!stored) return fail(translation_operation_not_found_code);
  DescriptionTranslationOperation operation = std::move(*stored);

  auto item = std::find_if(operation.items.begin(), operation.items.end(),
                           [&](const auto& candidate) { return candidate.item_id == item_id; });
  if (item == operation.items.end()) return fail(translation_candidate_not_found_code);
  // A closed item keeps its first result; a second report is refused as stale even if it carries
  // the same state.
  if (!is_open(item->state)) return fail(translation_stale_code);

  // A live lease is not enough on its own: an expiry run with a later clock may already have
  // released the item, and another operation may be working on it now. Only the holder of the
  // claim may write the item's result.
  const bool held = CORVANE_TRY(db_text(
      connection.query_row(translation_store_sql(family, claim_is_held), read_first_column<bool>,
                           item_id, operation.target_language, operation_id)));
  if (!held) return fail(translation_interrupted_code);

  // item points into operation.items, so these assignments change the copy that is serialized
  // next. An absent error_code clears an earlier one.
  item->state = state;
  item->error_code = error_code;
  const std::string payload = CORVANE_TRY(serialize_operation(operation));
  const std::size_t changed = CORVANE_TRY(db_text(
      connection.execute(translation_store_sql(family, update_payload), operation_id, payload)));
  if (changed != 1) return fail(translation_interrupted_code);

  // A state that is still open keeps the item reserved for this operation. A final one frees it
  // for others, together with the stored result.
  if (!is_open(state)) {
    const std::size_t released =
        CORVANE_TRY(db_text(connection.execute(translation_store_sql(family, delete_item_claim),
                                               item_id, operation.target_language, operation_id)));
    if (released != 1) return fail(translation_interrupted_code);
  }
  return {};
}

// Starts an operation or attaches to the one stored under the same id. An empty optional means the
// rows were inserted with the given owner and lease; a returned operation was there already, and
// then owner_id and lease_until_ms are not used. Reading and inserting in one immediate
// transaction keeps two starts of one id from both finding nothing.
base::MessageResult<std::optional<DescriptionTranslationOperation>> insert_translation_operation(
    const StateStore& store, OperationTableFamily family,
    const DescriptionTranslationOperation& operation, std::string_view owner_id,
    std::int64_t lease_until_ms) {
  return with_immediate_transaction<Family>(
      store.database(),
      [&](Connection& connection)
          -> base::MessageResult<std::optional<DescriptionTranslationOperation>> {
        auto stored =
            CORVANE_TRY(read_translation_operation(family, connection, operation.operation_id));
        if (stored) {
          if (!same_request(*stored, operation)) return fail(translation_request_mismatch_code);
          return stored;
        }
        const std::string payload = CORVANE_TRY(serialize_operation(operation));
        CORVANE_TRY(
            db_text(connection.execute(translation_store_sql(family, insert_operation),
                                       operation.operation_id, payload, owner_id, lease_until_ms)));
        const std::string claim_sql = translation_store_sql(family, insert_claim);
        for (const auto& item : operation.items) {
          const std::size_t inserted = CORVANE_TRY(db_text(connection.execute(
              claim_sql, item.item_id, operation.target_language, operation.operation_id)));
          // One item that is already claimed fails the whole start. The operation row and earlier
          // claims are written by now, so this relies on the error rolling the transaction back:
          // with items a and b, and b taken, a must not stay claimed.
          if (inserted == 0) return fail(translation_busy_code);
        }
        return std::nullopt;
      });
}

// False means the lease was not extended: unknown id, other owner, lapsed lease or no claims left.
// The new deadline is stored as given, without comparing it to now_ms.
base::MessageResult<bool> renew_translation_lease(const StateStore& store,
                                                  OperationTableFamily family,
                                                  std::string_view operation_id,
                                                  std::string_view owner_id, std::int64_t now_ms,
                                                  std::int64_t lease_until_ms) {
  return with_immediate_transaction<Family>(
      store.database(), [&](Connection& connection) -> base::MessageResult<bool> {
        const std::size_t changed = CORVANE_TRY(
            db_text(connection.execute(translation_store_sql(family, renew_lease), operation_id,
                                       owner_id, now_ms, lease_until_ms)));
        return changed == 1;
      });
}

base::MessageResult<void> record_translation_result(
    const StateStore& store, OperationTableFamily family, std::string_view operation_id,
    std::string_view item_id, TranslationItemState state,
    const std::optional<std::string>& error_code, const OperationLease& lease) {
  return with_immediate_transaction<Family>(store.database(), [&](Connection& connection) {
    return complete_translation_item(family, connection, operation_id, item_id, state, error_code,
                                     lease);
  });
}

// Sets the flag and nothing else; items, claims and lease stay as they are until a worker sees the
// flag through translation_cancel_requested. A repeated request still returns true while claims
// remain, since SQLite counts the rows an UPDATE matches, changed or not.
base::MessageResult<bool> request_translation_cancel(const StateStore& store,
                                                     OperationTableFamily family,
                                                     std::string_view operation_id) {
  return with_immediate_transaction<Family>(
      store.database(), [&](Connection& connection) -> base::MessageResult<bool> {
        const std::size_t changed = CORVANE_TRY(db_text(
            connection.execute(translation_store_sql(family, set_cancel_flag), operation_id)));
        return changed == 1;
      });
}

base::MessageResult<bool> translation_cancel_requested(const StateStore& store,
                                                       OperationTableFamily family,
                                                       std::string_view operation_id) {
  return with_connection<Family>(
      store.database(), [&](Connection& connection) -> base::MessageResult<bool> {
        auto flag = CORVANE_TRY(
            db_text(connection.query_optional(translation_store_sql(family, select_cancel_flag),
                                              read_first_column<bool>, operation_id)));
        // An unknown operation reads as not cancelled, not as an error.
        return flag.value_or(false);
      });
}

base::MessageResult<std::optional<DescriptionTranslationOperation>> load_translation_operation(
    const StateStore& store, OperationTableFamily family, std::string_view operation_id) {
  return with_connection<Family>(store.database(), [&](Connection& connection) {
    return read_translation_operation(family, connection, operation_id);
  });
}

// The list can be out of date as soon as it is returned, which is why expiring tests each lease
// again. One payload that cannot be parsed fails the whole list.
base::MessageResult<std::vector<DescriptionTranslationOperation>>
list_expired_translation_operations(const StateStore& store, OperationTableFamily family,
                                    std::int64_t now_ms) {
  return with_connection<Family>(
      store.database(),
      [&](Connection& connection)
          -> base::MessageResult<std::vector<DescriptionTranslationOperation>> {
        const auto texts =
            CORVANE_TRY(db_text(connection.query_all(translation_store_sql(family, select_expired),
                                                     read_first_column<std::string>, now_ms)));
        std::vector<DescriptionTranslationOperation> operations;
        operations.reserve(texts.size());
        for (const auto& text : texts) operations.push_back(CORVANE_TRY(parse_operation(text)));
        return operations;
      });
}

// The operation passed in replaces the stored payload whole, and no item state is changed here, so
// it must already hold the states to be kept.
base::MessageResult<bool> expire_translation_operation(
    const StateStore& store, OperationTableFamily family,
    const DescriptionTranslationOperation& operation, std::int64_t now_ms) {
  return with_immediate_transaction<Family>(
      store.database(), [&](Connection& connection) -> base::MessageResult<bool> {
        const std::string payload = CORVANE_TRY(serialize_operation(operation));
        const std::size_t changed =
            CORVANE_TRY(db_text(connection.execute(translation_store_sql(family, expire_payload),
                                                   operation.operation_id, payload, now_ms)));
        // The lease was renewed, the claims are gone or the id is unknown. Of two runs that expire
        // the same operation, only the first gets true, because it removes the claims.
        if (changed != 1) return false;
        // Has to follow the update, whose condition needs a claim to exist; with the claims
        // deleted first it would match no row.
        CORVANE_TRY(db_text(connection.execute(
            translation_store_sql(family, delete_operation_claims), operation.operation_id)));
        return true;
      });
}

// ---- StateStoreLeasedOperations ----

base::MessageResult<std::optional<DescriptionTranslationOperation>>
StateStoreLeasedOperations::begin_description_operation(
    const DescriptionTranslationOperation& operation, std::string_view owner_id,
    std::int64_t lease_until_ms) const {
  // family_ decides which pair of tables this object works on; the methods below pass it on in the
  // same way.
  return insert_translation_operation(store_, family_, operation, owner_id, lease_until_ms);
}

base::MessageResult<std::optional<DescriptionTranslationOperation>>
StateStoreLeasedOperations::load_description_operation(std::string_view operation_id) const {
  return load_translation_operation(store_, family_, operation_id);
}

base::MessageResult<void> StateStoreLeasedOperations::record_description_item(
    std::string_view operation_id, std::string_view item_id, TranslationItemState state,
    const std::optional<std::string>& error_code, std::string_view owner_id,
    std::int64_t now_ms) const {
  // The lease owns its owner id, hence the copy. The time comes from the caller, so no clock is
  // read here.
  return record_translation_result(store_, family_, operation_id, item_id, state, error_code,
                                   OperationLease{std::string(owner_id), now_ms});
}

base::MessageResult<bool> StateStoreLeasedOperations::renew_description_lease(
    std::string_view operation_id, std::string_view owner_id, std::int64_t now_ms,
    std::int64_t lease_until_ms) const {
  return renew_translation_lease(store_, family_, operation_id, owner_id, now_ms, lease_until_ms);
}

base::MessageResult<bool> StateStoreLeasedOperations::request_description_cancel(
    std::string_view operation_id) const {
  return request_translation_cancel(store_, family_, operation_id);
}

base::MessageResult<bool> StateStoreLeasedOperations::description_cancel_requested(
    std::string_view operation_id) const {
  return translation_cancel_requested(store_, family_, operation_id);
}

base::MessageResult<std::vector<DescriptionTranslationOperation>>
StateStoreLeasedOperations::list_expired_description_operations(std::int64_t now_ms) const {
  return list_expired_translation_operations(store_, family_, now_ms);
}

base::MessageResult<bool> StateStoreLeasedOperations::expire_description_operation(
    const DescriptionTranslationOperation& operation, std::int64_t now_ms) const {
  return expire_translation_operation(store_, family_, operation, now_ms);
}

}  // namespace corvane::persistence
