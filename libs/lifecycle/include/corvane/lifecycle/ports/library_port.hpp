// The discovery service's only way to reach the library: the lookups that candidate decisions,
// the snapshot and source removal make, taking a candidate's content in as a library skill
// (ingest), replacing a library skill's content, and releasing managed candidates; and the
// managed-skill query of the decision preview: what removing a library skill would take with it.
//
// ManagedLibraryPort (managed_library_port.hpp) is the one implementation, over the state store
// and the lifecycle's flows; the defaults here are what a port that does not serve an operation
// answers (a test's decorator forwards the ones it needs): the repository variant of
// LibraryError.
//
// Every operation blocks and may run on any thread; the caller holds mutation.lock around the
// changes.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/base/message_result.hpp"
#include "corvane/content_contracts/content_bundle.hpp"
#include "corvane/lifecycle/ingest/library_ingest.hpp"
#include "corvane/lifecycle/removal/managed_releases.hpp"
#include "corvane/lifecycle/subagents/removal_impact.hpp"
#include "corvane/persistence/artifacts/library_error.hpp"
#include "corvane/persistence/discovery/discovery_rows.hpp"
#include "corvane/persistence/records/center_snapshot.hpp"
#include "corvane/persistence/records/stored_enums.hpp"

namespace corvane::lifecycle {

// The Git program the version ledger runs; none when none is known.
using GitLocator = std::function<std::optional<std::filesystem::path>()>;

class LibraryPort {
 public:
  virtual ~LibraryPort() = default;

  using ContentBundle = content_contracts::ContentBundle;
  using CenterSnapshot = persistence::CenterSnapshot;
  template <typename T>
  using LibraryResult = persistence::LibraryResult<T>;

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
  virtual LibraryResult<content_contracts::ContentHash> measure_center_content(
      std::string_view artifact_hash);
  // Takes the bundle in: a new skill, or the same-name skill with the same content joined.
  virtual LibraryResult<CenterSnapshot> ingest(const ContentBundle& bundle);
  // ingest of each bundle in order, up to the first failure. The default takes them one by one.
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
                                                  persistence::UnmanagedDecision decision);
  // Releases each item in request order, up to the first failure: the item alone from a skill
  // with other origins, else the skill whole with its managed entries in the agents.
  virtual std::expected<void, RemovalBatchFailure> remove_managed_items(
      const std::vector<RemovalRequest>& requests);
  // Every (library skill id, item id) origin pair of the item, sorted and without repeats.
  virtual LibraryResult<persistence::SourceRemovalPlan> list_item_origins(
      std::string_view item_id) = 0;
};

// What removing a library skill would take with it: its agents, managed entries, origin,
// versions and the subagents that use it; or the store's failure text.
class ManagedSkillQuery {
 public:
  virtual ~ManagedSkillQuery() = default;
  virtual base::MessageResult<ContentRemovalImpact> load_managed_skill(
      std::string_view center_id) const = 0;
};

}  // namespace corvane::lifecycle
