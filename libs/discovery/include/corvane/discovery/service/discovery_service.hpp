// The discovery service: the back end of the sources and discovery pages. It adds, refreshes,
// discovers and removes sources as source operations with progress, live preview and
// cancellation, lists the providers and the sources with their providers' availability, and
// opens a source in the browser or as a local folder.
//
// Locks, always in this order and released in reverse: mutation.lock (removal), a provider's
// access guard "provider.<id>.lock" (across processes), the provider's operation lock (in the
// process). Source operations write the store only after their handle's begin_commit answered
// true, so a cancellation seen before that leaves the store as it was.
//
// Thread-safety: every entry operation may be called from any number of threads at once; the
// service owns no thread and runs provider work on the caller's thread. Progress batches arrive
// on providers' worker threads.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "corvane/base/clock.hpp"
#include "corvane/content_contracts/content_bundle.hpp"
#include "corvane/discovery/decisions/decision_records.hpp"
#include "corvane/discovery/errors/discovery_error.hpp"
#include "corvane/discovery/errors/source_lifecycle_error.hpp"
#include "corvane/discovery/gate/provider_gate.hpp"
#include "corvane/discovery/operations/discovery_event_sink.hpp"
#include "corvane/discovery/operations/operation_preview.hpp"
#include "corvane/discovery/operations/source_operation_results.hpp"
#include "corvane/discovery/operations/source_operation_runtime.hpp"
#include "corvane/discovery/service/source_lifecycle.hpp"
#include "corvane/discovery/snapshot/discovery_snapshot.hpp"
#include "corvane/persistence/discovery/source_operation_log.hpp"
#include "corvane/persistence/journal/mutation_coordinator.hpp"

namespace corvane::discovery {

namespace detail {
class PreviewRegistry;
class UpdateResultCache;
}  // namespace detail

using persistence::SourceOperationKind;
using persistence::StoredSource;
using source_providers::SourceInput;

// What a refresh works on: every source of a provider, one source, or a list of sources
// (possibly of several providers, refreshed one by one).
struct RefreshSelection {
  struct Provider {
    std::string provider_id;
  };
  struct Source {
    std::string source_id;
  };
  struct Sources {
    std::vector<std::string> source_ids;
  };
  std::variant<Provider, Source, Sources> value;
};

// Where a provider looks for sources by itself: everywhere, or below one directory.
struct DiscoveryRequest {
  std::string provider_id;
  std::optional<std::string> directory;
};

// A source's files as a local folder, at the revision saved with the source.
struct PreparedDirectory {
  std::string path;
  std::string revision;

  friend bool operator==(const PreparedDirectory&, const PreparedDirectory&) = default;
};

// The handles runtime assembly gives the service.
struct DiscoveryServicePorts {
  std::shared_ptr<const SourceLifecycle> lifecycle;
  std::shared_ptr<const DecisionContext> decisions;
  std::shared_ptr<const persistence::SourceOperationLog> operation_log;
  // The managed-state lock: mutation.lock with the unfinished-change check of the items touched.
  std::shared_ptr<persistence::CoordinatorPort> managed_state;
  std::shared_ptr<SourceOperationRuntime> operations;
  std::shared_ptr<DiscoveryEventSink> events;
};

inline constexpr std::uint8_t k_default_scan_concurrency = 5;
// Other changes give up on the store's lock after seconds: a decision does not hold it for the
// length of another operation's network fetches.
inline constexpr std::chrono::milliseconds k_decision_read_wait{30'000};

class DiscoveryService {
 public:
  explicit DiscoveryService(DiscoveryServicePorts ports,
                            const base::Clock& clock = base::SystemClock::instance());
  DiscoveryService(DiscoveryService&&) noexcept;
  DiscoveryService& operator=(DiscoveryService&&) noexcept;
  ~DiscoveryService();

  DiscoveryService with_directory_opener(std::shared_ptr<OpenerPort> opener) &&;
  DiscoveryService with_browser_opener(std::shared_ptr<OpenerPort> opener) &&;
  // How long the snapshot waits for a provider before it reports a candidate busy.
  DiscoveryService with_snapshot_lock_wait(std::chrono::milliseconds wait) &&;
  // How long a decision, holding the store's lock, waits for a provider another operation holds
  // (a refresh fetching over the network) before it answers "source_busy".
  DiscoveryService with_decision_read_wait(std::chrono::milliseconds wait) &&;

  // Shared operations.
  const SourceLifecycle& lifecycle() const { return *lifecycle_; }
  std::expected<PoisonableMutex::Guard, SourceLifecycleError> lock_provider(
      std::string_view provider_id) const;
  // The present sources; a source whose provider is not registered or unavailable reads as
  // "provider_unavailable" with the reason (never written to the store).
  std::expected<std::vector<StoredSource>, SourceLifecycleError> list_sources_with_availability()
      const;
  // The content port over this service's providers.
  SourceContentAccess source_content_access() const { return SourceContentAccess(lifecycle_); }

  // Every registered provider's descriptor in id order, then a placeholder for every provider id
  // that present sources name but no provider has.
  std::expected<std::vector<SourceProviderDescriptor>, SourceLifecycleError> source_providers()
      const;

  std::expected<AddSourcesResult, SourceOperationFailure> add_sources(
      std::string_view provider_id, const std::vector<SourceInput>& inputs,
      const CancellationFlag& token, std::uint8_t concurrency,
      std::optional<std::string> operation_id = std::nullopt) const;
  // The new source id.
  std::expected<std::string, SourceOperationFailure> add_source(
      std::string_view provider_id, const SourceInput& input, const CancellationFlag& token,
      std::uint8_t concurrency, std::optional<std::string> operation_id = std::nullopt) const;

  std::expected<SourceBatchResult, SourceOperationFailure> refresh_sources(
      const RefreshSelection& selection, const CancellationFlag& token, std::uint8_t concurrency,
      std::optional<std::string> operation_id = std::nullopt) const;
  // Concurrency 5 and a new operation id; runtime assembly refreshes the built-in skills so.
  std::expected<SourceBatchResult, SourceOperationFailure> refresh_sources_with_defaults(
      const RefreshSelection& selection, const CancellationFlag& token) const;

  std::expected<SourceBatchResult, SourceOperationFailure> discover_sources(
      const DiscoveryRequest& request, const CancellationFlag& token, std::uint8_t concurrency,
      std::optional<std::string> operation_id = std::nullopt) const;

  // The removal issues: empty, or the provider's clean-up failure (the rows are gone anyway).
  std::expected<std::vector<SourceProviderError>, SourceOperationFailure> remove_source(
      std::string_view source_id, std::optional<std::string> operation_id = std::nullopt) const;

  std::expected<std::optional<SourceOperationRecord>, SourceLifecycleError> source_operation_status(
      std::string_view operation_id) const;
  std::optional<OperationPreview> source_operation_preview(std::string_view operation_id) const;
  // Without an id: the one running operation, found from the operation log and the runtime
  // alone, so the request never waits behind the operation it cancels.
  std::expected<SourceOperationRecord, SourceLifecycleError> cancel_source_operation(
      const std::optional<std::string>& operation_id) const;
  std::expected<std::vector<SourceMemberUpdate>, SourceLifecycleError> source_update_results(
      std::string_view operation_id) const;

  std::expected<std::string, SourceLifecycleError> source_browser_address(
      std::string_view source_id) const;
  std::expected<void, SourceLifecycleError> open_source_browser(std::string_view source_id) const;
  std::expected<PreparedDirectory, SourceLifecycleError> prepare_source_directory(
      std::string_view source_id, const std::optional<std::string>& item_id,
      const CancellationFlag& cancellation) const;
  std::expected<void, SourceLifecycleError> open_source_directory(
      std::string_view source_id, const CancellationFlag& cancellation) const;

  // --- candidate decisions -----------------------------------------------------------------
  // They hold the managed-state lock of the candidates they change for their whole run; the
  // preview and the comparison only read and take no lock.

  // Applies the batch: the completed item ids in ascending order. Releasing a managed
  // candidate needs the confirmation token of the current preview ("confirmation_required",
  // "preview_stale"); nothing is written until every candidate was checked; a write that fails
  // answers the progress ("operation_failed"). Releases come first, in one batch; the ingests
  // run as one batch; then the decision rows.
  std::expected<std::vector<std::string>, DiscoveryError> set_discovery_decisions(
      const std::vector<DecisionChange>& changes,
      const std::optional<std::string>& confirmation) const;
  // What the batch would release, with the removal impact of each library skill, and the
  // confirmation token: a digest of every record looked at, independent of request order.
  std::expected<DecisionPreview, DiscoveryError> preview_discovery_decisions(
      const std::vector<DecisionChange>& changes) const;
  // Resolves a same-name conflict with a library skill: the skill takes the candidate's
  // content, or the candidate goes in under a new name. The item id.
  std::expected<std::string, DiscoveryError> resolve_discovery_conflict(
      std::string_view item_id, ConflictResolution resolution,
      const std::optional<std::string>& new_name) const;
  // The candidate's content beside its same-name library skill's.
  std::expected<content_contracts::ContentComparison, DiscoveryError> compare_with_library_skill(
      std::string_view item_id) const;

  // Refuses candidates of the built-in skills source (builtin_candidates.hpp): the guard of the
  // decisions and of the translations and their drafts, which callers run before anything else.
  std::expected<void, SourceLifecycleError> refuse_builtin_candidates(
      const std::vector<std::string>& item_ids) const;

  // The page's one read; writes nothing.
  std::expected<DiscoverySnapshot, SourceLifecycleError> discovery_snapshot() const;

 private:
  struct OperationStart;
  struct RunningOperation;
  struct AddWork;

  std::string new_operation_id() const;
  std::expected<RunningOperation, SourceOperationFailure> start_operation(
      OperationStart start) const;
  std::expected<void, SourceLifecycleError> finish_operation(SourceOperationRecord& record,
                                                             OperationOutcome outcome,
                                                             const SourceLifecycleError* error,
                                                             SourceOperationHandle& handle) const;
  std::expected<SourceOperationRecord, SourceLifecycleError> reconcile(
      SourceOperationRecord record) const;

  std::expected<AddWork, SourceLifecycleError> run_add_work(
      std::string_view provider_id, const std::vector<SourceInput>& inputs,
      RunningOperation& operation, source_providers::SourceOperationContext& context) const;
  std::expected<SourceBatchResult, SourceLifecycleError> refresh_single(
      const RefreshSelection& selection, RunningOperation& operation,
      source_providers::SourceOperationContext& context) const;
  std::expected<SourceBatchResult, SourceLifecycleError> refresh_batch(
      const std::vector<std::string>& source_ids, RunningOperation& operation,
      source_providers::SourceOperationContext& context) const;
  std::expected<SourceBatchResult, SourceLifecycleError> discover_proper(
      const DiscoveryRequest& request, RunningOperation& operation,
      source_providers::SourceOperationContext& context) const;
  std::expected<std::vector<SourceProviderError>, SourceLifecycleError> remove_source_record(
      std::string_view source_id) const;
  std::expected<StoredSource, SourceLifecycleError> find_present_source(
      std::string_view source_id) const;

  std::shared_ptr<const SourceLifecycle> lifecycle_;
  std::shared_ptr<const DecisionContext> decisions_;
  std::shared_ptr<const persistence::SourceOperationLog> operation_log_;
  std::shared_ptr<persistence::CoordinatorPort> managed_state_;
  std::shared_ptr<SourceOperationRuntime> operations_;
  std::shared_ptr<DiscoveryEventSink> events_;
  std::shared_ptr<detail::PreviewRegistry> previews_;
  std::shared_ptr<detail::UpdateResultCache> update_results_;
  std::shared_ptr<OpenerPort> directory_opener_;
  std::shared_ptr<OpenerPort> browser_opener_;
  const base::Clock* clock_;
  std::chrono::milliseconds snapshot_lock_wait_ = k_snapshot_lock_wait;
  std::chrono::milliseconds decision_read_wait_ = k_decision_read_wait;
};

}  // namespace corvane::discovery
