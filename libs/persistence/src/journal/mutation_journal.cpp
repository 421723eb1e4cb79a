/*
 * Inserts, rewrites and finishes rows of the mutations table, the journal of work in progress. A
 * row starts as 'prepared', its payload may be rewritten while its state allows that, and it ends
 * as 'completed' or 'rolled_back'; several statements accept 'committed', but no function here
 * writes it. Each public operation opens an immediate transaction of its own, so none can be
 * nested in another transaction on the same connection. The groups differ mainly in how they
 * report errors: as LibraryError, as SQLite's text, as one fixed subagent text, or as
 * ImportJournalError.
 */
#include "corvane/persistence/journal/mutation_journal.hpp"

#include <optional>

#include "corvane/persistence/catalog/catalog_lookups.hpp"
#include "corvane/persistence/db/state_database.hpp"

namespace corvane::persistence {
namespace {

using content_contracts::LibraryError;

// Tells with_immediate_transaction how to express its own failures for account imports. Beginning,
// committing and running a statement all go through of(), so a busy database is reported the same
// way wherever it shows up.
struct ImportJournalFamily {
  using Error = ImportJournalError;
  static Error lock_poisoned() { return ImportJournalError::state_failure; }
  static Error begin_failed(const DatabaseError& error) { return of(error); }
  static Error commit_failed(const DatabaseError& error) { return of(error); }
  // Busy stays separate from other failures, because account_import_journal_error passes it on as
  // a kind of its own; the SQLite message is dropped.
  static Error of(const DatabaseError& error) {
    return error.is_busy() ? ImportJournalError::busy : ImportJournalError::state_failure;
  }
};

// The lifecycle's texts: a poisoned lock reads as the library's lock error.
struct JournalTextFamily {
  using Error = std::string;
  // Goes through LibraryFamily instead of repeating the wording, so the two groups cannot drift
  // apart.
  static Error lock_poisoned() { return LibraryFamily::lock_poisoned().message(); }
  static Error begin_failed(DatabaseError error) {
    return TextFamily::begin_failed(std::move(error));
  }
  static Error commit_failed(DatabaseError error) {
    return TextFamily::commit_failed(std::move(error));
  }
};

// Keeps SQLite's message but files it as a repository error; a busy database gets no category of
// its own here.
LibraryError library_statement_error(const DatabaseError& error) {
  return LibraryError::repository(error.text());
}

// A failed statement of a text operation: SQLite's own message.
template <typename T>
base::MessageResult<T> text_statement(DbResult<T> result) {
  if (!result) return std::unexpected(result.error().text());
  // A void result holds no value to move out, so it needs a separate branch to compile.
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*result);
  }
}

// Replaces whatever SQLite reported with one fixed text, so callers of the subagent operations do
// not see the database's message.
template <typename T>
base::MessageResult<T> subagent_statement(DbResult<T> result) {
  if (!result) return std::unexpected(std::string(subagent_storage_failed_text));
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*result);
  }
}

// Does the same unwrapping for the library operations, so that CORVANE_TRY can pass the error on
// unchanged inside their transactions.
template <typename T>
LibraryResult<T> library_statement(DbResult<T> result) {
  if (!result) return std::unexpected(library_statement_error(result.error()));
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*result);
  }
}

// Uses the family's own mapping, so a busy statement and a busy begin give the same
// ImportJournalError.
template <typename T>
ImportJournalResult<T> import_statement(DbResult<T> result) {
  if (!result) return std::unexpected(ImportJournalFamily::of(result.error()));
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*result);
  }
}

// The state is fixed in the SQL, so every row inserted through this statement starts as
// 'prepared', whatever its kind.
constexpr std::string_view insert_with_kind_sql =
    "INSERT INTO mutations (id, kind, state, payload) VALUES (?1, ?2, 'prepared', ?3)";

// Keeps a repeated finish apart from a refused one. Callers in this file treat the first two
// values as success and only the last as an error.
enum class StateMove { moved, already_there, refused };

// These two states are final: finish_row accepts them as targets and its updates do not match rows
// that already hold them.
bool is_finished_state(std::string_view state) {
  return state == "completed" || state == "rolled_back";
}

// Moves an unfinished row to a finished state. The row must be "prepared" or "committed"; a
// row that already holds `new_state` counts as done, because finishing steps are repeated.
DbResult<StateMove> finish_row(Connection& connection, std::string_view id,
                               std::string_view new_state,
                               std::optional<std::string_view> kind = std::nullopt) {
  // Refuses before touching the database, so this path cannot put a row into 'prepared',
  // 'committed' or an unknown state.
  if (!is_finished_state(new_state)) return StateMove::refused;
  std::size_t changed = 0;
  std::optional<std::string> current;
  if (kind) {
    // The old state is tested inside the update itself, so testing and changing are one step. An
    // id that belongs to another kind changes no row here and is not found by the query below
    // either, which ends in a refusal.
    changed = CORVANE_TRY(
        connection.execute("UPDATE mutations SET state = ?2 WHERE id = ?1 AND kind = ?3 "
                           "AND state IN ('prepared', 'committed')",
                           id, new_state, *kind));
    if (changed == 1) return StateMove::moved;
    current = CORVANE_TRY(
        connection.query_optional("SELECT state FROM mutations WHERE id = ?1 AND kind = ?2",
                                  read_first_column<std::string>, id, *kind));
  } else {
    // Without a kind the id alone picks the row, and the caller answers for it being the right
    // sort of mutation.
    changed = CORVANE_TRY(connection.execute(
        "UPDATE mutations SET state = ?2 WHERE id = ?1 AND state IN ('prepared', 'committed')", id,
        new_state));
    if (changed == 1) return StateMove::moved;
    current = CORVANE_TRY(connection.query_optional("SELECT state FROM mutations WHERE id = ?1",
                                                    read_first_column<std::string>, id));
  }
  // Reached when the update changed nothing. A 'completed' row asked to become 'completed' is
  // already_there; the same row asked to become 'rolled_back' is refused, and so is an id without
  // a row.
  if (current && *current == new_state) return StateMove::already_there;
  return StateMove::refused;
}

// One rewrite of a payload: exactly one row must change.
base::MessageResult<void> require_one(std::size_t changed, std::string_view failure) {
  // Zero means that the row is gone or its state or kind no longer fits the condition. Rewriting
  // an identical payload still passes, as SQLite counts a matched row as changed even when the
  // value stays the same.
  if (changed != 1) return std::unexpected(std::string(failure));
  return {};
}

// Runs the checks in the given order and stops at the first failure. An empty check is skipped, so
// callers may leave slots unset.
base::MessageResult<void> run_checks(Connection& connection,
                                     const std::vector<CandidateCheck>& checks) {
  for (const auto& check : checks) {
    if (check) CORVANE_TRY(check(connection));
  }
  return {};
}

// Shared by the lifecycle, batch and subagent operations. The flag only chooses the text for a
// failed statement: the fixed subagent text or SQLite's own. A refused move gives the recovery
// text in both cases, while a repeated finish succeeds.
base::MessageResult<void> finish_text(const StateStore& store, std::string_view id,
                                      std::string_view new_state, bool subagent) {
  return with_immediate_transaction<JournalTextFamily>(
      store.database(), [&](Connection& c) -> base::MessageResult<void> {
        auto moved = finish_row(c, id, new_state);
        if (!moved) {
          if (subagent) return std::unexpected(std::string(subagent_storage_failed_text));
          return std::unexpected(moved.error().text());
        }
        // The row is missing or was finished the other way, so the journal no longer agrees with
        // the caller's work and the error asks for recovery.
        if (*moved == StateMove::refused) {
          return std::unexpected(std::string(application_recovery_required_text));
        }
        return {};
      });
}

// One guarded rewrite in a text operation: a transaction of its own, the statement, exactly one
// changed row or `failure`. `statement` maps a failed statement to the operation's text.
template <typename Map, typename... Args>
base::MessageResult<void> rewrite_row(const StateStore& store, Map statement, std::string_view sql,
                                      std::string_view failure, const Args&... values) {
  return with_immediate_transaction<JournalTextFamily>(
      store.database(), [&](Connection& c) -> base::MessageResult<void> {
        // The values bind to ?1, ?2 and so on in the order passed, so each caller must list them
        // to fit its own SQL. A failed statement and an unmatched row are told apart here: the
        // first gets the mapped text, the second the failure text.
        const std::size_t changed = CORVANE_TRY(statement(c.execute(sql, values...)));
        return require_one(changed, failure);
      });
}

// One "prepared" row of `kind` inserted in a text operation.
template <typename Map>
base::MessageResult<void> insert_row(const StateStore& store, Map statement, std::string_view id,
                                     std::string_view kind, std::string_view payload) {
  return with_immediate_transaction<JournalTextFamily>(
      store.database(), [&](Connection& c) -> base::MessageResult<void> {
        // The number of changed rows needs no test, since a plain INSERT either adds its row or
        // fails.
        CORVANE_TRY(statement(c.execute(insert_with_kind_sql, id, kind, payload)));
        return {};
      });
}

// Wrapped in generic lambdas because a function template cannot be passed as an argument without
// naming its type; insert_row calls them with a statement's result and rewrite_row with a row
// count.
constexpr auto text_failure = [](auto result) { return text_statement(std::move(result)); };
constexpr auto subagent_failure = [](auto result) { return subagent_statement(std::move(result)); };

}  // namespace

// --- Library operations -------------------------------------------------------------------

LibraryResult<void> insert_ingest_mutation(const StateStore& store, const PreparedIngest& ingest,
                                           std::string_view payload) {
  return with_immediate_transaction<
      LibraryFamily>(store.database(), [&](Connection& c) -> LibraryResult<void> {
    CORVANE_TRY(library_statement(c.execute(
        "INSERT INTO mutations (id, kind, state, payload) VALUES (?1, 'ingest', 'prepared', ?2)",
        ingest.operation_id, payload)));
    return {};
  });
}

LibraryResult<void> update_ingest_payload(const StateStore& store, std::string_view id,
                                          std::string_view payload) {
  return with_immediate_transaction<LibraryFamily>(
      store.database(), [&](Connection& c) -> LibraryResult<void> {
        // Kind and state are both part of the condition, so a payload arriving late cannot alter
        // an ingest that was committed or rolled back meanwhile.
        const std::size_t changed = CORVANE_TRY(library_statement(
            c.execute("UPDATE mutations SET payload = ?2 WHERE id = ?1 AND kind = 'ingest' "
                      "AND state = 'prepared'",
                      id, payload)));
        // Returning an error instead of ignoring the unmatched row lets the caller know that its
        // new payload was not journaled.
        if (changed != 1) {
          return std::unexpected(LibraryError::repository("ingest mutation is no longer prepared"));
        }
        return {};
      });
}

LibraryResult<void> roll_back_prepared_ingest(const StateStore& store, std::string_view id) {
  return with_immediate_transaction<LibraryFamily>(
      store.database(), [&](Connection& c) -> LibraryResult<void> {
        // The changed count is not looked at: a row that has left 'prepared' stays as it is and
        // the call still succeeds. Repeating the rollback is therefore harmless, but success alone
        // does not prove that a row was rolled back.
        CORVANE_TRY(library_statement(c.execute(
            "UPDATE mutations SET state = 'rolled_back' WHERE id = ?1 AND state = 'prepared'",
            id)));
        return {};
      });
}

LibraryResult<void> insert_remove_managed_mutation(const StateStore& store,
                                                   const PreparedRemoval& removal) {
  return with_immediate_transaction<LibraryFamily>(
      store.database(), [&](Connection& c) -> LibraryResult<void> {
        // The journal text is produced with the transaction's own connection, so whatever it reads
        // belongs to the same state of the database as the insert that follows. If it fails, no
        // row is written.
        const std::string removal_journal = CORVANE_TRY(serialize_removal_journal(c, removal));
        CORVANE_TRY(
            library_statement(c.execute("INSERT INTO mutations (id, kind, state, payload) "
                                        "VALUES (?1, 'remove_managed', 'prepared', ?2)",
                                        removal.operation_id, removal_journal)));
        return {};
      });
}

LibraryResult<void> complete_managed_removal(const StateStore& store, std::string_view id) {
  return with_immediate_transaction<LibraryFamily>(
      store.database(), [&](Connection& c) -> LibraryResult<void> {
        // Moves only a committed removal. A row still prepared, or already completed, matches
        // nothing and the call reports success without a change, unlike finish_row, which accepts
        // a prepared row and reports a refusal.
        CORVANE_TRY(
            library_statement(c.execute("UPDATE mutations SET state = 'completed' WHERE id = ?1 "
                                        "AND kind = 'remove_managed' AND state = 'committed'",
                                        id)));
        return {};
      });
}

// --- Lifecycle operations -----------------------------------------------------------------

base::MessageResult<void> insert_remove_skill_mutation(const StateStore& store, std::string_view id,
                                                       std::string_view payload) {
  return insert_row(store, text_failure, id, mutation_kind_remove_skill, payload);
}

base::MessageResult<void> insert_lifecycle_mutation(const StateStore& store, std::string_view id,
                                                    std::string_view kind, std::string_view payload,
                                                    const CandidateCheck& check) {
  return with_immediate_transaction<JournalTextFamily>(
      store.database(), [&](Connection& c) -> base::MessageResult<void> {
        // The check shares the transaction with the insert. An immediate transaction takes
        // SQLite's write lock at its start, so no other connection can invalidate the check's
        // answer before the row is in.
        if (check) CORVANE_TRY(check(c));
        CORVANE_TRY(text_statement(c.execute(insert_with_kind_sql, id, kind, payload)));
        return {};
      });
}

base::MessageResult<void> insert_content_mutation(const StateStore& store, std::string_view id,
                                                  std::string_view payload,
                                                  const std::vector<CandidateCheck>& checks) {
  return with_immediate_transaction<JournalTextFamily>(
      store.database(), [&](Connection& c) -> base::MessageResult<void> {
        // All checks must pass before the row is inserted; the first one that fails ends the
        // transaction's work with its own message, and no journal row is added.
        CORVANE_TRY(run_checks(c, checks));
        CORVANE_TRY(text_statement(
            c.execute(insert_with_kind_sql, id, mutation_kind_preserve_source_conflict, payload)));
        return {};
      });
}

// For content work that has not been committed yet; after the commit, update_committed_payload is
// the one that matches. The row's kind is not tested, so the id has to come from the matching
// insert.
base::MessageResult<void> update_content_mutation_payload(const StateStore& store,
                                                          std::string_view id,
                                                          std::string_view payload) {
  return rewrite_row(store, text_failure,
                     "UPDATE mutations SET payload = ?2 WHERE id = ?1 AND state = 'prepared'",
                     "content mutation is no longer prepared", id, payload);
}

// The counterpart for the time between commit and finish. A row still prepared is refused just
// like a finished one, so calling it too early is an error and not a silent no-op.
base::MessageResult<void> update_committed_payload(const StateStore& store, std::string_view id,
                                                   std::string_view payload) {
  return rewrite_row(store, text_failure,
                     "UPDATE mutations SET payload = ?2 WHERE id = ?1 AND state = 'committed'",
                     "content mutation is no longer committed", id, payload);
}

// Takes only 'completed' or 'rolled_back'. A finishing step that is run again with the same state
// succeeds, which lets an interrupted finish be repeated.
base::MessageResult<void> update_mutation_state(const StateStore& store, std::string_view id,
                                                std::string_view new_state) {
  return finish_text(store, id, new_state, false);
}

base::MessageResult<void> insert_application_mutation(const StateStore& store, std::string_view id,
                                                      std::string_view kind,
                                                      std::string_view payload) {
  return insert_row(store, text_failure, id, kind, payload);
}

// Runs the same SQL as update_content_mutation_payload, but an unmatched row is reported with the
// recovery text, which other code can recognise by comparison, as check_store_scope does.
base::MessageResult<void> update_prepared_payload(const StateStore& store, std::string_view id,
                                                  std::string_view payload) {
  return rewrite_row(store, text_failure,
                     "UPDATE mutations SET payload = ?2 WHERE id = ?1 AND state = 'prepared'",
                     application_recovery_required_text, id, payload);
}

base::MessageResult<void> update_batch_mutation_state(const StateStore& store, std::string_view id,
                                                      std::string_view new_state) {
  return finish_text(store, id, new_state, false);
}

base::MessageResult<void> insert_agent_conflict_mutation(const StateStore& store,
                                                         std::string_view id,
                                                         std::string_view payload) {
  return insert_row(store, text_failure, id, mutation_kind_resolve_agent_conflict, payload);
}

// The caller names the state it believes the row to be in. If the row has moved on, say from
// 'prepared' to 'committed', nothing is rewritten and the recovery text comes back.
base::MessageResult<void> update_agent_conflict_payload(const StateStore& store,
                                                        std::string_view id,
                                                        std::string_view payload,
                                                        std::string_view expected_state) {
  return rewrite_row(store, text_failure,
                     "UPDATE mutations SET payload = ?2 WHERE id = ?1 AND state = ?3",
                     application_recovery_required_text, id, payload, expected_state);
}

base::MessageResult<void> upsert_prepared_mutation(const StateStore& store, bool insert,
                                                   std::string_view request_id,
                                                   std::string_view payload) {
  // The caller decides between insert and rewrite; the row is not looked up first. With the flag
  // false and no prepared restore row for the id, the rewrite fails instead of inserting. Its SQL
  // numbers the kind ?2 and the payload ?3, the other way round from the other rewrites that bind
  // a kind.
  if (insert) {
    return insert_row(store, text_failure, request_id, mutation_kind_restore_agent_original,
                      payload);
  }
  // The restore goes on with file work only once its undo data is journaled.
  return rewrite_row(store, text_failure,
                     "UPDATE mutations SET payload = ?3 WHERE id = ?1 AND kind = ?2 "
                     "AND state = 'prepared'",
                     application_recovery_required_text, request_id,
                     mutation_kind_restore_agent_original, payload);
}

base::MessageResult<void> insert_subagent_mutation(const StateStore& store, std::string_view id,
                                                   std::string_view payload) {
  return insert_row(store, subagent_failure, id, mutation_kind_configure_subagents, payload);
}

base::MessageResult<void> update_mutation_payload(const StateStore& store, std::string_view id,
                                                  std::string_view payload) {
  // Unlike the rewrites tied to one state, this one accepts a committed row as well, so the
  // payload can still change after the commit. A failed statement and an unmatched row both give
  // the same fixed text, so the caller cannot tell them apart.
  return rewrite_row(store, subagent_failure,
                     "UPDATE mutations SET payload = ?2 WHERE id = ?1 AND kind = ?3 "
                     "AND state IN ('prepared', 'committed')",
                     subagent_storage_failed_text, id, payload, mutation_kind_configure_subagents);
}

// Passes true so that a failed statement gives the fixed subagent text. The kind is not checked,
// in contrast to the payload update above.
base::MessageResult<void> update_native_mutation_state(const StateStore& store, std::string_view id,
                                                       std::string_view new_state) {
  return finish_text(store, id, new_state, true);
}

// --- Account import operations ------------------------------------------------------------

ImportJournalResult<void> insert_import_mutation(const StateStore& store, std::string_view id,
                                                 std::string_view payload) {
  return with_immediate_transaction<ImportJournalFamily>(
      store.database(), [&](Connection& c) -> ImportJournalResult<void> {
        CORVANE_TRY(import_statement(
            c.execute(insert_with_kind_sql, id, mutation_kind_import_account_snapshot, payload)));
        return {};
      });
}

// The payload comes before the id, in the parameters as in the placeholders. Both are string_view,
// so swapped arguments would compile and then normally match no row.
ImportJournalResult<void> update_import_payload(const StateStore& store, std::string_view payload,
                                                std::string_view id) {
  return with_immediate_transaction<ImportJournalFamily>(
      store.database(), [&](Connection& c) -> ImportJournalResult<void> {
        const std::size_t changed = CORVANE_TRY(import_statement(c.execute(
            "UPDATE mutations SET payload=?1 WHERE id=?2 AND state='prepared'", payload, id)));
        // No prepared row with this id is left to rewrite. That is reported as unfinished_work, so
        // it stays distinct from a database failure.
        if (changed != 1) return std::unexpected(ImportJournalError::unfinished_work);
        return {};
      });
}

// The new state comes before the id here, the reverse of the other state updates.
ImportJournalResult<void> update_mutation_state_by_kind(const StateStore& store,
                                                        std::string_view new_state,
                                                        std::string_view id) {
  return with_immediate_transaction<ImportJournalFamily>(
      store.database(), [&](Connection& c) -> ImportJournalResult<void> {
        // Bound to the import kind, so an id of any other mutation is refused even when that row
        // is unfinished. A repeated finish with the same state passes, as it does in the text
        // operations.
        const StateMove moved = CORVANE_TRY(
            import_statement(finish_row(c, id, new_state, mutation_kind_import_account_snapshot)));
        if (moved == StateMove::refused) {
          return std::unexpected(ImportJournalError::unfinished_work);
        }
        return {};
      });
}

}  // namespace corvane::persistence
