/*
 * Builds the service object that the catalog actions share and offers the lookups they start with.
 * create checks the agent bindings and fills the service, index_source_providers then adds the
 * source providers, and the with_ methods replace one stored part and return the same service for
 * chaining. The clock and the git probe may stay null, and clock and current_git_path handle their
 * absence. Failed lookups and setups come back as SkillsActionError values.
 */
#include "corvane/catalog/service/skill_action_service.hpp"

#include <set>

namespace corvane::catalog {

ActionResult<SkillActionService> SkillActionService::create(
    std::shared_ptr<const lifecycle::CatalogPort> catalog,
    std::shared_ptr<const lifecycle::ApplicationBatchPort> batch,
    std::vector<AgentProviderBinding> agent_providers,
    std::shared_ptr<agent_detection::AgentDetector> detector, std::filesystem::path home) {
  std::set<std::string, std::less<>> seen;
  for (const AgentProviderBinding& binding : agent_providers) {
    // The ID is read from the provider's skills root under home, so home must still be intact
    // here; it is moved into the service only after this loop.
    const std::string id = binding.provider->skills_root(home).id;
    const std::string expected = std::string(k_agent_provider_prefix) + id;
    if (binding.registry_id != expected) {
      return std::unexpected(SkillsActionError::state_failed("Agent Provider " + id +
                                                             " is bound as " + binding.registry_id +
                                                             ", expected " + expected));
    }
    // insert gives false for an ID already seen, so two bindings of one ID are refused even when
    // both registry names are right.
    if (!seen.insert(id).second) {
      return std::unexpected(SkillsActionError::state_failed("Agent Provider IDs must be unique"));
    }
  }
  SkillActionService service;
  service.agent_providers_ = std::move(agent_providers);
  service.home_ = std::move(home);
  service.catalog_ = std::move(catalog);
  service.batch_ = std::move(batch);
  service.detector_ = std::move(detector);
  return service;
}

SkillActionService& SkillActionService::with_source_access(
    std::shared_ptr<const DiscoverySourceAccess> access) {
  source_access_ = std::move(access);
  return *this;
}

SkillActionService& SkillActionService::with_source_operation_store(
    std::shared_ptr<const persistence::SourceOperationLog> log,
    std::shared_ptr<const lifecycle::SourceCheckCommitPort> commits) {
  operation_log_ = std::move(log);
  commit_port_ = std::move(commits);
  return *this;
}

SkillActionService& SkillActionService::with_git_probe(
    std::shared_ptr<agent_detection::SystemGitLocator> git) {
  git_probe_ = std::move(git);
  return *this;
}

SkillActionService& SkillActionService::with_location_revealer(
    std::shared_ptr<const LocationRevealer> revealer) {
  location_revealer_ = std::move(revealer);
  return *this;
}

SkillActionService& SkillActionService::with_clock(std::shared_ptr<const base::Clock> clock) {
  clock_ = std::move(clock);
  return *this;
}

// The system clock stands in until with_clock has been given a non-null one.
const base::Clock& SkillActionService::clock() const {
  if (clock_) return *clock_;
  return base::SystemClock::instance();
}

// Two layers are unwrapped: a read that failed becomes state_failed, while a read that worked but
// found nothing becomes skill_not_found.
ActionResult<CenterSnapshot> load_skill_center(const SkillActionService& service,
                                               const std::string& center_id) {
  auto center = service.catalog().load_center(center_id);
  if (!center) return std::unexpected(SkillsActionError::state_failed(std::move(center).error()));
  if (!*center) return std::unexpected(SkillsActionError::skill_not_found(center_id));
  return std::move(**center);
}

// A missing probe and a search that finds no git both give an empty result, so callers cannot tell
// the two apart.
std::optional<std::filesystem::path> current_git_path(const SkillActionService& service) {
  agent_detection::SystemGitLocator* git = service.git_probe();
  if (git == nullptr) return std::nullopt;
  auto found = git->current();
  if (!found) return std::nullopt;
  return std::filesystem::path(found->path);
}

// The service is taken by value and handed back only when every binding fits; on an error the
// partly filled one is dropped. A provider with ID "x" must be registered as
// k_source_provider_prefix followed by "x".
ActionResult<SkillActionService> index_source_providers(
    SkillActionService service, const std::vector<SourceProviderBinding>& providers) {
  for (const SourceProviderBinding& binding : providers) {
    const std::string id = binding.provider->descriptor().id;
    const std::string expected = std::string(k_source_provider_prefix) + id;
    if (binding.registry_id != expected) {
      return std::unexpected(SkillsActionError::state_failed("Source Provider " + id +
                                                             " is bound as " + binding.registry_id +
                                                             ", expected " + expected));
    }
    // emplace keeps an entry that is already there, so a repeated ID ends the setup and never
    // replaces the earlier provider.
    if (!service.source_providers_.emplace(id, binding.provider).second) {
      return std::unexpected(SkillsActionError::state_failed("Source Provider IDs must be unique"));
    }
  }
  return service;
}

// An unknown ID gives k_provider_not_found, while a known provider that is unavailable passes on
// its own code and message.
ActionResult<SharedSourceProvider> find_source_provider(const SkillActionService& service,
                                                        std::string_view provider_id) {
  const auto found = service.source_providers().find(provider_id);
  if (found == service.source_providers().end()) {
    return std::unexpected(SkillsActionError::unavailable(
        std::string(k_provider_not_found),
        "Source Provider was not found: " + std::string(provider_id)));
  }
  // Asked on every lookup: a provider's availability can change while the runtime lives.
  const auto availability = found->second->descriptor().availability;
  if (!availability.available) {
    return std::unexpected(SkillsActionError::unavailable(availability.code, availability.message));
  }
  return found->second;
}

}  // namespace corvane::catalog
