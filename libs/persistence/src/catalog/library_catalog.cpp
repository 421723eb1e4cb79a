#include "corvane/persistence/catalog/library_catalog.hpp"

#include "corvane/content_contracts/names.hpp"
#include "corvane/persistence/catalog/catalog_lookups.hpp"
#include "corvane/persistence/db/state_database.hpp"
#include "corvane/persistence/descriptions/candidate_translation_store.hpp"
#include "corvane/persistence/journal/journal_reads.hpp"
#include "corvane/persistence/records/prepared_ingest.hpp"
#include "corvane/persistence/records/prepared_removal.hpp"
#include "corvane/persistence/records/record_reading.hpp"

namespace corvane::persistence {
namespace {

using content_contracts::LibraryError;

// Texts that commit_skill_removal reports: a poisoned lock as the library's lock error.
struct SkillRemovalFamily {
  using Error = std::string;
  static Error lock_poisoned() { return LibraryFamily::lock_poisoned().message(); }
  static Error begin_failed(DatabaseError error) {
    return TextFamily::begin_failed(std::move(error));
  }
  static Error commit_failed(DatabaseError error) {
    return TextFamily::commit_failed(std::move(error));
  }
};

std::unexpected<LibraryError> repository_failure(std::string text) {
  return std::unexpected(LibraryError::repository(std::move(text)));
}

std::unexpected<LibraryError> candidate_not_found(std::string_view item_id) {
  return repository_failure("candidate was not found: " + std::string(item_id));
}

LibraryResult<void> require_one_decision(std::size_t changed, std::string_view item_id) {
  if (changed != 1) return candidate_not_found(item_id);
  return {};
}

// The journal row as the commits read it: state and payload, both texts; no row is a failure.
LibraryResult<JournalStatePayload> read_catalog_row(Connection& c, std::string_view id,
                                                    std::string_view kind) {
  return catalog_statement(query_batch_mutation(c, id, kind));
}

// Moves the row on, naming the state it must still be in; a statement that changed no row means
// the row is not the one this transaction read, and nothing of it may land.
LibraryResult<void> move_journal_row(Connection& c, std::string_view id, std::string_view kind,
                                     std::string_view new_state) {
  const std::size_t changed = CORVANE_TRY(
      catalog_statement(c.execute("UPDATE mutations SET state = ?3 WHERE id = ?1 AND kind = ?2 "
                                  "AND state IN ('prepared', 'committed') AND state <> ?3",
                                  id, kind, new_state)));
  if (changed != 1) {
    return repository_failure("operation " + std::string(id) + " is no longer unfinished");
  }
  return {};
}

LibraryResult<void> insert_center_ignoring_conflicts(Connection& c, const CenterSnapshot& center) {
  CORVANE_TRY(catalog_statement(c.execute(
      "INSERT OR IGNORE INTO centers (id, kind, name, normalized_name, artifact_hash) "
      "VALUES (?1, 'skill', ?2, ?3, ?4)",
      center.id, center.name, content_contracts::name_key(center.name), center.artifact_hash)));
  return {};
}

// The item's confirmed candidate description becomes the center's; an item without one leaves
// the center's translation as it is.
LibraryResult<void> copy_confirmed_translation(Connection& c, std::string_view center_id,
                                               std::string_view item_id) {
  auto copied = copy_candidate_translation_to_center(c, center_id, item_id);
  if (!copied) return repository_failure(std::move(copied).error());
  return {};
}

LibraryResult<void> set_present_item_decision(Connection& c, std::string_view item_id,
                                              std::string_view decision) {
  const std::size_t changed = CORVANE_TRY(
      catalog_statement(c.execute("UPDATE decisions SET decision = ?2 WHERE item_id = ?1 "
                                  "AND EXISTS(SELECT 1 FROM items WHERE id = ?1 AND present = 1)",
                                  item_id, decision)));
  return require_one_decision(changed, item_id);
}

// Records the item as an origin of the center. A candidate that joins a skill that has origins
// already becomes one more of them, so that releasing it later finds its skill; the skill's
// description stays its first origin's, and only a skill without origins takes the item's.
LibraryResult<void> add_origin(Connection& c, std::string_view center_id,
                               std::string_view item_id) {
  const bool had_origin = CORVANE_TRY(
      catalog_statement(c.query_row("SELECT EXISTS(SELECT 1 FROM origins WHERE center_id = ?1)",
                                    read_first_column<bool>, center_id)));
  CORVANE_TRY(catalog_statement(
      c.execute("INSERT INTO origins (center_id, item_id) SELECT ?1, ?2 "
                "WHERE NOT EXISTS(SELECT 1 FROM origins WHERE center_id = ?1 AND item_id = ?2)",
                center_id, item_id)));
  if (!had_origin) CORVANE_TRY(copy_confirmed_translation(c, center_id, item_id));
  return {};
}

std::unexpected<LibraryError> state_failure(std::string_view prefix, std::string_view id,
                                            std::string_view state) {
  return repository_failure(std::string(prefix) + std::string(id) + " is " + std::string(state));
}

}  // namespace

LibraryResult<CenterSnapshot> commit_ingest_on(Connection& c, std::string_view mutation_id) {
  // Found by id and kind: a row of another kind is never committed as an ingest.
  const auto row = CORVANE_TRY(read_catalog_row(c, mutation_id, mutation_kind_ingest));
  auto ingest = CORVANE_TRY(catalog_record(decode_stored_record<PreparedIngest>(row.payload)));
  if (row.state == "committed") return ingest.center;
  if (row.state != "prepared") return state_failure("operation ", mutation_id, row.state);

  const CenterSnapshot& center = ingest.center;
  CORVANE_TRY(insert_center_ignoring_conflicts(c, center));
  if (const auto& version = ingest.version) {
    CORVANE_TRY(catalog_statement(
        c.execute("INSERT INTO content_versions "
                  "(id, center_id, artifact_hash, git_revision, reason, created_at) "
                  "VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
                  version->id, version->center_id, version->artifact_hash, version->git_revision,
                  version->reason, version->created_at)));
  }
  CORVANE_TRY(add_origin(c, center.id, ingest.origin_item_id));
  CORVANE_TRY(set_present_item_decision(c, ingest.origin_item_id, "managed"));
  CORVANE_TRY(move_journal_row(c, mutation_id, mutation_kind_ingest, "committed"));
  return ingest.center;
}

LibraryResult<CenterSnapshot> commit_ingest(const StateStore& store, std::string_view mutation_id) {
  return with_immediate_transaction<LibraryFamily>(
      store.database(), [&](Connection& c) -> LibraryResult<CenterSnapshot> {
        return commit_ingest_on(c, mutation_id);
      });
}

LibraryResult<void> commit_managed_removal(const StateStore& store, std::string_view mutation_id) {
  return with_immediate_transaction<LibraryFamily>(
      store.database(), [&](Connection& c) -> LibraryResult<void> {
        const auto row =
            CORVANE_TRY(read_catalog_row(c, mutation_id, mutation_kind_remove_managed));
        const auto removal =
            CORVANE_TRY(catalog_record(decode_stored_record<PreparedRemoval>(row.payload)));
        if (row.state == "committed") return {};
        if (row.state != "prepared") {
          return state_failure("removal operation ", mutation_id, row.state);
        }

        const auto center_id = CORVANE_TRY(catalog_statement(c.query_optional(
            "SELECT c.id FROM centers c JOIN origins o ON o.center_id = c.id WHERE o.item_id = ?1",
            read_first_column<std::string>, removal.item_id)));
        if (center_id) {
          CORVANE_TRY(catalog_statement(
              c.execute("DELETE FROM origins WHERE center_id = ?1 AND item_id = ?2", *center_id,
                        removal.item_id)));
          CORVANE_TRY(
              catalog_statement(c.execute("DELETE FROM centers WHERE id = ?1 AND NOT EXISTS("
                                          "SELECT 1 FROM origins WHERE center_id = ?1)",
                                          *center_id)));
        }
        CORVANE_TRY(set_present_item_decision(c, removal.item_id, stored_name(removal.decision)));
        return move_journal_row(c, mutation_id, mutation_kind_remove_managed, "committed");
      });
}

LibraryResult<void> roll_back_managed_removal(const StateStore& store,
                                              std::string_view mutation_id) {
  return with_immediate_transaction<LibraryFamily>(
      store.database(), [&](Connection& c) -> LibraryResult<void> {
        const auto row =
            CORVANE_TRY(read_catalog_row(c, mutation_id, mutation_kind_remove_managed));
        if (row.state == "rolled_back") return {};
        if (row.state == "committed") {
          const auto removal =
              CORVANE_TRY(catalog_record(decode_stored_record<PreparedRemoval>(row.payload)));
          if (!removal.center) {
            return repository_failure("committed removal does not contain its original center");
          }
          const CenterSnapshot& center = *removal.center;
          CORVANE_TRY(insert_center_ignoring_conflicts(c, center));
          CORVANE_TRY(restore_skill_intents(c, row.payload, center.id));
          CORVANE_TRY(catalog_statement(
              c.execute("INSERT INTO origins (center_id, item_id) VALUES (?1, ?2)", center.id,
                        removal.item_id)));
          CORVANE_TRY(copy_confirmed_translation(c, center.id, removal.item_id));
          const std::size_t changed = CORVANE_TRY(catalog_statement(c.execute(
              "UPDATE decisions SET decision = 'managed' WHERE item_id = ?1", removal.item_id)));
          CORVANE_TRY(require_one_decision(changed, removal.item_id));
        } else if (row.state != "prepared") {
          return state_failure("removal operation ", mutation_id, row.state);
        }
        return move_journal_row(c, mutation_id, mutation_kind_remove_managed, "rolled_back");
      });
}

base::MessageResult<void> commit_skill_removal(const StateStore& store,
                                               const SkillRemovalCommit& removal,
                                               std::string_view mutation_id) {
  return with_immediate_transaction<SkillRemovalFamily>(
      store.database(), [&](Connection& c) -> base::MessageResult<void> {
        auto text = [](auto result) -> base::MessageResult<typename decltype(result)::value_type> {
          if (!result) return std::unexpected(sqlite_error_text(result.error()));
          return std::move(*result);
        };
        const auto stored =
            CORVANE_TRY(text(c.query_optional("SELECT artifact_hash FROM centers WHERE id = ?1",
                                              read_first_column<std::string>, removal.center_id)));
        if (!stored || *stored != removal.artifact_hash) {
          return std::unexpected(std::string("preview_stale"));
        }
        if (removal.restore_source_decision && removal.source_item_id) {
          // Absent items too: a decision outlives its item's absence, and a folder that comes
          // back (a skill applied to its own agent left only the library's link there) must
          // offer the skill again rather than count it in a library that no longer holds it.
          // An item that is gone altogether has no row to change; the removal goes on.
          CORVANE_TRY(text(c.execute("UPDATE decisions SET decision = ?2 WHERE item_id = ?1",
                                     *removal.source_item_id,
                                     stored_name(*removal.restore_source_decision))));
          // Candidates that joined the skill go back with its source: none may stay managed
          // without a skill to release.
          CORVANE_TRY(
              text(c.execute("UPDATE decisions SET decision = ?2 WHERE item_id IN "
                             "(SELECT item_id FROM origins WHERE center_id = ?1)",
                             removal.center_id, stored_name(*removal.restore_source_decision))));
        }
        CORVANE_TRY(text(c.execute("DELETE FROM centers WHERE id = ?1", removal.center_id)));
        // Only the prepared row of this removal commits: a removal that recovery already rolled
        // back must not come back as committed with its center deleted.
        const std::size_t changed =
            CORVANE_TRY(text(c.execute("UPDATE mutations SET state = 'committed' WHERE id = ?1 "
                                       "AND kind = 'remove_skill' AND state = 'prepared'",
                                       mutation_id)));
        if (changed != 1) return std::unexpected(std::string(application_recovery_required_text));
        return {};
      });
}

LibraryResult<CenterSnapshot> link_item_to_skill_center(Connection& connection,
                                                        std::string_view center_id,
                                                        std::string_view item_id) {
  const auto found = CORVANE_TRY(catalog_statement(
      connection.query_optional("SELECT id FROM centers WHERE id = ?1 AND kind = 'skill'",
                                read_first_column<std::string>, center_id)));
  if (!found) return repository_failure("Skill was not found: " + std::string(center_id));
  CORVANE_TRY(add_origin(connection, center_id, item_id));
  CORVANE_TRY(set_present_item_decision(connection, item_id, "managed"));
  return catalog_statement(query_linked_center(connection, center_id));
}

LibraryResult<CenterSnapshot> adopt_item_into_center(const StateStore& store,
                                                     std::string_view center_id,
                                                     std::string_view item_id) {
  return with_immediate_transaction<LibraryFamily>(
      store.database(), [&](Connection& c) -> LibraryResult<CenterSnapshot> {
        return link_item_to_skill_center(c, center_id, item_id);
      });
}

}  // namespace corvane::persistence
