// The skill library's operations: the skills view, a skill's detail, applying skills to agents,
// the application operations and the recovery of unfinished changes.
#include "corvane/base/try.hpp"
#include "corvane/bootstrap/runtime/desktop_runtime.hpp"
#include "corvane/persistence/lifecycle/recovery/managed_state_composition.hpp"

namespace corvane::bootstrap {
namespace {

template <typename T>
std::expected<T, ServiceError> from_action(catalog::ActionResult<T> result) {
  if (!result) return std::unexpected(ServiceError::SkillsAction{std::move(result.error())});
  return std::move(*result);
}

}  // namespace

std::expected<SkillsSnapshot, ServiceError> DesktopRuntime::skills_snapshot(
    const std::optional<std::string>& agent_id) const {
  auto view =
      CORVANE_TRY(from_action(catalog::build_skills_snapshot(*members_.skill_actions, agent_id)));
  return SkillsSnapshot{std::move(view)};
}

std::expected<catalog::SkillDetail, ServiceError> DesktopRuntime::skill_detail(
    const std::string& center_id) const {
  return from_action(catalog::build_skill_detail(*members_.skill_actions, center_id));
}

std::expected<catalog::SkillOperationResult, ServiceError> DesktopRuntime::set_skill_applications(
    const catalog::SkillApplicationRequest& request) const {
  auto lease = CORVANE_TRY(acquire_runtime_lease(members_.leases));
  if (request.target.agent_id) {
    CORVANE_TRY(ensure_agent_extension_active(*request.target.agent_id));
  } else {
    // Every agent that already uses the skill must be active for a change over all of them.
    auto inactive =
        members_.skill_actions->catalog().inactive_agents_using_center(request.center_id);
    if (!inactive) {
      return std::unexpected(
          ServiceError::Library{content_contracts::LibraryError::repository(inactive.error())});
    }
    if (*inactive && !(*inactive)->empty()) {
      return std::unexpected(ServiceError::Library{
          content_contracts::LibraryError::agent_extensions_inactive(std::move(**inactive))});
    }
  }
  // A change that was applied is answered as such even when the skill's view after it could not
  // be read: the result then carries no view and the page reads again.
  return from_action(catalog::apply_skill_application_request(*members_.skill_actions, request));
}

std::expected<catalog::SkillOperationResult, ServiceError>
DesktopRuntime::command_skill_application(const std::string& center_id, const std::string& agent_id,
                                          catalog::SkillApplicationCommand command) const {
  auto lease = CORVANE_TRY(acquire_runtime_lease(members_.leases));
  CORVANE_TRY(ensure_agent_extension_active(agent_id));
  return from_action(catalog::run_skill_application_command(*members_.skill_actions, center_id,
                                                            agent_id, command));
}

std::expected<std::optional<catalog::ApplicationReceipt>, ServiceError>
DesktopRuntime::skill_application_operation(const std::string& operation_id) const {
  return from_action(
      catalog::skill_application_operation_status(*members_.skill_actions, operation_id));
}

std::expected<void, ServiceError> DesktopRuntime::recover_managed_state() const {
  auto lease = CORVANE_TRY(acquire_runtime_lease(members_.leases));
  auto recovered = persistence::recovery::recover_managed_state_with(*members_.store, {});
  if (!recovered) return std::unexpected(ServiceError::Store{std::move(recovered.error())});
  return {};
}

std::expected<void, ServiceError> DesktopRuntime::install_builtin_skill(
    const std::string& builtin_id, const std::string& /*agent_id*/) const {
  // The built-in catalogue ships no installable skill.
  return std::unexpected(ServiceError::coded(
      std::string(k_builtin_not_found), std::string(k_builtin_not_found_message) + builtin_id));
}

}  // namespace corvane::bootstrap
