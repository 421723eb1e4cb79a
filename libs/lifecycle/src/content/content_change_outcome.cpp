/*
 * Turns a content mutation into the outcome handed back to the caller and works out where its
 * staged artifact lies. Everything is computed from the arguments without touching disk or
 * database, so the same operation id and mutation give the same paths when recovery asks again.
 */
#include "corvane/lifecycle/content/content_change_outcome.hpp"

#include <algorithm>

namespace corvane::lifecycle::content {

ContentChangeOutcome content_change_outcome(std::string operation_id,
                                            const persistence::ContentMutation& mutation) {
  ContentChangeOutcome outcome{std::move(operation_id), {}, mutation.center};
  for (const persistence::EntryTransition& transition : mutation.entries) {
    // Entries that are not controlled count too, so the list names every agent with a row.
    outcome.agent_ids.push_back(transition.agent_id);
  }
  // std::unique drops only neighbouring repeats, hence the sort: b, a, b becomes a, b, b and then
  // a, b.
  std::sort(outcome.agent_ids.begin(), outcome.agent_ids.end());
  outcome.agent_ids.erase(std::unique(outcome.agent_ids.begin(), outcome.agent_ids.end()),
                          outcome.agent_ids.end());
  outcome.center.artifact_hash = mutation.new_artifact_hash;
  // Without a candidate item the center keeps the origin it had before the change.
  if (mutation.candidate_item_id) outcome.center.origin_item_id = mutation.candidate_item_id;
  return outcome;
}

ContentChangeOutcome unchanged_content_outcome(std::string operation_id,
                                               const persistence::CenterSnapshot& center) {
  return ContentChangeOutcome{std::move(operation_id), {}, center};
}

persistence::StagedArtifact staged_artifact_of(const std::filesystem::path& content_root,
                                               std::string_view operation_id,
                                               std::string_view artifact_hash) {
  return persistence::StagedArtifact{
      std::string(operation_id), std::string(artifact_hash),
      content_root / persistence::k_staging_folder / std::string(operation_id),
      persistence::artifact_path(content_root, artifact_hash)};
}

persistence::StagedArtifact content_mutation_staged_artifact(
    const std::filesystem::path& content_root, std::string_view operation_id,
    const persistence::ContentMutation& mutation) {
  return staged_artifact_of(content_root, operation_id, mutation.new_artifact_hash);
}

}  // namespace corvane::lifecycle::content
