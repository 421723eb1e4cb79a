// DesktopRuntime: the one object that holds every service of the back end, built once by
// `build_runtime` (build_runtime.hpp), and the blocking operation behind each command of the
// front end (the facade), each named after its command.
//
// An operation that changes state, or starts work that outlives the call, holds a runtime lease
// while it runs, so that an exit waits for it; reads of local state take none and keep answering
// while the application closes. Results and failures of the services are passed on unchanged; a
// change that was carried out is never reported as failed because the view after it could not
// be read (the result then has no view, and the page reads again).
//
// Exit: `begin_shutdown` stops what could still start work (idempotent); `is_quiescent` answers
// true once closing has begun and nothing runs. A child process whose end cannot be confirmed
// holds the exit back for a grace period only.
//
// Thread-safety: the members never change after the build; every facade operation may run on
// any thread at the same time as the others.
#pragma once

#include <atomic>
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/agent_detection/agent_runner.hpp"
#include "corvane/agent_detection/git_prerequisite.hpp"
#include "corvane/agent_detection/system_git.hpp"
#include "corvane/base/clock.hpp"
#include "corvane/bootstrap/account/account_login.hpp"
#include "corvane/bootstrap/account/account_service_assembly.hpp"
#include "corvane/bootstrap/account/account_sync_state.hpp"
#include "corvane/bootstrap/cancellation/source_operation_runtime.hpp"
#include "corvane/bootstrap/configuration.hpp"
#include "corvane/bootstrap/registries/builtin_skill_views.hpp"
#include "corvane/bootstrap/registries/component_registry.hpp"
#include "corvane/bootstrap/runtime/runtime_leases.hpp"
#include "corvane/bootstrap/runtime/runtime_notifier.hpp"
#include "corvane/bootstrap/service_error.hpp"
#include "corvane/catalog/applications/skill_application_requests.hpp"
#include "corvane/catalog/conflicts/agent_conflicts.hpp"
#include "corvane/catalog/content/local_content.hpp"
#include "corvane/catalog/detail/skill_detail.hpp"
#include "corvane/catalog/originals/agent_originals.hpp"
#include "corvane/catalog/removal/skill_removal.hpp"
#include "corvane/catalog/service/skill_action_service.hpp"
#include "corvane/catalog/snapshot/skills_snapshot.hpp"
#include "corvane/catalog/sources/source_conflicts.hpp"
#include "corvane/catalog/sources/source_sync.hpp"
#include "corvane/discovery/descriptions/source_descriptions.hpp"
#include "corvane/discovery/service/discovery_service.hpp"
#include "corvane/discovery/translation/description_translations.hpp"
#include "corvane/extension_runtime/registry/extension_loading.hpp"
#include "corvane/extension_runtime/registry/package_installation.hpp"
#include "corvane/extension_runtime/registry/registry_store.hpp"
#include "corvane/host_services/account/session_operations.hpp"
#include "corvane/host_services/account/sync_activity_records.hpp"
#include "corvane/host_services/account/sync_activity_store.hpp"
#include "corvane/lifecycle/ports/managed_library_port.hpp"
#include "corvane/membership_sync/backup/backup_progress.hpp"
#include "corvane/membership_sync/backup/backup_snapshot.hpp"
#include "corvane/membership_sync/ports/snapshot_sync_ports.hpp"
#include "corvane/persistence/db/state_store.hpp"
#include "corvane/platform/process/process_owner.hpp"
#include "corvane/settings/service/settings_service.hpp"
#include "corvane/settings/updates/update_check.hpp"
#include "corvane/subagents/description_drafting.hpp"
#include "corvane/subagents/subagent_commands.hpp"
#include "corvane/subagents/subagent_request.hpp"
#include "corvane/subagents/subagent_services.hpp"
#include "corvane/subagents/subagents_snapshot.hpp"
#include "corvane/sync_contracts/history.hpp"
#include "corvane/sync_contracts/sync_identity.hpp"

namespace corvane::bootstrap {

inline constexpr std::string_view k_agent_extension_inactive = "agent_extension_inactive";
inline constexpr std::string_view k_agent_extension_inactive_message =
    "Agent extension is inactive: ";
inline constexpr std::string_view k_builtin_not_found = "builtin_not_found";
inline constexpr std::string_view k_builtin_not_found_message = "Built-in Skill was not found: ";
// The platform this build names in the presentation context.
inline constexpr std::string_view k_presentation_platform = "linux";
// How long an exit waits for child processes whose end could not be confirmed, once everything
// else has stopped.
inline constexpr std::chrono::seconds k_retained_child_grace{10};

// What the `ui_contributions` command answers as its "startup" and "pages" lists.
struct StartupContributions {
  std::vector<std::string> startup;
  std::vector<std::string> pages;

  friend bool operator==(const StartupContributions&, const StartupContributions&) = default;
};

// The skills page's view; the built-in skills join it with the built-in source.
struct SkillsSnapshot {
  catalog::SkillsView view;
  // In the built-in source's order.
  std::vector<BuiltInSkillView> builtins;
};

// A skill's source check started in the background: its operation, the skill, and the skill's
// source status as it stood when the check started.
struct SourceCheckStarted {
  std::string operation_id;
  std::vector<std::string> affected;
  persistence::ContentSourceSnapshot value;
};

// The extensions page's view: the registry's listing completed with what this process runs
// (the active ids, the start-up diagnostics) and the store's usage counts.
using ExtensionSnapshot = extension_runtime::ExtensionListing;

// The answer of an extension change. The change stands whether or not the view after it could be
// read; without a view the page reads it again.
struct ExtensionChangeResult {
  std::optional<ExtensionSnapshot> snapshot;
  bool view_stale() const { return !snapshot.has_value(); }
};

struct PresentationContext {
  std::string platform;
  std::string home_directory;

  friend bool operator==(const PresentationContext&, const PresentationContext&) = default;
};

// Starts `body` on a detached thread of its own named "account-sync"; false when no thread
// could be started (`body` is then dropped unrun).
using AccountSyncThreadStarter = bool (*)(std::function<void()> body);
bool start_account_sync_thread(std::function<void()> body);

// The delays of the background account synchronisation, in seconds.
inline constexpr std::uint64_t k_first_sync_delay = 1;
inline constexpr std::uint64_t k_sync_delay = 60;
inline constexpr std::uint64_t k_sync_failure_delay = 300;
inline constexpr std::uint64_t k_sync_retry_cap = 900;

inline constexpr std::string_view k_sync_worker_unavailable = "snapshot_sync_worker_unavailable";
inline constexpr std::string_view k_sync_worker_unavailable_message =
    "Account synchronization worker could not start";
inline constexpr std::string_view k_sync_status_unavailable = "snapshot_sync_status_unavailable";

class DesktopRuntime : public std::enable_shared_from_this<DesktopRuntime> {
 public:
  // The members, in the order in which they are released (after the Git prerequisite is asked
  // to stop an installation in progress).
  struct Members {
    std::shared_ptr<extension_runtime::ExtensionRegistry> extensions;
    std::vector<std::string> active_extension_ids;
    std::vector<extension_runtime::ExtensionLoadDiagnostic> extension_diagnostics;
    std::vector<std::string> inactive_agent_ids;
    std::shared_ptr<agent_detection::GitPrerequisite> git_prerequisite;
    std::shared_ptr<agent_detection::SystemGitLocator> git_locator;
    // Which module provides each component of the running system.
    ComponentRegistry components;
    StartupContributions startup_contributions;
    std::shared_ptr<const discovery::DiscoveryService> discovery;
    std::shared_ptr<lifecycle::ManagedLibraryPort> library_lookup;
    // The two kinds of agent text job: candidates' descriptions translated, and a source's
    // one-sentence description.
    std::shared_ptr<const discovery::DescriptionTranslations> translations;
    std::shared_ptr<const discovery::SourceDescriptions> source_descriptions;
    // The agent text jobs of every service run on this one runner.
    std::shared_ptr<agent_detection::AgentRunner> agent_runner;
    std::shared_ptr<const catalog::SkillActionService> skill_actions;
    std::shared_ptr<const subagents::SubagentServices> subagents;
    std::shared_ptr<const settings::SettingsService> settings;
    // How backups and account snapshots reach this device's store, sources and agents; built
    // once and shared by every such operation.
    std::shared_ptr<membership_sync::SnapshotSyncPorts> sync_ports;
    // The account. The configuration the runtime was built with; none: the compiled-in one with
    // its environment overrides, read anew by every account operation.
    std::optional<AccountServiceConfiguration> account_configuration;
    // The synchronisations' activity records under the data folder, and their shared state.
    std::shared_ptr<const host_services::SyncActivityStore> sync_activity;
    std::shared_ptr<AccountSyncState> account_sync_state = std::make_shared<AccountSyncState>();
    // Made by the first account operation that needs it.
    std::shared_ptr<AccountServiceCell> account_client = std::make_shared<AccountServiceCell>();
    // Where sign-in pages and the account's web pages open.
    std::shared_ptr<const host_services::BrowserOpener> browser;
    std::shared_ptr<const host_services::AccountClock> account_clock =
        std::make_shared<const host_services::AccountClock>();
    std::filesystem::path store_root;
    std::shared_ptr<RuntimeLeases> leases;
    std::shared_ptr<const persistence::StateStore> store;
    std::shared_ptr<SourceOperationRuntime> source_operations;
    std::optional<platform::ProcessOwner> process_host;
    std::filesystem::path home_folder;
    // What the recovery run at start-up could not settle; its entries stay listed as unfinished.
    std::optional<std::string> startup_recovery_failure;
    const base::Clock* clock = &base::SystemClock::instance();
    // Starts the background account synchronisation's thread; false when it could not start.
    AccountSyncThreadStarter start_sync_thread = start_account_sync_thread;
  };

  explicit DesktopRuntime(Members members);
  ~DesktopRuntime();
  DesktopRuntime(const DesktopRuntime&) = delete;
  DesktopRuntime& operator=(const DesktopRuntime&) = delete;

  const Members& members() const { return members_; }

  // --- Exit ------------------------------------------------------------------------------------

  // Stops the account synchronisation's waits, closes the lease registry (setting every
  // attached cancellation flag, a sign-in's among them), shuts both kinds of agent text job and
  // the agent runner's jobs down and asks the Git prerequisite to end an installation.
  // Idempotent.
  void begin_shutdown();
  // Closing, no lease held, both kinds of agent text job and the agent runner idle, no retained
  // child running (or the grace period over), the Git prerequisite idle.
  bool is_quiescent();
  // Whether an exit went ahead past child processes that could not be confirmed ended.
  bool left_retained_children() const { return left_retained_children_.load(); }

  // --- Skill library ---------------------------------------------------------------------------

  std::expected<SkillsSnapshot, ServiceError> skills_snapshot(
      const std::optional<std::string>& agent_id) const;
  std::expected<catalog::SkillDetail, ServiceError> skill_detail(
      const std::string& center_id) const;
  std::expected<catalog::SkillOperationResult, ServiceError> set_skill_applications(
      const catalog::SkillApplicationRequest& request) const;
  std::expected<catalog::SkillOperationResult, ServiceError> command_skill_application(
      const std::string& center_id, const std::string& agent_id,
      catalog::SkillApplicationCommand command) const;
  std::expected<std::optional<catalog::ApplicationReceipt>, ServiceError>
  skill_application_operation(const std::string& operation_id) const;
  std::expected<void, ServiceError> recover_managed_state() const;
  std::expected<void, ServiceError> install_builtin_skill(const std::string& builtin_id,
                                                          const std::string& agent_id) const;
  // The built-ins after the change; none when they could not be read again (the change stands).
  std::expected<std::optional<std::vector<BuiltInSkillView>>, ServiceError>
  set_builtin_skill_hidden(const std::string& builtin_id, bool hidden) const;

  std::expected<catalog::SkillRemovalPreview, ServiceError> preview_skill_removal(
      const std::string& center_id) const;
  std::expected<catalog::SkillRemovalOutcome, ServiceError> remove_skill(
      const std::string& center_id, const std::string& confirmation) const;
  std::expected<catalog::ContentChangeReceipt, ServiceError> restore_skill_version(
      const std::string& center_id, const std::string& version_id) const;
  std::expected<catalog::ContentChangeReceipt, ServiceError> save_skill_local_content(
      const std::string& center_id) const;
  // Starts the check on a thread of its own, which holds this call's lease until it ends.
  std::expected<SourceCheckStarted, ServiceError> check_skill_source(
      const std::string& center_id) const;
  std::expected<catalog::SourceSyncResult, ServiceError> sync_skill_source(
      const std::string& center_id, const std::string& confirmation) const;
  std::expected<catalog::SourceConflictPreview, ServiceError> preview_source_conflict(
      const std::string& center_id) const;
  std::expected<void, ServiceError> reveal_skill_location(const std::string& center_id,
                                                          const std::string& agent_id) const;
  std::expected<content_contracts::ContentComparison, ServiceError> compare_agent_content(
      const std::string& center_id, const std::string& agent_id) const;
  std::expected<catalog::AgentConflictPreview, ServiceError> preview_agent_conflict(
      const std::string& center_id, const std::string& agent_id,
      const std::optional<std::string>& candidate_item_id) const;
  std::expected<catalog::SkillOperationResult, ServiceError> resolve_agent_conflict(
      const catalog::AgentConflictRequest& request) const;
  std::expected<catalog::AgentOriginalRestorePreview, ServiceError> preview_agent_original_restore(
      const std::string& center_id, const std::string& agent_id,
      const std::string& original_id) const;
  std::expected<catalog::SkillOperationResult, ServiceError> restore_agent_original(
      const catalog::RestoreAgentOriginalRequest& request) const;
  std::expected<catalog::AgentOriginalExportResult, ServiceError> export_agent_original(
      const catalog::ExportAgentOriginalRequest& request) const;

  // --- Sources and discovery ------------------------------------------------------------------
  //
  // The built-in skills source is the application's own: its removal and refresh are refused
  // before any lease, and its provider, operations and events are left out of every answer.
  // Every issue message leaves as the public message of its code.

  // The new source's id.
  std::expected<std::string, ServiceError> add_source(
      std::string_view provider_id, const source_providers::SourceInput& input) const;
  std::expected<discovery::AddSourcesResult, ServiceError> add_sources(
      std::string_view provider_id, const std::vector<source_providers::SourceInput>& inputs) const;
  // The removal's diagnostics.
  std::expected<std::vector<SourceProviderError>, ServiceError> remove_source(
      std::string_view source_id) const;
  std::expected<discovery::SourceBatchResult, ServiceError> refresh_sources(
      const discovery::RefreshSelection& target) const;
  std::expected<discovery::SourceBatchResult, ServiceError> discover_sources(
      const discovery::DiscoveryRequest& request) const;
  std::expected<void, ServiceError> open_source_browser(std::string_view source_id) const;
  std::expected<void, ServiceError> open_source_directory(std::string_view source_id) const;
  std::expected<discovery::PreparedDirectory, ServiceError> prepare_source_directory(
      std::string_view source_id, const std::optional<std::string>& item_id) const;
  std::expected<std::string, ServiceError> source_browser_address(std::string_view source_id) const;
  std::expected<std::vector<discovery::SourceMemberUpdate>, ServiceError> source_update_results(
      std::string_view operation_id) const;
  // None for an unknown operation and for one of the built-in source.
  std::expected<std::optional<persistence::SourceOperationRecord>, ServiceError>
  source_operation_status(std::string_view operation_id) const;
  std::optional<discovery::OperationPreview> source_operation_preview(
      std::string_view operation_id) const;
  // Takes no lease, so an operation can still be stopped while the application closes. Without
  // an id, the one running operation.
  std::expected<persistence::SourceOperationRecord, ServiceError> cancel_source_operation(
      const std::optional<std::string>& operation_id) const;
  std::expected<std::vector<extension_runtime::SourceProviderDescriptor>, ServiceError>
  source_providers() const;

  // The sources and discovery pages' one read: the discovery service's snapshot without the
  // built-in source's provider, sources and operations, with both kinds of description draft
  // and the unfinished changes of the store, made public.
  std::expected<discovery::DiscoverySnapshot, ServiceError> discovery_snapshot() const;

  // What a decision batch would release, with its confirmation token. Candidates of the
  // built-in source are refused, the whole batch with them.
  std::expected<discovery::DecisionPreview, ServiceError> preview_discovery_decisions(
      const std::vector<discovery::DecisionChange>& changes) const;
  // The completed item ids, in ascending order.
  std::expected<std::vector<std::string>, ServiceError> set_discovery_decisions(
      const std::vector<discovery::DecisionChange>& changes,
      const std::optional<std::string>& confirmation) const;
  // The candidate's item id.
  std::expected<std::string, ServiceError> resolve_discovery_conflict(
      const std::string& item_id, discovery::ConflictResolution resolution,
      const std::optional<std::string>& new_name) const;
  // The candidate beside the library skill of its name.
  std::expected<content_contracts::ContentComparison, ServiceError> compare_discovery_content(
      const std::string& item_id) const;

  // --- Agent text jobs: translated candidate descriptions and source descriptions -------------
  //
  // A start takes the agent's saved extra arguments from the settings; the request names the
  // agent. Candidates of the built-in source are refused before any lease when a translation is
  // started, saved or confirmed.

  std::expected<persistence::DescriptionTranslationOperation, ServiceError>
  start_description_translation(const std::string& operation_id,
                                const std::vector<std::string>& item_ids,
                                const std::string& target_language,
                                const std::string& agent_id) const;
  std::expected<std::optional<persistence::DescriptionTranslationOperation>, ServiceError>
  description_translation_operation(const std::string& operation_id) const;
  // False when nothing of the operation was left to cancel.
  std::expected<bool, ServiceError> cancel_description_translation(
      const std::string& operation_id) const;
  std::vector<base::AgentInvocationDescriptor> description_translation_agents() const;
  std::expected<persistence::TranslationDraftState, ServiceError>
  save_description_translation_draft(const std::string& item_id, const std::string& text,
                                     std::uint64_t expected_revision) const;
  std::expected<persistence::TranslationDraftState, ServiceError> confirm_description_translation(
      const std::string& item_id, std::uint64_t expected_revision) const;
  std::expected<persistence::TranslationDraftState, ServiceError>
  discard_description_translation_draft(const std::string& item_id,
                                        std::uint64_t expected_revision) const;

  std::expected<persistence::DescriptionTranslationOperation, ServiceError>
  start_source_description(const std::string& operation_id, const std::string& source_id,
                           const std::string& target_language, const std::string& agent_id) const;
  std::expected<std::optional<persistence::DescriptionTranslationOperation>, ServiceError>
  source_description_operation(const std::string& operation_id) const;
  std::expected<bool, ServiceError> cancel_source_description(
      const std::string& operation_id) const;
  // No expected revision for a source that has no description yet.
  std::expected<persistence::TranslationDraftState, ServiceError> save_source_description_draft(
      const std::string& source_id, const std::string& text, const std::string& target_language,
      std::optional<std::uint64_t> expected_revision) const;
  std::expected<persistence::TranslationDraftState, ServiceError> confirm_source_description(
      const std::string& source_id, std::uint64_t expected_revision) const;
  std::expected<persistence::TranslationDraftState, ServiceError> discard_source_description_draft(
      const std::string& source_id, std::uint64_t expected_revision) const;

  // --- Subagents -------------------------------------------------------------------------------

  std::expected<subagents::SubagentsSnapshot, ServiceError> subagents_snapshot() const;
  std::expected<subagents::SubagentPreview, ServiceError> preview_subagent(
      const subagents::SubagentRequest& request) const;
  std::expected<subagents::SubagentCommandResult, ServiceError> command_subagent(
      const subagents::SubagentRequest& request) const;
  std::expected<std::optional<subagents::SubagentOperationRecord>, ServiceError> subagent_operation(
      const std::string& operation_id) const;
  std::expected<std::string, ServiceError> subagent_description_draft(
      const subagents::DescriptionDraftRequest& request) const;
  std::vector<base::AgentInvocationDescriptor> subagent_description_agents() const;
  bool cancel_subagent_description_draft(const std::string& request_id) const;

  // --- Settings --------------------------------------------------------------------------------
  //
  // The desktop port is the shell's, passed on unchanged. A change while the application closes
  // is "settings_busy".

  settings::SettingsResult<settings::SettingsView> settings_snapshot(
      settings::DesktopSystemPort& desktop) const;
  // An agent's extra arguments are first checked against that agent's rules
  // ("settings_invalid_value" for an unknown agent or an argument it refuses).
  settings::SettingsResult<settings::SettingsView> change_setting(
      settings::SettingsChange change, settings::DesktopSystemPort& desktop) const;
  // Applies the stored settings to the desktop.
  settings::SettingsResult<settings::SettingsView> apply_settings(
      settings::DesktopSystemPort& desktop) const;
  std::expected<settings::UpdateCheckResult, settings::UpdateCheckError> check_updates(
      std::string_view running_version, const settings::LatestVersionSource& latest) const;

  // --- Account ---------------------------------------------------------------------------------
  //
  // Every operation reaches the runtime's one account service, made by the first that needs it;
  // when making it failed, every later one answers that failure. Each holds a lease while it
  // works (refused while the application closes: "account_busy"), except where said otherwise.

  // The configuration the runtime was built with, else the compiled-in one with the
  // environment's overrides, read anew. No lease.
  std::expected<AccountServiceConfiguration, AccountError> account_service_configuration() const;
  // The account service, made on the first call. No lease.
  AccountServiceOutcome account_service() const;

  // The stored session and the sign-in under way; asks the service nothing.
  std::expected<host_services::AccountView, AccountError> account_view() const;
  // Starts a browser sign-in: the loopback listener ("account_service_unavailable" when none
  // can be bound) and the start request. The attempt keeps this call's lease until it ends.
  std::expected<AccountLoginAttempt, AccountError> login_account(LoginIdentity identity) const;
  // After a completed sign-in: the profile and this device's sync access fetched (each asked
  // again for about three seconds while the session is busy, then their failures ignored),
  // then the stored session read again; `completed` when that read fails or
  // there is no account service. No lease.
  host_services::AccountSessionState login_account_finish(
      host_services::AccountSessionState completed) const;
  // Whether a sign-in was under way and is now asked to stop. No lease, so a waiting sign-in
  // can be stopped while it holds one.
  std::expected<bool, AccountError> cancel_account_login() const;
  // The waiting sign-in's approval page opened again. No lease.
  std::expected<void, AccountError> reopen_account_login() const;
  // The session renewed when it must be and the profile fetched again.
  std::expected<host_services::AccountSessionState, AccountError> recheck_account() const;
  std::expected<host_services::AccountLogoutResult, AccountError> logout_account() const;
  // This device's sync access asked for and recorded in the stored profile; the session after
  // it, whatever the access (a refusal is no failure).
  std::expected<host_services::AccountSessionState, AccountError> acquire_account_sync() const;
  // Replaces a vault that reads as "account_credentials_invalid" with a signed-out one.
  std::expected<void, AccountError> reset_account_credentials() const;
  std::expected<void, AccountError> recover_account_credentials() const;
  // "<language>/account/" of the website origin in the browser; the language is "en" or
  // "zh-CN" exactly. Needs no account service.
  std::expected<void, AccountError> open_account_website(std::string_view language) const;
  // The stored session, read under a lease (for the synchronisations).
  std::expected<host_services::AccountSessionState, AccountError> account_session_under_lease()
      const;
  // One page of the account's cloud history. The cursor (at most 1024 bytes, each 0x21 to 0x7E)
  // is checked before anything else ("snapshot_history_invalid_request"); a refused lease is
  // "account_busy". Failures are account-sync errors.
  std::expected<sync_contracts::SnapshotHistoryPage, ServiceError> account_history_page(
      std::string_view cursor) const;

  // --- Account synchronisation -----------------------------------------------------------------
  //
  // Every operation that talks to the account's snapshot repository holds a lease for its whole
  // run; two on the same repository exclude each other without waiting ("snapshot_git_busy",
  // "snapshot_git_transfer_busy"). Failures are account-sync errors, whose message is
  // "Account synchronization could not be completed.".

  // Who is signed in for synchronisation: the session's account and device at the configured
  // service origin; none when nobody is signed in. "account_busy" while the application closes.
  std::expected<std::optional<sync_contracts::SnapshotSyncOwner>, ServiceError>
  account_sync_context() const;
  // One synchronisation. Its outcome is recorded in the owner's sync activity after the lease
  // is released; a record that could not be written is not reported here, but by the status.
  // While another synchronisation of this runtime runs (the background pass), the call waits
  // for it to end: that pass read the library before this call, so a change made just before
  // would be missing from its outcome. The next pass is this call's, or is shared with the
  // calls that waited with it, and its outcome is recorded once.
  std::expected<host_services::SnapshotSyncReport, ServiceError> synchronize_account() const;
  // One synchronisation for `rule`'s callers, saying whether this call ran the pass or joined
  // one (the background worker joins a pass under way, `JoinRule::any`).
  JoinedRun<std::expected<host_services::SnapshotSyncReport, ServiceError>>::Answer
  synchronize_account_joined(JoinRule rule) const;
  // The signed-in owner's recorded sync activity; none when nobody is signed in, before the
  // first recorded attempt, or when the owner changed while it was read.
  // "snapshot_sync_worker_unavailable" after the background worker could not start,
  // "snapshot_sync_status_unavailable" when the activity cannot be read or the owner's last
  // outcome could not be written.
  std::expected<std::optional<host_services::SnapshotSyncActivity>, ServiceError>
  account_sync_status() const;
  // One pass of the background synchronisation; the next delay in seconds: 60 after a success
  // or without an owner, 300 after a failure that a retry cannot mend, after a retryable one
  // twice `previous_delay` within 60 to 900. The settings are applied again after a confirmed
  // run and the page told after every run, unless the owner changed meanwhile.
  std::uint64_t background_account_sync(RuntimeNotifier& notifier,
                                        std::uint64_t previous_delay) const;
  // Starts the background synchronisation once per runtime, under a lease that its thread
  // keeps until closing begins; a later call succeeds without starting another. A thread that
  // cannot start is "snapshot_sync_worker_unavailable", and the status says so until a start
  // succeeds.
  std::expected<void, ServiceError> start_account_sync_worker(
      std::shared_ptr<RuntimeNotifier> notifier) const;

  // --- Backups ---------------------------------------------------------------------------------
  //
  // Each holds a lease while it works (the preview too, although it changes nothing) and reports
  // how far it got to `progress`, on its own thread. Failures are the backup service's.

  std::expected<sync_contracts::SnapshotExportReceipt, ServiceError> export_account_backup(
      const membership_sync::SnapshotBackupFolder& folder,
      const membership_sync::BackupProgressObserver& progress = {}) const;
  // The backup read, checked and prepared for this device; nothing is changed.
  std::expected<membership_sync::PreparedSnapshotImport, ServiceError> preview_account_backup(
      const std::string& source, const membership_sync::SourceMappings& mappings,
      const membership_sync::BackupProgressObserver& progress = {}) const;
  std::expected<membership_sync::SnapshotApplyResult, ServiceError> import_account_backup(
      const membership_sync::SnapshotBackupImportRequest& request,
      const membership_sync::BackupProgressObserver& progress = {}) const;

  // --- Extensions and presentation -------------------------------------------------------------

  std::expected<ExtensionSnapshot, ServiceError> extension_snapshot() const;
  std::expected<ExtensionChangeResult, ServiceError> grant_extension(
      const std::string& extension_id, extension_runtime::PermissionSet granted,
      std::uint64_t expected_revision) const;
  std::expected<ExtensionChangeResult, ServiceError> remove_extension(
      const std::string& extension_id, std::uint64_t expected_revision) const;
  std::expected<ExtensionChangeResult, ServiceError> set_extension_enabled(
      const std::string& extension_id, bool enabled, std::uint64_t expected_revision) const;
  std::expected<ExtensionChangeResult, ServiceError> restore_bundled_extension(
      const std::string& extension_id, std::uint64_t expected_revision) const;
  std::expected<extension_runtime::InstallPreview, ServiceError> preview_extension_install(
      const std::string& package_path) const;
  std::expected<ExtensionChangeResult, ServiceError> commit_extension_install(
      const std::string& package_path, const extension_runtime::InstallPreview& preview,
      extension_runtime::PermissionSet granted) const;
  PresentationContext desktop_presentation_context() const;
  const StartupContributions& startup_contributions() const {
    return members_.startup_contributions;
  }
  // Starts the background account synchronisation with the shell's notifier, on the first call
  // only (`start_account_sync_worker`); its failure is the status's to tell.
  std::expected<void, ServiceError> ui_contributions(
      std::shared_ptr<RuntimeNotifier> notifier) const;

  // "agent_extension_inactive" / "Agent extension is inactive: <id>" for an agent whose
  // extension is installed but not active in this runtime.
  std::expected<void, ServiceError> ensure_agent_extension_active(std::string_view agent_id) const;

 private:
  // The body of one synchronisation, run by the caller that did not join.
  std::expected<host_services::SnapshotSyncReport, ServiceError> run_sync_pass() const;

  template <typename Change>
  std::expected<ExtensionChangeResult, ServiceError> change_extensions(Change change) const;
  std::expected<void, ServiceError> check_subagent_agents(
      const subagents::SubagentRequest& request) const;
  // The extra command-line arguments the user saved for the agent, in their stored order.
  std::expected<std::vector<base::AgentCliArgument>, ServiceError> saved_agent_arguments(
      const std::string& agent_id) const;
  std::expected<std::vector<BuiltInSkillView>, ServiceError> builtin_skill_entries(
      const catalog::SkillsView& view) const;
  // The user's source scan concurrency, 1 to 5.
  std::expected<std::uint8_t, ServiceError> scan_concurrency() const;

  Members members_;
  std::atomic<bool> left_retained_children_{false};
  std::mutex exit_mutex_;
  // When everything but retained children had stopped; none while not waiting on them.
  std::optional<std::chrono::system_clock::time_point> waiting_on_children_since_;
};

}  // namespace corvane::bootstrap
