// Single journal rows read back: to answer a repeated request with the first one's result, to
// check that a row is still where a flow left it, and to resume work after a crash.
//
// The readers run on a connection their caller has locked and open no transaction. A missing
// row fails with "Query returned no rows"; each caller decides what that means (no earlier
// request, no such mutation, nothing to undo). Columns are read as texts.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "corvane/base/message_result.hpp"
#include "corvane/persistence/db/connection.hpp"
#include "corvane/persistence/records/stored_enums.hpp"

namespace corvane::persistence {

// The state of a journal row is the stored records' MutationState.
std::string_view mutation_state_text(MutationState state);

// "prepared", "committed", "completed" or "rolled_back", byte for byte; any other text fails
// with the reader's unknown-variant message naming it and the four accepted values.
base::MessageResult<MutationState> decode_mutation_state_text(std::string_view text);

// kind, state, payload of a row found by id.
struct JournalEntry {
  std::string kind;
  std::string state;
  std::string payload;
  friend bool operator==(const JournalEntry&, const JournalEntry&) = default;
};

// state, payload of a row found by id and kind.
struct JournalStatePayload {
  std::string state;
  std::string payload;
  friend bool operator==(const JournalStatePayload&, const JournalStatePayload&) = default;
};

// The row of a request id, for the replay check of skill applications.
DbResult<JournalEntry> query_request_replay(Connection& connection, std::string_view request_id);
// The row of an agent original restore request.
DbResult<JournalEntry> query_restore_mutation(Connection& connection, std::string_view request_id);
// The row of an agent conflict resolution.
DbResult<JournalEntry> query_conflict_mutation(Connection& connection, std::string_view request_id);
// The row of a subagent configuration.
DbResult<JournalEntry> query_subagent_mutation(Connection& connection,
                                               std::string_view mutation_id);
// state and payload of the row with this id and kind.
DbResult<JournalStatePayload> query_batch_mutation(Connection& connection,
                                                   std::string_view mutation_id,
                                                   std::string_view kind);
// state and payload of an "ingest" row.
DbResult<JournalStatePayload> query_ingest_state(Connection& connection,
                                                 std::string_view ingest_id);
// The payload of an "ingest" row that is still "prepared".
DbResult<std::string> query_ingest_payload(Connection& connection, std::string_view ingest_id);
// The same read for a roll-back: no row means there is nothing to undo.
DbResult<std::string> query_ingest_rollback_payload(Connection& connection,
                                                    std::string_view ingest_id);
// The payload of any row, for the overlap check of unfinished work.
DbResult<std::string> query_pending_payload(Connection& connection, std::string_view mutation_id);

}  // namespace corvane::persistence
