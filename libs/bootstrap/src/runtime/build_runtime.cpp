/*
 * Assembles a DesktopRuntime in a fixed sequence of named steps. build_runtime keeps the parts in
 * an Assembly, and a step's body reads parts made by steps before it, so the order of the steps
 * follows their dependencies. When a step fails, the function returns its error and the Assembly's
 * destructor releases the finished steps in reverse. When all succeed, the parts are copied into
 * the runtime's members and hand_over empties the record of steps, so nothing is torn down. The
 * helpers ahead of it open the store, adapt ports and choose the history sources to freeze.
 */
#include "corvane/bootstrap/runtime/build_runtime.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <set>

#include "corvane/agent_detection/agent_detector.hpp"
#include "corvane/bootstrap/cancellation/source_operation_ports.hpp"
#include "corvane/bootstrap/registries/component_registry.hpp"
#include "corvane/bootstrap/registries/source_provider_registry.hpp"
#include "corvane/bootstrap/runtime/builtin_source.hpp"
#include "corvane/catalog/reveal/location_revealer.hpp"
#include "corvane/discovery/gate/provider_gate.hpp"
#include "corvane/discovery/providers/provider_index.hpp"
#include "corvane/extension_runtime/registry/bundled_extensions.hpp"
#include "corvane/extension_runtime/registry/bundled_reconciliation.hpp"
#include "corvane/extension_runtime/registry/host_loading.hpp"
#include "corvane/lifecycle/batches/application_batches.hpp"
#include "corvane/lifecycle/native_config/subagent_configuration.hpp"
#include "corvane/lifecycle/ports/application_batch_port.hpp"
#include "corvane/lifecycle/ports/catalog_port.hpp"
#include "corvane/lifecycle/ports/managed_library_port.hpp"
#include "corvane/lifecycle/recovery/managed_state_composition.hpp"
#include "corvane/lifecycle/subagents/subagent_port.hpp"
#include "corvane/persistence/catalog/artifact_store_port.hpp"
#include "corvane/persistence/descriptions/candidate_translation_store.hpp"
#include "corvane/persistence/descriptions/source_description_store.hpp"
#include "corvane/persistence/discovery/discovery_reads.hpp"
#include "corvane/persistence/journal/mutation_coordinator.hpp"
#include "corvane/platform/fs/entry_status.hpp"
#include "corvane/platform/fs/file_ops.hpp"
#include "corvane/platform/open/openers.hpp"
#include "corvane/platform/process/allocator.hpp"
#include "corvane/settings/service/settings_store_port.hpp"
#include "corvane/source_providers/git/git_access.hpp"
#include "corvane/source_providers/git/git_source_operations.hpp"
#include "corvane/source_providers/source_provider_id.hpp"
#include "sync_ports_assembly.hpp"

namespace corvane::bootstrap {
namespace {

namespace fs = std::filesystem;
namespace ext = extension_runtime;
using Step = RuntimeBuildStep;

// The built-in extensions' components and packages (a few MiB in the executable's read-only
// data) are read whole while their registry is brought up to date and their components are
// compiled, and not again while the runtime lives; their pages are let go then, not held by
// the process for as long as it runs. What reads them later brings them in again from the
// executable.
void release_bundled_artifact_pages() {
  for (const auto& extension : ext::k_bundled_extensions) {
    for (const auto& bytes :
         {ext::bundled_component_wasm(extension.id), ext::bundled_package_bytes(extension.id)}) {
      // An extension for which a lookup gives no bytes is passed over.
      if (bytes) platform::release_read_only_pages(bytes->data(), bytes->size());
    }
  }
}

// The names must stand in the order of the RuntimeBuildStep enumerators, because
// runtime_build_step_name uses the enumerator's value as the index. The array's length is fixed by
// k_runtime_build_step_count: one name too many does not compile, but one too few leaves an empty
// name at the end.
constexpr std::array<std::string_view, k_runtime_build_step_count> k_step_names = {
    "process_host",
    "git_detection",
    "state_store",
    "store_recovery",
    "builtin_extensions",
    "agent_extensions",
    "source_extensions",
    "extension_listing",
    "extension_activity",
    "runtime_store",
    "inactive_agent_sources",
    "git_prerequisite",
    "source_operations",
    "source_providers",
    "store_views",
    "library_lookup",
    "provider_handles",
    "agent_detector",
    "agent_runner",
    "sync_ports",
    "translation_jobs",
    "interrupted_translations",
    "subagents",
    "agent_provider_index",
    "source_provider_index",
    "skill_actions",
    "discovery",
    "description_jobs",
    "interrupted_descriptions",
    "startup_contributions",
    "settings",
    "account",
    "leases",
};

using SharedAgent = std::shared_ptr<const ext::adapter::ExtensionAgent>;

// The store's subagent port with the configuration runner it calls, kept alive together with the
// store both point into.
struct SubagentStorePorts {
  explicit SubagentStorePorts(std::shared_ptr<const persistence::StateStore> shared)
      : store(std::move(shared)),
        runner(*store, lifecycle::recovery::default_entry_scope_builder()),
        port(*store, &runner) {}
  // The order of these members matters. The runner is built from *store, and the port from *store
  // and the runner's address, so store must be declared first and port last; destruction then runs
  // the other way and ends the port before what it points to. The port keeps the runner's address,
  // so the object must stay where it was made.
  std::shared_ptr<const persistence::StateStore> store;
  lifecycle::native_config::StoreSubagentConfigurationRunner runner;
  lifecycle::StoreSubagentPort port;
};

// A library skill's saved source, reached through the discovery service's gate: the provider of
// the source's id, its access guard and operation lock, its availability, then the one call.
class GatedSourceAccess final : public catalog::DiscoverySourceAccess {
 public:
  explicit GatedSourceAccess(std::shared_ptr<const discovery::SourceLifecycle> lifecycle)
      : access_(std::move(lifecycle)) {}

  source_providers::ProviderResult<source_providers::CandidateCheckOutcome> check(
      const lifecycle::CenterOrigin& origin, const source_providers::CandidateCheckRequest& request,
      const source_providers::CancellationFlag& cancellation) const override {
    // The origin only serves to choose the provider, by its saved provider id; which candidate to
    // check comes from the request.
    return access_.check_source_candidate(origin.source.provider_id, request, cancellation);
  }
  source_providers::ProviderResult<source_providers::ContentBundle> read(
      const lifecycle::CenterOrigin& origin, const source_providers::CandidateReference& reference,
      const source_providers::CancellationFlag& cancellation) const override {
    return access_.read_source_candidate(origin.source.provider_id, reference, cancellation);
  }

 private:
  discovery::SourceContentAccess access_;
};

// What an uninstalled extension's source kept on this device: its Git cache and browse folders,
// which no registered provider can give back any more.
class GitCacheRelease final : public discovery::OrphanedSourceRelease {
 public:
  explicit GitCacheRelease(fs::path cache_root) : cache_root_(std::move(cache_root)) {}

  std::expected<void, SourceProviderError> release_orphaned_source(
      std::string_view source_id) override {
    return source_providers::remove_git_source_cache(cache_root_, source_id);
  }

 private:
  fs::path cache_root_;
};

// Opens a web address in the default browser, or an existing folder in the file manager,
// through the desktop's opener programs.
class DesktopOpener final : public discovery::OpenerPort {
 public:
  enum class Kind { browser, directory };
  DesktopOpener(Kind kind, platform::ProcessOwner host, std::optional<platform::OpenerTools> tools)
      : kind_(kind), host_(std::move(host)), tools_(std::move(tools)) {}

  base::MessageResult<void> open(std::string_view target) override {
    auto opened = kind_ == Kind::browser
                      ? platform::open_browser_url(host_, target, tools_)
                      : platform::open_directory_in_explorer(host_, fs::path(target), tools_);
    // Only the message of the platform's error passes through this port; the rest of the error is
    // dropped here.
    if (!opened) return std::unexpected(opened.error().message);
    return {};
  }

 private:
  Kind kind_;
  platform::ProcessOwner host_;
  std::optional<platform::OpenerTools> tools_;
};

// The search uses the PATH of the given environment view, so the build's inputs decide what is
// found. Without a PATH nothing is searched, and the empty result goes on to the openers, which
// take an optional.
std::optional<platform::OpenerTools> opener_tools(const agent_detection::EnvironmentView& env) {
  auto path = env.get("PATH");
  if (!path) return std::nullopt;
  return platform::find_opener_tools(*path);
}

// Everything made so far, by the step that made it. A failed build releases the parts in the
// reverse order of making; a finished one hands them to the runtime.
class Assembly {
 public:
  explicit Assembly(RuntimeBuildObserver* observer) : observer_(observer) {}
  // A copy would carry the same list of made steps, and its destructor would release them a second
  // time.
  Assembly(const Assembly&) = delete;
  Assembly& operator=(const Assembly&) = delete;
  ~Assembly() { release(); }

  // Runs one step: the observer may fail it first; a made part is remembered for the release.
  template <typename Body>
  std::expected<void, ServiceError> run(Step step, Body body) {
    // The observer may be null, which skips both of its hooks. An injected error returns before
    // the body runs, so the step makes nothing and is not recorded.
    if (observer_) {
      if (auto injected = observer_->before_step(step)) return std::unexpected(*injected);
    }
    CORVANE_TRY(body());
    // Recorded only once the body has succeeded, so drop is not called for a step that failed. A
    // body that sets a part and then fails must clear it itself, as the discovery step does, or
    // leave it until the Assembly's members are destroyed.
    made_.push_back(step);
    return {};
  }

  // The step is taken off the list before it is dropped, so a second call finds nothing left to
  // do. With steps A, B and C made, the order is C, B, A, and the observer hears of each one after
  // its drop has run.
  void release() {
    while (!made_.empty()) {
      const Step step = made_.back();
      made_.pop_back();
      drop(step);
      if (observer_) observer_->released(step);
    }
  }
  // The parts now belong to the runtime.
  void hand_over() { made_.clear(); }

  // The parts.
  std::optional<platform::ProcessOwner> process_host;
  std::shared_ptr<agent_detection::SystemGitLocator> git_locator;
  // The store as it was opened, before any narrowing to active agents. Recovery works on this one,
  // and the runtime_store step copies it.
  std::optional<persistence::StateStore> opened_store;
  // Set when recovery failed, and handed to the runtime as its startup_recovery_failure; unset
  // when recovery reported no error.
  std::optional<std::string> recovery_failure;
  std::shared_ptr<ext::ExtensionRegistry> extensions;
  std::vector<SharedAgent> agents;
  // Filled by two steps, first with the agent extensions' diagnostics and then with those of the
  // source extensions.
  std::vector<ext::ExtensionLoadDiagnostic> diagnostics;
  std::vector<ext::SharedSourceComponent> source_components;
  std::vector<ext::ExtensionRecord> listing_records;
  std::vector<std::string> active_extension_ids;
  // Agent ids, unlike active_extension_ids, which holds extension ids.
  std::vector<std::string> inactive_agent_ids;
  // The copy narrowed to the loaded agents; the steps from runtime_store onward use this one and
  // not opened_store.
  std::shared_ptr<const persistence::StateStore> store;
  // Provider keys of the project history sources that name an inactive agent; stays empty when no
  // agent is inactive.
  std::vector<std::string> frozen_project_keys;
  std::shared_ptr<agent_detection::GitPrerequisite> git_prerequisite;
  std::shared_ptr<SourceOperationRuntime> source_operations;
  std::vector<catalog::SourceProviderBinding> source_providers;
  std::vector<catalog::AgentProviderBinding> agent_providers;
  std::shared_ptr<persistence::StateStoreDiscoveryRepository> discovery_repository;
  std::shared_ptr<const discovery::ProviderIndex> provider_index;
  std::shared_ptr<const lifecycle::CatalogPort> catalog_view;
  std::shared_ptr<const lifecycle::ApplicationBatchPort> batch_view;
  std::shared_ptr<lifecycle::SubagentPort> subagent_port;
  std::shared_ptr<lifecycle::ManagedLibraryPort> library_lookup;
  std::shared_ptr<DiscoverySourceOperations> operation_ports;
  std::shared_ptr<const discovery::SourceLifecycle> lifecycle;
  std::shared_ptr<agent_detection::AgentDetector> detector;
  std::shared_ptr<agent_detection::AgentRunner> agent_runner;
  std::shared_ptr<membership_sync::SnapshotSyncPorts> sync_ports;
  std::shared_ptr<const discovery::DescriptionTranslations> translations;
  std::shared_ptr<subagents::SubagentServices> subagents;
  // The skill action service while it is still being put together: agent_provider_index makes it,
  // source_provider_index replaces it, and skill_actions moves it into its final shared form and
  // leaves this empty.
  std::optional<catalog::SkillActionService> skill_index;
  std::shared_ptr<const catalog::SkillActionService> skill_actions;
  std::shared_ptr<const discovery::DiscoveryService> discovery;
  std::shared_ptr<const discovery::SourceDescriptions> source_descriptions;
  ComponentRegistry components;
  StartupContributions startup_contributions;
  std::shared_ptr<const settings::SettingsService> settings;
  std::shared_ptr<const host_services::SyncActivityStore> sync_activity;
  std::shared_ptr<AccountSyncState> account_sync_state;
  std::shared_ptr<const host_services::BrowserOpener> browser;
  std::shared_ptr<RuntimeLeases> leases;

 private:
  // Undoes one step. A part that is not cleared here stays alive until the Assembly's own members
  // are destroyed, which happens after all the drops and in reverse order of declaration, not in
  // reverse order of the steps.
  void drop(Step step) {
    switch (step) {
      case Step::process_host:
        process_host.reset();
        break;
      case Step::git_detection:
        git_locator.reset();
        break;
      case Step::state_store:
        opened_store.reset();
        break;
      case Step::store_recovery:
        recovery_failure.reset();
        break;
      case Step::builtin_extensions:
        extensions.reset();
        break;
      case Step::agent_extensions:
        agents.clear();
        diagnostics.clear();
        break;
      case Step::source_extensions:
        // The diagnostics this step appended are left alone: agent_extensions is released after it
        // and clears the whole list.
        source_components.clear();
        break;
      case Step::extension_listing:
        listing_records.clear();
        break;
      case Step::extension_activity:
        active_extension_ids.clear();
        inactive_agent_ids.clear();
        break;
      case Step::runtime_store:
        store.reset();
        break;
      case Step::inactive_agent_sources:
        frozen_project_keys.clear();
        break;
      case Step::git_prerequisite:
        // Told to shut down before the reset, because the pointer is shared and letting go of it
        // ends nothing while another holder remains.
        if (git_prerequisite) git_prerequisite->begin_shutdown();
        git_prerequisite.reset();
        break;
      case Step::source_operations:
        source_operations.reset();
        break;
      case Step::source_providers:
        source_providers.clear();
        agent_providers.clear();
        discovery_repository.reset();
        provider_index.reset();
        break;
      case Step::store_views:
        catalog_view.reset();
        batch_view.reset();
        subagent_port.reset();
        break;
      case Step::library_lookup:
        library_lookup.reset();
        break;
      case Step::provider_handles:
        lifecycle.reset();
        operation_ports.reset();
        break;
      case Step::agent_detector:
        detector.reset();
        break;
      case Step::agent_runner:
        // The runner is shared with the services built on it, so its jobs are shut down by an
        // explicit call and not left to the last reference going away.
        if (agent_runner) agent_runner->shutdown_agent_jobs();
        agent_runner.reset();
        break;
      case Step::sync_ports:
        sync_ports.reset();
        break;
      case Step::translation_jobs:
        // Its workers and lease thread end with it.
        translations.reset();
        break;
      // These steps only call into a job service and set no part of the Assembly, so there is
      // nothing to free.
      case Step::interrupted_translations:
      case Step::interrupted_descriptions:
        break;
      case Step::subagents:
        subagents.reset();
        break;
      // Both index steps fill the same optional. Whichever is released first empties it, the
      // second reset does nothing, and once skill_actions has run it is already empty.
      case Step::agent_provider_index:
      case Step::source_provider_index:
        skill_index.reset();
        break;
      case Step::skill_actions:
        skill_actions.reset();
        break;
      case Step::discovery:
        discovery.reset();
        break;
      case Step::description_jobs:
        source_descriptions.reset();
        break;
      case Step::startup_contributions:
        components = {};
        startup_contributions = {};
        break;
      case Step::settings:
        settings.reset();
        break;
      case Step::account:
        sync_activity.reset();
        account_sync_state.reset();
        browser.reset();
        break;
      case Step::leases:
        leases.reset();
        break;
    }
  }

  RuntimeBuildObserver* observer_;
  std::vector<Step> made_;
};

ServiceError store_error(persistence::StateStoreError error) {
  return ServiceError::Store{std::move(error)};
}

// Why the data folder cannot be written, where it cannot: it exists and may not be written (a
// read-only disk, the folder's permissions), or it is a link to nothing. None for a folder that
// is not there yet (it is made) or that can be written.
std::optional<std::string> unwritable_data_folder(const fs::path& root) {
  auto status = platform::inspect_entry(root);
  // No status means no verdict: the caller goes on to open the store, which then reports its own
  // error.
  if (!status) return std::nullopt;
  if (status->is_symlink()) {
    std::error_code error;
    // fs::exists follows the link, so false without an error means that the target is missing. If
    // an error is set, the target's state is unknown and the check goes on to whether the folder
    // can be written.
    if (!fs::exists(root, error) && !error) return "a link to a place that is not there";
  }
  auto writable = platform::directory_writable(root);
  // The answer has two layers, whether the check worked and what it found. Only a definite no
  // counts, so a check that failed is not reported as an unwritable folder.
  if (writable && !*writable) return "it may not be written";
  return std::nullopt;
}

// Opening the store at start-up. What the user must fix in the data folder is named with its
// path: a part that is a link to elsewhere, and a database file that exists but is empty or
// cannot be read as the library's (it is kept as it is; nothing replaces it).
std::expected<persistence::StateStore, ServiceError> open_store_at_start(
    const fs::path& root, const platform::ProcessOwner& owner) {
  // The first link found is the one reported. The store's own parts are looked at first, then the
  // names below in their order, and the loop ends as soon as linked is set.
  std::optional<fs::path> linked = persistence::linked_store_part(root);
  // The extension registry keeps its files in the same folder.
  for (const std::string_view name :
       {ext::k_extensions_folder_name, std::string_view("registry.json"),
        std::string_view("registry.lock")}) {
    if (linked) break;
    const fs::path part = root / name;
    if (auto status = platform::inspect_entry(part); status && status->is_symlink()) linked = part;
  }
  // Links are told before the check for writing, so a folder with both troubles is reported as
  // linked. The path stands both in the message and alone in the last field, which gives a reader
  // the path without parsing the text.
  if (linked) {
    return std::unexpected(ServiceError::Coded{std::string(k_data_folder_link),
                                               linked->string() + " is a link", linked->string()});
  }
  // A folder on a read-only disk, one the user may not write, or a link to a disk that is not
  // connected: told as what it is, before the store or the extension registry fail on it with
  // a sentence about free space.
  if (auto unwritable = unwritable_data_folder(root)) {
    return std::unexpected(ServiceError::Coded{std::string(k_data_folder_unwritable),
                                               root.string() + ": " + *unwritable, root.string()});
  }
  auto opened = persistence::StateStore::open(root, owner);
  if (opened) return std::move(*opened);
  persistence::StateStoreError& error = opened.error();
  using Kind = persistence::StateStoreError::Kind;
  // The comparison with version 0 is by value, so only that version counts as damage next to an
  // unreadable file. A file with an unsupported version of, say, 7 stays an ordinary store error
  // and keeps its own message.
  const bool unusable = error.kind() == Kind::unreadable ||
                        error == persistence::StateStoreError::unsupported_schema_version(0);
  if (!unusable) return std::unexpected(store_error(std::move(error)));
  const fs::path database = root / persistence::state_database_file_name;
  return std::unexpected(ServiceError::Coded{std::string(k_state_database_damaged),
                                             database.string() + ": " + error.text(),
                                             database.string()});
}

ServiceError extension_error(ext::ExtensionError error) {
  return ServiceError::Extension{std::move(error)};
}

// What a previous run left unfinished of one kind of agent text job is finished as interrupted
// before any command can start another.
std::expected<void, ServiceError> mark_interrupted(discovery::DescriptionJobService& jobs) {
  // The translation and the source description steps each pass their own job service here; an
  // error ends the whole build.
  auto marked = jobs.mark_interrupted_translations();
  if (!marked) return std::unexpected(ServiceError::Translation{marked.error()});
  return {};
}

// The agent id of every loaded agent extension, sorted, each once.
std::set<std::string> loaded_agent_ids(const std::vector<SharedAgent>& agents) {
  std::set<std::string> ids;
  for (const auto& agent : agents) ids.insert(agent->identity().agent_id);
  return ids;
}

}  // namespace

std::string_view runtime_build_step_name(RuntimeBuildStep step) {
  // There is no range check, so the argument must be a real enumerator with a value below
  // k_runtime_build_step_count.
  return k_step_names[static_cast<std::size_t>(step)];
}

// Gives the provider keys of the project history sources that name at least one inactive agent, in
// the order of the input. The agents are the string ids of the objects in the metadata's
// "locators" array. With inactive holding "a", a source with locators "a" and "b" is chosen
// because one match is enough, and a source with only "b" is not.
std::vector<std::string> select_frozen_history_sources(
    const std::vector<persistence::StoredSource>& sources, const std::set<std::string>& inactive) {
  std::vector<std::string> keys;
  for (const auto& source : sources) {
    if (source.provider_id != source_providers::k_project_history_provider_id) continue;
    const json::Value* locators =
        source.metadata.is_object() ? source.metadata.find("locators") : nullptr;
    // Metadata that is not an object, or has no locators array, is passed over without an error,
    // so such a source is not frozen.
    if (locators == nullptr || !locators->is_array()) continue;
    const bool frozen = std::ranges::any_of(locators->as_array(), [&](const json::Value& entry) {
      // An entry that is no object or has no string id simply does not match; the other entries of
      // the source are still looked at.
      const json::Value* id = entry.is_object() ? entry.find("id") : nullptr;
      return id != nullptr && id->is_string() && inactive.contains(id->as_string());
    });
    if (frozen) keys.push_back(source.provider_key);
  }
  return keys;
}

std::expected<std::shared_ptr<DesktopRuntime>, ServiceError> build_runtime(
    const RuntimeBuildInputs& inputs) {
  Assembly a(inputs.observer);
  const fs::path& root = inputs.store_root;
  const fs::path& home = inputs.home;

  // The process host comes first because the Git search, the store, the agent detector and the
  // openers are all given it. Being first, it is also released last.
  CORVANE_TRY(a.run(Step::process_host, [&]() -> std::expected<void, ServiceError> {
    a.process_host = platform::create_process_host();
    return {};
  }));
  CORVANE_TRY(a.run(Step::git_detection, [&]() -> std::expected<void, ServiceError> {
    a.git_locator = agent_detection::discover_system_git(*a.process_host, inputs.environment,
                                                         inputs.git_fixed_candidates);
    return {};
  }));
  CORVANE_TRY(a.run(Step::state_store, [&]() -> std::expected<void, ServiceError> {
    a.opened_store.emplace(CORVANE_TRY(open_store_at_start(root, *a.process_host)));
    return {};
  }));
  // Before anything can change managed state. What cannot be settled stays listed as
  // unfinished, for the user to recover once the cause is fixed; it does not stop the start.
  CORVANE_TRY(a.run(Step::store_recovery, [&]() -> std::expected<void, ServiceError> {
    // This runs on the store as it was opened, since the loaded agents that the shared store is
    // narrowed to are not known yet.
    auto recovered = lifecycle::recovery::recover_managed_state_with(*a.opened_store, {});
    if (!recovered) a.recovery_failure = recovered.error().text();
    return {};
  }));
  CORVANE_TRY(a.run(Step::builtin_extensions, [&]() -> std::expected<void, ServiceError> {
    // The two loading steps and the listing all read the registry made here, so the bundled
    // extensions must be brought up to date before them. A failure ends the build.
    auto registry = ext::sync_bundled_extensions(root);
    if (!registry) return std::unexpected(extension_error(std::move(registry.error())));
    a.extensions = std::move(*registry);
    return {};
  }));
  CORVANE_TRY(a.run(Step::agent_extensions, [&]() -> std::expected<void, ServiceError> {
    // Loading gives back extensions and diagnostics instead of an error, so an extension that does
    // not load is told through a diagnostic and the build goes on.
    auto loaded = ext::load_agent_extensions(*a.extensions, home);
    for (auto& agent : loaded.extensions) {
      // Held as shared pointers to const, because the providers, the runner, the subagent services
      // and the sync ports all use the same agents.
      a.agents.push_back(std::make_shared<const ext::adapter::ExtensionAgent>(std::move(agent)));
    }
    a.diagnostics = std::move(loaded.diagnostics);
    return {};
  }));
  CORVANE_TRY(a.run(Step::source_extensions, [&]() -> std::expected<void, ServiceError> {
    auto loaded = ext::load_source_extensions(*a.extensions, home);
    a.source_components = std::move(loaded.extensions);
    // Appended and not assigned, so that the agent extensions' diagnostics from the step before
    // are kept.
    for (auto& diagnostic : loaded.diagnostics) a.diagnostics.push_back(std::move(diagnostic));
    return {};
  }));
  CORVANE_TRY(a.run(Step::extension_listing, [&]() -> std::expected<void, ServiceError> {
    // The listing also names extensions that did not load. Later steps compare it with the loaded
    // ones to find the inactive agents and the sources that need a placeholder.
    auto listing = ext::load_extension_listing(*a.extensions);
    if (!listing) return std::unexpected(extension_error(std::move(listing.error())));
    a.listing_records = std::move(listing->records);
    return {};
  }));
  // Syncing and both loading steps lie behind this point. It is not a step of its own, so it has
  // no release and the observer does not see it.
  release_bundled_artifact_pages();
  CORVANE_TRY(a.run(Step::extension_activity, [&]() -> std::expected<void, ServiceError> {
    for (const auto& agent : a.agents) a.active_extension_ids.push_back(agent->manifest().id);
    for (const auto& source : a.source_components) {
      a.active_extension_ids.push_back(source->manifest.id);
    }
    // One list in ascending byte order, as the extension view gives it, whichever kind an
    // extension is.
    std::ranges::sort(a.active_extension_ids);
    // An agent is inactive when it is listed but not loaded, whatever the reason. The comparison
    // goes by extension id, while the list being filled takes the agent id: a record with id "x"
    // and agent id "y" adds "y" when "x" is not active.
    for (const auto& record : a.listing_records) {
      if (record.capability != ext::k_capability_agent) continue;
      if (std::ranges::find(a.active_extension_ids, record.id) != a.active_extension_ids.end()) {
        continue;
      }
      a.inactive_agent_ids.push_back(record.agent_id);
    }
    return {};
  }));
  CORVANE_TRY(a.run(Step::runtime_store, [&]() -> std::expected<void, ServiceError> {
    // The narrowing is applied to a copy, before the store is shared as const, so the steps that
    // follow all see the same set of active agents and opened_store stays as it was.
    persistence::StateStore narrowed = *a.opened_store;
    narrowed.with_active_agents(loaded_agent_ids(a.agents));
    a.store = std::make_shared<const persistence::StateStore>(std::move(narrowed));
    return {};
  }));
  CORVANE_TRY(a.run(Step::inactive_agent_sources, [&]() -> std::expected<void, ServiceError> {
    // With no inactive agent nothing can be frozen, so the store is not read; the step still
    // counts as done.
    if (a.inactive_agent_ids.empty()) return {};
    auto sources = persistence::list_present_sources(*a.store);
    // A list that cannot be read ends the build. Taken for an empty one, it would leave the frozen
    // keys out of what the built-in providers are given.
    if (!sources) return std::unexpected(ServiceError::coded("state_unavailable", sources.error()));
    a.frozen_project_keys = select_frozen_history_sources(
        *sources, std::set<std::string>(a.inactive_agent_ids.begin(), a.inactive_agent_ids.end()));
    return {};
  }));
  CORVANE_TRY(a.run(Step::git_prerequisite, [&]() -> std::expected<void, ServiceError> {
    a.git_prerequisite =
        agent_detection::new_git_prerequisite(a.git_locator, *a.process_host, inputs.environment);
    return {};
  }));
  CORVANE_TRY(a.run(Step::source_operations, [&]() -> std::expected<void, ServiceError> {
    a.source_operations = std::make_shared<SourceOperationRuntime>(root);
    return {};
  }));
  CORVANE_TRY(a.run(Step::source_providers, [&]() -> std::expected<void, ServiceError> {
    // These inputs draw on the loaded agents and sources, the listing, the inactive ids and the
    // frozen keys, so this step must come after the ones that fill them.
    SourceProviderRegistryInputs registry_inputs(*a.process_host);
    registry_inputs.home = home;
    registry_inputs.store_root = root;
    registry_inputs.git = a.git_locator;
    registry_inputs.git_remote_settings = inputs.git_remote_settings;
    registry_inputs.agents = a.agents;
    registry_inputs.source_extensions = a.source_components;
    registry_inputs.listing = a.listing_records;
    registry_inputs.inactive_agent_ids = a.inactive_agent_ids;
    registry_inputs.frozen_project_keys = a.frozen_project_keys;
    auto registry = CORVANE_TRY(build_source_provider_registry(registry_inputs));
    // The bindings take the ids and share the provider pointers before the registry's list is
    // moved away. The discovery index and the skill action service therefore work with the same
    // provider objects under the same ids.
    std::vector<discovery::ProviderBinding> bindings;
    for (const auto& provider : registry.providers) {
      bindings.push_back({provider.registry_id, provider.provider});
    }
    a.source_providers = std::move(registry.providers);
    a.agent_providers = std::move(registry.agent_providers);
    // This one repository is passed on to the provider index, the lifecycle, the discovery
    // decisions and both text job services.
    a.discovery_repository = std::make_shared<persistence::StateStoreDiscoveryRepository>(*a.store);
    auto index = discovery::build_provider_index(std::move(bindings), a.discovery_repository);
    if (!index) return std::unexpected(ServiceError::Source{std::move(index.error())});
    a.provider_index = std::make_shared<const discovery::ProviderIndex>(std::move(*index));
    return {};
  }));
  CORVANE_TRY(a.run(Step::store_views, [&]() -> std::expected<void, ServiceError> {
    const persistence::StateStore& store = *a.store;
    a.catalog_view = std::make_shared<lifecycle::StateStoreCatalogPort>(
        store, lifecycle::recovery::default_cleanup_checks(store).leftovers);
    lifecycle::ApplicationBatchContext context;
    context.pending_scope = lifecycle::recovery::default_entry_scope_builder();
    context.planners = lifecycle::lifecycle_batch_target_planners();
    a.batch_view = std::make_shared<lifecycle::StateStoreApplicationBatchPort>(
        store, lifecycle::application_batch_apply(store, std::move(context)));
    auto ports = std::make_shared<SubagentStorePorts>(a.store);
    // The aliasing constructor of shared_ptr gives a pointer to the port that owns the whole
    // SubagentStorePorts. The store and the runner that the port refers to thus live as long as
    // anyone holds subagent_port; a pointer owning the port alone would not keep them.
    a.subagent_port = std::shared_ptr<lifecycle::SubagentPort>(ports, &ports->port);
    return {};
  }));
  CORVANE_TRY(a.run(Step::library_lookup, [&]() -> std::expected<void, ServiceError> {
    // The library's changes run the Git found then, not the one found at the start.
    lifecycle::GitLocator git = [locator = a.git_locator]() -> std::optional<fs::path> {
      auto found = locator->current();
      // No Git at the time of the call is an ordinary answer, not an error.
      if (!found) return std::nullopt;
      return fs::path(found->path);
    };
    // inputs.clock must not be null: this step and several later ones dereference it.
    a.library_lookup =
        std::make_shared<lifecycle::ManagedLibraryPort>(*a.store, std::move(git), *inputs.clock);
    return {};
  }));
  // What the discovery and skill action services share of the providers: the index with its
  // operation locks, the access guards across processes and the store's source rows.
  CORVANE_TRY(a.run(Step::provider_handles, [&]() -> std::expected<void, ServiceError> {
    // The lifecycle, the sync ports and the discovery service all get this object, so their
    // operations are guarded through the one source_operations runtime.
    a.operation_ports = std::make_shared<DiscoverySourceOperations>(a.source_operations);
    // Filled through a pointer to non-const and stored as one to const only when complete, so no
    // other part sees it with fields still missing.
    auto lifecycle = std::make_shared<discovery::SourceLifecycle>();
    lifecycle->repository = a.discovery_repository;
    lifecycle->library = a.library_lookup;
    lifecycle->source_rows = std::make_shared<persistence::StateStoreSourceRemoval>(*a.store);
    lifecycle->providers = a.provider_index;
    lifecycle->access_guards = a.operation_ports;
    // This must be the same folder that build_source_provider_registry gives its Git providers as
    // their cache; with another one, the release would look in the wrong place.
    lifecycle->orphaned_sources = std::make_shared<GitCacheRelease>(
        root / std::string(source_providers::k_git_cache_directory));
    a.lifecycle = std::move(lifecycle);
    return {};
  }));
  CORVANE_TRY(a.run(Step::agent_detector, [&]() -> std::expected<void, ServiceError> {
    // One target per loaded agent, pairing its id with its command line candidates; inactive
    // agents get no target.
    std::vector<agent_detection::AgentProbeTarget> targets;
    for (const auto& agent : a.agents) {
      targets.push_back({agent->identity().agent_id, agent->cli_candidates()});
    }
    a.detector = std::make_shared<agent_detection::ProbingAgentDetector>(
        home, std::move(targets), *a.process_host, inputs.environment);
    return {};
  }));
  CORVANE_TRY(a.run(Step::agent_runner, [&]() -> std::expected<void, ServiceError> {
    // The runtime's own settings service is made many steps later, but the runner needs its
    // concurrency when it is built. A temporary service therefore reads the stored preferences
    // from the same store, and preferences that cannot be read end the build.
    settings::SettingsService stored(std::make_shared<settings::StateStoreSettingsStore>(*a.store));
    auto preferences = stored.load_effective_preferences();
    if (!preferences) return std::unexpected(ServiceError::Settings{preferences.error()});
    const std::size_t concurrency = preferences->agent_invocation_concurrency;
    // The runner takes the agents through a base type, so the list is built anew from the same
    // shared pointers; the agents themselves are not copied.
    const std::vector<std::shared_ptr<const base::AgentInvocationProvider>> invokers(
        a.agents.begin(), a.agents.end());
    auto runner =
        agent_detection::build_agent_runner(invokers, a.detector, *a.process_host, concurrency);
    if (!runner) {
      return std::unexpected(ServiceError::coded(
          "agent_invocation", std::string(base::agent_invocation_error_code(runner.error()))));
    }
    a.agent_runner = std::move(*runner);
    return {};
  }));
  // The ports of backups and account snapshots need the providers, the agent detector and the
  // store, and nothing after them needs them.
  CORVANE_TRY(a.run(Step::sync_ports, [&]() -> std::expected<void, ServiceError> {
    a.sync_ports = assemble_sync_ports(a.store, a.provider_index, a.operation_ports, a.agents, home,
                                       a.detector, *inputs.clock);
    return {};
  }));
  CORVANE_TRY(a.run(Step::translation_jobs, [&]() -> std::expected<void, ServiceError> {
    // The discovery repository is passed twice because it fills two of the roles that create asks
    // for. The agent runner goes in as well, which is why the runner's step comes first.
    auto created = discovery::DescriptionTranslations::create(
        a.discovery_repository, a.discovery_repository,
        std::make_shared<persistence::StateStoreTranslationStore>(*a.store), a.agent_runner,
        inputs.description_events, *inputs.clock);
    if (!created) return std::unexpected(ServiceError::coded("internal", created.error()));
    a.translations =
        std::make_shared<const discovery::DescriptionTranslations>(std::move(*created));
    return {};
  }));
  // Marking is a step apart from making the service. By then translation_jobs is recorded, so a
  // failure here releases the service at its proper turn.
  CORVANE_TRY(a.run(Step::interrupted_translations, [&]() -> std::expected<void, ServiceError> {
    return mark_interrupted(a.translations->jobs());
  }));
  CORVANE_TRY(a.run(Step::subagents, [&]() -> std::expected<void, ServiceError> {
    subagents::AgentProviders providers(a.agents.begin(), a.agents.end());
    a.subagents = std::make_shared<subagents::SubagentServices>(
        std::move(providers), home, a.catalog_view, a.batch_view, a.subagent_port, a.detector);
    // The runner is not among the constructor's arguments, so it is set here, before another step
    // can get hold of the services.
    a.subagents->set_agent_runner(a.agent_runner);
    return {};
  }));
  CORVANE_TRY(a.run(Step::agent_provider_index, [&]() -> std::expected<void, ServiceError> {
    // This starts the skill action service with the agents' providers alone; the next step adds
    // the source providers, and skill_actions adds the remaining ports.
    auto index = catalog::SkillActionService::create(a.catalog_view, a.batch_view,
                                                     a.agent_providers, a.detector, home);
    if (!index) return std::unexpected(ServiceError::SkillsAction{std::move(index.error())});
    a.skill_index.emplace(std::move(*index));
    return {};
  }));
  CORVANE_TRY(a.run(Step::source_provider_index, [&]() -> std::expected<void, ServiceError> {
    auto indexed = catalog::index_source_providers(std::move(*a.skill_index), a.source_providers);
    // The call above was given the service by move, so what the optional still holds is a
    // moved-from object. It is cleared before the result is looked at, so a failure does not leave
    // it behind.
    a.skill_index.reset();
    if (!indexed) return std::unexpected(ServiceError::SkillsAction{std::move(indexed.error())});
    a.skill_index.emplace(std::move(*indexed));
    return {};
  }));
  CORVANE_TRY(a.run(Step::skill_actions, [&]() -> std::expected<void, ServiceError> {
    const persistence::StateStore& store = *a.store;
    // The ports are added while the service can still be changed; after the move below it is
    // shared as const. The clock is wrapped with the aliasing constructor over an empty pointer,
    // so this shared pointer owns nothing and will not delete it.
    a.skill_index->with_source_access(std::make_shared<GatedSourceAccess>(a.lifecycle))
        .with_source_operation_store(
            std::make_shared<persistence::StateStoreSourceOperationLog>(store),
            std::make_shared<lifecycle::StateStoreSourceCheckCommitPort>(store))
        .with_git_probe(a.git_locator)
        .with_location_revealer(std::make_shared<catalog::DesktopLocationRevealer>(
            *a.process_host, opener_tools(inputs.environment)))
        // The clock outlives the runtime, so the service only borrows it.
        .with_clock(
            std::shared_ptr<const base::Clock>(std::shared_ptr<const void>(), inputs.clock));
    a.skill_actions =
        std::make_shared<const catalog::SkillActionService>(std::move(*a.skill_index));
    a.skill_index.reset();
    return {};
  }));
  CORVANE_TRY(a.run(Step::discovery, [&]() -> std::expected<void, ServiceError> {
    const persistence::StateStore& store = *a.store;
    auto decisions = std::make_shared<discovery::DecisionContext>();
    decisions->candidates = a.discovery_repository;
    decisions->library = a.library_lookup;
    // The reader is given the lifecycle and not the providers themselves, so it uses the same
    // index and access guards as the service.
    decisions->content = std::make_shared<discovery::ProviderCandidateContentReader>(a.lifecycle);
    decisions->managed_skills = std::make_shared<lifecycle::StoreManagedSkillQuery>(store);
    discovery::DiscoveryServicePorts ports{
        a.lifecycle,
        std::move(decisions),
        std::make_shared<persistence::StateStoreSourceOperationLog>(store),
        std::make_shared<persistence::StateStoreCoordinator>(
            store, lifecycle::recovery::default_entry_scope_builder()),
        a.operation_ports,
        std::make_shared<BuiltinSourceEventFilter>(inputs.discovery_events)};
    const auto tools = opener_tools(inputs.environment);
    // The service is completed with both openers before it is shared as const. One DesktopOpener
    // class serves the two ports, and its kind decides whether a target is opened as a web address
    // or as a folder.
    auto service = discovery::DiscoveryService(std::move(ports), *inputs.clock)
                       .with_browser_opener(std::make_shared<DesktopOpener>(
                           DesktopOpener::Kind::browser, *a.process_host, tools))
                       .with_directory_opener(std::make_shared<DesktopOpener>(
                           DesktopOpener::Kind::directory, *a.process_host, tools));
    a.discovery = std::make_shared<const discovery::DiscoveryService>(std::move(service));
    // This works through the finished service, so every port above has to be in place before the
    // call.
    auto current = ensure_builtin_source_current(*a.discovery, store);
    // A failed step is not recorded and drop will not be called for it, so the service is let go
    // here, ahead of the parts it was built from.
    if (!current) a.discovery.reset();
    return current;
  }));
  CORVANE_TRY(a.run(Step::description_jobs, [&]() -> std::expected<void, ServiceError> {
    // Built much like the translations, with the repository again in two roles, but this service
    // also takes the lifecycle.
    auto created = discovery::SourceDescriptions::create(
        a.lifecycle, a.discovery_repository, a.discovery_repository,
        std::make_shared<persistence::StateStoreSourceDescriptionStore>(*a.store), a.agent_runner,
        inputs.description_events, *inputs.clock);
    if (!created) return std::unexpected(ServiceError::coded("internal", created.error()));
    a.source_descriptions =
        std::make_shared<const discovery::SourceDescriptions>(std::move(*created));
    return {};
  }));
  // As with the translations, the service is already recorded when the marking runs, so a failure
  // here releases it in order.
  CORVANE_TRY(a.run(Step::interrupted_descriptions, [&]() -> std::expected<void, ServiceError> {
    return mark_interrupted(a.source_descriptions->jobs());
  }));
  CORVANE_TRY(a.run(Step::startup_contributions, [&]() -> std::expected<void, ServiceError> {
    std::vector<AgentComponentOwner> owners;
    for (const auto& agent : a.agents) owners.push_back(agent_component_owner(*agent));
    // The owners cover loaded agents only, while the listing goes in whole, so a source extension
    // that did not load is still known as the owner of its component.
    a.components = build_component_registry(owners, a.listing_records);
    a.startup_contributions = build_startup_contributions();
    return {};
  }));
  CORVANE_TRY(a.run(Step::settings, [&]() -> std::expected<void, ServiceError> {
    // This service is the one the runtime keeps; the one in the agent_runner step was local to
    // that step. Both read the same store.
    a.settings = std::make_shared<const settings::SettingsService>(
        std::make_shared<settings::StateStoreSettingsStore>(*a.store));
    return {};
  }));
  // The account's parts; the account service itself is made by the first account operation
  // that needs it, so a runtime without network or keyring starts all the same.
  CORVANE_TRY(a.run(Step::account, [&]() -> std::expected<void, ServiceError> {
    a.sync_activity = std::make_shared<const host_services::SyncActivityStore>(root);
    a.account_sync_state = std::make_shared<AccountSyncState>();
    a.browser =
        std::make_shared<ProcessBrowserOpener>(*a.process_host, opener_tools(inputs.environment));
    return {};
  }));
  CORVANE_TRY(a.run(Step::leases, [&]() -> std::expected<void, ServiceError> {
    a.leases = RuntimeLeases::create();
    return {};
  }));

  // No step that could fail follows. The members take copies of the Assembly's handles, so the
  // shared parts gain an owner that outlives it. Parts that are not listed here, such as the
  // lifecycle, the provider index and the detector, live on only as long as a service holds them.
  DesktopRuntime::Members members;
  members.extensions = a.extensions;
  members.active_extension_ids = a.active_extension_ids;
  members.extension_diagnostics = a.diagnostics;
  members.inactive_agent_ids = a.inactive_agent_ids;
  members.git_prerequisite = a.git_prerequisite;
  members.git_locator = a.git_locator;
  members.components = a.components;
  members.startup_contributions = a.startup_contributions;
  members.discovery = a.discovery;
  members.library_lookup = a.library_lookup;
  members.translations = a.translations;
  members.source_descriptions = a.source_descriptions;
  members.agent_runner = a.agent_runner;
  members.skill_actions = a.skill_actions;
  members.subagents = a.subagents;
  members.settings = a.settings;
  members.sync_ports = a.sync_ports;
  members.account_configuration = inputs.account_configuration;
  members.sync_activity = a.sync_activity;
  members.account_sync_state = a.account_sync_state;
  members.browser = a.browser;
  members.store_root = root;
  members.leases = a.leases;
  members.store = a.store;
  members.source_operations = a.source_operations;
  members.process_host = a.process_host;
  members.home_folder = home;
  members.startup_recovery_failure = a.recovery_failure;
  members.clock = inputs.clock;
  members.start_sync_thread = inputs.start_sync_thread;
  // This must come before the Assembly is destroyed. Otherwise its destructor would shut down the
  // agent runner and the Git prerequisite that the runtime has just been given, and tell the
  // observer of releases for a build that succeeded.
  a.hand_over();
  return std::make_shared<DesktopRuntime>(std::move(members));
}

}  // namespace corvane::bootstrap
