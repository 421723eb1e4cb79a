#include "corvane/lifecycle/imports/snapshot_import_publication.hpp"

#include <atomic>
#include <memory>
#include <ranges>
#include <string>
#include <utility>

#include "corvane/base/shared_work.hpp"
#include "corvane/base/try.hpp"
#include "corvane/lifecycle/content/skill_content_changes.hpp"
#include "corvane/lifecycle/import_entries/import_entries_disk.hpp"
#include "corvane/lifecycle/imports/account_import_journal_updates.hpp"
#include "corvane/lifecycle/imports/account_import_progress.hpp"
#include "corvane/lifecycle/imports/snapshot_import_content.hpp"
#include "corvane/lifecycle/native_config/native_config_writing.hpp"
#include "corvane/persistence/catalog/artifact_store_port.hpp"
#include "corvane/snapshot_format/snapshot_validation.hpp"

namespace corvane::lifecycle {
namespace {

using Kind = AccountImportError::Kind;

void observe_at(const ImportCheckpointObserver& observe, ImportCheckpoint checkpoint) {
  if (observe) observe(checkpoint);
}

std::unexpected<AccountImportError> publication_failure(Kind kind) {
  return std::unexpected(AccountImportError(kind));
}

// Stages every artifact of the journal, each into a folder of its own under its own operation
// id, so a large import shares them out to a few threads, each taking the next. Progress is told
// on the calling thread only; the last one is left to the caller.
bool stage_artifacts(persistence::ArtifactStore& artifacts, const AccountImportRequest& request,
                     const persistence::AccountImportJournal& journal,
                     const ImportProgressObserver& progress) {
  constexpr std::size_t k_artifacts_per_thread = 16;
  constexpr std::size_t k_most_threads = 4;
  const std::size_t total = journal.artifacts.size();
  auto stage = [&](const persistence::Artifact& artifact) {
    const auto skill = request.target.skills.find(artifact.key);
    if (skill == request.target.skills.end()) return false;
    auto staged = artifacts.stage_artifact_unflushed(artifact.descriptor.operation_id,
                                                     skill_content_bundle(skill->second));
    return staged && *staged == artifact.descriptor;
  };
  // The first one on its own: it makes the folders every staging shares.
  if (!stage(journal.artifacts.front())) return false;
  std::atomic<std::size_t> staged_count = 1;
  std::size_t told = 0;
  auto tell = [&] {
    const std::size_t done = staged_count;
    if (progress && done > told && done < total) progress(told = done, total);
  };
  tell();
  std::atomic<bool> failed = false;
  base::share_out(1, total,
                  base::shared_work_threads(total - 1, k_artifacts_per_thread, k_most_threads),
                  [&](std::size_t index, bool calling) {
                    if (!stage(journal.artifacts[index])) {
                      failed = true;
                      return false;
                    }
                    ++staged_count;
                    if (calling) tell();
                    return true;
                  });
  if (failed) return false;
  tell();
  return true;
}

// Every distinct content of the snapshot, staged and published under its artifact's own
// operation id. The writes are made durable together, once after staging and once after
// publishing; nothing names these artifacts before the commit, which comes later.
AccountImportResult<void> publish_artifacts(const persistence::StateStore& store,
                                            const AccountImportRequest& request,
                                            const persistence::AccountImportJournal& journal,
                                            const ImportCheckpointObserver& observe,
                                            const ImportProgressObserver& progress) {
  const std::size_t total = journal.artifacts.size();
  // Nothing to stage or make durable; a store that never held content has no folder to flush.
  if (total == 0) {
    if (progress) progress(0, 0);
    return {};
  }
  // A folder left under a content's name after an agent edited it and the edits were kept as
  // a version holds that version's files: published as it is, a skill would hold them as the
  // snapshot's content. It gives way to the snapshot's.
  for (const persistence::Artifact& artifact : journal.artifacts) {
    if (!content::clear_unused_edited_artifact(store, artifact.descriptor.artifact_hash)) {
      return publication_failure(Kind::state_failure);
    }
  }
  auto artifacts = persistence::state_store_artifact_store(store);
  if (!stage_artifacts(*artifacts, request, journal, progress)) {
    return publication_failure(Kind::state_failure);
  }
  observe_at(observe, ImportCheckpoint::staged);
  if (!artifacts->flush_artifact_writes()) return publication_failure(Kind::state_failure);
  // Each artifact moves into its own place, so a large import shares them out too; the first
  // failure stops the rest, and the roll-back takes back whatever was published.
  constexpr std::size_t k_published_per_thread = 16;
  constexpr std::size_t k_most_publishing_threads = 4;
  std::atomic<bool> failed = false;
  base::share_out(
      0, total, base::shared_work_threads(total, k_published_per_thread, k_most_publishing_threads),
      [&](std::size_t index, bool) {
        if (artifacts->publish_staged_artifact_unflushed(journal.artifacts[index].descriptor))
          return true;
        failed = true;
        return false;
      });
  if (failed) return publication_failure(Kind::state_failure);
  if (!artifacts->flush_artifact_writes()) return publication_failure(Kind::state_failure);
  if (progress) progress(total, total);
  return {};
}

}  // namespace

AccountImportResult<void> publish_account_import(const persistence::StateStore& store,
                                                 std::string_view operation_id,
                                                 const AccountImportRequest& request,
                                                 persistence::AccountImportJournal& journal,
                                                 const ImportCheckpointObserver& observe,
                                                 const ImportProgressObserver& progress) {
  if (auto valid = snapshot_format::validate_snapshot(request.target); !valid) {
    return std::unexpected(AccountImportError::snapshot_format(valid.error()));
  }
  return publish_validated_account_import(store, operation_id, request, journal, observe, progress);
}

AccountImportResult<void> publish_validated_account_import(
    const persistence::StateStore& store, std::string_view operation_id,
    const AccountImportRequest& request, persistence::AccountImportJournal& journal,
    const ImportCheckpointObserver& observe, const ImportProgressObserver& progress) {
  CORVANE_TRY(publish_artifacts(store, request, journal, observe, progress));

  // Each step is recorded in the progress log; the payload is written again only once, when
  // the publication is done.
  const auto recorder =
      std::make_shared<AccountImportProgress>(account_import_progress_path(store, operation_id));
  const import_entries::SaveImportJournal record_entries = account_import_progress_saver(recorder);
  auto applied = import_entries::apply_import_entries(
      journal.entries,
      [&](const persistence::Entries& current,
          import_entries::ImportEntriesStep step) -> AccountImportResult<void> {
        observe_at(observe, ImportCheckpoint::before_progress);
        CORVANE_TRY(record_entries(current, step));
        observe_at(observe, ImportCheckpoint::progress);
        return {};
      });
  // The roll-back works from what the entries now hold, recorded or not.
  if (!applied) {
    const auto& failure = applied.error();
    if (failure.kind == import_entries::ImportEntriesFailure::Kind::journal &&
        failure.journal_error) {
      return std::unexpected(*failure.journal_error);
    }
    return publication_failure(Kind::device_conflict);
  }

  if (journal.native) {
    auto written = native_config::write_native_config_files(
        journal.native->publication,
        [&](const persistence::SubagentConfigJournal& current) -> base::MessageResult<void> {
          observe_at(observe, ImportCheckpoint::before_progress);
          if (!recorder->record_native(current)) {
            return std::unexpected(std::string(k_import_storage_unavailable));
          }
          observe_at(observe, ImportCheckpoint::progress);
          return {};
        });
    if (!written) return publication_failure(Kind::device_conflict);
  }
  return fold_account_import_progress(store, operation_id, journal);
}

base::MessageResult<void> finish_snapshot_import(const persistence::AccountImportJournal& journal,
                                                 const persistence::StateStore& store) {
  if (journal.native) {
    CORVANE_TRY(native_config::finish_native_config_files(journal.native->publication));
  }
  if (auto finished = import_entries::finish_import_entries(journal.entries); !finished) {
    return std::unexpected(finished.error().detail);
  }
  auto artifacts = persistence::state_store_artifact_store(store);
  for (const persistence::Artifact& artifact : journal.artifacts) {
    if (auto discarded = artifacts->discard_staged_artifact(artifact.descriptor); !discarded) {
      return std::unexpected(discarded.error().message());
    }
  }
  return {};
}

base::MessageResult<void> roll_back_snapshot_import(
    const persistence::AccountImportJournal& journal, const persistence::StateStore& store) {
  if (journal.native) {
    CORVANE_TRY(native_config::roll_back_native_config_files(journal.native->publication));
  }
  if (auto undone = import_entries::roll_back_import_entries(journal.entries); !undone) {
    return std::unexpected(undone.error().detail);
  }
  auto artifacts = persistence::state_store_artifact_store(store);
  for (const persistence::Artifact& artifact : journal.artifacts | std::views::reverse) {
    if (auto discarded = artifacts->discard_staged_artifact(artifact.descriptor); !discarded) {
      return std::unexpected(discarded.error().message());
    }
    // Content that was stored before the import stays; the import's own goes unless a row of
    // the database refers to it.
    if (artifact.existed) continue;
    if (auto released = artifacts->release_staged_artifact(artifact.descriptor); !released) {
      return std::unexpected(released.error().message());
    }
  }
  return {};
}

base::MessageResult<void> SnapshotImportRecoverySteps::roll_back_account_import_journal(
    const persistence::AccountImportJournal& journal, const persistence::StateStore& store) const {
  return roll_back_snapshot_import(journal, store);
}

base::MessageResult<void> SnapshotImportRecoverySteps::finish_account_import_journal(
    const persistence::AccountImportJournal& journal, const persistence::StateStore& store) const {
  return finish_snapshot_import(journal, store);
}

}  // namespace corvane::lifecycle
