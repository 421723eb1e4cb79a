// What a content change of a library Skill hands back, and the staged artifact that belongs to
// a journaled change: both are derived from the journal record alone, so recovery can rebuild
// them from a row. Pure functions; any thread.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/persistence/artifacts/artifact_store.hpp"
#include "corvane/persistence/records/content_mutation.hpp"

namespace corvane::lifecycle::content {

struct ContentChangeOutcome {
  std::string operation_id;
  // Every agent with an entry of the change, controlled or not; sorted, no repeats.
  std::vector<std::string> agent_ids;
  // The center as it is after the change.
  persistence::CenterSnapshot center;

  friend bool operator==(const ContentChangeOutcome&, const ContentChangeOutcome&) = default;
};

ContentChangeOutcome content_change_outcome(std::string operation_id,
                                            const persistence::ContentMutation& mutation);
// A change that found nothing to do: no agents, the center as given.
ContentChangeOutcome unchanged_content_outcome(std::string operation_id,
                                               const persistence::CenterSnapshot& center);

// The staged-artifact record of a content change rebuilt from its journal row:
// content/.staging/<operation id>, published as content/sha256/<hash>.
persistence::StagedArtifact staged_artifact_of(const std::filesystem::path& content_root,
                                               std::string_view operation_id,
                                               std::string_view artifact_hash);

// The same for a content mutation's new artifact hash.
persistence::StagedArtifact content_mutation_staged_artifact(
    const std::filesystem::path& content_root, std::string_view operation_id,
    const persistence::ContentMutation& mutation);

}  // namespace corvane::lifecycle::content
