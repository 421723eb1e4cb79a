// The skill library's operations: the skills view with its built-ins, a skill's detail, applying
// skills to agents and their operations, removal, versions and local saves, the source check
// and synchronisation, source and agent conflicts, saved originals, revealing a skill's place
// and the recovery of unfinished changes. A skill's detail and the comparisons read whole skills,
// which may be large, and give the heaps' free pages back at their end.
#include <system_error>
#include <thread>

#include "corvane/base/try.hpp"
#include "corvane/bootstrap/cancellation/source_operation_ports.hpp"
#include "corvane/bootstrap/runtime/desktop_runtime.hpp"
#include "corvane/catalog/reveal/skill_location_reveal.hpp"
#include "corvane/catalog/sources/source_check.hpp"
#include "corvane/lifecycle/recovery/managed_state_composition.hpp"
#include "corvane/platform/process/allocator.hpp"
#include "facade/passed_on.hpp"

namespace corvane::bootstrap {
namespace {

template <typename T>
std::expected<T, ServiceError> from_action(catalog::ActionResult<T> result) {
  return passed_on<ServiceError::SkillsAction>(std::move(result));
}

}  // namespace

std::expected<SkillsSnapshot, ServiceError> DesktopRuntime::skills_snapshot(
    const std::optional<std::string>& agent_id) const {
  auto view =
      CORVANE_TRY(from_action(catalog::build_skills_snapshot(*members_.skill_actions, agent_id)));
  auto builtins = CORVANE_TRY(builtin_skill_entries(view));
  return SkillsSnapshot{std::move(view), std::move(builtins)};
}

std::expected<catalog::SkillDetail, ServiceError> DesktopRuntime::skill_detail(
    const std::string& center_id) const {
  platform::FreeHeapPagesRelease release_free_pages;
  return from_action(catalog::build_skill_detail(*members_.skill_actions, center_id));
}

std::expected<catalog::SkillOperationResult, ServiceError> DesktopRuntime::set_skill_applications(
    const catalog::SkillApplicationRequest& request) const {
  auto lease = CORVANE_TRY(acquire_runtime_lease(members_.leases));
  if (request.target.agent_id) CORVANE_TRY(ensure_agent_extension_active(*request.target.agent_id));
  // A change over every agent is refused by the service while an agent that uses the skill is
  // inactive. A change that was applied is answered as such even when the skill's view after it
  // could not be read: the result then carries no view and the page reads again.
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
  auto recovered = lifecycle::recovery::recover_managed_state_with(*members_.store, {});
  if (!recovered) return std::unexpected(ServiceError::Store{std::move(recovered.error())});
  return {};
}

std::expected<void, ServiceError> DesktopRuntime::install_builtin_skill(
    const std::string& builtin_id, const std::string& /*agent_id*/) const {
  // The built-in catalogue ships no installable skill.
  return std::unexpected(ServiceError::coded(
      std::string(k_builtin_not_found), std::string(k_builtin_not_found_message) + builtin_id));
}

std::expected<catalog::SkillRemovalPreview, ServiceError> DesktopRuntime::preview_skill_removal(
    const std::string& center_id) const {
  return from_action(catalog::preview_skill_removal_action(*members_.skill_actions, center_id));
}

std::expected<catalog::SkillRemovalOutcome, ServiceError> DesktopRuntime::remove_skill(
    const std::string& center_id, const std::string& confirmation) const {
  auto lease = CORVANE_TRY(acquire_runtime_lease(members_.leases));
  return from_action(
      catalog::remove_skill_action(*members_.skill_actions, center_id, confirmation));
}

std::expected<catalog::ContentChangeReceipt, ServiceError> DesktopRuntime::restore_skill_version(
    const std::string& center_id, const std::string& version_id) const {
  auto lease = CORVANE_TRY(acquire_runtime_lease(members_.leases));
  return from_action(
      catalog::restore_skill_version(*members_.skill_actions, center_id, version_id));
}

std::expected<catalog::ContentChangeReceipt, ServiceError> DesktopRuntime::save_skill_local_content(
    const std::string& center_id) const {
  auto lease = CORVANE_TRY(acquire_runtime_lease(members_.leases));
  return from_action(catalog::save_skill_local_content(*members_.skill_actions, center_id));
}

std::expected<SourceCheckStarted, ServiceError> DesktopRuntime::check_skill_source(
    const std::string& center_id) const {
  auto lease = CORVANE_TRY(acquire_runtime_lease(members_.leases));
  auto job = CORVANE_TRY(
      from_action(catalog::check_skill_source_action(*members_.skill_actions, center_id)));
  SourceOperationRequest request;
  request.operation_id = job.operation.id;
  request.key = job.operation.provider_id;
  request.target = center_id;
  auto started = members_.source_operations->start_operation(job.cancellation, request);
  if (!started) return std::unexpected(ServiceError::SourceRuntime{std::move(started.error())});
  lease.attach_cancellation(job.cancellation);
  // Dropping the handle on a failure here records the started operation as interrupted.
  CORVANE_TRY(
      from_action(catalog::record_source_check_start(*members_.skill_actions, job.operation)));

  SourceCheckStarted answer{job.operation.id, {center_id}, job.current_snapshot};
  try {
    // The check owns what it runs on; its lease keeps an exit waiting until it ends, and a
    // shutdown or a cancellation request sets its flag.
    std::thread([service = members_.skill_actions, job = std::move(job),
                 context = std::make_unique<SourceCheckContext>(std::move(*started)),
                 lease = std::move(lease)]() mutable {
      {
        // The operation ends, and everything it ran on goes (the service last), before the
        // lease: an exit never outruns them, nor destroys the service on this thread.
        auto owned_service = std::move(service);
        auto owned_context = std::move(context);
        (void)catalog::run_source_check(*owned_service, std::move(job), *owned_context);
        owned_context.reset();
      }
      lease.release();
    }).detach();
  } catch (const std::system_error&) {
    return std::unexpected(ServiceError::internal());
  }
  return answer;
}

std::expected<catalog::SourceSyncResult, ServiceError> DesktopRuntime::sync_skill_source(
    const std::string& center_id, const std::string& confirmation) const {
  auto lease = CORVANE_TRY(acquire_runtime_lease(members_.leases));
  return from_action(catalog::sync_skill_source(*members_.skill_actions, center_id, confirmation));
}

std::expected<catalog::SourceConflictPreview, ServiceError> DesktopRuntime::preview_source_conflict(
    const std::string& center_id) const {
  platform::FreeHeapPagesRelease release_free_pages;
  return from_action(catalog::preview_source_conflict(*members_.skill_actions, center_id));
}

std::expected<void, ServiceError> DesktopRuntime::reveal_skill_location(
    const std::string& center_id, const std::string& agent_id) const {
  auto lease = CORVANE_TRY(acquire_runtime_lease(members_.leases));
  return from_action(catalog::reveal_skill_location(*members_.skill_actions, center_id, agent_id));
}

std::expected<content_contracts::ContentComparison, ServiceError>
DesktopRuntime::compare_agent_content(const std::string& center_id,
                                      const std::string& agent_id) const {
  CORVANE_TRY(ensure_agent_extension_active(agent_id));
  platform::FreeHeapPagesRelease release_free_pages;
  return from_action(catalog::compare_agent_content(*members_.skill_actions, center_id, agent_id));
}

std::expected<catalog::AgentConflictPreview, ServiceError> DesktopRuntime::preview_agent_conflict(
    const std::string& center_id, const std::string& agent_id,
    const std::optional<std::string>& candidate_item_id) const {
  CORVANE_TRY(ensure_agent_extension_active(agent_id));
  platform::FreeHeapPagesRelease release_free_pages;
  return from_action(catalog::preview_agent_conflict(*members_.skill_actions, center_id, agent_id,
                                                     candidate_item_id));
}

std::expected<catalog::SkillOperationResult, ServiceError> DesktopRuntime::resolve_agent_conflict(
    const catalog::AgentConflictRequest& request) const {
  auto lease = CORVANE_TRY(acquire_runtime_lease(members_.leases));
  CORVANE_TRY(ensure_agent_extension_active(request.agent_id));
  return from_action(catalog::resolve_agent_conflict(*members_.skill_actions, request));
}

std::expected<catalog::AgentOriginalRestorePreview, ServiceError>
DesktopRuntime::preview_agent_original_restore(const std::string& center_id,
                                               const std::string& agent_id,
                                               const std::string& original_id) const {
  CORVANE_TRY(ensure_agent_extension_active(agent_id));
  return from_action(catalog::preview_agent_original_restore(*members_.skill_actions, center_id,
                                                             agent_id, original_id));
}

std::expected<catalog::SkillOperationResult, ServiceError> DesktopRuntime::restore_agent_original(
    const catalog::RestoreAgentOriginalRequest& request) const {
  auto lease = CORVANE_TRY(acquire_runtime_lease(members_.leases));
  CORVANE_TRY(ensure_agent_extension_active(request.agent_id));
  return from_action(catalog::restore_agent_original(*members_.skill_actions, request));
}

std::expected<catalog::AgentOriginalExportResult, ServiceError>
DesktopRuntime::export_agent_original(const catalog::ExportAgentOriginalRequest& request) const {
  auto lease = CORVANE_TRY(acquire_runtime_lease(members_.leases));
  return from_action(catalog::export_agent_original(*members_.skill_actions, request));
}

}  // namespace corvane::bootstrap
