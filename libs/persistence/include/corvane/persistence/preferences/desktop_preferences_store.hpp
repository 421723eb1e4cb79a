// The single desktop_preferences row: the settings store's load and compare-and-set save, the
// reads the capture and the import run, and the import's preferences step.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/json/error.hpp"
#include "corvane/persistence/db/connection.hpp"
#include "corvane/persistence/db/state_store.hpp"
#include "corvane/persistence/db/state_store_error.hpp"
#include "corvane/persistence/records/preference_overrides.hpp"

namespace corvane::persistence {

enum class SettingsErrorKind : std::uint8_t { read_failed, save_failed, busy, stale };

// "settings_read_failed", "settings_save_failed", "settings_busy", "settings_stale".
std::string_view code(SettingsErrorKind kind);

template <typename T>
using SettingsResult = std::expected<T, SettingsErrorKind>;

struct StoredPreferences {
  std::uint64_t revision = 0;
  PreferenceOverrides overrides;

  friend bool operator==(const StoredPreferences&, const StoredPreferences&) = default;
};

// The raw row: revision and overrides text.
struct PreferencesRow {
  std::uint64_t revision = 0;
  std::string overrides_json;
};

DbResult<PreferencesRow> query_desktop_preferences(Connection& connection);
// The same read, for a save inside its own transaction.
DbResult<PreferencesRow> query_preferences_for_save(Connection& connection);
// The overrides text alone, for the account snapshot capture.
DbResult<std::string> query_capture_preferences(Connection& connection);

// The settings store of StateStore.
class SettingsStore {
 public:
  explicit SettingsStore(const StateStore& store) : store_(&store) {}

  // The stored record and its revision; any failure is read failed.
  SettingsResult<StoredPreferences> load_desktop_preferences() const;

  // Replaces the record when the stored row still equals `expected` and `next` carries the
  // stored revision plus 1; otherwise stale, with nothing written.
  SettingsResult<void> save_desktop_preferences(const StoredPreferences& expected,
                                                const StoredPreferences& next) const;

 private:
  const StateStore* store_;
};

// "COMMIT"; when the connection is still inside a transaction afterwards, "ROLLBACK" with its
// own error ignored. The result is the commit's.
DbResult<void> commit_or_rollback(Connection& connection);

// The stored text: one JSON object (nesting at most 128 levels), only whitespace after it.
json::Result<PreferenceOverrides> read_preference_overrides(std::string_view text);
// Compact JSON with the absent members left out, so nothing overridden is "{}".
json::Result<std::string> serialize_preference_overrides(const PreferenceOverrides& overrides);

// The portable part of an imported snapshot's settings, as the import hands it over once the
// snapshot has been validated.
struct ImportedPreferences {
  std::optional<Theme> theme;
  std::optional<Language> language;
  std::optional<std::uint8_t> source_scan_concurrency;
  std::optional<std::uint8_t> agent_invocation_concurrency;
  std::optional<std::optional<std::string>> default_invocation_agent_id;
  bool agent_arguments_configured = false;
  std::map<std::string, std::vector<AgentCliArgument>> agent_invocation_arguments;
};

// The overrides to store after an import: the portable settings from the snapshot, the
// device's own settings (built-in skill sets, tray, running, login, consent) as stored.
PreferenceOverrides merge_imported_preferences(const ImportedPreferences& imported,
                                               const PreferenceOverrides& local);

// The import's preferences step, inside the import's transaction: rewrites the row only when
// the merged overrides differ from the stored ones, so an unchanged import keeps the revision.
StoreResult<void> import_desktop_preferences(Connection& connection,
                                             const ImportedPreferences& imported);

}  // namespace corvane::persistence
