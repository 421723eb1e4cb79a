/*
 * Reads single rows of the mutations table by id and converts between mutation states and their
 * stored texts. The queries differ in how far they narrow the row: by id alone, by id and kind,
 * or, for ingest payloads, by the prepared state as well. They all run on the connection passed
 * in, so locking and transactions are left to the caller.
 */
#include "corvane/persistence/journal/journal_reads.hpp"

#include <array>

#include "corvane/json/describe.hpp"

namespace corvane::persistence {
namespace {

// A text's position is the numeric value of its MutationState, and both conversions rely on that:
// "completed" sits at index 2 and decodes to the state with value 2. Reordering either side alone
// would misread stored rows.
constexpr std::array<std::string_view, 4> state_texts = {"prepared", "committed", "completed",
                                                         "rolled_back"};

// The columns are selected in the order in which read_entry unpacks them; all three are texts, so
// a swap would go unnoticed by the types.
constexpr std::string_view entry_by_id_sql =
    "SELECT kind, state, payload FROM mutations WHERE id = ?1";

DbResult<JournalEntry> read_entry(const Row& row) {
  auto [kind, state, payload] =
      CORVANE_TRY((read_columns<std::string, std::string, std::string>(row)));
  return JournalEntry{std::move(kind), std::move(state), std::move(payload)};
}

DbResult<JournalStatePayload> read_state_payload(const Row& row) {
  auto [state, payload] = CORVANE_TRY((read_columns<std::string, std::string>(row)));
  return JournalStatePayload{std::move(state), std::move(payload)};
}

// Matches a row only while the ingest is still prepared; once it is committed or finished, this
// finds nothing.
constexpr std::string_view prepared_ingest_payload_sql =
    "SELECT payload FROM mutations WHERE id = ?1 AND kind = 'ingest' AND state = 'prepared'";

}  // namespace

std::string_view mutation_state_text(MutationState state) {
  return state_texts[static_cast<std::size_t>(state)];
}

// Compares exactly, case included. An unknown text becomes an error message and is not mapped to
// some default state.
base::MessageResult<MutationState> decode_mutation_state_text(std::string_view text) {
  for (std::size_t index = 0; index < state_texts.size(); ++index) {
    if (text == state_texts[index]) return static_cast<MutationState>(index);
  }
  return std::unexpected(json::detail::unknown_variant(text, state_texts).message);
}

// The kind is not part of the condition but comes back in the entry, so the caller can tell when
// the id belongs to another kind of mutation.
DbResult<JournalEntry> query_request_replay(Connection& connection, std::string_view request_id) {
  return connection.query_row(entry_by_id_sql, read_entry, request_id);
}

DbResult<JournalEntry> query_restore_mutation(Connection& connection, std::string_view request_id) {
  return connection.query_row(entry_by_id_sql, read_entry, request_id);
}

DbResult<JournalEntry> query_conflict_mutation(Connection& connection,
                                               std::string_view request_id) {
  return connection.query_row(entry_by_id_sql, read_entry, request_id);
}

DbResult<JournalEntry> query_subagent_mutation(Connection& connection,
                                               std::string_view mutation_id) {
  return connection.query_row("SELECT kind,state,payload FROM mutations WHERE id=?1", read_entry,
                              mutation_id);
}

// Both id and kind must match, which is why the result carries no kind. The state is not
// restricted and is returned for the caller to judge.
DbResult<JournalStatePayload> query_batch_mutation(Connection& connection,
                                                   std::string_view mutation_id,
                                                   std::string_view kind) {
  return connection.query_row("SELECT state, payload FROM mutations WHERE id = ?1 AND kind = ?2",
                              read_state_payload, mutation_id, kind);
}

DbResult<JournalStatePayload> query_ingest_state(Connection& connection,
                                                 std::string_view ingest_id) {
  return connection.query_row(
      "SELECT state, payload FROM mutations WHERE id = ?1 AND kind = 'ingest'", read_state_payload,
      ingest_id);
}

DbResult<std::string> query_ingest_payload(Connection& connection, std::string_view ingest_id) {
  return connection.query_row(prepared_ingest_payload_sql, read_first_column<std::string>,
                              ingest_id);
}

DbResult<std::string> query_ingest_rollback_payload(Connection& connection,
                                                    std::string_view ingest_id) {
  return connection.query_row(prepared_ingest_payload_sql, read_first_column<std::string>,
                              ingest_id);
}

// Returns the payload whatever the row's kind or state, so a caller that depends on either has to
// establish it separately.
DbResult<std::string> query_pending_payload(Connection& connection, std::string_view mutation_id) {
  return connection.query_row("SELECT payload FROM mutations WHERE id = ?1",
                              read_first_column<std::string>, mutation_id);
}

}  // namespace corvane::persistence
