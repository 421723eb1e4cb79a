// Which journal rows recovery must still resume or clean up.
//
// A "completed" row of the kinds whose clean-up runs after completion (staged copies, entries
// moved aside, anchors) stays listed while anything of it is left on disk. Whether anything is
// left is answered by one test per kind: the test of the flow that journals the kind, handed in
// as a `CleanupPendingCheck`, or for a restore of a saved agent original, the journal's own rule
// below. A kind without a test keeps its completed rows listed, so recovery looks at them
// rather than forget them.
//
// The rows are read while the caller holds the connection's lock; the disk tests run after it
// is released, so reading and testing are two steps here. Neither step takes mutation.lock.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/base/message_result.hpp"
#include "corvane/json/value.hpp"
#include "corvane/persistence/db/row_readers.hpp"
#include "corvane/persistence/db/state_database.hpp"

struct sqlite3;

namespace corvane::persistence {

struct UnfinishedMutation {
  std::string id;
  std::string kind;
  std::string state;

  friend bool operator==(const UnfinishedMutation&, const UnfinishedMutation&) = default;
};

// A failed read of the journal; `busy` when SQLite answered that the database is busy or
// locked ("another process is changing managed state").
struct JournalReadError {
  bool busy = false;
  std::string message;
};

struct LeftoverContext {
  // Whether the saved copy of the agent original that a "restore_agent_original" payload
  // restores still exists; a code text when its id or hash is malformed.
  std::function<base::MessageResult<bool>(const json::Value& restore_payload)>
      agent_original_exists;
};

// Whether a completed entry of one kind still leaves something on disk, from its payload.
using CleanupPendingCheck = std::function<base::MessageResult<bool>(std::string_view payload)>;

struct CleanupChecks {
  // The checks of the kinds whose flows provide one.
  std::map<std::string, CleanupPendingCheck, std::less<>> by_kind;
  // What the restore of a saved agent original, which has no check of its own, needs.
  LeftoverContext leftovers;
};

// Step one, under the connection lock: the rows that may be unfinished, ordered by id.
std::expected<std::vector<JournalRow>, JournalReadError> read_unfinished_mutation_rows(
    sqlite3* connection);

// Only the rows still "prepared" or "committed" (those that step one reads in these states),
// with their payloads, ordered by id. No disk is looked at.
std::expected<std::vector<JournalRow>, JournalReadError> read_pending_mutation_rows(
    sqlite3* connection);
// The same through the connection's cache of prepared statements.
std::expected<std::vector<JournalRow>, JournalReadError> read_pending_mutation_rows(
    Connection& connection);

// Step two, without the lock: every row that is not completed, and each completed row while
// it has leftovers (or its check fails).
std::vector<UnfinishedMutation> keep_unfinished_mutations(const std::vector<JournalRow>& rows,
                                                          const CleanupChecks& checks);

// The two steps for a journal that keeps every finished row: step one leaves out, unread, the
// completed rows `settled` holds, and reads the payloads of the others; step two adds to
// `settled` each completed row it finds with nothing left. So the cost of a listing follows
// the rows written since the last one, not the journal's whole history. `rowids` holds the
// rowid of each row step one answers.
std::expected<std::vector<JournalRow>, JournalReadError> read_unsettled_mutation_rows(
    Connection& connection, const SettledRows& settled, std::vector<std::int64_t>& rowids);
std::vector<UnfinishedMutation> keep_unsettled_mutations(const std::vector<JournalRow>& rows,
                                                         const std::vector<std::int64_t>& rowids,
                                                         const CleanupChecks& checks,
                                                         SettledRows& settled);

// Whether anything of a completed row is still on disk: its kind's check when `checks` has
// one, else the restore rule for "restore_agent_original"; any other kind fails the test.
base::MessageResult<bool> has_cleanup_leftovers(const JournalRow& row, const CleanupChecks& checks);

// The rows of the six content-lifecycle kinds that the lifecycle recovery looks at.
base::MessageResult<std::vector<JournalRow>> list_lifecycle_mutations(sqlite3* connection);

}  // namespace corvane::persistence
