// Giving candidates back from the library. One item alone (release_managed_item): one journaled
// "remove_managed" change over the store's library repository and artifact store, for an item
// whose skill keeps other origins or whose content goes with it. A batch (remove_managed_items):
// every request checked before anything is removed, then each released in order: the item alone
// from a skill with other origins, else the skill whole with its managed entries in the agents
// (the skill removal flow).
//
// Failures are library errors: the repository kind with the failing layer's text, the
// inactive-agents kind when inactive agent extensions block a removal, and the removal kind
// ("skill_not_found", "skill_removal_failed") for a removal.
//
// The caller holds mutation.lock; nothing here takes it again. Blocking; any thread. A batch is
// not atomic as a whole.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/base/clock.hpp"
#include "corvane/persistence/artifacts/artifact_store.hpp"
#include "corvane/persistence/artifacts/library_error.hpp"
#include "corvane/persistence/catalog/library_repository.hpp"
#include "corvane/persistence/db/state_store.hpp"
#include "corvane/persistence/journal/mutation_scope.hpp"
#include "corvane/persistence/records/center_snapshot.hpp"
#include "corvane/persistence/records/stored_enums.hpp"

namespace corvane::lifecycle {

inline constexpr std::string_view k_managed_skill_not_found_prefix =
    "managed Skill was not found for ";
inline constexpr std::string_view k_skill_removal_failed = "skill_removal_failed";

// Releases the item from its skill: journaled as "remove_managed"; the content goes only when no
// other skill holds it, and the skill with its last origin. Once the removal has committed it is
// reported done: clearing the moved-aside content is left to recovery when it fails, never undone
// onto a half-deleted tree. The operation id comes from `clock` (version 7).
persistence::LibraryResult<void> release_managed_item(persistence::LibraryRepository& library,
                                                      persistence::ArtifactStore& artifacts,
                                                      const base::Clock& clock,
                                                      std::string_view item_id,
                                                      persistence::UnmanagedDecision decision);

// A managed candidate to release, and the decision it goes back to.
struct RemovalRequest {
  std::string item_id;
  persistence::UnmanagedDecision decision = persistence::UnmanagedDecision::pending;

  friend bool operator==(const RemovalRequest&, const RemovalRequest&) = default;
};

// Where a batch release stopped: the error, the item it failed on, the items released before it
// and those not started, all in request order.
struct RemovalBatchFailure {
  persistence::LibraryError error;
  std::string failed_item_id;
  std::vector<std::string> removed_item_ids;
  std::vector<std::string> pending_item_ids;

  friend bool operator==(const RemovalBatchFailure&, const RemovalBatchFailure&) = default;
};

// The library as a batch release sees it: the skill of an item, how many origins it has, and the
// release of an item from a skill that keeps its other origins.
class LibraryResolver {
 public:
  virtual ~LibraryResolver() = default;
  virtual persistence::LibraryResult<std::optional<persistence::CenterSnapshot>>
  center_by_origin_item(std::string_view item_id) = 0;
  virtual persistence::LibraryResult<std::uint64_t> origin_count(std::string_view center_id) = 0;
  virtual persistence::LibraryResult<void> remove_shared_origin(
      std::string_view item_id, persistence::UnmanagedDecision decision) = 0;
};

// The check pass first: a skill with at most one origin must not reach an agent whose extension
// is inactive; a failure there names every other request as not started and removes nothing.
// Then the removals in order; an item without a skill fails with "skill_not_found", and the
// report names the requests after the failed one as not started. A skill removed whole gets the
// request's decision when it has an origin.
std::expected<void, RemovalBatchFailure> remove_managed_items(
    const persistence::StateStore& store, LibraryResolver& library,
    const std::optional<std::filesystem::path>& git,
    const persistence::EntryScopeBuilder& pending_scope,
    const std::vector<RemovalRequest>& requests);

// The removal failure text of the lifecycle as a library error: "skill_removal_failed".
persistence::LibraryError removal_failure_of(std::string message);
// A blocked removal (non-empty agent list) keeps its agents, any other its text.
persistence::LibraryError removal_failure_of(std::string message,
                                             std::vector<std::string> inactive_agent_ids);

}  // namespace corvane::lifecycle
