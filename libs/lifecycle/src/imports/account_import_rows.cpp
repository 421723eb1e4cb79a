/*
 * Replaces the account library in the state database with an imported snapshot, inside one
 * immediate transaction. The commit first checks that the device still matches what was reviewed,
 * then writes installations, library rows and application rows, then confirms the digest of the
 * result and marks the journal entry committed. Library rows are matched to the snapshot by
 * normalized name, so a skill or subagent found on both sides keeps its id. The ids gathered on
 * the way link origins and agent intents to their skills, which is why those are written last.
 */
#include "corvane/lifecycle/imports/account_import_rows.hpp"

#include <algorithm>
#include <tuple>
#include <utility>

#include "corvane/base/sha256.hpp"
#include "corvane/base/try.hpp"
#include "corvane/base/uuid.hpp"
#include "corvane/content_contracts/names.hpp"
#include "corvane/content_contracts/portable_source.hpp"
#include "corvane/json/record_writer.hpp"
#include "corvane/lifecycle/subagents/subagent_store.hpp"
#include "corvane/persistence/db/state_database.hpp"
#include "corvane/persistence/records/entry_identity.hpp"
#include "corvane/persistence/records/portable_locator.hpp"
#include "corvane/persistence/records/record_reading.hpp"
#include "corvane/persistence/sync/sync_baseline_store.hpp"

namespace corvane::lifecycle {
namespace {

using Kind = AccountImportError::Kind;

// The commit's frame: a poisoned lock is a state failure; a failed BEGIN or COMMIT is busy when
// SQLite was busy, else a state failure.
struct AccountImportFamily {
  using Error = AccountImportError;
  static Error lock_poisoned() { return AccountImportError(Kind::state_failure); }
  static Error begin_failed(persistence::DatabaseError error) {
    return from_database(std::move(error));
  }
  static Error commit_failed(persistence::DatabaseError error) {
    return from_database(std::move(error));
  }
  // Goes through StateStoreError so that a database failure here is classified by the same mapping
  // as one returned by a store function.
  static Error from_database(persistence::DatabaseError error) {
    return AccountImportError::from_store_error(
        persistence::StateStoreError::from_database(std::move(error)));
  }
};

persistence::StateStoreError invalid_state() {
  return persistence::StateStoreError::unreadable(std::string(invalid_account_import_state));
}

// The update leaves the row in place under its id. An INSERT OR REPLACE would delete the old row
// first, which matters to rows that refer to it. The kind is fixed to 'skill' on insert and not
// touched by the update.
constexpr std::string_view upsert_center_sql =
    "INSERT INTO centers(id,kind,name,normalized_name,artifact_hash) VALUES(?1,'skill',?2,?3,?4)\n"
    "             ON CONFLICT(id) DO UPDATE SET name=excluded.name,"
    "normalized_name=excluded.normalized_name,artifact_hash=excluded.artifact_hash";

// The revision is stored as given, also on an update, so the caller must work out the next number
// beforehand.
constexpr std::string_view upsert_subagent_sql =
    "INSERT INTO subagents(id,name,normalized_name,description,role_prompt,revision) "
    "VALUES(?1,?2,?3,?4,?5,?6)\n"
    "             ON CONFLICT(id) DO UPDATE SET name=excluded.name,"
    "normalized_name=excluded.normalized_name,description=excluded.description,"
    "role_prompt=excluded.role_prompt,revision=excluded.revision";

// SHA-256 of "candidate-v1", NUL, kind, NUL, relative path: a candidate's key within its source.
std::string candidate_key(std::string_view kind, std::string_view relative_path) {
  base::Sha256 hash;
  hash.update(std::string_view("candidate-v1"));
  // The length is given because a string_view built from "\0" alone would be empty and add nothing
  // to the hash. The separator keeps fields apart: without it, kind "ab" with path "c" would hash
  // like kind "a" with path "bc".
  hash.update(std::string_view("\0", 1));
  hash.update(kind);
  hash.update(std::string_view("\0", 1));
  hash.update(relative_path);
  return hash.finish_hex();
}

// Captures the digest through the open connection, so it includes what this transaction has
// written so far. The caller picks the error kind for a mismatch; a failed capture keeps its own
// error.
AccountImportResult<void> expect_digest(AccountImportCommitSteps& steps,
                                        persistence::Connection& connection,
                                        std::string_view expected, Kind mismatch) {
  const std::string digest = CORVANE_TRY(steps.capture_local_digest(connection));
  if (digest != expected) return std::unexpected(AccountImportError(mismatch));
  return {};
}

// Turns a store error into an import error, so that CORVANE_TRY can return it from functions with
// an AccountImportResult.
AccountImportResult<void> from_store(persistence::StoreResult<void> result) {
  if (!result) return std::unexpected(AccountImportError::from_store_error(result.error()));
  return {};
}

// Repeats the entry and native file checks once the rows are written, to catch a file that changed
// on disk in the meantime. The subagent state is not compared again, because by then the import
// itself has changed it.
AccountImportResult<void> check_device(AccountImportCommitSteps& steps,
                                       persistence::Connection& connection,
                                       const AccountImportCommit& commit) {
  CORVANE_TRY(steps.check_import_entries(connection, commit.journal.entries));
  if (commit.journal.native) {
    if (!steps.check_native_files_unchanged(*commit.journal.native)) {
      return std::unexpected(AccountImportError(Kind::device_conflict));
    }
  }
  return {};
}

}  // namespace

AccountImportResult<void> commit_account_import(const persistence::StateStore& store,
                                                const AccountImportCommit& commit) {
  // Both pointers are used without further tests inside the transaction, so a missing one is
  // refused before it begins.
  if (commit.steps == nullptr || commit.clock == nullptr) {
    return std::unexpected(AccountImportError(Kind::state_failure));
  }
  AccountImportCommitSteps& steps = *commit.steps;
  return persistence::with_immediate_transaction<AccountImportFamily>(
      store.database(), [&](persistence::Connection& connection) -> AccountImportResult<void> {
        // The sync record is optional. When present, the new baseline is saved against the
        // expected one before any other step, and a refusal is reported as a baseline error.
        if (commit.sync_record) {
          auto saved = persistence::save_sync_baseline(connection, commit.sync_record->expected,
                                                       commit.sync_record->next);
          if (!saved) return std::unexpected(AccountImportError::baseline(saved.error()));
        }
        // An empty currency_check counts as stale, just like one that returns false, so a caller
        // can't skip the check by leaving it out.
        if (!commit.currency_check || !commit.currency_check()) {
          return std::unexpected(AccountImportError(Kind::stale));
        }
        CORVANE_TRY(steps.check_import_entries(connection, commit.journal.entries));
        if (commit.journal.native) {
          // Must come before write_import_subagent_installations, which changes the installations
          // compared here.
          CORVANE_TRY(check_import_subagent_state(connection, *commit.journal.native));
          if (!steps.check_native_files_unchanged(*commit.journal.native)) {
            return std::unexpected(AccountImportError(Kind::device_conflict));
          }
        }
        // Compares the library with the digest the user's review was based on. It has to run
        // before the rewrite below, after which the reviewed rows are no longer there to compare.
        CORVANE_TRY(expect_digest(steps, connection, commit.target.reviewed_digest, Kind::stale));

        // Installations of a dropped subagent are deleted here, before rewrite_library_rows
        // deletes the subagent itself. Those written here stay attached, since the rewrite keeps
        // the id of a subagent whose key is still in the snapshot.
        if (commit.journal.native) {
          CORVANE_TRY(
              from_store(write_import_subagent_installations(connection, *commit.journal.native)));
        }
        CORVANE_TRY(from_store(rewrite_library_rows(connection, commit)));
        CORVANE_TRY(
            from_store(steps.write_import_application_rows(connection, commit.journal.entries)));

        // The rows written must describe exactly the imported snapshot.
        if (!CORVANE_TRY(steps.captures_target(connection, commit.journal.target_digest))) {
          return std::unexpected(AccountImportError(Kind::state_failure));
        }
        CORVANE_TRY(check_device(steps, connection, commit));

        // Only the import's own entry, still prepared, may become committed: rows written for
        // an entry that recovery already finished would describe file changes that were undone.
        auto marked = connection.execute(
            "UPDATE mutations SET state='committed' WHERE id=?1 AND "
            "kind='import_account_snapshot' AND state='prepared'",
            commit.journal_entry_id);
        if (!marked) return std::unexpected(AccountImportFamily::from_database(marked.error()));
        // The count is the number of rows updated. Zero means that the entry is gone, has another
        // kind or is no longer prepared, and the import then fails although every row was written.
        if (*marked != 1) return std::unexpected(AccountImportError(Kind::state_failure));
        return {};
      });
}

// Makes the library tables match the target. Rows whose key is absent from the target are deleted,
// the others are updated under their present id, and new ones get a fresh id. It opens no
// transaction and stops at the first error, so it must run inside the caller's. The clock must be
// set, as new ids are drawn from it.
persistence::StoreResult<void> rewrite_library_rows(persistence::Connection& connection,
                                                    const AccountImportCommit& commit) {
  const AccountImportTarget& target = commit.target;
  CORVANE_TRY(persistence::store_result(connection.execute("DELETE FROM origins")));
  // Members reference centers without an action, so they go before any skill is deleted.
  CORVANE_TRY(persistence::store_result(connection.execute("DELETE FROM subagent_skills")));
  if (commit.steps == nullptr) return std::unexpected(invalid_state());
  // Maps a source key and candidate key to the id of the item's row. The origins below are found
  // through it, so the items must exist before any origin is written.
  const ImportedItemIds item_ids = CORVANE_TRY(commit.steps->import_sources_and_items(connection));

  const auto device_skills = CORVANE_TRY(persistence::store_result(
      connection.query_all("SELECT normalized_name,id FROM centers WHERE kind='skill'",
                           persistence::read_columns<std::string, std::string>)));
  std::map<std::string, std::string> device_skill_ids;
  for (const auto& [key, id] : device_skills) device_skill_ids.emplace(key, id);
  // Only centers of kind 'skill' were read, so those of any other kind are left alone.
  for (const auto& [key, id] : device_skill_ids) {
    if (!target.skills.contains(key)) {
      CORVANE_TRY(
          persistence::store_result(connection.execute("DELETE FROM centers WHERE id=?1", id)));
    }
  }

  std::map<std::string, std::string> center_ids;
  for (const auto& [key, skill] : target.skills) {
    // Keeping the id lets other rows go on referring to the skill. If the device holds "a" under
    // id X and the target names "a" and "b", then "a" stays X and "b" gets a new version 7 UUID.
    const auto device = device_skill_ids.find(key);
    const std::string center_id = device != device_skill_ids.end()
                                      ? device->second
                                      : base::Uuid::new_v7(*commit.clock).to_string();
    // The artifact hash comes from the journal, not from the target, so each target skill needs an
    // entry there under the same key.
    const auto hash = commit.journal.hashes.find(key);
    if (hash == commit.journal.hashes.end()) return std::unexpected(invalid_state());
    CORVANE_TRY(persistence::store_result(
        connection.execute(upsert_center_sql, center_id, skill.name, key, hash->second)));
    // Deleted even when the snapshot brings no translation, so an old confirmed text does not
    // outlive the import.
    CORVANE_TRY(persistence::store_result(connection.execute(
        "DELETE FROM center_description_translations WHERE center_id=?1", center_id)));
    if (skill.description_translation) {
      const auto& translation = *skill.description_translation;
      CORVANE_TRY(persistence::store_result(connection.execute(
          "INSERT INTO center_description_translations(center_id,confirmed_text,target_language,"
          "source_hash) VALUES(?1,?2,?3,?4)",
          center_id, translation.text, translation.target_language, translation.source_hash)));
    }
    // Ends up with an id for each target skill, kept or new. Origins and agent intents look their
    // skills up here instead of querying again.
    center_ids.emplace(key, center_id);
  }

  const auto device_subagents = CORVANE_TRY(persistence::store_result(
      connection.query_all("SELECT normalized_name,id,revision FROM subagents",
                           persistence::read_columns<std::string, std::string, std::uint64_t>)));
  std::map<std::string, std::pair<std::string, std::uint64_t>> device_subagent_rows;
  for (const auto& [key, id, revision] : device_subagents) {
    device_subagent_rows.emplace(key, std::make_pair(id, revision));
  }
  // Subagents that the snapshot does not name are removed; their ids and revisions are not needed
  // later.
  for (const auto& [key, row] : device_subagent_rows) {
    if (!target.subagents.contains(key)) {
      CORVANE_TRY(persistence::store_result(
          connection.execute("DELETE FROM subagents WHERE id=?1", row.first)));
    }
  }
  for (const auto& [key, subagent] : target.subagents) {
    std::string id;
    // A subagent new to the device starts at revision 1. A known one at revision 4 stays at 4 if
    // the local capture equals the target and goes to 5 if it differs or the capture lacks it. The
    // installation planner raises revisions by the same rule, so that an installation and its
    // subagent agree.
    std::uint64_t revision = 1;
    if (const auto device = device_subagent_rows.find(key); device != device_subagent_rows.end()) {
      id = device->second.first;
      const auto local = commit.local_capture.subagents.find(key);
      const bool unchanged =
          local != commit.local_capture.subagents.end() && local->second == subagent;
      revision = unchanged ? device->second.second : device->second.second + 1;
    } else {
      id = base::Uuid::new_v7(*commit.clock).to_string();
    }
    CORVANE_TRY(persistence::store_result(connection.execute(upsert_subagent_sql, id, subagent.name,
                                                             key, subagent.description,
                                                             subagent.role_prompt, revision)));
    // All member rows were deleted at the start, so plain inserts are enough, also for a subagent
    // that was kept.
    for (const auto& member : subagent.members) {
      CORVANE_TRY(persistence::store_result(connection.execute(
          "INSERT INTO subagent_skills(subagent_id,skill_kind,skill_name_key) VALUES(?1,?2,?3)", id,
          member.kind, member.name_key)));
    }
  }

  for (const auto& [key, skill] : target.skills) {
    const auto center = center_ids.find(key);
    if (center == center_ids.end()) return std::unexpected(invalid_state());
    for (const auto& origin : skill.origins) {
      // The item is found by recomputing its candidate key from kind and path. An origin that
      // matches no imported item makes the whole rewrite fail instead of being dropped.
      const auto item =
          item_ids.find({origin.source_key, candidate_key(origin.kind, origin.relative_path)});
      if (item == item_ids.end()) return std::unexpected(invalid_state());
      CORVANE_TRY(persistence::store_result(connection.execute(
          "INSERT INTO origins(center_id,item_id) VALUES(?1,?2)", center->second, item->second)));
    }
  }

  // A snapshot names one origin a skill; a managed candidate that is no skill's origin joined the
  // skill of its name and content on the device that wrote it, and joins it again here.
  const auto joined = CORVANE_TRY(persistence::store_result(connection.query_all(
      "SELECT i.id, i.name FROM items i JOIN decisions d ON d.item_id=i.id "
      "WHERE d.decision='managed' AND NOT EXISTS(SELECT 1 FROM origins o WHERE o.item_id=i.id) "
      "ORDER BY i.id",
      persistence::read_columns<std::string, std::string>)));
  // Depends on the origins inserted just above, since the query picks items that still have none.
  // All rows are read before the first insert, so the inserts can't disturb the query.
  for (const auto& [item_id, name] : joined) {
    const auto center = center_ids.find(content_contracts::name_key(name));
    // Here a missing skill is no error: the item simply stays without an origin.
    if (center == center_ids.end()) continue;
    CORVANE_TRY(persistence::store_result(connection.execute(
        "INSERT INTO origins(center_id,item_id) VALUES(?1,?2)", center->second, item_id)));
  }

  CORVANE_TRY(rewrite_account_agents(connection, target.agents, center_ids));
  CORVANE_TRY(persistence::import_desktop_preferences(connection, target.preferences));
  // These two tables are emptied and not refilled here, so no check result or translation
  // operation from before the import remains.
  CORVANE_TRY(persistence::store_result(connection.execute("DELETE FROM source_checks")));
  CORVANE_TRY(persistence::store_result(
      connection.execute("DELETE FROM description_translation_operations")));
  return {};
}

// Replaces all agents and their skill intents. An empty map leaves both tables empty, and an agent
// without intents still gets its own row. The ids must come from the skills already written, as an
// intent for an unknown skill fails the rewrite.
persistence::StoreResult<void> rewrite_account_agents(
    persistence::Connection& connection, const std::map<std::string, SnapshotAgentSettings>& agents,
    const std::map<std::string, std::string>& center_ids) {
  // Intents name an agent, so they are removed before the agents and inserted after them.
  CORVANE_TRY(persistence::store_result(connection.execute("DELETE FROM agent_skill_intents")));
  CORVANE_TRY(persistence::store_result(connection.execute("DELETE FROM account_agents")));
  for (const auto& [agent_id, settings] : agents) {
    CORVANE_TRY(persistence::store_result(
        connection.execute("INSERT INTO account_agents(agent_id) VALUES(?1)", agent_id)));
    for (const auto& [skill_key, enabled] : settings.skill_intents) {
      const auto center = center_ids.find(skill_key);
      if (center == center_ids.end()) return std::unexpected(invalid_state());
      CORVANE_TRY(persistence::store_result(connection.execute(
          "INSERT INTO agent_skill_intents(center_id,agent_id,enabled) VALUES(?1,?2,?3)",
          center->second, agent_id, enabled)));
    }
  }
  return {};
}

persistence::StoreResult<std::string> import_source_rows_step(
    const content_contracts::PortableSourceConfiguration& configuration) {
  // The compact record form, not the canonical document a source save writes: fields in
  // declaration order, the locator's type before its own fields, the configuration's keys
  // ascending. Both forms read back as the same record.
  std::string text;
  // Only a starting capacity; longer text still fits.
  text.reserve(128);
  json::ObjectWriter writer(text);
  writer.field("configurationVersion", configuration.configuration_version);
  // Members are written in the order in which the locator value holds them. Sorting the keys here
  // would move the type from its place at the front.
  json::write_compact(persistence::portable_locator_to_value(configuration.locator),
                      writer.key("locator"), json::KeyOrder::as_held);
  writer.field("configuration", json::Value(configuration.configuration));
  if (!writer.finish()) return std::unexpected(invalid_state());
  return text;
}

// Compares the stored subagents and installations with those the native import was planned from. A
// failed load is a state failure, while any difference means the plan is stale.
AccountImportResult<void> check_import_subagent_state(persistence::Connection& connection,
                                                      const persistence::NativeImport& native) {
  auto stored = load_subagents_state(connection);
  if (!stored) return std::unexpected(AccountImportError(Kind::state_failure));
  const persistence::SubagentsState& expected = native.expected;
  // The sizes are compared first because std::equal reads as many expected elements as there are
  // stored ones. With three stored and two expected it would run past the end. The comparison goes
  // by position, so the same subagents in another order count as a difference.
  const bool same_subagents = stored->subagents.size() == expected.subagents.size() &&
                              std::equal(stored->subagents.begin(), stored->subagents.end(),
                                         expected.subagents.begin(), subagent_eq);
  if (!same_subagents || !installation_lists_eq(stored->installations, expected.installations)) {
    return std::unexpected(AccountImportError(Kind::stale));
  }
  return {};
}

persistence::StoreResult<void> write_import_subagent_installations(
    persistence::Connection& connection, const persistence::NativeImport& native) {
  for (const auto& change : native.installations) {
    // An import only replaces or removes installations that exist, so a change without a previous
    // one is invalid.
    if (!change.before) return std::unexpected(invalid_state());
    CORVANE_TRY(persistence::store_result(connection.execute(
        "DELETE FROM subagent_installations WHERE subagent_id=?1 AND agent_id=?2",
        change.before->subagent_id, change.before->agent_id)));
    // The old row is already deleted at this point, so a replacement for the same subagent and
    // agent can be a plain insert. Without a new installation the change is a removal.
    if (change.after) {
      const std::string text = CORVANE_TRY(import_installation_rows_step(*change.after));
      CORVANE_TRY(persistence::store_result(connection.execute(
          "INSERT INTO subagent_installations(subagent_id,agent_id,configuration_json) "
          "VALUES(?1,?2,?3)",
          change.after->subagent_id, change.after->agent_id, text)));
    }
  }
  return {};
}

persistence::StoreResult<std::string> import_installation_rows_step(
    const content_contracts::SubagentInstallation& installation) {
  auto text = persistence::encode_stored_record(installation);
  if (!text) return std::unexpected(invalid_state());
  return std::move(*text);
}

persistence::StoreResult<std::string> import_application_rows_step(
    const persistence::EntryIdentity& identity) {
  auto text = persistence::encode_stored_record(identity);
  if (!text) return std::unexpected(invalid_state());
  return std::move(*text);
}

persistence::DbResult<std::string> query_import_application_rows(persistence::Statement& statement,
                                                                 std::string_view skill_key) {
  // The statement is reused for one key after another. SQLite refuses to bind to a statement that
  // has been stepped and not reset, so the reset must come first.
  statement.reset();
  CORVANE_TRY(statement.bind(skill_key));
  return statement.query_row(persistence::read_first_column<std::string>);
}

// Reuses its statement in the same way as query_import_application_rows and reads the first column
// as a yes or no.
persistence::DbResult<bool> query_import_guard(persistence::Statement& statement,
                                               std::string_view center_id) {
  statement.reset();
  CORVANE_TRY(statement.bind(center_id));
  return statement.query_row(persistence::read_first_column<bool>);
}

}  // namespace corvane::lifecycle
