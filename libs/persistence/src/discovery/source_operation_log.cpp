/*
 * Keeps a log of source operations in one table, with one row per operation id. Saving encodes the
 * lists and results as JSON text, inserts or updates the row and, after a completed refresh,
 * deletes the provider's failed refreshes within the same transaction. Listing and single lookup
 * share one column list and one row reader, which turns the stored texts and JSON back into a
 * record and rejects a row it cannot decode, apart from the check result.
 */
#include "corvane/persistence/discovery/source_operation_log.hpp"

#include <array>
#include <limits>

#include "corvane/json/record.hpp"
#include "corvane/json/record_writer.hpp"
#include "corvane/json/write.hpp"
#include "corvane/persistence/db/state_database.hpp"
#include "corvane/persistence/records/source_provider_error.hpp"

namespace corvane::persistence {
namespace {

// Used in both directions: the enum value indexes it when writing, and the position found by
// index_of is cast back when reading. The order must therefore match SourceOperationKind, and
// renaming a text makes rows stored under the old one unreadable.
constexpr std::array<std::string_view, 5> kind_texts = {
    "add_source", "discover_sources", "refresh_sources", "remove_source", "check_content"};
// The same rule holds for SourceOperationState. The delete in record_source_operation spells out
// 'refresh_sources' and 'failed' itself, so a change to either text has to be made there as well.
constexpr std::array<std::string_view, 5> state_texts = {"running", "completed", "partial",
                                                         "failed", "cancelled"};

// read_source_operation_row reads these by position, 0 to 11, so new columns belong at the end
// unless the indexes there are changed too.
constexpr std::string_view columns_sql =
    "SELECT id, kind, state, provider_id, source_id, targets_json, message, diagnostics_json, "
    "processed, check_result_json, cancellable, cancel_requested FROM source_operations";

// Failures of the frame: the lock as the library's lock error, a busy BEGIN or COMMIT as
// "busy", any other as the store's text.
struct LogFamily {
  using Error = std::string;
  static Error lock_poisoned() { return LibraryFamily::lock_poisoned().message(); }
  static Error begin_failed(DatabaseError error) {
    return TextFamily::begin_failed(std::move(error));
  }
  static Error commit_failed(DatabaseError error) {
    return TextFamily::commit_failed(std::move(error));
  }
};

std::string managed_state_failed(std::string_view detail) {
  return "managed state failed: " + std::string(detail);
}

// Covers statements run inside the transaction; a failing BEGIN or COMMIT goes through LogFamily
// instead.
std::string managed_state_error(const DatabaseError& error) {
  if (error.is_busy()) return "managed state is busy";
  return managed_state_failed(StateStoreError::database(error).text());
}

// For example "partial" in state_texts gives 2. Unknown text gives nullopt, which lets the row
// reader refuse it before casting to the enum.
template <std::size_t N>
std::optional<std::size_t> index_of(const std::array<std::string_view, N>& texts,
                                    std::string_view text) {
  for (std::size_t index = 0; index < N; ++index) {
    if (texts[index] == text) return index;
  }
  return std::nullopt;
}

std::unexpected<DatabaseError> broken_row() {
  return std::unexpected(DatabaseError::invalid_query());
}

template <typename T>
base::MessageResult<T> read_text(DbResult<T> result) {
  if (!result) return std::unexpected(result.error().text());
  return std::move(*result);
}

}  // namespace

std::string_view source_operation_kind_text(SourceOperationKind kind) {
  return kind_texts[static_cast<std::size_t>(kind)];
}

std::string_view source_operation_state_text(SourceOperationState state) {
  return state_texts[static_cast<std::size_t>(state)];
}

std::string encode_source_operation_targets(const std::vector<std::string>& targets) {
  std::string out;
  // Texts only: the writer cannot fail.
  (void)json::write(out, targets);
  return out;
}

// All encoding and range checks come before the first statement, so a record that cannot be stored
// is refused before anything is written.
base::MessageResult<void> record_source_operation(const StateStore& store,
                                                  const SourceOperationRecord& record) {
  return with_immediate_transaction<LogFamily>(
      store.database(), [&](Connection& c) -> base::MessageResult<void> {
        const std::string targets = encode_source_operation_targets(record.targets);
        auto diagnostics = json::to_record_text(record.diagnostics);
        if (!diagnostics) return std::unexpected(managed_state_failed(diagnostics.error().message));
        std::optional<std::string> check_result;
        if (record.check_result) {
          auto text = json::to_record_text(*record.check_result);
          if (!text) return std::unexpected(managed_state_failed(text.error().message));
          check_result = std::move(*text);
        }
        std::optional<std::int64_t> processed;
        if (record.processed) {
          // The column takes a signed 64-bit integer. A count above 9223372036854775807 would turn
          // negative in the cast below, and the row reader rejects negative counts.
          if (*record.processed >
              static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return std::unexpected(
                managed_state_failed(DatabaseError::integer_conversion().text()));
          }
          processed = static_cast<std::int64_t>(*record.processed);
        }
        // Saving a known id again updates only the progress fields; kind, provider, source and
        // targets keep the values of the first save. If an operation is saved as running with one
        // target and later as completed with two, the state changes but the single target stays. A
        // later save without a message or check result clears the stored one.
        auto written = c.execute(
            "INSERT INTO source_operations (id, kind, state, provider_id, source_id, "
            "targets_json, message, diagnostics_json, processed, check_result_json, cancellable, "
            "cancel_requested) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12) "
            "ON CONFLICT(id) DO UPDATE SET state = excluded.state, message = excluded.message, "
            "diagnostics_json = excluded.diagnostics_json, processed = excluded.processed, "
            "cancellable = excluded.cancellable, cancel_requested = excluded.cancel_requested, "
            "check_result_json = excluded.check_result_json",
            record.id, source_operation_kind_text(record.kind),
            source_operation_state_text(record.state), record.provider_id, record.source_id,
            targets, record.message, *diagnostics, processed, check_result, record.cancellable,
            record.cancel_requested);
        if (!written) return std::unexpected(managed_state_error(written.error()));
        // A completed refresh makes the provider's earlier failures obsolete in the log. The
        // delete goes by provider alone, whatever the source id, and leaves partial and cancelled
        // refreshes in place. The row just written is not hit, since its state is now completed.
        if (record.kind == SourceOperationKind::refresh_sources &&
            record.state == SourceOperationState::completed) {
          auto pruned = c.execute(
              "DELETE FROM source_operations WHERE provider_id = ?1 AND kind = 'refresh_sources' "
              "AND state = 'failed'",
              record.provider_id);
          if (!pruned) return std::unexpected(managed_state_error(pruned.error()));
        }
        return {};
      });
}

// Unknown kinds or states, an invalid provider id and undecodable targets or diagnostics all give
// the same invalid-query error, so the caller cannot tell from it which column was at fault.
DbResult<SourceOperationRecord> read_source_operation_row(const Row& row) {
  SourceOperationRecord record;
  const auto kind = index_of(kind_texts, CORVANE_TRY(row.text(1)));
  if (!kind) return broken_row();
  record.kind = static_cast<SourceOperationKind>(*kind);
  const auto state = index_of(state_texts, CORVANE_TRY(row.text(2)));
  if (!state) return broken_row();
  record.state = static_cast<SourceOperationState>(*state);
  auto provider = parse_source_provider_id(CORVANE_TRY(row.text(3)));
  if (!provider) return broken_row();
  record.provider_id = std::move(*provider);
  record.source_id = CORVANE_TRY(row.optional_text(4));
  auto targets = json::read_stored_record<std::vector<std::string>>(CORVANE_TRY(row.text(5)));
  if (!targets) return broken_row();
  record.targets = std::move(*targets);
  auto diagnostics = json::read_stored_record<std::vector<content_contracts::SourceProviderError>>(
      CORVANE_TRY(row.text(7)));
  if (!diagnostics) return broken_row();
  record.diagnostics = std::move(*diagnostics);
  const auto processed = CORVANE_TRY(row.optional_int64(8));
  if (processed) {
    // Without this test the cast would turn -1 into 18446744073709551615. A null column is
    // different: it leaves the count unset.
    if (*processed < 0) return broken_row();
    record.processed = static_cast<std::uint64_t>(*processed);
  }
  record.id = CORVANE_TRY(row.text(0));
  record.message = CORVANE_TRY(row.optional_text(6));
  // A check result that no longer decodes is shown as none rather than hiding the operation.
  if (auto check = row.optional_text(9); check && *check) {
    // A failed read of the column is passed over in the same way, because the condition above
    // tests the result instead of handing it to CORVANE_TRY.
    if (auto decoded = json::read_stored_record<SourceCheckResult>(**check)) {
      record.check_result = std::move(*decoded);
    }
  }
  record.cancellable = CORVANE_TRY(row.boolean(10));
  record.cancel_requested = CORVANE_TRY(row.boolean(11));
  return record;
}

base::MessageResult<std::vector<SourceOperationRecord>>
StateStoreSourceOperationLog::list_source_operations() const {
  return with_connection<LogFamily>(
      store_.database(),
      [&](Connection& c) -> base::MessageResult<std::vector<SourceOperationRecord>> {
        // The order follows the id, not a time, so the list holds the 128 highest ids. Further
        // rows stay in the table and can still be loaded by id. The static string is built once,
        // on the first call.
        static const std::string sql = std::string(columns_sql) + " ORDER BY id DESC LIMIT 128";
        return read_text(c.query_all(sql, read_source_operation_row));
      });
}

base::MessageResult<std::optional<SourceOperationRecord>>
StateStoreSourceOperationLog::load_source_operation(std::string_view id) const {
  return with_connection<LogFamily>(
      store_.database(),
      [&](Connection& c) -> base::MessageResult<std::optional<SourceOperationRecord>> {
        // No match gives an empty optional; a row that is found but cannot be decoded gives an
        // error, so the two cases stay apart.
        static const std::string sql = std::string(columns_sql) + " WHERE id = ?1";
        return read_text(c.query_optional(sql, read_source_operation_row, id));
      });
}

base::MessageResult<void> StateStoreSourceOperationLog::save_source_operation(
    const SourceOperationRecord& record) const {
  return record_source_operation(store_, record);
}

}  // namespace corvane::persistence
