/*
 * Gathers what is shown before a restore: one entry for each source of the target, the preview
 * itself, and the confirmation digest of the preview and its resolutions. If the digest cannot be
 * made, the whole result is an invalid snapshot error.
 */
#include "corvane/membership_sync/preview/import_preview_response.hpp"

#include <utility>

namespace corvane::membership_sync {

snapshot_format::FormatResult<SnapshotRestoreImpact> build_import_preview_response(
    const PreparedSnapshotImport& prepared) {
  SnapshotRestoreImpact impact;
  for (const auto& [key, source] : prepared.target.sources) {
    SnapshotRestoreSource entry{key, source.object.name, source.object.locator, std::nullopt};
    for (const SourceRestoreProblem& problem : prepared.preview.source_problems) {
      // The loop runs on after a match, so with several problems for one source the last code
      // stands.
      if (problem.source_key == key) entry.problem_code = problem.code;
    }
    impact.sources.push_back(std::move(entry));
  }
  impact.preview = prepared.preview;
  auto token = import_confirmation_digest(prepared.preview, prepared.resolutions);
  if (!token) return snapshot_format::invalid_snapshot(token.error());
  impact.confirmation = std::move(*token);
  return impact;
}

}  // namespace corvane::membership_sync
