/*
 * Builds the result that a content change reports and works out where its staged artifact lies.
 * The outcome starts from the center as it was before the change and then takes over the new
 * values. The staged artifact follows from the content root, the operation id and the hash alone,
 * so recovery can rebuild it from a journal row.
 */
#include "corvane/persistence/lifecycle/content/content_change_outcome.hpp"

#include <algorithm>

namespace corvane::persistence::content {

ContentChangeOutcome content_change_outcome(std::string operation_id,
                                            const ContentMutation& mutation) {
  ContentChangeOutcome outcome{std::move(operation_id), {}, mutation.center};
  for (const EntryTransition& transition : mutation.entries) {
    outcome.agent_ids.push_back(transition.agent_id);
  }
  // std::unique drops only neighbouring repeats, so the sort has to come first: b, a, b becomes a,
  // b, b and then a, b.
  std::sort(outcome.agent_ids.begin(), outcome.agent_ids.end());
  outcome.agent_ids.erase(std::unique(outcome.agent_ids.begin(), outcome.agent_ids.end()),
                          outcome.agent_ids.end());
  outcome.center.artifact_hash = mutation.new_artifact_hash;
  // Without a candidate item the center keeps the origin it had before the change.
  if (mutation.candidate_item_id) outcome.center.origin_item_id = mutation.candidate_item_id;
  return outcome;
}

ContentChangeOutcome unchanged_content_outcome(std::string operation_id,
                                               const CenterSnapshot& center) {
  return ContentChangeOutcome{std::move(operation_id), {}, center};
}

StagedArtifact staged_artifact_of(const std::filesystem::path& content_root,
                                  std::string_view operation_id, std::string_view artifact_hash) {
  return StagedArtifact{std::string(operation_id), std::string(artifact_hash),
                        content_root / k_staging_folder / std::string(operation_id),
                        artifact_path(content_root, artifact_hash)};
}

StagedArtifact content_mutation_staged_artifact(const std::filesystem::path& content_root,
                                                std::string_view operation_id,
                                                const ContentMutation& mutation) {
  return staged_artifact_of(content_root, operation_id, mutation.new_artifact_hash);
}

}  // namespace corvane::persistence::content
