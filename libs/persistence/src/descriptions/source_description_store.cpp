/*
 * Keeps at most one row per source, with a draft and a confirmed description side by side and a
 * revision counter that rises with each change. The input text is saved first; drafts,
 * confirmations and manual texts are accepted only while their hash fits that input and the input
 * belongs to the source's present revision. Helpers that take a Connection leave the transaction
 * to their caller, so functions that take a StateStore can combine several in one. Confirming an
 * agent's draft also fills a memory of translations that can be looked up later.
 */
#include "corvane/persistence/descriptions/source_description_store.hpp"

#include <utility>

#include "corvane/json/reader.hpp"
#include "corvane/persistence/db/failure.hpp"
#include "corvane/persistence/db/state_database.hpp"
#include "corvane/persistence/db/state_store_error.hpp"

namespace corvane::persistence {
namespace {

using Family = detail::DescriptionFamily;

// The input text comes back only if it was saved for the source's present revision; an outdated or
// missing input gives NULL. The inner join leaves out rows whose source does not exist.
// select_all_descriptions must keep the same column order, since map_translation_draft_row reads
// both.
constexpr std::string_view select_one_description =
    "SELECT t.item_id,t.draft_text,t.draft_target_language,t.draft_source_hash,t.draft_agent_id,"
    "t.confirmed_text,t.confirmed_target_language,t.confirmed_source_hash,t.confirmed_agent_id,"
    "t.revision,CASE WHEN i.source_revision=s.revision THEN i.input_text ELSE NULL END "
    "FROM source_descriptions t JOIN sources s ON s.id=t.item_id "
    "LEFT JOIN source_description_inputs i ON i.source_id=t.item_id WHERE t.item_id=?1";
constexpr std::string_view select_all_descriptions =
    "SELECT t.item_id,t.draft_text,t.draft_target_language,t.draft_source_hash,t.draft_agent_id,"
    "t.confirmed_text,t.confirmed_target_language,t.confirmed_source_hash,t.confirmed_agent_id,"
    "t.revision,CASE WHEN i.source_revision=s.revision THEN i.input_text ELSE NULL END "
    "FROM source_descriptions t JOIN sources s ON s.id=t.item_id "
    "LEFT JOIN source_description_inputs i ON i.source_id=t.item_id ORDER BY t.item_id";
// Equal text is not enough: the input must also carry the source's present revision, and the
// source must be present. After a source changes revision, even an unchanged text has to be saved
// again.
constexpr std::string_view input_is_current =
    "SELECT EXISTS(SELECT 1 FROM source_description_inputs i JOIN sources s ON s.id=i.source_id "
    "WHERE i.source_id=?1 AND i.input_text=?2 AND i.source_revision=s.revision AND s.present=1)";
constexpr std::string_view select_input_text =
    "SELECT input_text FROM source_description_inputs WHERE source_id=?1";
constexpr std::string_view select_description_revision =
    "SELECT revision FROM source_descriptions WHERE item_id=?1";
// The counter starts at 1 and goes up on each later write: a first draft gives 1, a second 2, and
// confirming that one 3. The confirmed columns are not touched, so a new draft leaves the
// confirmed text in place.
constexpr std::string_view upsert_draft =
    "INSERT INTO source_descriptions(item_id,draft_text,draft_target_language,draft_source_hash,"
    "draft_agent_id,revision) VALUES(?1,?2,?3,?4,?5,1) ON CONFLICT(item_id) DO UPDATE SET "
    "draft_text=excluded.draft_text,draft_target_language=excluded.draft_target_language,"
    "draft_source_hash=excluded.draft_source_hash,draft_agent_id=excluded.draft_agent_id,"
    "revision=revision+1";
// SQLite evaluates the right-hand sides against the old row, so the draft values are copied
// although the same statement sets them to NULL. The revision condition makes it match no row if
// the draft has changed since it was read.
constexpr std::string_view copy_source_draft_to_confirmed =
    "UPDATE source_descriptions SET confirmed_text=draft_text,"
    "confirmed_target_language=draft_target_language,confirmed_source_hash=draft_source_hash,"
    "confirmed_agent_id=draft_agent_id,confirmed_at=unixepoch(),draft_text=NULL,"
    "draft_target_language=NULL,draft_source_hash=NULL,draft_agent_id=NULL,revision=revision+1 "
    "WHERE item_id=?1 AND revision=?2";
// Confirming the same source text again for the same language replaces the remembered translation
// and its time, so the latest one counts.
constexpr std::string_view upsert_source_memory =
    "INSERT INTO source_description_memory(source_hash,source_text,target_language,"
    "translated_text,confirmed_at) VALUES(?1,?2,?3,?4,unixepoch()) "
    "ON CONFLICT(source_hash,source_text,target_language) DO UPDATE SET "
    "translated_text=excluded.translated_text,confirmed_at=excluded.confirmed_at";
// Matches the full text besides the hash, so two texts that share a hash cannot get each other's
// translation.
constexpr std::string_view select_source_memory =
    "SELECT translated_text FROM source_description_memory WHERE source_hash=?1 AND "
    "source_text=?2 AND target_language=?3";
// This revision is a string belonging to the source, unlike the numeric counter in
// source_descriptions that guards against lost updates.
constexpr std::string_view select_present_source_revision =
    "SELECT revision FROM sources WHERE id=?1 AND present=1";
// Reads the claims table that complete_translation_item uses for the source_description family. A
// claim for any language and by any operation counts.
constexpr std::string_view source_is_claimed =
    "SELECT EXISTS(SELECT 1 FROM source_description_claims WHERE item_id=?1)";
constexpr std::string_view upsert_input =
    "INSERT INTO source_description_inputs(source_id,input_text,source_revision) "
    "VALUES(?1,?2,?3) ON CONFLICT(source_id) DO UPDATE SET input_text=excluded.input_text,"
    "source_revision=excluded.source_revision";
// Drops the draft only and keeps the confirmed text. The counter still rises, so a writer that saw
// the old draft is refused afterwards.
constexpr std::string_view clear_draft =
    "UPDATE source_descriptions SET draft_text=NULL,draft_target_language=NULL,"
    "draft_source_hash=NULL,draft_agent_id=NULL,revision=revision+1 WHERE item_id=?1 AND "
    "revision=?2";
// The language 'manual' and a NULL agent mark a text that did not come from a translation. Any
// waiting draft is dropped, so it cannot be confirmed over the manual text later. No revision is
// compared; an existing row is overwritten.
constexpr std::string_view upsert_source_manual =
    "INSERT INTO source_descriptions(item_id,confirmed_text,confirmed_target_language,"
    "confirmed_source_hash,confirmed_agent_id,confirmed_at,revision) "
    "VALUES(?1,?2,'manual',?3,NULL,unixepoch(),1) ON CONFLICT(item_id) DO UPDATE SET "
    "confirmed_text=excluded.confirmed_text,confirmed_target_language='manual',"
    "confirmed_source_hash=excluded.confirmed_source_hash,confirmed_agent_id=NULL,"
    "confirmed_at=excluded.confirmed_at,draft_text=NULL,draft_target_language=NULL,"
    "draft_source_hash=NULL,draft_agent_id=NULL,revision=revision+1";

// The revision member of a source input document.
base::MessageResult<std::string> input_revision(std::string_view input_text) {
  auto value = json::parse_value(input_text);
  if (!value) return std::unexpected(value.error().to_string());
  // The member must be a string: {"revision":"r7"} gives r7, while {"revision":7} or a missing
  // member gives the invalid result code. Text that is not JSON has already failed above with the
  // parser's message.
  const json::Value* revision = value->find("revision");
  if (revision == nullptr || !revision->is_string()) {
    return fail(translation_invalid_result_code);
  }
  return revision->as_string();
}

}  // namespace

// Writers call this last, so the state they return comes from the row itself and carries the new
// revision number.
base::MessageResult<TranslationDraftState> query_source_description(Connection& connection,
                                                                    std::string_view source_id) {
  return db_text(
      connection.query_row(select_one_description, map_translation_draft_row, source_id));
}

// The query ties the text to the present source, and the hash comparison ties the caller's hash to
// that text. Either mismatch means the work was based on an outdated input and gives the stale
// code.
base::MessageResult<void> check_source_description_input(Connection& connection,
                                                         std::string_view source_id,
                                                         std::string_view input_text,
                                                         std::string_view source_hash) {
  const bool current = CORVANE_TRY(db_text(
      connection.query_row(input_is_current, read_first_column<bool>, source_id, input_text)));
  if (!current || description_source_hash(input_text) != source_hash) {
    return fail(translation_stale_code);
  }
  return {};
}

// Must run in the caller's write transaction, because the revision is read and compared before the
// upsert. The input carries a hash but no source text, so the hash is checked against the stored
// input.
base::MessageResult<TranslationDraftState> store_source_description_draft(
    Connection& connection, const TranslationDraftInput& input) {
  const std::string stored_input = CORVANE_TRY(db_text(
      connection.query_row(select_input_text, read_first_column<std::string>, input.item_id)));
  CORVANE_TRY(
      check_source_description_input(connection, input.item_id, stored_input, input.source_hash));
  const auto revision = CORVANE_TRY(db_text(connection.query_optional(
      select_description_revision, read_first_column<std::uint64_t>, input.item_id)));
  // An empty expected revision means that no row may exist yet. With 3 stored, only 3 passes, and
  // both 2 and an empty value are stale; with no row, only an empty value passes.
  const bool expected_matches =
      revision ? input.expected_revision == revision : !input.expected_revision.has_value();
  if (!expected_matches) return fail(translation_stale_code);
  CORVANE_TRY(
      db_text(connection.execute(upsert_draft, input.item_id, input.text, input.target_language,
                                 input.source_hash, input.agent_id)));
  return query_source_description(connection, input.item_id);
}

// Turns the stored draft into the confirmed text. Unlike in store_source_description_draft, an
// empty expected_revision here means that the caller does not care about the counter.
base::MessageResult<TranslationDraftState> remember_source_description_translation(
    Connection& connection, std::string_view source_id, std::string_view input_text,
    std::string_view source_hash, std::optional<std::uint64_t> expected_revision) {
  CORVANE_TRY(check_source_description_input(connection, source_id, input_text, source_hash));
  const TranslationDraftState state = CORVANE_TRY(query_source_description(connection, source_id));
  // The draft must have been made from this same input and hold text worth confirming. The
  // dereference of state.draft_text further down relies on this test.
  if ((expected_revision && *expected_revision != state.revision) ||
      state.source_hash != source_hash || !has_confirmable_text(state.draft_text)) {
    return fail(translation_stale_code);
  }
  // Uses the revision just read, not the caller's, so exactly the draft checked above is confirmed
  // even when no revision was given.
  const std::size_t changed = CORVANE_TRY(
      db_text(connection.execute(copy_source_draft_to_confirmed, source_id, state.revision)));
  if (changed != 1) return fail(translation_stale_code);
  // Drafts without an agent are confirmed but not remembered. The values come from the state read
  // before the update, because the row's draft columns are NULL by now.
  if (state.agent_id && !state.agent_id->empty()) {
    CORVANE_TRY(db_text(connection.execute(upsert_source_memory, source_hash, input_text,
                                           state.target_language, *state.draft_text)));
  }
  return query_source_description(connection, source_id);
}

// source_revision must equal the revision of a source that is present, so an input built from an
// older state of the source is refused as stale.
base::MessageResult<void> save_source_description_input(const StateStore& store,
                                                        std::string_view source_id,
                                                        std::string_view source_revision,
                                                        std::string_view input_text) {
  return with_immediate_transaction<Family>(
      store.database(), [&](Connection& connection) -> base::MessageResult<void> {
        const std::string revision = CORVANE_TRY(db_text(connection.query_row(
            select_present_source_revision, read_first_column<std::string>, source_id)));
        if (revision != source_revision) return fail(translation_stale_code);
        const auto stored = CORVANE_TRY(db_text(connection.query_optional(
            select_input_text, read_first_column<std::string>, source_id)));
        // Changing the text while an operation holds a claim would pull the input away from a
        // running translation, so it is refused as busy. The same text may be saved again, which
        // lets its source revision move on, and a first input needs no claim check.
        if (stored && *stored != input_text) {
          const bool claimed = CORVANE_TRY(
              db_text(connection.query_row(source_is_claimed, read_first_column<bool>, source_id)));
          if (claimed) return fail(translation_busy_code);
        }
        CORVANE_TRY(
            db_text(connection.execute(upsert_input, source_id, input_text, source_revision)));
        return {};
      });
}

base::MessageResult<TranslationDraftState> write_source_description_draft(
    const StateStore& store, const TranslationDraftInput& input) {
  return with_immediate_transaction<Family>(store.database(), [&](Connection& connection) {
    return store_source_description_draft(connection, input);
  });
}

base::MessageResult<TranslationDraftState> clear_source_description_draft(
    const StateStore& store, std::string_view source_id, std::uint64_t expected_revision) {
  return with_immediate_transaction<Family>(
      store.database(), [&](Connection& connection) -> base::MessageResult<TranslationDraftState> {
        const std::size_t changed =
            CORVANE_TRY(db_text(connection.execute(clear_draft, source_id, expected_revision)));
        // Either there is no row for this source or its counter has moved on; both count as stale.
        if (changed != 1) return fail(translation_stale_code);
        return query_source_description(connection, source_id);
      });
}

// Checks the input first and then refuses if an operation holds a claim on the source, so a manual
// text does not compete with a translation in progress. The text goes straight to the confirmed
// columns and is not added to the memory.
base::MessageResult<TranslationDraftState> save_manual_source_description(
    const StateStore& store, std::string_view source_id, std::string_view input_text,
    std::string_view source_hash, std::string_view description_text) {
  return with_immediate_transaction<Family>(
      store.database(), [&](Connection& connection) -> base::MessageResult<TranslationDraftState> {
        CORVANE_TRY(check_source_description_input(connection, source_id, input_text, source_hash));
        const bool claimed = CORVANE_TRY(
            db_text(connection.query_row(source_is_claimed, read_first_column<bool>, source_id)));
        if (claimed) return fail(translation_busy_code);
        CORVANE_TRY(db_text(
            connection.execute(upsert_source_manual, source_id, description_text, source_hash)));
        return query_source_description(connection, source_id);
      });
}

base::MessageResult<TranslationDraftState> confirm_source_description_draft(
    const StateStore& store, std::string_view source_id, std::string_view input_text,
    std::string_view source_hash, std::optional<std::uint64_t> expected_revision) {
  return with_immediate_transaction<Family>(store.database(), [&](Connection& connection) {
    return remember_source_description_translation(connection, source_id, input_text, source_hash,
                                                   expected_revision);
  });
}

// Stores a draft and closes its operation item together. If the lease or claim turns out to be
// lost, the error from complete_translation_item has to undo the draft as well, which is why both
// share one transaction. No error code is recorded on this path.
base::MessageResult<TranslationDraftState> record_source_description_result(
    const StateStore& store, const TranslationDraftInput& input, std::string_view operation_id,
    TranslationItemState state, std::string_view owner_id, std::int64_t now_ms) {
  return with_immediate_transaction<Family>(
      store.database(), [&](Connection& connection) -> base::MessageResult<TranslationDraftState> {
        CORVANE_TRY(store_source_description_draft(connection, input));
        CORVANE_TRY(complete_translation_item(OperationTableFamily::source_description, connection,
                                              operation_id, input.item_id, state, std::nullopt,
                                              OperationLease{std::string(owner_id), now_ms}));
        return query_source_description(connection, input.item_id);
      });
}

// Does the same as record_source_description_result and then confirms the draft at once. The
// caller's input_text is checked up front, because it later becomes the source text of the memory
// entry.
base::MessageResult<TranslationDraftState> save_source_description_translation(
    const StateStore& store, const TranslationDraftInput& input, std::string_view input_text,
    std::string_view operation_id, TranslationItemState state, std::string_view owner_id,
    std::int64_t now_ms) {
  return with_immediate_transaction<Family>(
      store.database(), [&](Connection& connection) -> base::MessageResult<TranslationDraftState> {
        CORVANE_TRY(check_source_description_input(connection, input.item_id, input_text,
                                                   input.source_hash));
        CORVANE_TRY(store_source_description_draft(connection, input));
        CORVANE_TRY(complete_translation_item(OperationTableFamily::source_description, connection,
                                              operation_id, input.item_id, state, std::nullopt,
                                              OperationLease{std::string(owner_id), now_ms}));
        // The expected revision is left empty because storing the draft has just raised the
        // counter. If the caller expected 4, the draft is now 5 and confirming makes it 6; passing
        // 4 here would always be stale.
        return remember_source_description_translation(connection, input.item_id, input_text,
                                                       input.source_hash, std::nullopt);
      });
}

// An empty optional means that nothing is remembered for this exact hash, text and language.
base::MessageResult<std::optional<std::string>> lookup_source_description_memory(
    const StateStore& store, std::string_view source_hash, std::string_view source_text,
    std::string_view target_language) {
  return with_connection<Family>(store.database(), [&](Connection& connection) {
    return db_text(connection.query_optional(select_source_memory, read_first_column<std::string>,
                                             source_hash, source_text, target_language));
  });
}

base::MessageResult<std::vector<TranslationDraftState>> list_source_description_states(
    const StateStore& store) {
  return with_connection<Family>(store.database(), [&](Connection& connection) {
    return db_text(connection.query_all(select_all_descriptions, map_translation_draft_row));
  });
}

// Uses the same query as query_source_description, but a source without a description row is a
// normal answer here and gives an empty optional.
base::MessageResult<std::optional<TranslationDraftState>> load_source_description_state(
    const StateStore& store, std::string_view source_id) {
  return with_connection<Family>(store.database(), [&](Connection& connection) {
    return db_text(
        connection.query_optional(select_one_description, map_translation_draft_row, source_id));
  });
}

// ---- StateStoreSourceDescriptionStore ----

base::MessageResult<TranslationDraftState>
StateStoreSourceDescriptionStore::record_source_draft_result(const DescriptionDraft& draft,
                                                             std::string_view operation_id,
                                                             TranslationItemState state,
                                                             std::string_view owner_id,
                                                             std::int64_t now_ms) const {
  return record_source_description_result(store(), draft, operation_id, state, owner_id, now_ms);
}

base::MessageResult<TranslationDraftState>
StateStoreSourceDescriptionStore::record_source_confirmed_result(
    const DescriptionDraft& draft, std::string_view input_text, std::string_view operation_id,
    TranslationItemState state, std::string_view owner_id, std::int64_t now_ms) const {
  // input_text has to be the text that draft's hash was computed from, otherwise the result is
  // refused as stale and nothing is confirmed.
  return save_source_description_translation(store(), draft, input_text, operation_id, state,
                                             owner_id, now_ms);
}

base::MessageResult<std::vector<TranslationDraftState>>
StateStoreSourceDescriptionStore::list_source_descriptions() const {
  return list_source_description_states(store());
}

base::MessageResult<std::optional<TranslationDraftState>>
StateStoreSourceDescriptionStore::load_source_description(std::string_view source_id) const {
  return load_source_description_state(store(), source_id);
}

base::MessageResult<std::optional<std::string>>
StateStoreSourceDescriptionStore::find_source_description_memory(
    std::string_view source_hash, std::string_view source_text,
    std::string_view target_language) const {
  return lookup_source_description_memory(store(), source_hash, source_text, target_language);
}

base::MessageResult<TranslationDraftState>
StateStoreSourceDescriptionStore::set_manual_source_description(std::string_view source_id,
                                                                std::string_view input_text,
                                                                std::string_view source_hash,
                                                                std::string_view text) const {
  return save_manual_source_description(store(), source_id, input_text, source_hash, text);
}

base::MessageResult<TranslationDraftState> StateStoreSourceDescriptionStore::save_source_draft(
    const DescriptionDraft& draft) const {
  return write_source_description_draft(store(), draft);
}

base::MessageResult<TranslationDraftState> StateStoreSourceDescriptionStore::discard_source_draft(
    std::string_view source_id, std::uint64_t expected_revision) const {
  // The revision is required here, so a draft can be discarded only by a caller that knows the
  // row's present counter.
  return clear_source_description_draft(store(), source_id, expected_revision);
}

base::MessageResult<TranslationDraftState> StateStoreSourceDescriptionStore::confirm_source_draft(
    std::string_view source_id, std::string_view input_text, std::string_view source_hash,
    std::optional<std::uint64_t> expected_revision) const {
  return confirm_source_description_draft(store(), source_id, input_text, source_hash,
                                          expected_revision);
}

base::MessageResult<void> StateStoreSourceDescriptionStore::save_source_input(
    std::string_view source_id, std::string_view input_text) const {
  // The revision is taken from the input document itself, before a transaction is opened, so an
  // input without a usable revision is refused without touching the database.
  const std::string revision = CORVANE_TRY(input_revision(input_text));
  return save_source_description_input(store(), source_id, revision, input_text);
}

}  // namespace corvane::persistence
