// The one transaction that writes an account snapshot import into the state database: it checks
// that nothing moved under the import since the user reviewed it, rewrites the library,
// subagent, agent and preference rows from the imported snapshot, verifies the result against
// the snapshot's digest and marks the import's journal entry committed. All of it or none.
//
// The snapshot, the local capture and the journal are given in the few fields the rewrite reads;
// the checks and row writers that belong to the import's other steps (agent entries, native
// files, capture digests, sources and items, application rows) are handed in as
// AccountImportCommitSteps and run inside the transaction.
//
// Thread-safety: any thread; the commit holds the connection lock and SQLite's write
// reservation from its first check to its COMMIT. The driver holds mutation.lock around it.
#pragma once

#include <compare>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "corvane/base/clock.hpp"
#include "corvane/base/message_result.hpp"
#include "corvane/content_contracts/portable_source.hpp"
#include "corvane/content_contracts/subagent_contracts.hpp"
#include "corvane/lifecycle/imports/account_import_error.hpp"
#include "corvane/persistence/artifacts/entry_identity.hpp"
#include "corvane/persistence/db/connection.hpp"
#include "corvane/persistence/db/state_store.hpp"
#include "corvane/persistence/preferences/desktop_preferences_store.hpp"
#include "corvane/persistence/records/account_import_journal.hpp"
#include "corvane/persistence/records/sync_records.hpp"

namespace corvane::lifecycle {

// The refusal of the rewrite when the journal or the snapshot does not fit what it writes.
inline constexpr std::string_view invalid_account_import_state = "invalid account import state";

struct SnapshotDescriptionTranslation {
  std::string text;
  std::string target_language;
  std::string source_hash;
  friend bool operator==(const SnapshotDescriptionTranslation&,
                         const SnapshotDescriptionTranslation&) = default;
};

struct SnapshotOriginReference {
  std::string source_key;
  std::string kind;
  std::string relative_path;
  friend auto operator<=>(const SnapshotOriginReference&, const SnapshotOriginReference&) = default;
};

struct SnapshotSkill {
  std::string name;
  std::optional<SnapshotDescriptionTranslation> description_translation;
  std::set<SnapshotOriginReference> origins;
  friend bool operator==(const SnapshotSkill&, const SnapshotSkill&) = default;
};

struct SnapshotSkillReference {
  std::string kind;
  std::string name_key;
  friend auto operator<=>(const SnapshotSkillReference&, const SnapshotSkillReference&) = default;
};

struct SnapshotSubagent {
  std::string name;
  std::string description;
  std::string role_prompt;
  std::set<SnapshotSkillReference> members;
  friend bool operator==(const SnapshotSubagent&, const SnapshotSubagent&) = default;
};

struct SnapshotAgentSettings {
  // Skill key to enabled.
  std::map<std::string, bool> skill_intents;
  // The agent's extra invocation arguments, when the snapshot overrides them.
  std::optional<std::vector<persistence::AgentCliArgument>> invocation_arguments;
  friend bool operator==(const SnapshotAgentSettings&, const SnapshotAgentSettings&) = default;
};

// The imported snapshot, in the parts the rewrite reads. Skills and subagents are keyed by the
// name key of their name, agents by agent id.
struct AccountImportTarget {
  std::map<std::string, SnapshotSkill> skills;
  std::map<std::string, SnapshotSubagent> subagents;
  std::map<std::string, SnapshotAgentSettings> agents;
  persistence::ImportedPreferences preferences;
  // The digest of the local state that the user reviewed.
  std::string reviewed_digest;
};

// The local state as captured when the import began: its subagents by name key.
struct AccountImportLocalCapture {
  std::map<std::string, SnapshotSubagent> subagents;
};

struct AccountImportSyncRecord {
  persistence::SnapshotSyncBaseline next;
  std::optional<persistence::SnapshotSyncBaseline> expected;
};

// (source key, candidate key) to the id of the item written for it.
using ImportedItemIds = std::map<std::pair<std::string, std::string>, std::string>;

// The steps of the import's other parts that run inside the commit's transaction.
class AccountImportCommitSteps {
 public:
  virtual ~AccountImportCommitSteps() = default;
  // The agents' entries still match the journal; device conflict otherwise.
  virtual AccountImportResult<void> check_import_entries(persistence::Connection& connection,
                                                         const persistence::Entries& entries) = 0;
  // The agents' native files still hold the texts the journal recorded (asked only when the
  // journal has a native part); any error is a device conflict.
  virtual base::MessageResult<void> check_native_files_unchanged(
      const persistence::NativeImport& native) = 0;
  // Captures the local state on the held connection and gives its snapshot digest: invalid
  // snapshot when it cannot be projected, the capture's outcome when it fails.
  virtual AccountImportResult<std::string> capture_local_digest(
      persistence::Connection& connection) = 0;
  // Whether the local state captured on the held connection is the snapshot whose digest is
  // `target_digest`, failing as capture_local_digest fails; by default by that digest.
  virtual AccountImportResult<bool> captures_target(persistence::Connection& connection,
                                                    std::string_view target_digest) {
    auto digest = capture_local_digest(connection);
    if (!digest) return std::unexpected(std::move(digest).error());
    return *digest == target_digest;
  }
  // Rewrites `sources` and `items` from the snapshot.
  virtual persistence::StoreResult<ImportedItemIds> import_sources_and_items(
      persistence::Connection& connection) = 0;
  // Rewrites `agent_applications` and `managed_entries` from the journal's entries.
  virtual persistence::StoreResult<void> write_import_application_rows(
      persistence::Connection& connection, const persistence::Entries& entries) = 0;
};

struct AccountImportCommit {
  std::optional<AccountImportSyncRecord> sync_record;
  // Answers true while the import may still go ahead.
  std::function<bool()> currency_check;
  persistence::AccountImportJournal journal;
  AccountImportLocalCapture local_capture;
  AccountImportTarget target;
  std::string journal_entry_id;
  AccountImportCommitSteps* steps = nullptr;
  // Times the ids of skills and subagents new to this device.
  const base::Clock* clock = &base::SystemClock::instance();
};

AccountImportResult<void> commit_account_import(const persistence::StateStore& store,
                                                const AccountImportCommit& commit);

// Inside the import's transaction.
persistence::StoreResult<void> rewrite_library_rows(persistence::Connection& connection,
                                                    const AccountImportCommit& commit);
persistence::StoreResult<void> rewrite_account_agents(
    persistence::Connection& connection, const std::map<std::string, SnapshotAgentSettings>& agents,
    const std::map<std::string, std::string>& center_ids);

// The stored subagent state equals the native part's expected one, position by position: stale
// otherwise; a state that cannot be loaded is a state failure.
AccountImportResult<void> check_import_subagent_state(persistence::Connection& connection,
                                                      const persistence::NativeImport& native);
// Replaces the installation rows of the native part, in list order; a change without `before`
// is Unreadable "invalid account import state".
persistence::StoreResult<void> write_import_subagent_installations(
    persistence::Connection& connection, const persistence::NativeImport& native);

// Compact JSON texts of the import's row writers; a writer failure is Unreadable
// "invalid account import state".
persistence::StoreResult<std::string> import_source_rows_step(
    const content_contracts::PortableSourceConfiguration& configuration);
persistence::StoreResult<std::string> import_installation_rows_step(
    const content_contracts::SubagentInstallation& installation);
persistence::StoreResult<std::string> import_application_rows_step(
    const persistence::EntryIdentity& identity);

// Single-row reads on a statement the caller prepared with one text parameter:
// "SELECT id FROM centers WHERE kind='skill' AND normalized_name=?1" and
// "SELECT EXISTS(SELECT 1 FROM agent_original_contents WHERE center_id=?1)".
persistence::DbResult<std::string> query_import_application_rows(persistence::Statement& statement,
                                                                 std::string_view skill_key);
persistence::DbResult<bool> query_import_guard(persistence::Statement& statement,
                                               std::string_view center_id);

}  // namespace corvane::lifecycle
