// LibraryRepository: how the discovery service takes candidates into the library and gives
// them back. It looks up library skills (centers) by item and by name, links an item to an
// existing center, and journals the two multi-step changes of the area: "ingest" (a candidate
// becomes a new center) and "remove_managed" (a managed item leaves the library), with the
// listings and roll-backs that recovery after a crash uses.
//
// An ingest runs prepare_ingest, record_ingest_baseline, publish_ingest_version,
// commit_prepared_ingest (roll_back_ingest undoes it while it is prepared); a removal runs
// prepare_managed_removal, commit_prepared_removal, complete_removal (roll_back_removal undoes it
// while it is prepared or committed). The caller holds mutation.lock across the steps and does
// the file work between them. Every failure is a LibraryError.
//
// Thread-safety: StateStoreLibraryRepository may be used from any thread; it shares the store's one
// connection and serializes on its lock. Version-ledger work runs without that lock.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/base/message_result.hpp"
#include "corvane/persistence/artifacts/version_ledger.hpp"
#include "corvane/persistence/catalog/catalog_lookups.hpp"
#include "corvane/persistence/db/state_store.hpp"
#include "corvane/persistence/journal/journal_reads.hpp"
#include "corvane/persistence/journal/mutation_journal.hpp"
#include "corvane/persistence/records/center_snapshot.hpp"
#include "corvane/persistence/records/prepared_ingest.hpp"
#include "corvane/persistence/records/prepared_removal.hpp"

namespace corvane::persistence {

// An unfinished managed removal as recovery lists it.
struct PendingRemoval {
  MutationState state = MutationState::prepared;
  PreparedRemoval removal;
  friend bool operator==(const PendingRemoval&, const PendingRemoval&) = default;
};

// The answer of committing many ingests: the centers of those that committed, in order, and
// the failure of the first that did not; the ones after it were not tried.
struct IngestCommits {
  std::vector<CenterSnapshot> committed;
  std::optional<content_contracts::LibraryError> failure;
};

class LibraryRepository {
 public:
  virtual ~LibraryRepository() = default;

  // The center the item is the origin of.
  virtual LibraryResult<std::optional<CenterSnapshot>> center_of_item(std::string_view item_id) = 0;
  // The skill center whose name has the same name key, with its lowest origin item id.
  virtual LibraryResult<std::optional<CenterSnapshot>> center_by_name(std::string_view name) = 0;
  // Links the item to the existing center (adopt_item_into_center).
  virtual LibraryResult<CenterSnapshot> adopt_item(std::string_view center_id,
                                                   std::string_view item_id) = 0;
  virtual LibraryResult<std::uint64_t> count_origins(std::string_view center_id) = 0;

  // Journals the ingest as "prepared".
  virtual LibraryResult<void> prepare_ingest(const PreparedIngest& ingest) = 0;
  // Records the center's baseline version in the version ledger (when the ingest names a Git
  // program and the center has no version yet) and keeps the answer in the payload.
  virtual LibraryResult<void> record_ingest_baseline(std::string_view operation_id) = 0;
  // Moves the center's version ref to the ingest's version.
  virtual LibraryResult<void> publish_ingest_version(std::string_view operation_id) = 0;
  // commit_ingest.
  virtual LibraryResult<CenterSnapshot> commit_prepared_ingest(std::string_view operation_id) = 0;
  // Puts the version ref back and marks a prepared ingest "rolled_back"; an ingest that is no
  // longer prepared is left alone.
  virtual LibraryResult<void> roll_back_ingest(std::string_view operation_id) = 0;
  // The payloads of every prepared ingest, in id order; one that does not decode fails all.
  virtual LibraryResult<std::vector<PreparedIngest>> list_prepared_ingests() = 0;

  // The artifact hash only this item's center uses, which its removal would free.
  virtual LibraryResult<std::optional<std::string>> exclusive_artifact_of_item(
      std::string_view item_id) = 0;
  // Journals the removal as "prepared", with the center's skill intents.
  virtual LibraryResult<void> prepare_managed_removal(const PreparedRemoval& removal) = 0;
  // commit_managed_removal.
  virtual LibraryResult<void> commit_prepared_removal(std::string_view operation_id) = 0;
  // roll_back_managed_removal.
  virtual LibraryResult<void> roll_back_removal(std::string_view operation_id) = 0;
  // "committed" → "completed"; a removal in another state is left alone.
  virtual LibraryResult<void> complete_removal(std::string_view operation_id) = 0;
  // Every prepared or committed removal, in id order.
  virtual LibraryResult<std::vector<PendingRemoval>> list_pending_removals() = 0;

  // The origin pairs of the items, in the order given; items without an origin are skipped.
  virtual LibraryResult<std::vector<OriginPair>> origins_of_items(
      const std::vector<std::string>& item_ids) = 0;

  // --- many ingests at once ----------------------------------------------------------------
  // The ingest steps for a list of ingests, each still a journal row of its own, in one
  // transaction (and one Git process for the versions) per step where the store can. The
  // defaults take the single steps one after another. After a failure of the first two any of
  // the ingests may be journaled or versioned: the caller rolls every one of them back.

  // prepare_ingest of each.
  virtual LibraryResult<void> prepare_ingests(const std::vector<PreparedIngest>& ingests);
  // record_ingest_baseline and publish_ingest_version of each; an ingest whose center an
  // earlier ingest of the list already versions records none.
  virtual LibraryResult<void> record_ingest_versions(const std::vector<std::string>& operation_ids);
  // commit_prepared_ingest of each in order, up to the first failure.
  virtual IngestCommits commit_prepared_ingests(const std::vector<std::string>& operation_ids);
};

// The answer of a baseline recording: the value the center's version ref had, and the version
// recorded; none when the center already has a version.
using ContentBaseline = std::optional<RecordedContentVersion>;

// Records a center's current content as its first ("baseline") version when it has none yet.
using ContentBaselineRecorder = std::function<base::MessageResult<ContentBaseline>(
    const StateStore& store, const std::filesystem::path& git, const CenterSnapshot& center)>;

// The default recorder: asks the database whether the center has any version (holding the
// connection only for that read) and otherwise records one with the reason "baseline".
base::MessageResult<ContentBaseline> ensure_center_baseline(const StateStore& store,
                                                            const std::filesystem::path& git,
                                                            const CenterSnapshot& center);

class StateStoreLibraryRepository final : public LibraryRepository {
 public:
  explicit StateStoreLibraryRepository(StateStore store,
                                       ContentBaselineRecorder baseline = ensure_center_baseline);

  LibraryResult<std::optional<CenterSnapshot>> center_of_item(std::string_view item_id) override;
  LibraryResult<std::optional<CenterSnapshot>> center_by_name(std::string_view name) override;
  LibraryResult<CenterSnapshot> adopt_item(std::string_view center_id,
                                           std::string_view item_id) override;
  LibraryResult<std::uint64_t> count_origins(std::string_view center_id) override;
  LibraryResult<void> prepare_ingest(const PreparedIngest& ingest) override;
  LibraryResult<void> record_ingest_baseline(std::string_view operation_id) override;
  LibraryResult<void> publish_ingest_version(std::string_view operation_id) override;
  LibraryResult<CenterSnapshot> commit_prepared_ingest(std::string_view operation_id) override;
  LibraryResult<void> roll_back_ingest(std::string_view operation_id) override;
  LibraryResult<std::vector<PreparedIngest>> list_prepared_ingests() override;
  LibraryResult<std::optional<std::string>> exclusive_artifact_of_item(
      std::string_view item_id) override;
  LibraryResult<void> prepare_managed_removal(const PreparedRemoval& removal) override;
  LibraryResult<void> commit_prepared_removal(std::string_view operation_id) override;
  LibraryResult<void> roll_back_removal(std::string_view operation_id) override;
  LibraryResult<void> complete_removal(std::string_view operation_id) override;
  LibraryResult<std::vector<PendingRemoval>> list_pending_removals() override;
  LibraryResult<std::vector<OriginPair>> origins_of_items(
      const std::vector<std::string>& item_ids) override;
  // One transaction.
  LibraryResult<void> prepare_ingests(const std::vector<PreparedIngest>& ingests) override;
  // One transaction for the payloads and one `git fast-import` for every new center's baseline
  // (prepare_content_versions, write_content_versions); a center the database already holds
  // without a version, or an artifact the batch cannot write, goes through the single steps.
  LibraryResult<void> record_ingest_versions(
      const std::vector<std::string>& operation_ids) override;
  // One transaction, a savepoint per ingest: the ones before a failure commit together.
  IngestCommits commit_prepared_ingests(const std::vector<std::string>& operation_ids) override;

 private:
  StateStore store_;
  ContentBaselineRecorder baseline_;
};

}  // namespace corvane::persistence
