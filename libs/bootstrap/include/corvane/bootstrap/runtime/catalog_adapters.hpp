// The library changes that the runtime writes once, over the store's catalog port, for every
// service that makes them: replacing a library skill's content with a replacement bundle (the
// stored content first saved as a version when it was edited in place), and giving back the
// managed skills of a batch of candidate items (a skill with other origins only loses the item;
// one with at most one origin is removed whole, with its managed entries in the agents). Also
// reading and measuring a skill's stored content for a comparison. The runtime's library port
// (library_lookup.hpp) serves them to the discovery service.
//
// Failures are library errors: the repository kind with the failing layer's text, the
// inactive-agents kind when inactive agent extensions block a change, and the removal kind
// ("skill_not_found", "skill_removal_failed") for a removal.
//
// The changes run the store's flows for a caller that already holds mutation.lock, as the
// discovery service's decisions and source removal do; nothing here takes it again.
//
// Thread-safety: any thread; the adapters keep no state and take no lock of their own. A batch
// removal is not atomic as a whole.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/agent_detection/system_git.hpp"
#include "corvane/content_contracts/library_error.hpp"
#include "corvane/discovery/library/library_port.hpp"
#include "corvane/lifecycle/ports/catalog_port.hpp"
#include "corvane/persistence/artifacts/library_error.hpp"
#include "corvane/persistence/db/state_store.hpp"
#include "corvane/persistence/records/stored_enums.hpp"

namespace corvane::bootstrap {

using content_contracts::LibraryError;
using persistence::LibraryResult;

inline constexpr std::string_view k_skill_not_found_prefix = "Skill was not found: ";
inline constexpr std::string_view k_replacement_mismatch =
    "replacement content does not match the center Skill";
inline constexpr std::string_view k_replacement_requires_git =
    "git_unavailable: a recoverable version is required before updating";
inline constexpr std::string_view k_center_artifact_missing = "current center Artifact is missing";
inline constexpr std::string_view k_center_content_missing = "center_content_missing";
inline constexpr std::string_view k_managed_skill_not_found_prefix =
    "managed Skill was not found for ";
inline constexpr std::string_view k_skill_removal_failed = "skill_removal_failed";
inline constexpr std::string_view k_reason_center_changes = "center_changes";
inline constexpr std::string_view k_reason_conflict_resolution = "conflict_resolution";

class CatalogAdapters {
 public:
  // Reads through the catalog view; changes through the store it views.
  CatalogAdapters(std::shared_ptr<const lifecycle::CatalogPort> catalog,
                  persistence::StateStore store,
                  std::shared_ptr<agent_detection::SystemGitLocator> git)
      : catalog_(std::move(catalog)), store_(std::move(store)), git_(std::move(git)) {}

  // The stored content of the skill's artifact; "center_content_missing" when it is not stored.
  LibraryResult<persistence::ContentBundle> read_center_content(
      const persistence::CenterSnapshot& center) const;
  // The content hash computed afresh from the stored files of the artifact.
  LibraryResult<std::string> measure_center_content(std::string_view artifact_hash) const;

  // The replacement must carry the skill's name (by name key); it is committed under the
  // skill's name exactly as stored. Needs Git: the content it replaces must stay recoverable.
  LibraryResult<lifecycle::content::ContentChangeOutcome> replace_center_content(
      std::string_view center_id, const persistence::ContentBundle& replacement) const;

  // Checks every request before anything is removed, then removes them in order. The skills
  // and their origins are the library's answers; an item released from a skill that keeps its
  // other origins is the library's own one-item release.
  std::expected<void, discovery::RemovalBatchFailure> remove_managed_items(
      discovery::LibraryPort& library,
      const std::vector<discovery::RemovalRequest>& requests) const;

 private:
  std::optional<std::filesystem::path> current_git() const;
  std::expected<void, discovery::RemovalBatchFailure> check_removals(
      discovery::LibraryPort& library,
      const std::vector<discovery::RemovalRequest>& requests) const;
  LibraryResult<void> remove_entry(discovery::LibraryPort& library,
                                   const discovery::RemovalRequest& request) const;

  LibraryResult<lifecycle::content::ContentChangeOutcome> commit(
      const persistence::CenterSnapshot& center, const persistence::ContentBundle& content,
      std::string_view reason, const std::filesystem::path& git) const;

  std::shared_ptr<const lifecycle::CatalogPort> catalog_;
  persistence::StateStore store_;
  std::shared_ptr<agent_detection::SystemGitLocator> git_;
};

}  // namespace corvane::bootstrap
