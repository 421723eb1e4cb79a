// The mutation journal: the rows of the `mutations` table that every change to managed files
// writes before it touches a file, rewrites as it progresses and finishes when it is done.
//
// Each operation below is one short "BEGIN IMMEDIATE" transaction on the store's connection.
// Every rewrite and every state move names the row it expects (id, and the state, or kind, the
// row must still be in) and fails unless exactly that one row changed: a save that wrote
// nothing is never reported as a success, and a late finishing call cannot rewrite a row that
// recovery has already finished the other way.
//
// Three error conventions, fixed per operation: the library operations report LibraryError,
// the lifecycle's operations plain texts, the account import's operations an
// ImportJournalError outcome.
//
// Thread-safety: any thread; the store serializes on its connection lock. Callers hold
// mutation.lock around a journaled change.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/base/message_result.hpp"
#include "corvane/content_contracts/library_error.hpp"
#include "corvane/persistence/db/connection.hpp"
#include "corvane/persistence/db/state_store.hpp"
#include "corvane/persistence/records/prepared_ingest.hpp"
#include "corvane/persistence/records/prepared_removal.hpp"

namespace corvane::persistence {

// Kinds of journal rows, as stored.
inline constexpr std::string_view mutation_kind_ingest = "ingest";
inline constexpr std::string_view mutation_kind_remove_managed = "remove_managed";
inline constexpr std::string_view mutation_kind_remove_skill = "remove_skill";
inline constexpr std::string_view mutation_kind_sync_skill = "sync_skill";
inline constexpr std::string_view mutation_kind_restore_skill = "restore_skill";
inline constexpr std::string_view mutation_kind_preserve_source_conflict =
    "preserve_source_conflict";
inline constexpr std::string_view mutation_kind_set_skill_applications = "set_skill_applications";
inline constexpr std::string_view mutation_kind_configure_subagents = "configure_subagents";
inline constexpr std::string_view mutation_kind_resolve_agent_conflict = "resolve_agent_conflict";
inline constexpr std::string_view mutation_kind_restore_agent_original = "restore_agent_original";
inline constexpr std::string_view mutation_kind_import_account_snapshot = "import_account_snapshot";

// The code of a journal row that is not where the caller's flow left it.
inline constexpr std::string_view application_recovery_required_text =
    "application_recovery_required";
inline constexpr std::string_view subagent_storage_failed_text = "subagent_storage_failed";

// The account import's three outcomes; they carry no text.
enum class ImportJournalError { busy, unfinished_work, state_failure };

template <typename T>
using LibraryResult = std::expected<T, content_contracts::LibraryError>;
template <typename T>
using ImportJournalResult = std::expected<T, ImportJournalError>;

// A check that runs inside the insert's transaction before anything is written (the
// lifecycle's "the candidate is still the one the change was planned from"); its text fails
// the insert.
using CandidateCheck = std::function<base::MessageResult<void>(Connection&)>;

// --- Library operations -------------------------------------------------------------------

// Inserts an "ingest" row in state "prepared" under the ingest's operation id, with its payload
// text as the caller wrote it.
LibraryResult<void> insert_ingest_mutation(const StateStore& store, const PreparedIngest& ingest,
                                           std::string_view payload);
// Rewrites the payload of the "ingest" row while it is "prepared": otherwise Repository
// "ingest mutation is no longer prepared".
LibraryResult<void> update_ingest_payload(const StateStore& store, std::string_view id,
                                          std::string_view payload);
// "prepared" → "rolled_back" (any kind); a row in another state, or none, is left alone.
LibraryResult<void> roll_back_prepared_ingest(const StateStore& store, std::string_view id);
// Inserts a "remove_managed" row in state "prepared" under the removal's operation id. Its
// payload is the removal journal, written in the same transaction so that the skill intents it
// keeps are the center's intents at that moment.
LibraryResult<void> insert_remove_managed_mutation(const StateStore& store,
                                                   const PreparedRemoval& removal);
// "committed" → "completed" for a "remove_managed" row; any other row is left alone.
LibraryResult<void> complete_managed_removal(const StateStore& store, std::string_view id);

// --- Lifecycle operations (texts) ---------------------------------------------------------

base::MessageResult<void> insert_remove_skill_mutation(const StateStore& store, std::string_view id,
                                                       std::string_view payload);
// `kind` is "sync_skill" or "restore_skill"; `check` runs first.
base::MessageResult<void> insert_lifecycle_mutation(const StateStore& store, std::string_view id,
                                                    std::string_view kind, std::string_view payload,
                                                    const CandidateCheck& check);
// A "preserve_source_conflict" row; every check runs in order, the first failure stops it.
base::MessageResult<void> insert_content_mutation(const StateStore& store, std::string_view id,
                                                  std::string_view payload,
                                                  const std::vector<CandidateCheck>& checks);
// While "prepared": otherwise "content mutation is no longer prepared".
base::MessageResult<void> update_content_mutation_payload(const StateStore& store,
                                                          std::string_view id,
                                                          std::string_view payload);
// While "committed": otherwise "content mutation is no longer committed".
base::MessageResult<void> update_committed_payload(const StateStore& store, std::string_view id,
                                                   std::string_view payload);
// Finishes a row: `new_state` is "completed" or "rolled_back". A row that is "prepared" or
// "committed" moves; a row already in `new_state` stays and the call succeeds (finishing
// steps are repeated by recovery); a missing row, a finished row asked to move the other way
// or any other target state fails with "application_recovery_required".
base::MessageResult<void> update_mutation_state(const StateStore& store, std::string_view id,
                                                std::string_view new_state);
base::MessageResult<void> insert_application_mutation(const StateStore& store, std::string_view id,
                                                      std::string_view kind,
                                                      std::string_view payload);
// While "prepared": otherwise "application_recovery_required".
base::MessageResult<void> update_prepared_payload(const StateStore& store, std::string_view id,
                                                  std::string_view payload);
// As update_mutation_state.
base::MessageResult<void> update_batch_mutation_state(const StateStore& store, std::string_view id,
                                                      std::string_view new_state);
base::MessageResult<void> insert_agent_conflict_mutation(const StateStore& store,
                                                         std::string_view id,
                                                         std::string_view payload);
// While in `expected_state`: otherwise "application_recovery_required".
base::MessageResult<void> update_agent_conflict_payload(const StateStore& store,
                                                        std::string_view id,
                                                        std::string_view payload,
                                                        std::string_view expected_state);
// `insert` set: inserts the "restore_agent_original" row for the request id. Clear: rewrites
// its payload while it is "prepared", otherwise "application_recovery_required".
base::MessageResult<void> upsert_prepared_mutation(const StateStore& store, bool insert,
                                                   std::string_view request_id,
                                                   std::string_view payload);
// Statement failures give "subagent_storage_failed".
base::MessageResult<void> insert_subagent_mutation(const StateStore& store, std::string_view id,
                                                   std::string_view payload);
// Rewrites a "configure_subagents" row's payload while it is unfinished ("prepared" or
// "committed"); anything else, or a failed statement, gives "subagent_storage_failed".
base::MessageResult<void> update_mutation_payload(const StateStore& store, std::string_view id,
                                                  std::string_view payload);
// As update_mutation_state; a failed statement gives "subagent_storage_failed".
base::MessageResult<void> update_native_mutation_state(const StateStore& store, std::string_view id,
                                                       std::string_view new_state);

// --- Account import operations ------------------------------------------------------------

ImportJournalResult<void> insert_import_mutation(const StateStore& store, std::string_view id,
                                                 std::string_view payload);
// While "prepared": otherwise unfinished_work.
ImportJournalResult<void> update_import_payload(const StateStore& store, std::string_view payload,
                                                std::string_view id);
// As update_mutation_state for an "import_account_snapshot" row; a refused move is
// unfinished_work.
ImportJournalResult<void> update_mutation_state_by_kind(const StateStore& store,
                                                        std::string_view new_state,
                                                        std::string_view id);

}  // namespace corvane::persistence
