#include "corvane/bootstrap/runtime/desktop_runtime.hpp"

#include <cstdio>

namespace corvane::bootstrap {

DesktopRuntime::DesktopRuntime(Members members) : members_(std::move(members)) {}

DesktopRuntime::~DesktopRuntime() {
  // A background synchronisation waiting for its next pass ends now rather than at its next
  // wake-up. An installation in progress is asked to end first; then the members go in their
  // order.
  if (members_.account_sync_state) members_.account_sync_state->request_stop();
  if (members_.git_prerequisite) members_.git_prerequisite->begin_shutdown();
  members_.extensions.reset();
  members_.active_extension_ids.clear();
  members_.extension_diagnostics.clear();
  members_.inactive_agent_ids.clear();
  members_.git_prerequisite.reset();
  members_.git_locator.reset();
  members_.components = {};
  members_.startup_contributions = {};
  members_.discovery.reset();
  members_.library_lookup.reset();
  members_.translations.reset();
  members_.source_descriptions.reset();
  members_.agent_runner.reset();
  members_.skill_actions.reset();
  members_.subagents.reset();
  members_.settings.reset();
  members_.sync_ports.reset();
  members_.account_configuration.reset();
  members_.sync_activity.reset();
  members_.account_sync_state.reset();
  members_.account_client.reset();
  members_.browser.reset();
  members_.account_clock.reset();
  members_.store_root.clear();
  members_.leases.reset();
  members_.store.reset();
  members_.source_operations.reset();
  members_.process_host.reset();
  members_.home_folder.clear();
}

void DesktopRuntime::begin_shutdown() {
  if (members_.account_sync_state) members_.account_sync_state->request_stop();
  members_.leases->close();
  // Both kinds of text job cancel their operations; every agent job (theirs and the subagent
  // drafts) runs on the one runner, whose shutdown cancels what it still holds.
  if (members_.translations) members_.translations->jobs().shutdown();
  if (members_.source_descriptions) members_.source_descriptions->jobs().shutdown();
  if (members_.agent_runner) members_.agent_runner->shutdown_agent_jobs();
  if (members_.git_prerequisite) members_.git_prerequisite->begin_shutdown();
}

bool DesktopRuntime::is_quiescent() {
  if (!members_.leases->is_drained()) return false;
  if (members_.translations && !members_.translations->jobs().is_idle()) return false;
  if (members_.source_descriptions && !members_.source_descriptions->jobs().is_idle()) {
    return false;
  }
  if (members_.agent_runner && !members_.agent_runner->agent_jobs_idle()) return false;
  if (members_.process_host && platform::host_has_retained_children(*members_.process_host)) {
    // A child whose end cannot be confirmed would otherwise keep the application from ever
    // ending: it is waited for a while, then left to the system.
    std::lock_guard lock(exit_mutex_);
    const auto now = members_.clock->now();
    if (!waiting_on_children_since_) waiting_on_children_since_ = now;
    if (now - *waiting_on_children_since_ < k_retained_child_grace) return false;
    if (!left_retained_children_.exchange(true)) {
      std::fputs(
          "corvane: exiting while child processes whose end could not be confirmed "
          "still run\n",
          stderr);
    }
  } else {
    std::lock_guard lock(exit_mutex_);
    waiting_on_children_since_.reset();
  }
  if (members_.git_prerequisite && !members_.git_prerequisite->is_quiescent()) return false;
  return true;
}

std::expected<std::vector<base::AgentCliArgument>, ServiceError>
DesktopRuntime::saved_agent_arguments(const std::string& agent_id) const {
  auto preferences = members_.settings->load_effective_preferences();
  if (!preferences) return std::unexpected(ServiceError::Settings{preferences.error()});
  std::vector<base::AgentCliArgument> arguments;
  auto saved = preferences->agent_invocation_arguments.find(agent_id);
  if (saved == preferences->agent_invocation_arguments.end()) return arguments;
  for (const auto& argument : saved->second) arguments.push_back({argument.flag, argument.value});
  return arguments;
}

std::expected<void, ServiceError> DesktopRuntime::ensure_agent_extension_active(
    std::string_view agent_id) const {
  for (const auto& inactive : members_.inactive_agent_ids) {
    if (inactive == agent_id) {
      return std::unexpected(ServiceError::coded(
          std::string(k_agent_extension_inactive),
          std::string(k_agent_extension_inactive_message) + std::string(agent_id)));
    }
  }
  return {};
}

}  // namespace corvane::bootstrap
