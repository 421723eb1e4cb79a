// The subagents page's operations: the view, previews and commands with the guard on inactive
// agents, operation status, and description drafts through an agent's program.
#include "corvane/base/try.hpp"
#include "corvane/bootstrap/runtime/desktop_runtime.hpp"
#include "facade/passed_on.hpp"

namespace corvane::bootstrap {
namespace {

// `MessageResult` has to be a `std::expected` for `passed_on` to deduce its types. The failure
// ends up under the `Subagent` alternative, apart from the agent extension failures the guard
// returns.
template <typename T>
std::expected<T, ServiceError> from_subagents(base::MessageResult<T> result) {
  return passed_on<ServiceError::Subagent>(std::move(result));
}

// The subagent a save or a delete names; none for the other actions.
std::optional<std::string> existing_subagent_of(const subagents::SubagentAction& action) {
  if (const auto* save = std::get_if<subagents::SaveSubagent>(&action)) return save->subagent_id;
  if (const auto* remove = std::get_if<subagents::DeleteSubagent>(&action)) {
    return remove->subagent_id;
  }
  return std::nullopt;
}

// The agent an install or an uninstall names.
std::optional<std::string> target_agent_of(const subagents::SubagentAction& action) {
  // Install and uninstall concern one agent, so the guard needs only this id and no look at the
  // subagent's view.
  if (const auto* install = std::get_if<subagents::InstallSubagent>(&action)) {
    return install->agent_id;
  }
  if (const auto* uninstall = std::get_if<subagents::UninstallSubagent>(&action)) {
    return uninstall->agent_id;
  }
  return std::nullopt;
}

}  // namespace

// Guards a request by the agents it would touch. Install and uninstall check the one agent they
// name; save and delete check each agent the view lists for the subagent. An action that names
// neither passes.
std::expected<void, ServiceError> DesktopRuntime::check_subagent_agents(
    const subagents::SubagentRequest& request) const {
  if (auto agent = target_agent_of(request.action)) return ensure_agent_extension_active(*agent);
  if (auto subagent = existing_subagent_of(request.action)) {
    // A subagent the view does not hold is left to the service, which reports it itself.
    auto view = subagents::find_subagent_view(*members_.subagents, *subagent);
    if (!view) return {};
    // One inactive agent refuses the whole request. With agents a and b, where only b is inactive,
    // a passes, b's error is returned, and the subagent is not changed for a either.
    for (const auto& agent_id : view->agent_ids)
      CORVANE_TRY(ensure_agent_extension_active(agent_id));
  }
  return {};
}

std::expected<subagents::SubagentsSnapshot, ServiceError> DesktopRuntime::subagents_snapshot()
    const {
  return from_subagents(subagents::build_subagents_snapshot(*members_.subagents));
}

std::expected<subagents::SubagentPreview, ServiceError> DesktopRuntime::preview_subagent(
    const subagents::SubagentRequest& request) const {
  // The same guard as in `command_subagent`, so a preview is not offered where the command would
  // be refused for an inactive agent. No lease is taken.
  CORVANE_TRY(check_subagent_agents(request));
  return from_subagents(subagents::preview_subagent_request(*members_.subagents, request));
}

std::expected<subagents::SubagentCommandResult, ServiceError> DesktopRuntime::command_subagent(
    const subagents::SubagentRequest& request) const {
  // Taken before the guard so that check and execution run under one lease. The variable is not
  // read again, but it must keep its name: an unnamed lease would end at once.
  auto lease = CORVANE_TRY(acquire_runtime_lease(members_.leases));
  CORVANE_TRY(check_subagent_agents(request));
  return from_subagents(subagents::execute_subagent_request(*members_.subagents, request));
}

std::expected<std::optional<subagents::SubagentOperationRecord>, ServiceError>
DesktopRuntime::subagent_operation(const std::string& operation_id) const {
  // Two levels of answer: a failure means the status could not be read, an empty optional that
  // there is no record to give.
  return from_subagents(subagents::subagent_operation_status(*members_.subagents, operation_id));
}

std::expected<std::string, ServiceError> DesktopRuntime::subagent_description_draft(
    const subagents::DescriptionDraftRequest& request) const {
  auto lease = CORVANE_TRY(acquire_runtime_lease(members_.leases));
  // The agent is checked before its arguments are loaded, so an inactive agent is reported as such
  // and not as a problem with its arguments.
  CORVANE_TRY(ensure_agent_extension_active(request.agent_id));
  auto arguments = CORVANE_TRY(saved_agent_arguments(request.agent_id));
  return from_subagents(
      subagents::draft_subagent_description(*members_.subagents, request, arguments));
}

std::vector<base::AgentInvocationDescriptor> DesktopRuntime::subagent_description_agents() const {
  // The service's list goes out as it is; there is no error channel and no filter for inactive
  // agents, which `subagent_description_draft` checks for itself.
  return subagents::list_subagent_description_agents(*members_.subagents);
}

// Takes the request id and no lease, so a draft can be cancelled while
// `subagent_description_draft` still holds its own. The answer is a plain yes or no.
bool DesktopRuntime::cancel_subagent_description_draft(const std::string& request_id) const {
  return subagents::cancel_subagent_description_draft(*members_.subagents, request_id);
}

}  // namespace corvane::bootstrap
