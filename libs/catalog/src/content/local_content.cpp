#include "corvane/catalog/content/local_content.hpp"

#include "corvane/catalog/detail/skill_detail.hpp"
#include "corvane/catalog/errors/port_results.hpp"

namespace corvane::catalog {

ActionResult<ContentChangeReceipt> save_skill_local_content(const SkillActionService& service,
                                                            const std::string& center_id) {
  const CenterSnapshot center = CORVANE_TRY(load_skill_center(service, center_id));
  const auto bundle = CORVANE_TRY(state_read(service.catalog().read_center_artifact(center)));
  if (!bundle) {
    return std::unexpected(SkillsActionError::unavailable(
        std::string(k_center_content_missing), std::string(k_center_content_missing_message)));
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
  return lifecycle_result(service.catalog().restore_skill_version(center, version_id, *git));
}

}  // namespace corvane::catalog
