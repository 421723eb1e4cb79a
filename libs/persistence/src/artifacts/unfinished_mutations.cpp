/*
 * Reads rows of the `mutations` table and works out which of them still need attention. A query
 * selects candidates by kind and state, and read_rows() copies them out of SQLite. Prepared and
 * committed rows are kept as they are, while a completed row is kept only if
 * has_cleanup_leftovers() finds something on disk that its payload names, or cannot tell. That
 * function picks a rule by kind, and the rules share small helpers that read payload fields and
 * probe paths. Nothing here changes the table or the disk.
 */
#include "corvane/persistence/artifacts/unfinished_mutations.hpp"

#include <sqlite3.h>

#include <memory>
#include <optional>

#include "corvane/json/reader.hpp"
#include "corvane/persistence/artifacts/entry_links.hpp"
#include "corvane/persistence/imports/account_import_recovery.hpp"
#include "corvane/platform/fs/entry_status.hpp"

namespace corvane::persistence {
namespace {

using json::Value;

constexpr const char* k_busy = "another process is changing managed state";
constexpr const char* k_unreadable = "payload is not a record of its kind";

// The column order must match the fields array in read_rows(). Each kind listed with 'completed'
// also needs a branch in has_cleanup_leftovers(), because a kind unknown there counts as having no
// leftovers and its completed rows would be dropped.
constexpr const char* k_unfinished_query =
    "SELECT id, kind, state, payload FROM mutations WHERE "
    "(kind = 'ingest' AND state = 'prepared') OR "
    "(kind IN ('remove_managed', 'enable_skill', 'disable_skill', 'repair_skill', 'remove_skill') "
    "AND state IN ('prepared', 'committed')) OR "
    "(kind IN ('sync_skill', 'restore_skill', 'preserve_source_conflict', "
    "'set_skill_applications', 'configure_subagents', 'resolve_agent_conflict', "
    "'restore_agent_original', 'import_account_snapshot') "
    "AND state IN ('prepared', 'committed', 'completed')) "
    "ORDER BY id";

// Here 'remove_skill' is selected only while prepared or committed; the other five kinds are
// selected when completed too.
constexpr const char* k_lifecycle_query =
    "SELECT id, kind, state, payload FROM mutations WHERE "
    "(kind IN ('sync_skill', 'restore_skill', 'remove_skill', 'preserve_source_conflict', "
    "'resolve_agent_conflict', 'restore_agent_original') AND state IN ('prepared', 'committed')) "
    "OR (kind IN ('sync_skill', 'restore_skill', 'preserve_source_conflict', "
    "'resolve_agent_conflict', 'restore_agent_original') AND state = 'completed') "
    "ORDER BY id";

// Expects a query with exactly four text columns. A failure at any row discards the rows read so
// far, so callers never see a partial list.
std::expected<std::vector<JournalRow>, JournalReadError> read_rows(sqlite3* connection,
                                                                   const char* query) {
  auto error = [&](int code) {
    // Extended result codes carry the primary code in their low byte: SQLITE_BUSY_SNAPSHOT is 517,
    // and 517 & 0xff is 5, SQLITE_BUSY.
    const int primary = code & 0xff;
    const bool busy = primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
    return std::unexpected(JournalReadError{busy, sqlite3_errmsg(connection)});
  };
  sqlite3_stmt* raw = nullptr;
  if (int code = sqlite3_prepare_v2(connection, query, -1, &raw, nullptr); code != SQLITE_OK) {
    return error(code);
  }
  // Finalizes the statement on every way out. The error results are built before this runs, while
  // the connection still holds the message for the failed call.
  std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)> statement(raw, &sqlite3_finalize);
  std::vector<JournalRow> rows;
  for (;;) {
    int step = sqlite3_step(raw);
    if (step == SQLITE_DONE) break;
    if (step != SQLITE_ROW) return error(step);
    JournalRow row;
    std::string* fields[] = {&row.id, &row.kind, &row.state, &row.payload};
    for (int column = 0; column < 4; ++column) {
      // Checked before reading because sqlite3_column_text would convert a number to text without
      // complaint. A NULL is refused here as well.
      if (sqlite3_column_type(raw, column) != SQLITE_TEXT) {
        return std::unexpected(JournalReadError{
            false, std::string("Invalid column type at index: ") + std::to_string(column)});
      }
      // The explicit byte count keeps text with embedded zero bytes whole.
      fields[column]->assign(reinterpret_cast<const char*>(sqlite3_column_text(raw, column)),
                             static_cast<std::size_t>(sqlite3_column_bytes(raw, column)));
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

// --- reading just the paths the leftover rules need ------------------------------------------

// A field that may be absent or null.
const Value* optional_field(const Value& record, const char* key) {
  const Value* value = record.find(key);
  if (value == nullptr || value->is_null()) return nullptr;
  return value;
}

// For a required path: absent, null and not a string are all the same error.
MessageResult<std::string> path_field(const Value& record, const char* key) {
  const Value* value = record.find(key);
  if (value == nullptr || !value->is_string()) return std::unexpected(std::string(k_unreadable));
  return value->as_string();
}

// Absent and null give an empty optional, but a value of another type is still an error, so a
// damaged record is not mistaken for one without the path.
MessageResult<std::optional<std::string>> optional_path(const Value& record, const char* key) {
  const Value* value = optional_field(record, key);
  if (value == nullptr) return std::nullopt;
  if (!value->is_string()) return std::unexpected(std::string(k_unreadable));
  return value->as_string();
}

// The pointer refers into the record, so the parsed payload must outlive it.
MessageResult<const json::Array*> array_field(const Value& record, const char* key) {
  const Value* value = record.find(key);
  if (value == nullptr || !value->is_array()) return std::unexpected(std::string(k_unreadable));
  return &value->as_array();
}

MessageResult<const Value*> record_of(const Value& value) {
  if (!value.is_object()) return std::unexpected(std::string(k_unreadable));
  return &value;
}

// Present when the path is there, not following a link; not found is absent.
MessageResult<bool> present(const std::string& path) {
  auto status = platform::inspect_entry(path);
  if (status) return true;
  // Only "not found" proves absence. Any other failure, such as a denied permission, goes up as an
  // error so that the row is not taken for finished.
  if (status.error().is_not_found()) return false;
  return std::unexpected(status.error().message);
}

// The replacement rule: `old_staging` when set, else `anchor` when set, else nothing.
MessageResult<bool> replacement_left(const Value* replacement) {
  if (replacement == nullptr) return false;
  const Value* checked = CORVANE_TRY(record_of(*replacement));
  auto old_staging = CORVANE_TRY(optional_path(*checked, "old_staging"));
  // A set `old_staging` decides alone: if it is gone the answer is false, even when `anchor` is
  // also set and still there.
  if (old_staging) return present(*old_staging);
  auto anchor = CORVANE_TRY(optional_path(*checked, "anchor"));
  if (anchor) return present(*anchor);
  return false;
}

// Stops at the first entry with something left, so later entries are not even checked for shape.
// An empty list has nothing left.
MessageResult<bool> content_mutation_left(const Value& mutation) {
  const Value* record = CORVANE_TRY(record_of(mutation));
  const json::Array* entries = CORVANE_TRY(array_field(*record, "entries"));
  for (const Value& entry : *entries) {
    const Value* transition = CORVANE_TRY(record_of(entry));
    if (CORVANE_TRY(replacement_left(optional_field(*transition, "replacement")))) return true;
  }
  return false;
}

// A null pointer means the record names no backup. Once there is a backup record, its path is
// required.
MessageResult<bool> backup_left(const Value* backup) {
  if (backup == nullptr) return false;
  const Value* record = CORVANE_TRY(record_of(*backup));
  return present(CORVANE_TRY(path_field(*record, "backup")));
}

// A subagent file answers only yes or no: an inspection that fails is a file still there for
// the backup, and absent for the staging.
bool subagent_file_left(const Value& file) {
  // With no error to return, a record that cannot be read counts as left, which keeps the row.
  if (!file.is_object()) return true;
  const Value* staging = file.find("staging");
  if (staging == nullptr || !staging->is_string()) return true;
  if (platform::inspect_entry(staging->as_string())) return true;
  const Value* backup = optional_field(file, "backup");
  if (backup == nullptr) return false;
  auto left = backup_left(backup);
  // A failed check counts as still there, the opposite of the staging test above.
  return !left || *left;
}

bool subagent_files_left(const Value& journal) {
  // A journal that is not an object becomes a null array, so the next line treats it like a
  // missing or mistyped list: something is left.
  auto files = journal.is_object() ? array_field(journal, "files")
                                   : MessageResult<const json::Array*>(nullptr);
  if (!files || *files == nullptr) return true;
  for (const Value& file : **files) {
    if (subagent_file_left(file)) return true;
  }
  return false;
}

// Both paths come from the target's own `entry`, which becomes mandatory once the target has a
// creation or a replacement.
MessageResult<void> agent_root_valid(const Value& target) {
  const Value* entry = target.find("entry");
  if (entry == nullptr || !entry->is_object()) return std::unexpected(std::string(k_unreadable));
  return validate_agent_root(CORVANE_TRY(path_field(*entry, "home_path")),
                             CORVANE_TRY(path_field(*entry, "root_path")));
}

MessageResult<bool> batch_left(const Value& payload) {
  const json::Array* targets = CORVANE_TRY(array_field(payload, "targets"));
  for (const Value& element : *targets) {
    const Value* target = CORVANE_TRY(record_of(element));
    if (const Value* creation = optional_field(*target, "creation")) {
      // The root is validated before any path of this target is probed, so a target with a refused
      // root gives an error and not an answer from the disk. A target with neither record skips
      // the check.
      CORVANE_TRY(agent_root_valid(*target));
      const Value* record = CORVANE_TRY(record_of(*creation));
      if (CORVANE_TRY(present(CORVANE_TRY(path_field(*record, "staging"))))) return true;
    }
    if (const Value* replacement = optional_field(*target, "replacement")) {
      CORVANE_TRY(agent_root_valid(*target));
      if (CORVANE_TRY(replacement_left(replacement))) return true;
    }
  }
  return false;
}

// The four parts are optional and independent, and the first one with something left settles the
// answer. A payload with none of them has no leftovers.
MessageResult<bool> conflict_left(const Value& payload) {
  if (CORVANE_TRY(replacement_left(optional_field(payload, "replacement")))) return true;
  if (CORVANE_TRY(backup_left(optional_field(payload, "backup")))) return true;
  if (const Value* creation = optional_field(payload, "creation")) {
    const Value* record = CORVANE_TRY(record_of(*creation));
    if (CORVANE_TRY(present(CORVANE_TRY(path_field(*record, "staging"))))) return true;
  }
  if (const Value* content = optional_field(payload, "content")) {
    return content_mutation_left(*content);
  }
  return false;
}

MessageResult<bool> restore_left(const Value& payload, const LeftoverContext& context) {
  if (CORVANE_TRY(backup_left(optional_field(payload, "managed_backup")))) return true;
  // Unlike the managed backup, `staging_root` is required: a payload without it is an error.
  if (CORVANE_TRY(present(CORVANE_TRY(path_field(payload, "staging_root"))))) return true;
  // The caller supplies the last check. Its absence matters only when the two checks above found
  // nothing, and it is then an error, not a "no", so a completed row is kept.
  if (!context.agent_original_exists) return std::unexpected(std::string("no original check"));
  return context.agent_original_exists(payload);
}

}  // namespace

std::expected<std::vector<JournalRow>, JournalReadError> read_unfinished_mutation_rows(
    sqlite3* connection) {
  auto rows = read_rows(connection, k_unfinished_query);
  // Contention gets a fixed message in place of SQLite's own; other errors keep theirs, and the
  // busy flag stays set for the caller.
  if (!rows && rows.error().busy) rows.error().message = k_busy;
  return rows;
}

// Decides by kind alone and ignores the row's state. True means something is left, false nothing,
// and an error that the question could not be answered.
MessageResult<bool> has_cleanup_leftovers(const JournalRow& row, const LeftoverContext& context) {
  auto payload = json::json_value_from_slice(row.payload);
  // Handled before the parse error is returned, because for this kind an unparsable payload means
  // yes. The test of payload comes first so that it is never dereferenced when parsing failed.
  if (row.kind == "configure_subagents") return !payload || subagent_files_left(*payload);
  // The import reads its own journal: its entries are an object of targets and owned folders.
  if (row.kind == "import_account_snapshot") return account_import_has_leftovers(row.payload);
  if (!payload) return std::unexpected(payload.error().to_string());
  if (!payload->is_object()) return std::unexpected(std::string(k_unreadable));
  if (row.kind == "sync_skill" || row.kind == "restore_skill") {
    return content_mutation_left(*payload);
  }
  if (row.kind == "preserve_source_conflict") {
    const json::Array* mutations = CORVANE_TRY(array_field(*payload, "mutations"));
    // Each element has the same shape as a whole `sync_skill` payload, so the same rule serves
    // both.
    for (const Value& mutation : *mutations) {
      if (CORVANE_TRY(content_mutation_left(mutation))) return true;
    }
    return false;
  }
  if (row.kind == "set_skill_applications") return batch_left(*payload);
  if (row.kind == "resolve_agent_conflict") return conflict_left(*payload);
  if (row.kind == "restore_agent_original") return restore_left(*payload, context);
  // Kinds without a rule above have no leftovers to look for.
  return false;
}

// Keeps the order of the rows and drops their payloads. Only completed rows cause disk checks.
std::vector<UnfinishedMutation> keep_unfinished_mutations(const std::vector<JournalRow>& rows,
                                                          const LeftoverContext& context) {
  std::vector<UnfinishedMutation> kept;
  for (const JournalRow& row : rows) {
    if (row.state == "completed") {
      auto left = has_cleanup_leftovers(row, context);
      // A check that fails keeps the row: recovery should look rather than forget it.
      if (left && !*left) continue;
    }
    kept.push_back(UnfinishedMutation{row.id, row.kind, row.state});
  }
  return kept;
}

// Completed rows come back without a leftover check and with their payloads, so a caller can apply
// has_cleanup_leftovers() itself. Only the message of a failure survives, so a busy database is
// not told apart from other errors.
MessageResult<std::vector<JournalRow>> list_lifecycle_mutations(sqlite3* connection) {
  auto rows = read_rows(connection, k_lifecycle_query);
  if (!rows) return std::unexpected(std::move(rows.error().message));
  return std::move(*rows);
}

}  // namespace corvane::persistence
