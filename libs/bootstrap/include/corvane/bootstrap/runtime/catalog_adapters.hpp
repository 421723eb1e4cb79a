// The library changes that the runtime writes once, over the store's catalog port, for every
// service that makes them: replacing a library skill's content with a replacement bundle (the
// stored content first saved as a version when it was edited in place), and giving back the
// managed skills of a batch of candidate items (a skill with other origins only loses the item;
// one with at most one origin is removed whole, with its managed entries in the agents). Also
// reading and measuring a skill's stored content for a comparison.
//
// Failures are library errors: the repository kind with the failing layer's text, the
// inactive-agents kind when inactive agent extensions block a change, and the removal kind
// ("skill_not_found", "skill_removal_failed") for a removal.
//
// Thread-safety: any thread; the adapters keep no state and take no lock of their own (the
// store journals each change under mutation.lock). A batch removal is not atomic as a whole.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/agent_detection/system_git.hpp"
#include "corvane/content_contracts/library_error.hpp"
#include "corvane/persistence/artifacts/library_error.hpp"
#include "corvane/persistence/lifecycle/catalog_port.hpp"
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

// One item of a batch removal and the decision it returns to.
struct RemovalEntry {
  std::string item_id;
  persistence::UnmanagedDecision decision = persistence::UnmanagedDecision::pending;

  friend bool operator==(const RemovalEntry&, const RemovalEntry&) = default;
};

// How far a batch removal got before it stopped.
struct RemovalReport {
  LibraryError error;
  std::string failed_item_id;
  // In list order.
  std::vector<std::string> removed_item_ids;
  std::vector<std::string> not_started_item_ids;

  friend bool operator==(const RemovalReport&, const RemovalReport&) = default;
};

// The library repository as a batch removal asks it.
class LibraryResolver {
 public:
  virtual ~LibraryResolver() = default;
  virtual LibraryResult<std::optional<persistence::CenterSnapshot>> center_by_origin_item(
      std::string_view item_id) = 0;
  virtual LibraryResult<std::uint64_t> origin_count(std::string_view center_id) = 0;
  // Releases the item from a skill that keeps its other origins.
  virtual LibraryResult<void> remove_shared_origin(std::string_view item_id,
                                                   persistence::UnmanagedDecision decision) = 0;
};

class CatalogAdapters {
 public:
  CatalogAdapters(std::shared_ptr<const persistence::CatalogPort> catalog,
                  std::shared_ptr<agent_detection::SystemGitLocator> git)
      : catalog_(std::move(catalog)), git_(std::move(git)) {}

  // The stored content of the skill's artifact; "center_content_missing" when it is not stored.
  LibraryResult<persistence::ContentBundle> read_center_content(
      const persistence::CenterSnapshot& center) const;
  // The content hash computed afresh from the stored files.
  LibraryResult<std::string> measure_center_content(
      const persistence::CenterSnapshot& center) const;

  // The replacement must carry the skill's name (by name key); it is committed under the
  // skill's name exactly as stored. Needs Git: the content it replaces must stay recoverable.
  LibraryResult<persistence::content::ContentChangeOutcome> replace_center_content(
      std::string_view center_id, const persistence::ContentBundle& replacement) const;

  // Checks every entry before anything is removed, then removes them in order. None when every
  // entry was done.
  std::optional<RemovalReport> remove_managed_items(LibraryResolver& resolver,
                                                    const std::vector<RemovalEntry>& entries) const;

 private:
  std::optional<std::filesystem::path> current_git() const;
  std::optional<RemovalReport> check_removals(LibraryResolver& resolver,
                                              const std::vector<RemovalEntry>& entries) const;
  LibraryResult<void> remove_entry(LibraryResolver& resolver, const RemovalEntry& entry) const;

  std::shared_ptr<const persistence::CatalogPort> catalog_;
  std::shared_ptr<agent_detection::SystemGitLocator> git_;
};

}  // namespace corvane::bootstrap
