/*
 * Stores an item's draft and confirmed translation side by side in one row, under a revision that
 * grows with each change to the row. Draft operations compare the revision the caller saw with the
 * stored one and answer stale on a mismatch. Confirming fills the confirmed columns, clears the
 * draft and copies the result to the centers that originate from the item; agent results and
 * confirmed drafts also enter the translation memory. Functions that take a Connection run inside
 * the caller's transaction, while those that take a StateStore obtain the connection themselves.
 * The class methods at the end forward to these functions.
 */
#include "corvane/persistence/descriptions/candidate_translation_store.hpp"

#include <tuple>
#include <utility>

#include "corvane/persistence/db/failure.hpp"
#include "corvane/persistence/db/state_database.hpp"
#include "corvane/persistence/db/state_store_error.hpp"

namespace corvane::persistence {
namespace {

using Family = detail::DescriptionFamily;

// This select and the next feed the same row mapper, so their column lists must change together.
// The inner join brings in the item's current description, and a translation without its item
// yields no row.
constexpr std::string_view select_one_translation =
    "SELECT t.item_id, t.draft_text, t.draft_target_language, t.draft_source_hash, "
    "t.draft_agent_id, t.confirmed_text, t.confirmed_target_language, t.confirmed_source_hash, "
    "t.confirmed_agent_id, t.revision, i.description FROM candidate_description_translations t "
    "JOIN items i ON i.id = t.item_id WHERE t.item_id = ?1";
constexpr std::string_view select_all_translations =
    "SELECT t.item_id, t.draft_text, t.draft_target_language, t.draft_source_hash, "
    "t.draft_agent_id, t.confirmed_text, t.confirmed_target_language, t.confirmed_source_hash, "
    "t.confirmed_agent_id, t.revision, i.description FROM candidate_description_translations t "
    "JOIN items i ON i.id = t.item_id ORDER BY t.item_id";
constexpr std::string_view select_revision =
    "SELECT revision FROM candidate_description_translations WHERE item_id = ?1";
// Leaves the confirmed columns alone. The revision in the WHERE clause makes this a
// compare-and-swap: with ?7 = 4 and ?6 = 5 it changes one row, or none if the row has moved past
// 4.
constexpr std::string_view update_draft =
    "UPDATE candidate_description_translations SET draft_text = ?2, draft_target_language = ?3, "
    "draft_source_hash = ?4, draft_agent_id = ?5, revision = ?6 WHERE item_id = ?1 AND "
    "revision = ?7";
// Has no conflict clause, so an existing row for the item makes it fail instead of being
// overwritten.
constexpr std::string_view insert_draft =
    "INSERT INTO candidate_description_translations (item_id, draft_text, "
    "draft_target_language, draft_source_hash, draft_agent_id, revision) "
    "VALUES (?1, ?2, ?3, ?4, ?5, 1)";
constexpr std::string_view select_description = "SELECT description FROM items WHERE id = ?1";
// In the update branch a bare `revision` is the stored value, while excluded.revision would be the
// 1 from VALUES: a row at 4 goes to 5, and a new row starts at 1. Clearing the draft in the same
// statement keeps an older draft from being confirmed over this text later.
constexpr std::string_view upsert_confirmed =
    "INSERT INTO candidate_description_translations (item_id, confirmed_text, "
    "confirmed_target_language, confirmed_source_hash, confirmed_agent_id, confirmed_at, "
    "revision) VALUES (?1, ?2, ?3, ?4, ?5, unixepoch(), 1) ON CONFLICT(item_id) DO UPDATE SET "
    "confirmed_text = excluded.confirmed_text, "
    "confirmed_target_language = excluded.confirmed_target_language, "
    "confirmed_source_hash = excluded.confirmed_source_hash, "
    "confirmed_agent_id = excluded.confirmed_agent_id, confirmed_at = excluded.confirmed_at, "
    "draft_text = NULL, draft_target_language = NULL, draft_source_hash = NULL, "
    "draft_agent_id = NULL, revision = revision + 1";
// The source text is part of the key beside its hash, so two texts with an equal hash keep
// separate entries. A later confirmation for the same key and language replaces the earlier text.
constexpr std::string_view upsert_memory =
    "INSERT INTO description_translation_memory (source_hash, source_text, target_language, "
    "translated_text, confirmed_at) VALUES (?1, ?2, ?3, ?4, unixepoch()) "
    "ON CONFLICT(source_hash, source_text, target_language) DO UPDATE SET "
    "translated_text = excluded.translated_text, confirmed_at = excluded.confirmed_at";
// Filtering by revision makes an outdated view look the same as a missing row: both give no
// result.
constexpr std::string_view select_draft_at_revision =
    "SELECT draft_text, draft_target_language, draft_source_hash, draft_agent_id "
    "FROM candidate_description_translations WHERE item_id = ?1 AND revision = ?2";
// SQL evaluates the right-hand sides against the row as it was before the update, so the confirmed
// columns receive the draft even though the same statement sets the draft columns to NULL.
constexpr std::string_view confirm_draft =
    "UPDATE candidate_description_translations SET confirmed_text = draft_text, "
    "confirmed_target_language = draft_target_language, "
    "confirmed_source_hash = draft_source_hash, confirmed_agent_id = draft_agent_id, "
    "confirmed_at = unixepoch(), draft_text = NULL, draft_target_language = NULL, "
    "draft_source_hash = NULL, draft_agent_id = NULL, revision = revision + 1 "
    "WHERE item_id = ?1 AND revision = ?2";
// Matches on the revision alone, so it also succeeds and raises the revision when the row holds no
// draft.
constexpr std::string_view discard_draft =
    "UPDATE candidate_description_translations SET draft_text = NULL, "
    "draft_target_language = NULL, draft_source_hash = NULL, draft_agent_id = NULL, "
    "revision = revision + 1 WHERE item_id = ?1 AND revision = ?2";
// Counts claims on the item from whichever operation holds them.
constexpr std::string_view count_item_claims =
    "SELECT COUNT(*) FROM description_translation_claims WHERE item_id = ?1";
// A typed text has no agent and no target language: the agent is NULL and the language column
// holds the word 'manual'. Like an agent's confirmed result, it drops a pending draft and raises
// the revision.
constexpr std::string_view upsert_manual =
    "INSERT INTO candidate_description_translations (item_id, confirmed_text, "
    "confirmed_target_language, confirmed_source_hash, confirmed_agent_id, confirmed_at, "
    "revision) VALUES (?1, ?2, 'manual', ?3, NULL, unixepoch(), 1) ON CONFLICT(item_id) DO "
    "UPDATE SET confirmed_text = excluded.confirmed_text, confirmed_target_language = 'manual', "
    "confirmed_source_hash = excluded.confirmed_source_hash, confirmed_agent_id = NULL, "
    "confirmed_at = excluded.confirmed_at, draft_text = NULL, draft_target_language = NULL, "
    "draft_source_hash = NULL, draft_agent_id = NULL, revision = revision + 1";
constexpr std::string_view select_memory =
    "SELECT translated_text FROM description_translation_memory WHERE source_hash = ?1 AND "
    "source_text = ?2 AND target_language = ?3";
// Without a confirmed text the SELECT gives no row, so nothing is inserted and a center's existing
// translation stays. Drafts never reach a center this way. SQLite also needs a WHERE clause in an
// upsert fed by a SELECT, or it may read the following ON as a join condition.
constexpr std::string_view copy_to_center =
    "INSERT INTO center_description_translations (center_id, confirmed_text, target_language, "
    "source_hash) SELECT ?1, confirmed_text, confirmed_target_language, confirmed_source_hash "
    "FROM candidate_description_translations WHERE item_id = ?2 AND confirmed_text IS NOT NULL "
    "ON CONFLICT(center_id) DO UPDATE SET confirmed_text = excluded.confirmed_text, "
    "target_language = excluded.target_language, source_hash = excluded.source_hash";
constexpr std::string_view select_origin_centers =
    "SELECT center_id FROM origins WHERE item_id = ?1";

// Direct results and typed texts are guarded by the description they were made for.
base::MessageResult<void> require_description(Connection& connection, std::string_view item_id,
                                              std::string_view source_text) {
  // Two layers of optional: the outer one is empty when the item does not exist, the inner one
  // when its description is NULL. Both count as stale, as does a description that differs from
  // source_text in a single byte.
  const auto description = CORVANE_TRY(db_text(connection.query_optional(
      select_description, read_first_column<std::optional<std::string>>, item_id)));
  if (!description || !*description || **description != source_text) {
    return fail(translation_stale_code);
  }
  return {};
}

}  // namespace

// Uses query_row because its callers in this code have just written the row;
// find_candidate_translation_state is the lookup for an item that may have none.
base::MessageResult<TranslationDraftState> load_candidate_translation(Connection& connection,
                                                                      std::string_view item_id) {
  return db_text(connection.query_row(select_one_translation, map_translation_draft_row, item_id));
}

// Must run inside a transaction that covers both the revision read and the write, as its two
// callers here arrange. The row is loaded again at the end, so the result carries the new revision
// and the item's current description.
base::MessageResult<TranslationDraftState> save_candidate_translation_draft(
    Connection& connection, const TranslationDraftInput& input) {
  const auto revision = CORVANE_TRY(db_text(
      connection.query_optional(select_revision, read_first_column<std::uint64_t>, input.item_id)));
  if (revision) {
    // Compares two optionals, so a caller that expected no row is stale as well. With 3 stored, an
    // expected 3 saves the draft as revision 4; an expected 2 or no expectation at all is refused.
    if (input.expected_revision != revision) return fail(translation_stale_code);
    const std::uint64_t next = *revision + 1;
    const std::size_t changed = CORVANE_TRY(
        db_text(connection.execute(update_draft, input.item_id, input.text, input.target_language,
                                   input.source_hash, input.agent_id, next, *revision)));
    // The statement repeats the revision test, so zero changed rows means that the row is no
    // longer the one read above.
    if (changed != 1) return fail(translation_stale_code);
  } else {
    // The caller saw a row that is gone now; inserting would bring it back at revision 1 behind
    // the caller's back.
    if (input.expected_revision) return fail(translation_stale_code);
    CORVANE_TRY(
        db_text(connection.execute(insert_draft, input.item_id, input.text, input.target_language,
                                   input.source_hash, input.agent_id)));
  }
  return load_candidate_translation(connection, input.item_id);
}

// Succeeds without a change when the item has no confirmed translation.
base::MessageResult<void> copy_candidate_translation_to_center(Connection& connection,
                                                               std::string_view center_id,
                                                               std::string_view item_id) {
  CORVANE_TRY(db_text(connection.execute(copy_to_center, center_id, item_id)));
  return {};
}

// The center ids are collected in full before the first write. An item without an origin row has
// no centers, and the call then succeeds without doing anything. The first copy that fails ends
// the loop with its error.
base::MessageResult<void> propagate_item_translation_to_center(Connection& connection,
                                                               std::string_view item_id) {
  const auto centers = CORVANE_TRY(db_text(
      connection.query_all(select_origin_centers, read_first_column<std::string>, item_id)));
  for (const auto& center_id : centers) {
    CORVANE_TRY(copy_candidate_translation_to_center(connection, center_id, item_id));
  }
  return {};
}

// An immediate transaction takes SQLite's write lock at the start, so no other connection can
// change the row between the revision check and the update.
base::MessageResult<TranslationDraftState> save_candidate_translation_draft_transaction(
    const StateStore& store, const TranslationDraftInput& input) {
  return with_immediate_transaction<Family>(store.database(), [&](Connection& connection) {
    return save_candidate_translation_draft(connection, input);
  });
}

// Saves the draft and completes the operation's item in one transaction, so that the two are
// committed together. A stale revision returns before the item is completed, and a failed
// completion returns its error instead of the saved draft.
base::MessageResult<TranslationDraftState> record_candidate_translation_result(
    const StateStore& store, const TranslationDraftInput& input, std::string_view operation_id,
    TranslationItemState state, const OperationLease& lease) {
  return with_immediate_transaction<Family>(
      store.database(), [&](Connection& connection) -> base::MessageResult<TranslationDraftState> {
        TranslationDraftState saved =
            CORVANE_TRY(save_candidate_translation_draft(connection, input));
        CORVANE_TRY(complete_translation_item(OperationTableFamily::description_translation,
                                              connection, operation_id, input.item_id, state,
                                              std::nullopt, lease));
        return saved;
      });
}

// Stores an agent's result directly as confirmed, without a draft step. input.expected_revision is
// not consulted: the guards are the item's description and the lease given to
// complete_translation_item, and a pending draft is cleared whatever its revision.
base::MessageResult<TranslationDraftState> confirm_candidate_translation(
    const StateStore& store, const TranslationDraftInput& input, std::string_view source_text,
    std::string_view operation_id, TranslationItemState state, const OperationLease& lease) {
  return with_immediate_transaction<Family>(
      store.database(), [&](Connection& connection) -> base::MessageResult<TranslationDraftState> {
        // Read within the same transaction as the writes below, so the description cannot change
        // between this check and the commit.
        CORVANE_TRY(require_description(connection, input.item_id, source_text));
        CORVANE_TRY(complete_translation_item(OperationTableFamily::description_translation,
                                              connection, operation_id, input.item_id, state,
                                              std::nullopt, lease));
        CORVANE_TRY(
            db_text(connection.execute(upsert_confirmed, input.item_id, input.text,
                                       input.target_language, input.source_hash, input.agent_id)));
        // source_text equals the item's description at this point, so the memory entry is filed
        // under the text that was really translated.
        CORVANE_TRY(db_text(connection.execute(upsert_memory, input.source_hash, source_text,
                                               input.target_language, input.text)));
        // Has to follow the upsert, because the copy reads the confirmed columns back from the
        // item's row.
        CORVANE_TRY(propagate_item_translation_to_center(connection, input.item_id));
        return load_candidate_translation(connection, input.item_id);
      });
}

// Promotes the draft that the caller saw at expected_revision. For a draft at revision 6 the row
// ends at 7 with its confirmed columns filled and its draft columns empty, so repeating the call
// with 6 is answered as stale.
base::MessageResult<TranslationDraftState> confirm_candidate_translation_draft(
    const StateStore& store, std::string_view item_id, std::uint64_t expected_revision,
    std::string_view source_hash, std::string_view source_text) {
  using Text = std::optional<std::string>;
  return with_immediate_transaction<Family>(
      store.database(), [&](Connection& connection) -> base::MessageResult<TranslationDraftState> {
        const auto draft = CORVANE_TRY(db_text(connection.query_optional(
            select_draft_at_revision, read_columns<Text, Text, Text, Text>, item_id,
            expected_revision)));
        // A row at that revision without a draft is an outdated view like any other: the draft
        // the user saw is gone.
        if (!draft) return fail(translation_stale_code);
        // The agent is read but not tested, so a draft without one can still be confirmed;
        // confirm_draft carries the column over inside the database.
        const auto& [text, language, hash, agent] = *draft;
        (void)agent;
        // Each optional is tested before it is dereferenced. A hash other than the caller's means
        // that the draft was made for a different source, which is reported as stale too.
        if (!text || !language || !hash || *hash != source_hash || !has_confirmable_text(text)) {
          return fail(translation_stale_code);
        }
        const std::size_t changed =
            CORVANE_TRY(db_text(connection.execute(confirm_draft, item_id, expected_revision)));
        if (changed != 1) return fail(translation_stale_code);
        // Uses the values read earlier, since confirm_draft has by now set the row's draft columns
        // to NULL.
        CORVANE_TRY(
            db_text(connection.execute(upsert_memory, source_hash, source_text, *language, *text)));
        CORVANE_TRY(propagate_item_translation_to_center(connection, item_id));
        return load_candidate_translation(connection, item_id);
      });
}

// Centers are not updated here: they receive confirmed text only, and discarding leaves that as it
// was. A missing row and an outdated revision both change zero rows and are reported as stale.
base::MessageResult<TranslationDraftState> discard_candidate_translation_draft(
    const StateStore& store, std::string_view item_id, std::uint64_t expected_revision) {
  return with_immediate_transaction<Family>(
      store.database(), [&](Connection& connection) -> base::MessageResult<TranslationDraftState> {
        const std::size_t changed =
            CORVANE_TRY(db_text(connection.execute(discard_draft, item_id, expected_revision)));
        if (changed != 1) return fail(translation_stale_code);
        return load_candidate_translation(connection, item_id);
      });
}

// Confirms a text typed by the user. No revision is expected, so it replaces an earlier confirmed
// text and a pending draft alike; the protection is that the item has no claim and still has the
// description the text was typed for. The text is not added to the translation memory.
base::MessageResult<TranslationDraftState> save_manual_candidate_translation(
    const StateStore& store, std::string_view item_id, std::string_view source_text,
    std::string_view text, std::string_view source_hash) {
  return with_immediate_transaction<Family>(
      store.database(), [&](Connection& connection) -> base::MessageResult<TranslationDraftState> {
        const std::int64_t claims = CORVANE_TRY(db_text(
            connection.query_row(count_item_claims, read_first_column<std::int64_t>, item_id)));
        // Refused while a claim exists. Testing this inside the write transaction keeps another
        // connection from adding a claim before the text is stored.
        if (claims != 0) return fail(translation_busy_code);
        CORVANE_TRY(require_description(connection, item_id, source_text));
        CORVANE_TRY(db_text(connection.execute(upsert_manual, item_id, text, source_hash)));
        CORVANE_TRY(propagate_item_translation_to_center(connection, item_id));
        return load_candidate_translation(connection, item_id);
      });
}

// A match needs the hash, the exact source text and the language together; a miss is a successful
// result holding an empty optional, not an error.
base::MessageResult<std::optional<std::string>> query_translation_memory(
    const StateStore& store, std::string_view source_hash, std::string_view source_text,
    std::string_view target_language) {
  return with_connection<Family>(store.database(), [&](Connection& connection) {
    return db_text(connection.query_optional(select_memory, read_first_column<std::string>,
                                             source_hash, source_text, target_language));
  });
}

// Sorted by item id; a table without rows gives an empty vector.
base::MessageResult<std::vector<TranslationDraftState>> list_candidate_translation_states(
    const StateStore& store) {
  return with_connection<Family>(store.database(), [&](Connection& connection) {
    return db_text(connection.query_all(select_all_translations, map_translation_draft_row));
  });
}

// Gives an empty optional for an item that has no translation row, where
// load_candidate_translation expects one.
base::MessageResult<std::optional<TranslationDraftState>> find_candidate_translation_state(
    const StateStore& store, std::string_view item_id) {
  return with_connection<Family>(store.database(), [&](Connection& connection) {
    return db_text(
        connection.query_optional(select_one_translation, map_translation_draft_row, item_id));
  });
}

// ---- StateStoreTranslationStore ----

base::MessageResult<TranslationDraftState>
StateStoreTranslationStore::record_translation_draft_result(const DescriptionDraft& draft,
                                                            std::string_view operation_id,
                                                            TranslationItemState state,
                                                            std::string_view owner_id,
                                                            std::int64_t now_ms) const {
  // The lease pairs the owner with the caller's own time; no clock is read here. It holds its own
  // copy of the owner id, so it does not depend on the view's lifetime.
  return record_candidate_translation_result(store(), draft, operation_id, state,
                                             OperationLease{std::string(owner_id), now_ms});
}

base::MessageResult<TranslationDraftState>
StateStoreTranslationStore::record_confirmed_translation_result(
    const DescriptionDraft& draft, std::string_view description_text, std::string_view operation_id,
    TranslationItemState state, std::string_view owner_id, std::int64_t now_ms) const {
  return confirm_candidate_translation(store(), draft, description_text, operation_id, state,
                                       OperationLease{std::string(owner_id), now_ms});
}

base::MessageResult<std::vector<TranslationDraftState>>
StateStoreTranslationStore::list_candidate_translations() const {
  return list_candidate_translation_states(store());
}

base::MessageResult<std::optional<TranslationDraftState>>
StateStoreTranslationStore::find_candidate_translation(std::string_view item_id) const {
  return find_candidate_translation_state(store(), item_id);
}

base::MessageResult<std::optional<std::string>> StateStoreTranslationStore::find_translation_memory(
    std::string_view source_hash, std::string_view source_text,
    std::string_view target_language) const {
  return query_translation_memory(store(), source_hash, source_text, target_language);
}

base::MessageResult<TranslationDraftState> StateStoreTranslationStore::set_manual_translation(
    std::string_view item_id, std::string_view description_text, std::string_view source_hash,
    std::string_view text) const {
  // The text and the hash change places here: the method takes the hash first, the function the
  // text. Both are string views, so a mix-up would still compile.
  return save_manual_candidate_translation(store(), item_id, description_text, text, source_hash);
}

base::MessageResult<TranslationDraftState> StateStoreTranslationStore::save_translation_draft(
    const DescriptionDraft& draft) const {
  return save_candidate_translation_draft_transaction(store(), draft);
}

base::MessageResult<TranslationDraftState> StateStoreTranslationStore::discard_translation_draft(
    std::string_view item_id, std::uint64_t expected_revision) const {
  return discard_candidate_translation_draft(store(), item_id, expected_revision);
}

base::MessageResult<TranslationDraftState> StateStoreTranslationStore::confirm_translation_draft(
    std::string_view item_id, std::string_view description_text, std::string_view source_hash,
    std::uint64_t expected_revision) const {
  // The argument order differs from the method's: the revision moves forward, and the hash goes
  // before the description text. The two views could be swapped without a type error.
  return confirm_candidate_translation_draft(store(), item_id, expected_revision, source_hash,
                                             description_text);
}

}  // namespace corvane::persistence
