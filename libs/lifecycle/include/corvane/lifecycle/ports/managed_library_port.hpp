// ManagedLibraryPort: the one library port, which the running discovery service, its tests and
// the benchmarks all use. Over the state store's library repository and artifact store it
// answers the lookups, the admission check, the ingests (library_ingest.hpp), adopting an item
// and the one-item release (managed_releases.hpp); over the managed skill lifecycle it reads,
// measures and replaces a skill's content (center_content_replacement.hpp) and releases a batch
// of candidates, where a skill that loses its only origin is removed whole with its managed
// entries in the agents.
//
// The lifecycle's steps here are the ones for a caller that already holds mutation.lock, as the
// decision operations and source removal do; the changes scope their overlap check with the
// recovery's entry scope. The Git program is looked up at each change that needs one.
//
// StoreManagedSkillQuery is the managed-skill query over the same store.
//
// Thread-safety: any thread; the port keeps no state of its own.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "corvane/base/clock.hpp"
#include "corvane/lifecycle/ports/library_port.hpp"
#include "corvane/persistence/artifacts/artifact_store.hpp"
#include "corvane/persistence/catalog/library_repository.hpp"
#include "corvane/persistence/db/state_store.hpp"

namespace corvane::lifecycle {

class ManagedLibraryPort final : public LibraryPort {
 public:
  // Over the store's own library repository and artifact store.
  ManagedLibraryPort(persistence::StateStore store, GitLocator git,
                     const base::Clock& clock = base::SystemClock::instance());
  // Over the given repository and artifact store of the same store (a test's decorators).
  ManagedLibraryPort(persistence::StateStore store,
                     std::shared_ptr<persistence::LibraryRepository> library,
                     std::shared_ptr<persistence::ArtifactStore> artifacts, GitLocator git,
                     const base::Clock& clock = base::SystemClock::instance());

  // Reads the artifact back ("center_content_missing" when it is not stored).
  LibraryResult<ContentBundle> read_center_content(const CenterSnapshot& center) override;
  LibraryResult<std::optional<CenterSnapshot>> find_item_center(std::string_view item_id) override;
  // Fails with the invalid-bundle, already-managed or name-conflict variant.
  LibraryResult<void> check_ingest(const ContentBundle& bundle) override;
  // The first skill in library order whose name has the name key of `name`.
  LibraryResult<std::optional<CenterSnapshot>> find_center_by_name(std::string_view name) override;
  LibraryResult<content_contracts::ContentHash> measure_center_content(
      std::string_view artifact_hash) override;
  LibraryResult<CenterSnapshot> ingest(const ContentBundle& bundle) override;
  IngestBatchResult ingest_batch(const std::vector<ContentBundle>& bundles) override;
  LibraryResult<CenterSnapshot> adopt_item(std::string_view center_id,
                                           std::string_view item_id) override;
  // A "conflict_resolution" content change of the skill to the bundle (after a "center_changes"
  // version of content edited in place); agents with inactive extensions refuse it with their
  // ids.
  LibraryResult<void> replace_center_content(std::string_view center_id,
                                             const ContentBundle& content) override;
  LibraryResult<std::uint64_t> count_center_origins(std::string_view center_id) override;
  LibraryResult<void> remove_managed_item(std::string_view item_id,
                                          persistence::UnmanagedDecision decision) override;
  std::expected<void, RemovalBatchFailure> remove_managed_items(
      const std::vector<RemovalRequest>& requests) override;
  LibraryResult<persistence::SourceRemovalPlan> list_item_origins(
      std::string_view item_id) override;

 private:
  std::optional<std::filesystem::path> current_git() const;

  persistence::StateStore store_;
  std::shared_ptr<persistence::LibraryRepository> library_;
  std::shared_ptr<persistence::ArtifactStore> artifacts_;
  GitLocator git_;
  const base::Clock* clock_;
};

// The removal impact of a library skill as the state store computes it.
class StoreManagedSkillQuery final : public ManagedSkillQuery {
 public:
  explicit StoreManagedSkillQuery(persistence::StateStore store) : store_(std::move(store)) {}
  base::MessageResult<ContentRemovalImpact> load_managed_skill(
      std::string_view center_id) const override;

 private:
  persistence::StateStore store_;
};

}  // namespace corvane::lifecycle
