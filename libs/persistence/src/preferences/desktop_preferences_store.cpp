/*
 * Keeps the desktop preferences in one row, id 1, made of a JSON text and a revision counter.
 * Loading decodes that row; saving and importing read it again, compare, and write the new text
 * with the revision raised by one. The counter lets a save notice that another writer got in
 * between. A save takes the mutation lock and then an immediate transaction, while the import
 * works on a connection it is given and opens no transaction of its own.
 */
#include "corvane/persistence/preferences/desktop_preferences_store.hpp"

#include <limits>
#include <tuple>

#include "corvane/json/record.hpp"
#include "corvane/json/record_writer.hpp"
#include "corvane/persistence/db/state_database.hpp"

namespace corvane::persistence {
namespace {

// Column order matters: read_preferences_row takes the revision from the first column and the text
// from the second.
constexpr std::string_view preferences_query =
    "SELECT revision, overrides_json FROM desktop_preferences WHERE id = 1";
constexpr std::string_view capture_query =
    "SELECT overrides_json FROM desktop_preferences WHERE id=1";
constexpr std::string_view import_query =
    "SELECT revision,overrides_json FROM desktop_preferences WHERE id=1";
constexpr std::string_view save_update =
    "UPDATE desktop_preferences SET revision = ?1, overrides_json = ?2 WHERE id = 1";
constexpr std::string_view import_update =
    "UPDATE desktop_preferences SET revision=?1,overrides_json=?2 WHERE id=1";
constexpr const char* invalid_import_state = "invalid account import state";

DbResult<PreferencesRow> read_preferences_row(const Row& row) {
  auto [revision, text] = CORVANE_TRY((read_columns<std::uint64_t, std::string>(row)));
  return PreferencesRow{revision, std::move(text)};
}

// Loading reports every failure, the lock's included, as read failed.
struct SettingsReadFamily {
  using Error = SettingsErrorKind;
  static Error lock_poisoned() { return SettingsErrorKind::read_failed; }
  static Error begin_failed(DatabaseError) { return SettingsErrorKind::read_failed; }
  static Error commit_failed(DatabaseError) { return SettingsErrorKind::read_failed; }
};

// Saving reports the frame's own failures as save failed.
struct SettingsSaveFamily {
  using Error = SettingsErrorKind;
  static Error lock_poisoned() { return SettingsErrorKind::save_failed; }
  static Error begin_failed(DatabaseError) { return SettingsErrorKind::save_failed; }
  static Error commit_failed(DatabaseError) { return SettingsErrorKind::save_failed; }
};

// A failed query and a text that does not parse both end as read_failed. Saving decodes through
// here too, so a save can also report read_failed.
SettingsResult<StoredPreferences> decode_row(DbResult<PreferencesRow> row) {
  if (!row) return std::unexpected(SettingsErrorKind::read_failed);
  auto overrides = read_preference_overrides(row->overrides_json);
  if (!overrides) return std::unexpected(SettingsErrorKind::read_failed);
  return StoredPreferences{row->revision, std::move(*overrides)};
}

}  // namespace

// The switch has no default, so a compiler can warn when a kind is added without a text; the last
// return covers values outside the enum.
std::string_view code(SettingsErrorKind kind) {
  switch (kind) {
    case SettingsErrorKind::read_failed:
      return "settings_read_failed";
    case SettingsErrorKind::save_failed:
      return "settings_save_failed";
    case SettingsErrorKind::busy:
      return "settings_busy";
    case SettingsErrorKind::stale:
      return "settings_stale";
  }
  return "settings_read_failed";
}

json::Result<PreferenceOverrides> read_preference_overrides(std::string_view text) {
  return json::read_stored_record<PreferenceOverrides>(text);
}

json::Result<std::string> serialize_preference_overrides(const PreferenceOverrides& overrides) {
  return json::to_record_text(overrides);
}

DbResult<PreferencesRow> query_desktop_preferences(Connection& connection) {
  return connection.query_row(preferences_query, read_preferences_row);
}

DbResult<PreferencesRow> query_preferences_for_save(Connection& connection) {
  return connection.query_row(preferences_query, read_preferences_row);
}

// Returns the stored text without parsing it, so a caller gets it even when it would not decode.
DbResult<std::string> query_capture_preferences(Connection& connection) {
  return connection.query_row(capture_query, read_first_column<std::string>);
}

SettingsResult<StoredPreferences> SettingsStore::load_desktop_preferences() const {
  return with_connection<SettingsReadFamily>(
      store_->database(), [](Connection& connection) -> SettingsResult<StoredPreferences> {
        return decode_row(query_desktop_preferences(connection));
      });
}

// expected is the state the caller last loaded, next the state to store, numbered one higher. With
// revision 7 stored, expected 7 and next 8 can go through; once another save has moved the row to
// 8, the same call gives stale and writes nothing.
SettingsResult<void> SettingsStore::save_desktop_preferences(const StoredPreferences& expected,
                                                             const StoredPreferences& next) const {
  auto lock = store_->acquire_mutation_lock();
  if (!lock) {
    return std::unexpected(lock.error().is_busy() ? SettingsErrorKind::busy
                                                  : SettingsErrorKind::save_failed);
  }
  // The frame runs "BEGIN IMMEDIATE", and after the body COMMIT with a ROLLBACK when the
  // connection is still inside a transaction; a failed body is rolled back.
  return with_immediate_transaction<SettingsSaveFamily>(
      store_->database(), [&](Connection& connection) -> SettingsResult<void> {
        // Reading inside the write transaction keeps the row from changing between these checks
        // and the update.
        auto stored = CORVANE_TRY(decode_row(query_preferences_for_save(connection)));
        if (stored.revision != expected.revision) return std::unexpected(SettingsErrorKind::stale);
        // Catches a row whose content differs although its revision matches.
        if (stored.overrides != expected.overrides) {
          return std::unexpected(SettingsErrorKind::stale);
        }
        // Has to come before the addition below: at the maximum, stored.revision + 1 wraps to 0,
        // and a next.revision of 0 would pass.
        if (stored.revision == std::numeric_limits<std::uint64_t>::max()) {
          return std::unexpected(SettingsErrorKind::stale);
        }
        if (next.revision != stored.revision + 1) return std::unexpected(SettingsErrorKind::stale);
        auto text = serialize_preference_overrides(next.overrides);
        if (!text) return std::unexpected(SettingsErrorKind::save_failed);
        if (!connection.execute(save_update, next.revision, *text)) {
          return std::unexpected(SettingsErrorKind::save_failed);
        }
        return {};
      });
}

// A COMMIT that fails can leave the transaction open, and the connection would carry it into later
// work. The rollback ends it; its own result is dropped, so the caller sees how the COMMIT went.
DbResult<void> commit_or_rollback(Connection& connection) {
  auto committed = detail::run_control_statement(connection, "COMMIT");
  if (!connection.is_autocommit()) (void)detail::run_control_statement(connection, "ROLLBACK");
  return committed;
}

// Starts from default overrides, so a preference that is not copied here is lost on import, and a
// new one needs a line in this function. The first six come from the local row. For the others the
// local value is not used as a fallback.
PreferenceOverrides merge_imported_preferences(const ImportedPreferences& imported,
                                               const PreferenceOverrides& local) {
  PreferenceOverrides merged;
  merged.hidden_built_in_skill_ids = local.hidden_built_in_skill_ids;
  merged.seen_builtin_skill_ids = local.seen_builtin_skill_ids;
  merged.show_tray = local.show_tray;
  merged.keep_running = local.keep_running;
  merged.hide_on_login = local.hide_on_login;
  merged.analytics_consent = local.analytics_consent;
  merged.theme = imported.theme;
  merged.language = imported.language;
  merged.source_scan_concurrency = imported.source_scan_concurrency;
  merged.agent_invocation_concurrency = imported.agent_invocation_concurrency;
  merged.default_invocation_agent_id = imported.default_invocation_agent_id;
  // Without the flag the arguments stay at their default; neither the imported nor the local ones
  // are taken.
  if (imported.agent_arguments_configured) {
    merged.agent_invocation_arguments = imported.agent_invocation_arguments;
  }
  return merged;
}

// The read and the update are separate statements, so the caller must hold a transaction around
// this call to make them one step.
StoreResult<void> import_desktop_preferences(Connection& connection,
                                             const ImportedPreferences& imported) {
  auto row = CORVANE_TRY(store_result(connection.query_row(import_query, read_preferences_row)));
  auto stored = read_preference_overrides(row.overrides_json);
  if (!stored) return std::unexpected(StateStoreError::unreadable(invalid_import_state));
  PreferenceOverrides merged = merge_imported_preferences(imported, *stored);
  // An import that changes nothing leaves the revision alone, so a save prepared against revision
  // 4 can still pass. With a change the row moves to 5 and that save becomes stale.
  if (merged == *stored) return {};
  auto text = serialize_preference_overrides(merged);
  if (!text) return std::unexpected(StateStoreError::unreadable(invalid_import_state));
  if (row.revision == std::numeric_limits<std::uint64_t>::max()) {
    // One more change would wrap the counter and let a stale save pass; refuse instead.
    return std::unexpected(StateStoreError::unreadable(invalid_import_state));
  }
  CORVANE_TRY(store_result(connection.execute(import_update, row.revision + 1, *text)));
  return {};
}

}  // namespace corvane::persistence
