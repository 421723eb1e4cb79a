// The discovery service's only way to reach the library: the lookups that candidate decisions,
// the snapshot and source removal make, taking a candidate's content in as a library skill
// (ingest), replacing a library skill's content, and releasing managed candidates.
//
// StoreLibraryPort serves what the state store's library repository and artifact store answer:
// the lookups, the admission check, the ingest (one journaled "ingest" change per candidate) and
// the release of one candidate from a skill that keeps other origins (one journaled
// "remove_managed" change). ManagedLibraryPort (managed_library_port.hpp) adds what the managed
// skill lifecycle serves: reading, measuring and replacing a skill's content and releasing a
// batch, removing a skill whole with its entries in the agents.
//
// Every operation blocks and may run on any thread; the caller holds mutation.lock around the
// changes. An operation a port does not serve fails with the repository variant of LibraryError.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/base/clock.hpp"
#include "corvane/content_contracts/content_bundle.hpp"
#include "corvane/persistence/artifacts/artifact_store.hpp"
#include "corvane/persistence/artifacts/library_error.hpp"
#include "corvane/persistence/catalog/library_repository.hpp"
#include "corvane/persistence/discovery/discovery_rows.hpp"
#include "corvane/persistence/records/stored_enums.hpp"

namespace corvane::discovery {

using content_contracts::ContentBundle;
using content_contracts::ContentHash;
using content_contracts::LibraryError;
using persistence::CenterSnapshot;
using persistence::LibraryResult;
using persistence::UnmanagedDecision;

// A managed candidate to release, and the decision it goes back to.
struct RemovalRequest {
  std::string item_id;
  UnmanagedDecision decision = UnmanagedDecision::pending;

  friend bool operator==(const RemovalRequest&, const RemovalRequest&) = default;
};

// Where a batch release stopped: the error, the item it failed on, the items released before it
// and those after it, all in request order.
struct RemovalBatchFailure {
  LibraryError error;
  std::string failed_item_id;
  std::vector<std::string> removed_item_ids;
  std::vector<std::string> pending_item_ids;

  friend bool operator==(const RemovalBatchFailure&, const RemovalBatchFailure&) = default;
};

// Many bundles taken in at once: the library skills of those that went in, in order, and the
// failure of the first that did not (the bundle at index `ingested.size()`). That one and every
// bundle after it left nothing behind.
struct IngestBatchResult {
  std::vector<CenterSnapshot> ingested;
  std::optional<LibraryError> failure;
};

// The Git program the version ledger runs; none when none is known.
using GitLocator = std::function<std::optional<std::filesystem::path>()>;

class LibraryPort {
 public:
  virtual ~LibraryPort() = default;

  // The stored content of the skill's artifact, for comparison; "center_content_missing" when
  // it is not stored.
  virtual LibraryResult<ContentBundle> read_center_content(const CenterSnapshot& center);
  // The skill that has an origin row for the item.
  virtual LibraryResult<std::optional<CenterSnapshot>> find_item_center(std::string_view item_id);
  // Whether the bundle may be taken in: a valid bundle whose item has no skill yet, and whose
  // name is free or belongs to a skill with the same content.
  virtual LibraryResult<void> check_ingest(const ContentBundle& bundle);
  // The skill whose name has the same name key.
  virtual LibraryResult<std::optional<CenterSnapshot>> find_center_by_name(std::string_view name);
  // The content hash of the stored artifact, computed afresh from its files.
  virtual LibraryResult<ContentHash> measure_center_content(std::string_view artifact_hash);
  // Takes the bundle in: a new skill, or the same-name skill with the same content joined.
  virtual LibraryResult<CenterSnapshot> ingest(const ContentBundle& bundle);
  // ingest of each bundle in order, up to the first failure; a store port takes them in with
  // one transaction per step. The default takes them one by one.
  virtual IngestBatchResult ingest_batch(const std::vector<ContentBundle>& bundles);
  // Links the item to a skill that already holds its content: the item becomes managed, and the
  // skill's origin while it has none. Moves no content.
  virtual LibraryResult<CenterSnapshot> adopt_item(std::string_view center_id,
                                                   std::string_view item_id);
  // The skill takes the candidate's content (the bundle's origin names the candidate).
  virtual LibraryResult<void> replace_center_content(std::string_view center_id,
                                                     const ContentBundle& content);
  virtual LibraryResult<std::uint64_t> count_center_origins(std::string_view center_id);
  // Releases the item from its skill, which keeps its other origins (or goes, with its
  // content, when the item was its only one).
  virtual LibraryResult<void> remove_managed_item(std::string_view item_id,
                                                  UnmanagedDecision decision);
  // Releases each item in request order, up to the first failure: the item alone from a skill
  // with other origins, else the skill whole with its managed entries in the agents.
  virtual std::expected<void, RemovalBatchFailure> remove_managed_items(
      const std::vector<RemovalRequest>& requests);
  // Every (library skill id, item id) origin pair of the item, sorted and without repeats.
  virtual LibraryResult<persistence::SourceRemovalPlan> list_item_origins(
      std::string_view item_id) = 0;
};

// The port over the store's library repository and artifact store. Without an artifact store
// it answers the lookups only.
class StoreLibraryPort final : public LibraryPort {
 public:
  explicit StoreLibraryPort(std::shared_ptr<persistence::LibraryRepository> library)
      : library_(std::move(library)) {}
  StoreLibraryPort(std::shared_ptr<persistence::LibraryRepository> library,
                   std::shared_ptr<persistence::ArtifactStore> artifacts, GitLocator git = {},
                   const base::Clock& clock = base::SystemClock::instance())
      : library_(std::move(library)),
        artifacts_(std::move(artifacts)),
        git_(std::move(git)),
        clock_(&clock) {}

  LibraryResult<std::optional<CenterSnapshot>> find_item_center(std::string_view item_id) override;
  // Fails with the invalid-bundle, already-managed or name-conflict variant.
  LibraryResult<void> check_ingest(const ContentBundle& bundle) override;
  LibraryResult<std::optional<CenterSnapshot>> find_center_by_name(std::string_view name) override;
  LibraryResult<CenterSnapshot> ingest(const ContentBundle& bundle) override;
  // Journal first, content next, commit last, each step for the whole batch: the bundles are
  // staged, journaled as "prepared" in one transaction, published, versioned through one Git
  // process and committed in one transaction. Bundles of one batch with the same name key and
  // content go into one skill. A failure undoes the failed bundle and every later one; the
  // content of a hash is deleted only by the ingest that published it and only while no row of
  // the library names it.
  IngestBatchResult ingest_batch(const std::vector<ContentBundle>& bundles) override;
  LibraryResult<CenterSnapshot> adopt_item(std::string_view center_id,
                                           std::string_view item_id) override;
  LibraryResult<std::uint64_t> count_center_origins(std::string_view center_id) override;
  // Journaled as "remove_managed"; the content goes only when no other skill holds it. Once the
  // removal has committed it is reported done: clearing the moved-aside content is left to
  // recovery when it fails, never undone onto a half-deleted tree.
  LibraryResult<void> remove_managed_item(std::string_view item_id,
                                          UnmanagedDecision decision) override;
  LibraryResult<persistence::SourceRemovalPlan> list_item_origins(
      std::string_view item_id) override;

 private:
  std::string new_id() const;

  std::shared_ptr<persistence::LibraryRepository> library_;
  std::shared_ptr<persistence::ArtifactStore> artifacts_;
  GitLocator git_;
  const base::Clock* clock_ = &base::SystemClock::instance();
};

// At most this many bundles are written with a flush per file; a larger batch flushes the
// content root once after staging and once after publishing.
inline constexpr std::size_t k_flush_each_bundle_limit = 4;

}  // namespace corvane::discovery
