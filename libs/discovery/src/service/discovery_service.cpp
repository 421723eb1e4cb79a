/*
 * Keeps the stored record of a source operation in step with the runtime that carries it out, and
 * answers queries about sources and providers. start_operation registers with the runtime, then
 * saves and publishes a running record; finish_operation settles the final state, saves it and
 * publishes it. Between the two, reconcile lays the runtime's live view over the stored record for
 * status and cancel requests. Previews and update results are held in memory by the service, apart
 * from the operation log. The detail helpers at the end serve the operations themselves, above all
 * gated_commit, which decides between a write and a cancel.
 */
#include "corvane/discovery/service/discovery_service.hpp"

#include <algorithm>
#include <set>

#include "corvane/base/uuid.hpp"
#include "service/service_internals.hpp"

namespace corvane::discovery {

using persistence::SourceOperationRecord;
using persistence::SourceStatus;

// The clock is kept as a pointer and not owned, so it must outlive the service and whatever the
// service is moved into.
DiscoveryService::DiscoveryService(DiscoveryServicePorts ports, const base::Clock& clock)
    : lifecycle_(std::move(ports.lifecycle)),
      decisions_(std::move(ports.decisions)),
      operation_log_(std::move(ports.operation_log)),
      managed_state_(std::move(ports.managed_state)),
      operations_(std::move(ports.operations)),
      events_(std::move(ports.events)),
      previews_(std::make_shared<detail::PreviewRegistry>()),
      update_results_(std::make_shared<detail::UpdateResultCache>()),
      clock_(&clock) {}

DiscoveryService::DiscoveryService(DiscoveryService&&) noexcept = default;
DiscoveryService& DiscoveryService::operator=(DiscoveryService&&) noexcept = default;
DiscoveryService::~DiscoveryService() = default;

// Works on an expiring service: the setting is stored, then the whole service moves into the
// return value. Calls can be chained, but the object called on is left moved-from, so the caller
// must keep the result. The other with_ methods work the same way.
DiscoveryService DiscoveryService::with_directory_opener(std::shared_ptr<OpenerPort> opener) && {
  directory_opener_ = std::move(opener);
  return std::move(*this);
}

DiscoveryService DiscoveryService::with_browser_opener(std::shared_ptr<OpenerPort> opener) && {
  browser_opener_ = std::move(opener);
  return std::move(*this);
}

DiscoveryService DiscoveryService::with_snapshot_lock_wait(std::chrono::milliseconds wait) && {
  snapshot_lock_wait_ = wait;
  return std::move(*this);
}

// The longest that set_discovery_decisions waits for a busy provider while it reads a candidate's
// content under the claim.
DiscoveryService DiscoveryService::with_decision_read_wait(std::chrono::milliseconds wait) && {
  decision_read_wait_ = wait;
  return std::move(*this);
}

std::string DiscoveryService::new_operation_id() const {
  // A version 7 UUID starts with a millisecond timestamp, here from the injected clock, so ids
  // made at different milliseconds sort by time.
  return base::Uuid::new_v7(*clock_).to_string();
}

std::expected<PoisonableMutex::Guard, SourceLifecycleError> DiscoveryService::lock_provider(
    std::string_view provider_id) const {
  return lifecycle_->providers->lock_provider(provider_id);
}

std::expected<std::vector<StoredSource>, SourceLifecycleError>
DiscoveryService::list_sources_with_availability() const {
  auto sources = lifecycle_->repository->list_present_sources();
  if (!sources) return std::unexpected(SourceLifecycleError::persistence(sources.error()));
  // The status is overlaid on the list being returned and not written back, so a source shows its
  // stored status again once its provider is available.
  for (StoredSource& source : *sources) {
    std::optional<std::string> reason;
    if (const SourceProvider* provider = lifecycle_->providers->find(source.provider_id)) {
      auto availability = provider->descriptor().availability;
      if (!availability.available) reason = std::move(availability.message);
    } else {
      // The provider that saved this source is no longer registered. The source stays in the list
      // with this reason instead of vanishing.
      reason = "source provider is not available: " + source.provider_id;
    }
    if (!reason) continue;
    source.status = SourceStatus::provider_unavailable;
    source.last_error_code = "provider_unavailable";
    source.last_error_message = std::move(reason);
  }
  return std::move(*sources);
}

std::expected<std::vector<SourceProviderDescriptor>, SourceLifecycleError>
DiscoveryService::source_providers() const {
  auto in_use = lifecycle_->repository->list_present_provider_ids();
  if (!in_use) return std::unexpected(SourceLifecycleError::persistence(in_use.error()));
  std::vector<SourceProviderDescriptor> descriptors;
  std::set<std::string, std::less<>> described;
  for (const auto& [id, provider] : lifecycle_->providers->providers()) {
    descriptors.push_back(provider->descriptor());
    described.insert(descriptors.back().id);
  }
  // Registered providers come first in the index's order, then placeholders sorted by id for
  // providers that stored sources still name. With a and b registered and c, a, c in use, the
  // result is a, b and one placeholder for c.
  std::ranges::sort(*in_use);
  for (const std::string& id : *in_use) {
    if (described.insert(id).second) descriptors.push_back(placeholder_descriptor(id));
  }
  return descriptors;
}

std::expected<DiscoveryService::RunningOperation, SourceOperationFailure>
DiscoveryService::start_operation(OperationStart start) const {
  std::string id = start.operation_id ? std::move(*start.operation_id) : new_operation_id();
  const SourceOperationStartRequest request{id, start.provider_id, start.target_label,
                                            start.provider_exclusive};
  // The runtime is asked first, so an operation it refuses is neither saved nor published.
  auto handle = operations_->start(request, start.token);
  if (!handle) {
    auto error = SourceLifecycleError::provider(std::move(handle.error()));
    // The id comes from the error, because the new id belongs to no stored operation. Braced
    // initialization evaluates left to right, so the error is read before it is moved.
    return std::unexpected(SourceOperationFailure{busy_operation_id(error), std::move(error)});
  }
  SourceOperationRecord record;
  record.id = id;
  record.kind = start.kind;
  record.state = SourceOperationState::running;
  record.provider_id = start.provider_id.as_string();
  record.source_id = std::move(start.source_id);
  record.targets = std::move(start.targets);
  record.cancellable = true;
  record.cancel_requested = false;
  if (auto saved = operation_log_->save_source_operation(record); !saved) {
    return std::unexpected(
        SourceOperationFailure{id, SourceLifecycleError::persistence(std::move(saved.error()))});
  }
  // Published after the save, so a listener that looks the operation up at once finds its record.
  events_->publish_status(record);
  CancellationFlag cancellation = (*handle)->cancellation();
  return RunningOperation{std::move(record), std::move(*handle), std::move(cancellation)};
}

// Settles an operation in a fixed order: the late cancel request, the final state, the runtime,
// the log, the update results and last the event. `error` is null when the work itself returned a
// result; the counts in `outcome` then choose the state.
std::expected<void, SourceLifecycleError> DiscoveryService::finish_operation(
    SourceOperationRecord& record, OperationOutcome outcome, const SourceLifecycleError* error,
    SourceOperationHandle& handle) const {
  record.cancellable = false;
  auto requested = handle.cancel_requested();
  if (!requested) return std::unexpected(SourceLifecycleError::provider(requested.error()));
  record.cancel_requested = *requested;
  // Either side can report the cancel: the runtime, where a request arrived, or the work, which
  // stopped because of it. A cancel outranks an error, so a failure after a cancel request is
  // recorded as cancelled and without a message.
  outcome.cancelled = *requested || outcome.cancelled;
  record.processed = outcome.processed;
  if (outcome.cancelled) {
    record.state = SourceOperationState::cancelled;
    record.diagnostics = outcome.diagnostics;
  } else if (error != nullptr) {
    record.state = SourceOperationState::failed;
    record.message = error->message();
    // The error replaces whatever diagnostics the outcome carried.
    record.diagnostics = {to_provider_error(*error)};
  } else {
    record.diagnostics = outcome.diagnostics;
    if (outcome.failed == 0) {
      record.state = SourceOperationState::completed;
    } else {
      // No failures means completed, even if nothing was processed. With 3 succeeded and 1 failed
      // the state is partial; with 0 and 1 it is failed.
      record.state =
          outcome.succeeded == 0 ? SourceOperationState::failed : SourceOperationState::partial;
    }
  }
  std::vector<std::string> messages;
  for (const SourceProviderError& diagnostic : record.diagnostics) {
    // Warnings stay in the record's diagnostics but are not handed to the runtime as failure
    // messages.
    if (!diagnostic.warning_only) messages.push_back(diagnostic.message);
  }
  // If the runtime cannot finish the operation, that overrides the state chosen above. The record
  // is still saved, now as failed, which also keeps the update results from being stored below.
  if (auto finished = handle.finish(record.state, messages); !finished) {
    record.state = SourceOperationState::failed;
    record.message = finished.error().message;
    record.diagnostics = {finished.error()};
  }
  if (auto saved = operation_log_->save_source_operation(record); !saved) {
    return std::unexpected(SourceLifecycleError::persistence(std::move(saved.error())));
  }
  if (record.state == SourceOperationState::completed ||
      record.state == SourceOperationState::partial) {
    // Stored before the event goes out, so a listener told of the end can already fetch the
    // results.
    CORVANE_TRY(update_results_->store(record.id, outcome.updates));
  }
  events_->publish_status(record);
  return {};
}

// Changes just the copy it was given and saves nothing. A record that has already ended is
// returned as it is, without asking the runtime.
std::expected<SourceOperationRecord, SourceLifecycleError> DiscoveryService::reconcile(
    SourceOperationRecord record) const {
  if (record.state != SourceOperationState::running) return record;
  auto live = operations_->status(record.id);
  if (!live) return std::unexpected(SourceLifecycleError::provider(std::move(live.error())));
  // The runtime does not know the operation, so there is nothing to overlay and the stored record
  // stands.
  if (!*live) return record;
  record.cancellable = (*live)->cancellable;
  record.cancel_requested = (*live)->cancel_requested;
  const auto& failures = (*live)->failures;
  // An interruption is the one live end taken over here. For other ends the record still reads
  // running until finish_operation has saved its state.
  if ((*live)->state == SourceOperationState::failed &&
      std::ranges::find(failures, k_refresh_interrupted) != failures.end()) {
    record.state = SourceOperationState::failed;
    record.diagnostics.clear();
    for (const std::string& failure : failures) {
      record.diagnostics.push_back(
          SourceProviderError::with_message(k_refresh_interrupted, failure, true));
    }
  }
  return record;
}

// An unknown id is an empty result, not an error; errors mean that the log or the runtime could
// not be read.
std::expected<std::optional<SourceOperationRecord>, SourceLifecycleError>
DiscoveryService::source_operation_status(std::string_view operation_id) const {
  auto stored = operation_log_->load_source_operation(operation_id);
  if (!stored) return std::unexpected(SourceLifecycleError::persistence(std::move(stored.error())));
  if (!*stored) return std::nullopt;
  return CORVANE_TRY(reconcile(std::move(**stored)));
}

std::optional<OperationPreview> DiscoveryService::source_operation_preview(
    std::string_view operation_id) const {
  return previews_->copy(operation_id);
}

// With an id, cancels that operation; without one, cancels the single running operation and
// refuses when there is none or more than one. This requests the cancel and leaves the state
// running: finish_operation records the end.
std::expected<SourceOperationRecord, SourceLifecycleError>
DiscoveryService::cancel_source_operation(const std::optional<std::string>& operation_id) const {
  SourceOperationRecord record;
  if (operation_id) {
    auto stored = operation_log_->load_source_operation(*operation_id);
    if (!stored)
      return std::unexpected(SourceLifecycleError::persistence(std::move(stored.error())));
    if (!*stored) return std::unexpected(SourceLifecycleError::source_not_found(*operation_id));
    record = CORVANE_TRY(reconcile(std::move(**stored)));
  } else {
    // The log and the runtime only: anything that reads candidates through the providers would
    // wait for the very operation this cancels.
    auto stored = operation_log_->list_source_operations();
    if (!stored)
      return std::unexpected(SourceLifecycleError::persistence(std::move(stored.error())));
    std::vector<SourceOperationRecord> running;
    for (SourceOperationRecord& candidate : *stored) {
      if (candidate.state != SourceOperationState::running) continue;
      auto reconciled = CORVANE_TRY(reconcile(std::move(candidate)));
      // Checked again because reconcile can turn a running record into a failed one. With two
      // stored as running and one of them interrupted, one remains and can be cancelled without
      // naming it.
      if (reconciled.state == SourceOperationState::running)
        running.push_back(std::move(reconciled));
    }
    if (running.size() >= 2) {
      return std::unexpected(
          SourceLifecycleError::operation_not_supported("multiple source operations are active"));
    }
    if (running.empty()) {
      return std::unexpected(SourceLifecycleError::source_not_found("active source operation"));
    }
    record = std::move(running.front());
  }
  // Also reached with a given id, whose operation may have ended already.
  if (record.state != SourceOperationState::running || !record.cancellable) {
    return std::unexpected(
        SourceLifecycleError::operation_not_supported("source operation cannot be cancelled"));
  }
  // The runtime comes before the log, so the saved record carries the flags it answered with, not
  // an assumption about them.
  auto live = operations_->cancel(record.id);
  if (!live) return std::unexpected(SourceLifecycleError::provider(std::move(live.error())));
  record.cancellable = live->cancellable;
  record.cancel_requested = live->cancel_requested;
  if (auto saved = operation_log_->save_source_operation(record); !saved) {
    return std::unexpected(SourceLifecycleError::persistence(std::move(saved.error())));
  }
  // A skill's check for updates is followed by its skill's page, and announces neither its start
  // nor its end as Sources' operations do: announcing its cancel alone would leave Sources
  // showing it as still running once it ended.
  if (record.kind != persistence::SourceOperationKind::check_content) {
    events_->publish_status(record);
  }
  return record;
}

std::expected<std::vector<SourceMemberUpdate>, SourceLifecycleError>
DiscoveryService::source_update_results(std::string_view operation_id) const {
  return update_results_->copy(operation_id);
}

std::expected<StoredSource, SourceLifecycleError> DiscoveryService::find_present_source(
    std::string_view source_id) const {
  auto sources = lifecycle_->repository->list_present_sources();
  if (!sources) return std::unexpected(SourceLifecycleError::persistence(sources.error()));
  for (StoredSource& source : *sources) {
    // The first match is moved out of this call's own list, which is discarded on return.
    if (source.id == source_id) return std::move(source);
  }
  return std::unexpected(SourceLifecycleError::source_not_found(std::string(source_id)));
}

namespace detail {

// Returns true once the write has succeeded and false when a cancel won and nothing was written. A
// failure to begin the commit or to write comes back as a persistence error.
std::expected<bool, SourceLifecycleError> gated_commit(
    SourceOperationHandle& handle, const CancellationFlag& cancellation,
    const std::function<base::MessageResult<void>()>& write) {
  auto begun = handle.begin_commit();
  if (!begun) return std::unexpected(SourceLifecycleError::persistence(std::move(begun.error())));
  if (!*begun) {
    // Raises the flag as well, so code that watches it sees the cancel that closed the gate.
    cancellation.cancel();
    return false;
  }
  auto written = write();
  // Ends the commit before the result is looked at, so a write that returns an error does not
  // leave it open.
  handle.end_commit();
  if (!written)
    return std::unexpected(SourceLifecycleError::persistence(std::move(written.error())));
  return true;
}

// A descriptor without a capability list counts as having none.
bool has_capability(const SourceProviderDescriptor& descriptor,
                    extension_runtime::SourceManagementCapability capability) {
  return descriptor.management_capabilities &&
         std::ranges::find(*descriptor.management_capabilities, capability) !=
             descriptor.management_capabilities->end();
}

std::expected<SourceProviderId, SourceOperationFailure> parse_requested_provider(
    std::string_view provider_id) {
  auto id = SourceProviderId::parse(provider_id);
  if (!id) {
    // There is no operation id to report, since parsing happens before an operation is started.
    return std::unexpected(SourceOperationFailure{
        std::nullopt, SourceLifecycleError::provider(std::move(id.error()))});
  }
  return std::move(*id);
}

std::expected<SourceProviderId, SourceOperationFailure> parse_registered_provider(
    const ProviderIndex& index, std::string_view provider_id) {
  // The form of the id is checked before the index is searched, so a malformed id gets the
  // parser's error and a well-formed but unregistered one gets provider_not_found.
  auto id = CORVANE_TRY(parse_requested_provider(provider_id));
  if (index.find(provider_id) == nullptr) {
    return std::unexpected(SourceOperationFailure{
        std::nullopt, SourceLifecycleError::provider_not_found(std::string(provider_id))});
  }
  return id;
}

SourceLifecycleError cancelled_error() {
  return SourceLifecycleError::provider(content_contracts::cancelled_provider_error());
}

bool ended_by_cancellation(const SourceLifecycleError& error) {
  // The kind is tested first, so code() is read just for the two kinds accepted here. An error of
  // another kind does not count as a cancellation.
  return (error.kind() == SourceLifecycleError::Kind::coded ||
          error.kind() == SourceLifecycleError::Kind::provider) &&
         error.code() == content_contracts::k_cancelled_code;
}

}  // namespace detail
}  // namespace corvane::discovery
