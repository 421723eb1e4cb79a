// The store side of the "recover_managed_state" command: one run under mutation.lock that
// settles every unfinished journal entry, kind by kind, in a fixed order:
//
//   1. account snapshot imports        4. the single-application entries (enable/disable/repair)
//   2. subagent configurations         5. the lifecycle's changes (content, conflicts, originals)
//   3. skill-application batches       6. the library's ingests and removals
//
// and, once every entry is settled, the sweep of staging folders that no entry names.
//
// Each step runs to its end before the next starts, and the first failure ends the run: the
// later steps do not run and their entries keep their states. Every step reads the journal
// afresh and acts only on the entries in the states it handles, so running the command again
// after the user fixed the reported situation resumes where the last run stopped.
//
// The steps come from the flows that journal their kinds. A step that is not given cannot
// settle its kinds: it fails the run when the journal holds an unfinished entry of them and
// lets the run go on when there is none, so an unsettled entry is never reported as recovered.
//
// Thread-safety: any thread; the whole run holds mutation.lock, so no change of any process
// runs meanwhile.
#pragma once

#include <functional>

#include "corvane/base/message_result.hpp"
#include "corvane/persistence/db/state_store.hpp"
#include "corvane/persistence/journal/mutation_journal.hpp"

namespace corvane::lifecycle {

// A step whose failure is already a store error (the account imports).
using StoreRecoveryStep =
    std::function<persistence::StoreResult<void>(const persistence::StateStore&)>;
// A step that fails with a text.
using TextRecoveryStep = std::function<base::MessageResult<void>(const persistence::StateStore&)>;
// A step that fails with a library error (the library's ingests and removals).
using LibraryRecoveryStep =
    std::function<persistence::LibraryResult<void>(const persistence::StateStore&)>;

struct ManagedStateRecoverySteps {
  StoreRecoveryStep account_imports;
  TextRecoveryStep subagent_configurations;
  TextRecoveryStep application_batches;
  TextRecoveryStep skill_application_entries;
  TextRecoveryStep lifecycle_mutations;
  LibraryRecoveryStep library_operations;
  // Runs last, only after every step succeeded; none: nothing is swept.
  TextRecoveryStep staging_sweep;
};

// The text of a step that is not given while an entry of one of its kinds is unfinished.
inline constexpr std::string_view k_recovery_step_unavailable = "no recovery step for ";

// Takes mutation.lock (Busy "another process is changing managed state", or Filesystem, with
// nothing done), runs the steps in order and releases the lock. The account imports' failure is
// returned unchanged; a text of the steps 2 to 5 becomes RecoveryFailed with that text; a
// library error RecoveryFailed with its display text.
persistence::StoreResult<void> recover_managed_state_store(const persistence::StateStore& store,
                                                           const ManagedStateRecoverySteps& steps);

}  // namespace corvane::lifecycle
