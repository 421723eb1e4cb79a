/*
 * Joins the recovery functions of the separate lifecycle areas into the tables that drive
 * recovery, pending scopes and cleanup checks. Callers can put in functions of their own, by two
 * different rules. An injected recovery step is kept and only empty slots get the default, while
 * the scope and cleanup maps start from the defaults and let the caller's entries replace them by
 * kind. The finished steps are run by recover_managed_state_store, which takes the mutation lock.
 */
#include "corvane/lifecycle/recovery/managed_state_composition.hpp"

#include <utility>

#include "corvane/lifecycle/batches/application_batch_recovery.hpp"
#include "corvane/lifecycle/batches/batch_recovery.hpp"
#include "corvane/lifecycle/batches/skill_application_recovery.hpp"
#include "corvane/lifecycle/conflicts/agent_conflict_recovery.hpp"
#include "corvane/lifecycle/content/content_recovery.hpp"
#include "corvane/lifecycle/content/entry_transitions.hpp"
#include "corvane/lifecycle/imports/account_import_recovery.hpp"
#include "corvane/lifecycle/imports/snapshot_import_publication.hpp"
#include "corvane/lifecycle/ingest/ingest_recovery.hpp"
#include "corvane/lifecycle/native_config/subagent_configuration.hpp"
#include "corvane/lifecycle/originals/agent_original_storage.hpp"
#include "corvane/lifecycle/originals/original_restore.hpp"
#include "corvane/lifecycle/preservation/preservation_recovery.hpp"
#include "corvane/lifecycle/recovery/staging_sweep.hpp"
#include "corvane/lifecycle/removal/managed_release_recovery.hpp"
#include "corvane/lifecycle/removal/skill_removal.hpp"
#include "corvane/persistence/catalog/artifact_store_port.hpp"
#include "corvane/persistence/catalog/library_repository.hpp"
#include "corvane/persistence/journal/mutation_journal.hpp"
#include "corvane/persistence/records/agent_original_restore_journal.hpp"
#include "corvane/persistence/records/record_reading.hpp"

namespace corvane::lifecycle::recovery {

persistence::LibraryResult<void> recover_library_operations(persistence::LibraryRepository& library,
                                                            persistence::ArtifactStore& artifacts) {
  // Ingests are settled before releases; if an ingest cannot be recovered, no release is touched
  // in this run.
  CORVANE_TRY(recover_library_ingests(library, artifacts));
  return recover_managed_item_releases(library, artifacts);
}

namespace {

// Adapts the two-argument recovery to a step that gets only the store. The repository and the
// artifact store are passed on by reference and live just for this call, so nothing below may keep
// hold of them.
persistence::LibraryResult<void> recover_library(const persistence::StateStore& store) {
  persistence::StateStoreLibraryRepository library(store);
  auto artifacts = persistence::state_store_artifact_store(store);
  return recover_library_operations(library, *artifacts);
}

// Keeps a step that is already set. Callers spell out the step type because deduction would see
// two types, the slot's wrapper and the plain function or lambda given as the fallback, and fail;
// with the type named, the fallback converts to it.
template <typename Step>
void fill(Step& step, Step fallback) {
  if (!step) step = std::move(fallback);
}

}  // namespace

ManagedStateRecoverySteps managed_state_recovery_steps(LifecycleRecoverySteps injected) {
  // A reference into `injected`, so the slots must be filled before `injected.lifecycle` is moved
  // into the closure below. Filling them afterwards would change only the moved-from object, and
  // the closure would lack the defaults.
  LifecycleRecoverers& kinds = injected.lifecycle;
  fill<MutationRecoverer>(kinds.sync_skill, content::recover_sync_skill);
  fill<MutationRecoverer>(kinds.restore_skill, content::recover_restore_skill);
  fill<MutationRecoverer>(kinds.remove_skill, recover_remove_skill);
  fill<MutationRecoverer>(kinds.preserve_source_conflict,
                          preservation::recover_preserve_source_conflict);
  fill<MutationRecoverer>(kinds.resolve_agent_conflict, conflicts::recover_resolve_agent_conflict);
  fill<MutationRecoverer>(kinds.restore_agent_original, originals::recover_original_restore);
  fill<TextRecoveryStep>(injected.application_batches, recover_application_batches);
  // Wraps the import recovery because it takes a second argument; the default passes a
  // value-initialized set of import steps. A caller who needs other import steps injects a whole
  // account import step instead.
  fill<StoreRecoveryStep>(injected.account_imports, [](const persistence::StateStore& store) {
    return recover_account_imports(store, SnapshotImportRecoverySteps{});
  });
  // Only the account imports, the application batches and the lifecycle recoverers can come from
  // the caller. The other steps are set here without looking at `injected`. The order of these
  // assignments does not matter, as run_steps fixes the order in which they run.
  ManagedStateRecoverySteps steps;
  steps.account_imports = std::move(injected.account_imports);
  steps.subagent_configurations = native_config::recover_subagent_configuration;
  steps.application_batches = std::move(injected.application_batches);
  steps.skill_application_entries = recover_skill_application_entries;
  // The closure owns the recoverers, so the returned steps stay usable after this function ends.
  // The pointers of_kind hands out lead into that owned set.
  steps.lifecycle_mutations =
      [recoverers = std::move(injected.lifecycle)](const persistence::StateStore& store) {
        return recover_lifecycle_mutations(store, recoverers);
      };
  steps.library_operations = recover_library;
  steps.staging_sweep = sweep_unnamed_staging;
  return steps;
}

persistence::StoreResult<void> recover_managed_state_with(const persistence::StateStore& store,
                                                          LifecycleRecoverySteps injected) {
  return recover_managed_state_store(store, managed_state_recovery_steps(std::move(injected)));
}

// Maps a mutation kind to the function that builds the scope of a pending change of that kind.
// Sync and restore share one builder. A new journaled kind that needs a pending scope has to be
// added here or passed in `extra`.
persistence::PendingScopeBuilders default_pending_scope_builders(
    persistence::PendingScopeBuilders extra) {
  persistence::PendingScopeBuilders builders;
  builders.emplace(persistence::mutation_kind_set_skill_applications,
                   pending_set_skill_applications_scope);
  builders.emplace(persistence::mutation_kind_sync_skill, content::pending_content_mutation_scope);
  builders.emplace(persistence::mutation_kind_restore_skill,
                   content::pending_content_mutation_scope);
  builders.emplace(persistence::mutation_kind_remove_skill, pending_remove_skill_scope);
  builders.emplace(persistence::mutation_kind_preserve_source_conflict,
                   preservation::pending_preserve_source_conflict_scope);
  builders.emplace(persistence::mutation_kind_resolve_agent_conflict,
                   conflicts::pending_resolve_agent_conflict_scope);
  builders.emplace(persistence::mutation_kind_configure_subagents,
                   native_config::pending_subagent_configuration_scope);
  builders.emplace(persistence::mutation_kind_restore_agent_original,
                   originals::pending_original_restore_scope);
  // Runs after the defaults so that the caller wins: an `extra` entry for the sync kind replaces
  // the content builder, while an entry for a kind not listed above is added. With a plain emplace
  // the default would stay in place.
  for (auto& [kind, builder] : extra) builders.insert_or_assign(kind, std::move(builder));
  return builders;
}

persistence::EntryScopeBuilder default_entry_scope_builder(
    persistence::PendingScopeBuilders extra) {
  return persistence::entry_scope_builder(default_pending_scope_builders(std::move(extra)));
}

// The kinds with a default check are not the same as those with a default scope builder: account
// snapshot imports have a check here, while skill removal and the restore of an agent original get
// one only through `extra`.
persistence::CleanupChecks default_cleanup_checks(
    const persistence::StateStore& store,
    std::map<std::string, persistence::CleanupPendingCheck, std::less<>> extra) {
  persistence::CleanupChecks checks;
  checks.by_kind.emplace(persistence::mutation_kind_configure_subagents,
                         native_config::subagent_cleanup_pending);
  checks.by_kind.emplace(persistence::mutation_kind_set_skill_applications,
                         set_skill_applications_cleanup_pending);
  checks.by_kind.emplace(persistence::mutation_kind_sync_skill,
                         content::content_mutation_cleanup_pending);
  checks.by_kind.emplace(persistence::mutation_kind_restore_skill,
                         content::content_mutation_cleanup_pending);
  checks.by_kind.emplace(persistence::mutation_kind_preserve_source_conflict,
                         preservation::preserve_source_conflict_cleanup_pending);
  checks.by_kind.emplace(persistence::mutation_kind_resolve_agent_conflict,
                         conflicts::resolve_agent_conflict_cleanup_pending);
  checks.by_kind.emplace(persistence::mutation_kind_import_account_snapshot,
                         import_account_snapshot_cleanup_pending);
  for (auto& [kind, check] : extra) checks.by_kind.insert_or_assign(kind, std::move(check));
  // Holds the store by value, so the check does not depend on the caller's reference staying
  // alive. A payload that cannot be read as a restore record gives an error, not false, which
  // keeps "cannot tell" apart from "no original exists".
  checks.leftovers.agent_original_exists =
      [store](const json::Value& payload) -> base::MessageResult<bool> {
    auto restore = persistence::record_from_content<persistence::Restore>(payload);
    if (!restore) return std::unexpected(restore.error().to_string());
    return originals::agent_original_exists(restore->original, store);
  };
  return checks;
}

}  // namespace corvane::lifecycle::recovery
