#include "corvane/catalog/content/local_content.hpp"

#include "corvane/catalog/detail/skill_detail.hpp"
#include "corvane/catalog/errors/port_results.hpp"
#include "corvane/content_contracts/content_bundle.hpp"

namespace corvane::catalog {

namespace {

// The agents' links lead into the skill's stored folder, so its files may hold edits that no
// version records yet. A restore would leave them in a folder nothing points at, so they are
// kept first as a save keeps them; the content the restore replaces is then a version too.
ActionResult<CenterSnapshot> keep_unsaved_edits(const SkillActionService& service,
                                                const CenterSnapshot& center,
                                                const std::filesystem::path& git) {
  const auto bundle = CORVANE_TRY(state_read(service.catalog().read_center_artifact(center)));
  if (!bundle || content_contracts::matches_content_hash(*bundle, center.artifact_hash))
    return center;
  // A folder left without a single file holds nothing to keep: the restore brings files back.
  if (bundle->files.empty()) return center;
  const ContentChangeReceipt saved = CORVANE_TRY(lifecycle_result(
      service.catalog().sync_skill(center, *bundle, k_reason_center_changes, git, std::nullopt)));
  return saved.center;
}

}  // namespace

ActionResult<ContentChangeReceipt> save_skill_local_content(const SkillActionService& service,
                                                            const std::string& center_id) {
  const CenterSnapshot center = CORVANE_TRY(load_skill_center(service, center_id));
  const auto bundle = CORVANE_TRY(state_read(service.catalog().read_center_artifact(center)));
  if (!bundle) {
    return std::unexpected(SkillsActionError::unavailable(
        std::string(k_center_content_missing), std::string(k_center_content_missing_message)));
  }
  if (bundle->files.empty()) {
    return std::unexpected(SkillsActionError::unavailable(
        std::string(k_center_content_empty), std::string(k_center_content_empty_message)));
  }
  return lifecycle_result(service.catalog().sync_skill(center, *bundle, k_reason_center_changes,
                                                       current_git_path(service), std::nullopt));
}

ActionResult<ContentChangeReceipt> restore_skill_version(const SkillActionService& service,
                                                         const std::string& center_id,
                                                         const std::string& version_id) {
  const CenterSnapshot center = CORVANE_TRY(load_skill_center(service, center_id));
  const auto git = current_git_path(service);
  if (!git) {
    return std::unexpected(SkillsActionError::unavailable(
        std::string(k_git_unavailable), std::string(k_restore_requires_git_message)));
  }
  const CenterSnapshot current = CORVANE_TRY(keep_unsaved_edits(service, center, *git));
  return lifecycle_result(service.catalog().restore_skill_version(current, version_id, *git));
}

}  // namespace corvane::catalog
