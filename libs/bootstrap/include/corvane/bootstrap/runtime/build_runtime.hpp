// build_runtime: assembles the DesktopRuntime once, in a fixed order, from the folders the
// desktop shell resolved. It returns the complete runtime or the first failing step's error;
// on a failure everything made so far is released in the reverse order of making and nothing
// half-built remains.
//
// The order: the process host; the system Git; the state store, opened and then recovered (every
// unfinished journaled change settled before any command can change state); the built-in
// extensions reconciled with the registry; the enabled agent and source extensions loaded; the
// registry's listing; the active extensions and the inactive agents; the store narrowed to the
// loaded agents; the project-history sources that inactive agents freeze; the Git prerequisite;
// the source-operation runtime; the source providers and their index; the store's views; the
// library lookup; the providers' shared handles; the agent detector; the agent runner; the
// description translation jobs (what a previous run left unfinished marked interrupted); the
// subagent services; the skill action service's provider indexes and the service itself; the
// discovery service (with the built-in skills source brought up to date); the source description
// jobs (marked the same way); the start-up contributions; the settings service; the account's
// parts (the synchronisations' activity records and shared state, the browser, and the empty
// cell of the account service, which the first account operation fills); the lease registry.
// The ports through which backups and account snapshots reach this device come right after the
// agent runner.
//
// Runs on the calling thread; nothing in it takes a lease.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/agent_detection/environment_view.hpp"
#include "corvane/agent_detection/system_git.hpp"
#include "corvane/base/clock.hpp"
#include "corvane/bootstrap/runtime/desktop_runtime.hpp"
#include "corvane/bootstrap/service_error.hpp"
#include "corvane/discovery/operations/discovery_event_sink.hpp"
#include "corvane/discovery/text_jobs/description_event_sink.hpp"
#include "corvane/persistence/discovery/discovery_reads.hpp"
#include "corvane/source_providers/git/git_repository_cache.hpp"

namespace corvane::bootstrap {

enum class RuntimeBuildStep : std::uint8_t {
  process_host,
  git_detection,
  state_store,
  store_recovery,
  builtin_extensions,
  agent_extensions,
  source_extensions,
  extension_listing,
  extension_activity,
  runtime_store,
  inactive_agent_sources,
  git_prerequisite,
  source_operations,
  source_providers,
  store_views,
  library_lookup,
  provider_handles,
  agent_detector,
  agent_runner,
  sync_ports,
  translation_jobs,
  interrupted_translations,
  subagents,
  agent_provider_index,
  source_provider_index,
  skill_actions,
  discovery,
  description_jobs,
  interrupted_descriptions,
  startup_contributions,
  settings,
  account,
  leases,
};

inline constexpr std::size_t k_runtime_build_step_count =
    static_cast<std::size_t>(RuntimeBuildStep::leases) + 1;

// "process_host", "git_detection", ...
std::string_view runtime_build_step_name(RuntimeBuildStep step);

// Watches a build: told before each step runs (a failure it answers ends the build there, which
// is how tests stand in for a step that fails) and of each step whose parts a failed build
// released. Called on the building thread.
class RuntimeBuildObserver {
 public:
  virtual ~RuntimeBuildObserver() = default;
  virtual std::optional<ServiceError> before_step(RuntimeBuildStep /*step*/) {
    return std::nullopt;
  }
  virtual void released(RuntimeBuildStep /*step*/) {}
};

struct RuntimeBuildInputs {
  // The application's data folder: the state store, the extensions, the source-operation files.
  std::filesystem::path store_root;
  // The user's home folder; agents' folders are resolved below it.
  std::filesystem::path home;
  // Receives the discovery service's progress and preview events, the built-in skills source's
  // left out and every message made public; none drops them.
  std::shared_ptr<discovery::DiscoveryEventSink> discovery_events;
  // Told when a description translation or a source description changed; none drops it.
  std::shared_ptr<discovery::DescriptionEventSink> description_events;
  // Where Git, the agents' programs and the desktop's openers are looked for.
  agent_detection::EnvironmentView environment = agent_detection::EnvironmentView::process();
  // The places Git is looked for after the search path.
  std::vector<std::string> git_fixed_candidates = agent_detection::default_fixed_git_candidates();
  // A further trust root and address rewrites for the Git sources' fetches; empty in a normal
  // installation.
  source_providers::GitRemoteSettings git_remote_settings;
  // The account service's origins and extra trust root; none: the compiled-in ones with their
  // environment overrides, read by every account operation.
  std::optional<AccountServiceConfiguration> account_configuration;
  // Must outlive the runtime.
  const base::Clock* clock = &base::SystemClock::instance();
  // How the background account synchronisation's thread is started.
  AccountSyncThreadStarter start_sync_thread = start_account_sync_thread;
  RuntimeBuildObserver* observer = nullptr;
};

std::expected<std::shared_ptr<DesktopRuntime>, ServiceError> build_runtime(
    const RuntimeBuildInputs& inputs);

// The provider keys, in listing order, of the project-history sources that inactive agents
// freeze: those whose metadata "locators" list names one of them by its "id".
std::vector<std::string> select_frozen_history_sources(
    const std::vector<persistence::StoredSource>& sources,
    const std::set<std::string>& inactive_agent_ids);

}  // namespace corvane::bootstrap
