#include "corvane/persistence/journal/unfinished_mutations.hpp"

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "corvane/json/reader.hpp"
#include "corvane/platform/fs/entry_status.hpp"

namespace corvane::persistence {
namespace {

using json::Value;

constexpr const char* k_busy = "another process is changing managed state";
constexpr const char* k_unreadable = "payload is not a record of its kind";

// The selection table of the listing, kept in one place so that the pending rows the overlap
// check reads are exactly the unfinished rows that are not yet completed.
constexpr std::string_view k_pending_condition =
    "(kind = 'ingest' AND state = 'prepared') OR "
    "(kind IN ('remove_managed', 'enable_skill', 'disable_skill', 'repair_skill', 'remove_skill', "
    "'sync_skill', 'restore_skill', 'preserve_source_conflict', 'set_skill_applications', "
    "'configure_subagents', 'resolve_agent_conflict', 'restore_agent_original', "
    "'import_account_snapshot') AND state IN ('prepared', 'committed'))";

// The kinds whose clean-up runs after the row became "completed".
constexpr std::string_view k_cleaned_after_completion =
    "kind IN ('sync_skill', 'restore_skill', 'preserve_source_conflict', "
    "'set_skill_applications', 'configure_subagents', 'resolve_agent_conflict', "
    "'restore_agent_original', 'import_account_snapshot') AND state = 'completed'";

// The rowid comes fifth, for the readers that follow rows (collect_rows reads it on request).
std::string rows_where(std::string_view condition) {
  return "SELECT id, kind, state, payload, rowid FROM mutations WHERE " + std::string(condition) +
         " ORDER BY id";
}

constexpr const char* k_lifecycle_query =
    "SELECT id, kind, state, payload FROM mutations WHERE "
    "(kind IN ('sync_skill', 'restore_skill', 'remove_skill', 'preserve_source_conflict', "
    "'resolve_agent_conflict', 'restore_agent_original') AND state IN ('prepared', 'committed')) "
    "OR (kind IN ('sync_skill', 'restore_skill', 'preserve_source_conflict', "
    "'resolve_agent_conflict', 'restore_agent_original') AND state = 'completed') "
    "ORDER BY id";

std::unexpected<JournalReadError> read_error(sqlite3* connection, int code) {
  const int primary = code & 0xff;
  const bool busy = primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
  return std::unexpected(JournalReadError{busy, sqlite3_errmsg(connection)});
}

// Every row of a prepared selection of (id, kind, state, payload), all of them text, and with
// `rowids` the rowid each row carries in a fifth column.
std::expected<std::vector<JournalRow>, JournalReadError> collect_rows(
    sqlite3* connection, sqlite3_stmt* raw, std::vector<std::int64_t>* rowids = nullptr) {
  std::vector<JournalRow> rows;
  for (;;) {
    int step = sqlite3_step(raw);
    if (step == SQLITE_DONE) break;
    if (step != SQLITE_ROW) return read_error(connection, step);
    // The columns are read by the rules of every other query: UTF-8 text or the row fails.
    const Row columns(raw);
    JournalRow row;
    std::string* fields[] = {&row.id, &row.kind, &row.state, &row.payload};
    for (int column = 0; column < 4; ++column) {
      auto text = columns.text(column);
      if (!text) return std::unexpected(JournalReadError{false, text.error().text()});
      *fields[column] = std::move(*text);
    }
    if (rowids != nullptr) rowids->push_back(sqlite3_column_int64(raw, 4));
    rows.push_back(std::move(row));
  }
  return rows;
}

std::unexpected<JournalReadError> statement_error(const DatabaseError& error) {
  return std::unexpected(JournalReadError{error.is_busy(), error.text()});
}

// The pending rows among `rowids`, ordered by id as the whole listing orders them, in one run
// of one statement (the rowids go in as a JSON array).
std::expected<std::vector<JournalRow>, JournalReadError> read_pending_rows_by_rowid(
    Connection& connection, const std::vector<std::int64_t>& rowids,
    std::vector<std::int64_t>& pending) {
  static const std::string query = rows_where("rowid IN (SELECT value FROM json_each(?1)) AND (" +
                                              std::string(k_pending_condition) + ")");
  std::string list = "[";
  for (const std::int64_t rowid : rowids) {
    if (list.size() > 1) list.push_back(',');
    list.append(std::to_string(rowid));
  }
  list.push_back(']');
  auto statement = connection.prepare_cached(query);
  if (!statement) return statement_error(statement.error());
  if (auto bound = statement->bind_text(1, list); !bound) return statement_error(bound.error());
  return collect_rows(connection.handle(), statement->handle(), &pending);
}

std::expected<std::vector<JournalRow>, JournalReadError> read_rows(sqlite3* connection,
                                                                   const std::string& query) {
  sqlite3_stmt* raw = nullptr;
  if (int code = sqlite3_prepare_v2(connection, query.c_str(), -1, &raw, nullptr);
      code != SQLITE_OK) {
    return read_error(connection, code);
  }
  std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)> statement(raw, &sqlite3_finalize);
  return collect_rows(connection, raw);
}

std::expected<std::vector<JournalRow>, JournalReadError> read_journal_rows(
    sqlite3* connection, const std::string& query) {
  auto rows = read_rows(connection, query);
  if (!rows && rows.error().busy) rows.error().message = k_busy;
  return rows;
}

// --- the restore rule, the one leftover test no flow provides -------------------------------

// A field that may be absent or null.
const Value* optional_field(const Value& record, const char* key) {
  const Value* value = record.find(key);
  if (value == nullptr || value->is_null()) return nullptr;
  return value;
}

base::MessageResult<std::string> path_field(const Value& record, const char* key) {
  const Value* value = record.find(key);
  if (value == nullptr || !value->is_string()) return std::unexpected(std::string(k_unreadable));
  return value->as_string();
}

base::MessageResult<const Value*> record_of(const Value& value) {
  if (!value.is_object()) return std::unexpected(std::string(k_unreadable));
  return &value;
}

// Present when the path is there, not following a link; not found is absent.
base::MessageResult<bool> present(const std::string& path) {
  auto status = platform::inspect_entry(path);
  if (status) return true;
  if (status.error().is_not_found()) return false;
  return std::unexpected(status.error().message);
}

base::MessageResult<bool> backup_left(const Value* backup) {
  if (backup == nullptr) return false;
  const Value* record = CORVANE_TRY(record_of(*backup));
  return present(CORVANE_TRY(path_field(*record, "backup")));
}

base::MessageResult<bool> restore_left(const Value& payload, const LeftoverContext& context) {
  if (CORVANE_TRY(backup_left(optional_field(payload, "managed_backup")))) return true;
  if (CORVANE_TRY(present(CORVANE_TRY(path_field(payload, "staging_root"))))) return true;
  if (!context.agent_original_exists) return std::unexpected(std::string("no original check"));
  return context.agent_original_exists(payload);
}

}  // namespace

std::expected<std::vector<JournalRow>, JournalReadError> read_unfinished_mutation_rows(
    sqlite3* connection) {
  static const std::string query = rows_where("(" + std::string(k_pending_condition) + ") OR (" +
                                              std::string(k_cleaned_after_completion) + ")");
  return read_journal_rows(connection, query);
}

std::expected<std::vector<JournalRow>, JournalReadError> read_unsettled_mutation_rows(
    Connection& connection, const SettledRows& settled, std::vector<std::int64_t>& rowids) {
  // Only what tells a row apart first (a finished row's payload is most of the journal's size),
  // then the whole of the rows still to look at, in one run of one statement.
  static const std::string ids_query = "SELECT rowid, id, state FROM mutations WHERE (" +
                                       std::string(k_pending_condition) + ") OR (" +
                                       std::string(k_cleaned_after_completion) + ")";
  static const std::string rows_query = rows_where("rowid IN (SELECT value FROM json_each(?1))");
  auto rows = [&]() -> std::expected<std::vector<JournalRow>, JournalReadError> {
    auto listed = connection.prepare_cached(ids_query);
    if (!listed) return statement_error(listed.error());
    std::string wanted = "[";
    sqlite3_stmt* raw = listed->handle();
    for (;;) {
      const int step = sqlite3_step(raw);
      if (step == SQLITE_DONE) break;
      if (step != SQLITE_ROW) return read_error(connection.handle(), step);
      const std::int64_t rowid = sqlite3_column_int64(raw, 0);
      const auto* id = reinterpret_cast<const char*>(sqlite3_column_text(raw, 1));
      const auto* state = reinterpret_cast<const char*>(sqlite3_column_text(raw, 2));
      if (id != nullptr && state != nullptr && std::string_view(state) == "completed" &&
          settled.contains(rowid, id)) {
        continue;
      }
      if (wanted.size() > 1) wanted.push_back(',');
      wanted.append(std::to_string(rowid));
    }
    wanted.push_back(']');
    rowids.clear();
    if (wanted == "[]") return std::vector<JournalRow>{};
    auto statement = connection.prepare_cached(rows_query);
    if (!statement) return statement_error(statement.error());
    if (auto bound = statement->bind_text(1, wanted); !bound) return statement_error(bound.error());
    return collect_rows(connection.handle(), statement->handle(), &rowids);
  }();
  if (!rows && rows.error().busy) rows.error().message = k_busy;
  return rows;
}

std::expected<std::vector<JournalRow>, JournalReadError> read_pending_mutation_rows(
    sqlite3* connection) {
  static const std::string query = rows_where(k_pending_condition);
  return read_journal_rows(connection, query);
}

std::expected<std::vector<JournalRow>, JournalReadError> read_pending_mutation_rows(
    Connection& connection) {
  // Asked before every journaled change, while the journal keeps every finished row: the
  // connection follows the rows found pending, so that only those and the rows it has written
  // since are read again, and the whole journal only when another connection may have written.
  static const std::string query = rows_where(k_pending_condition);
  auto rows = [&]() -> std::expected<std::vector<JournalRow>, JournalReadError> {
    auto look = connection.look_at_followed_rows("mutations");
    if (!look) return statement_error(look.error());
    std::vector<std::int64_t> pending;
    std::vector<JournalRow> found;
    if (look->complete) {
      found = CORVANE_TRY(read_pending_rows_by_rowid(connection, look->rows, pending));
    } else {
      auto statement = connection.prepare_cached(query);
      if (!statement) return statement_error(statement.error());
      found = CORVANE_TRY(collect_rows(connection.handle(), statement->handle(), &pending));
    }
    connection.keep_followed_rows("mutations", std::move(pending));
    return found;
  }();
  if (!rows && rows.error().busy) rows.error().message = k_busy;
  return rows;
}

base::MessageResult<bool> has_cleanup_leftovers(const JournalRow& row,
                                                const CleanupChecks& checks) {
  if (const auto check = checks.by_kind.find(row.kind);
      check != checks.by_kind.end() && check->second) {
    return check->second(row.payload);
  }
  if (row.kind != "restore_agent_original") {
    return std::unexpected("no leftover check for " + row.kind);
  }
  auto payload = json::json_value_from_slice(row.payload);
  if (!payload) return std::unexpected(payload.error().to_string());
  if (!payload->is_object()) return std::unexpected(std::string(k_unreadable));
  return restore_left(*payload, checks.leftovers);
}

std::vector<UnfinishedMutation> keep_unfinished_mutations(const std::vector<JournalRow>& rows,
                                                          const CleanupChecks& checks) {
  std::vector<UnfinishedMutation> kept;
  for (const JournalRow& row : rows) {
    if (row.state == "completed") {
      auto left = has_cleanup_leftovers(row, checks);
      // A check that fails keeps the row: recovery should look rather than forget it.
      if (left && !*left) continue;
    }
    kept.push_back(UnfinishedMutation{row.id, row.kind, row.state});
  }
  return kept;
}

std::vector<UnfinishedMutation> keep_unsettled_mutations(const std::vector<JournalRow>& rows,
                                                         const std::vector<std::int64_t>& rowids,
                                                         const CleanupChecks& checks,
                                                         SettledRows& settled) {
  std::vector<UnfinishedMutation> kept;
  for (std::size_t index = 0; index < rows.size(); ++index) {
    const JournalRow& row = rows[index];
    if (row.state == "completed") {
      auto left = has_cleanup_leftovers(row, checks);
      // A check that fails keeps the row, and looks again next time.
      if (left && !*left) {
        if (index < rowids.size()) settled.add(rowids[index], row.id);
        continue;
      }
    }
    kept.push_back(UnfinishedMutation{row.id, row.kind, row.state});
  }
  return kept;
}

base::MessageResult<std::vector<JournalRow>> list_lifecycle_mutations(sqlite3* connection) {
  auto rows = read_rows(connection, std::string(k_lifecycle_query));
  if (!rows) return std::unexpected(std::move(rows.error().message));
  return std::move(*rows);
}

}  // namespace corvane::persistence
