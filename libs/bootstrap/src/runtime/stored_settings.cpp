/*
 * Loads the desktop preferences again on each call and looks only at the user's overrides, so a
 * setting that was never changed is absent and gets its fallback here. Nothing is cached, so a
 * later call sees what is stored by then.
 */
#include "stored_settings.hpp"

#include "corvane/base/try.hpp"
#include "corvane/persistence/preferences/desktop_preferences_store.hpp"

namespace corvane::bootstrap {
namespace {

std::expected<persistence::PreferenceOverrides, ServiceError> stored_overrides(
    const persistence::StateStore& store) {
  auto stored = persistence::SettingsStore(store).load_desktop_preferences();
  // The store's own reason is dropped; callers learn only that the read failed.
  if (!stored) return std::unexpected(ServiceError::Settings{SettingsErrorKind::read_failed});
  return std::move(stored->overrides);
}

}  // namespace

std::expected<std::size_t, ServiceError> stored_agent_invocation_concurrency(
    const persistence::StateStore& store) {
  auto overrides = CORVANE_TRY(stored_overrides(store));
  if (!overrides.agent_invocation_concurrency) return k_default_agent_invocation_concurrency;
  return static_cast<std::size_t>(*overrides.agent_invocation_concurrency);
}

std::expected<std::vector<agent_detection::AgentCliArgument>, ServiceError> stored_agent_arguments(
    const persistence::StateStore& store, std::string_view agent_id) {
  auto overrides = CORVANE_TRY(stored_overrides(store));
  std::vector<agent_detection::AgentCliArgument> arguments;
  // No override at all and no entry for this agent both end in an empty list, so neither counts as
  // an error.
  if (!overrides.agent_invocation_arguments) return arguments;
  auto found = overrides.agent_invocation_arguments->find(std::string(agent_id));
  if (found == overrides.agent_invocation_arguments->end()) return arguments;
  for (const auto& argument : found->second) arguments.push_back({argument.flag, argument.value});
  return arguments;
}

}  // namespace corvane::bootstrap
