/*
 * Adapts the runtime's source operations to the interfaces that discovery and source checks use.
 * DiscoverySourceOperations starts, queries and cancels operations and locks providers, wrapping
 * what the runtime returns in handles and guards that own it. States are translated in both
 * directions on the way, and runtime errors are passed on unchanged.
 */
#include "corvane/bootstrap/cancellation/source_operation_ports.hpp"

namespace corvane::bootstrap {
namespace {

using PersistedState = persistence::SourceOperationState;

// Takes the status by value so that its id and failure list can be moved out; the caller's status
// is spent afterwards.
discovery::LiveOperationStatus live_status_of(SourceOperationStatus status) {
  return {std::move(status.operation_id), operation_state_of(status.state),
          std::move(status.failures), status.cancellable, status.cancel_requested};
}

// Sole owner of one runtime operation. Calls are forwarded, and only finish() has something to
// convert, since discovery speaks in persisted states and the runtime in its own.
class OperationHandle final : public discovery::SourceOperationHandle {
 public:
  explicit OperationHandle(std::unique_ptr<SourceOperation> operation)
      : operation_(std::move(operation)) {}

  base::MessageResult<bool> begin_commit() override { return operation_->try_begin_commit(); }
  // The commit phase ends with the operation's finish; nothing is held in between.
  void end_commit() override {}
  CancellationFlag cancellation() const override { return operation_->cancellation(); }
  std::expected<bool, SourceProviderError> cancel_requested() override {
    return operation_->cancel_requested();
  }
  std::expected<void, SourceProviderError> finish(
      PersistedState state, const std::vector<std::string>& failures) override {
    return operation_->finish(refresh_state_of(state), failures);
  }

 private:
  std::unique_ptr<SourceOperation> operation_;
};

// Has no methods of its own: it keeps the ProviderOperationGuard alive, and destroying this object
// destroys that guard.
class AccessGuard final : public discovery::ProviderAccessGuard {
 public:
  explicit AccessGuard(ProviderOperationGuard guard) : guard_(std::move(guard)) {}

 private:
  ProviderOperationGuard guard_;
};

}  // namespace

// The exact inverse of operation_state_of() for the five named states, so partial becomes Partial
// and comes back as partial. A new state must be added to both switches.
SourceOperationState refresh_state_of(PersistedState state) {
  switch (state) {
    case PersistedState::running:
      return SourceOperationState::Running;
    case PersistedState::completed:
      return SourceOperationState::Completed;
    case PersistedState::partial:
      return SourceOperationState::Partial;
    case PersistedState::failed:
      return SourceOperationState::Failed;
    case PersistedState::cancelled:
      return SourceOperationState::Cancelled;
  }
  // Reached only by a value outside the enumerators, which then counts as a failure and not as
  // still running.
  return SourceOperationState::Failed;
}

PersistedState operation_state_of(SourceOperationState state) {
  switch (state) {
    case SourceOperationState::Running:
      return PersistedState::running;
    case SourceOperationState::Completed:
      return PersistedState::completed;
    case SourceOperationState::Partial:
      return PersistedState::partial;
    case SourceOperationState::Failed:
      return PersistedState::failed;
    case SourceOperationState::Cancelled:
      return PersistedState::cancelled;
  }
  return PersistedState::failed;
}

std::expected<std::unique_ptr<discovery::SourceOperationHandle>, SourceProviderError>
DiscoverySourceOperations::start(const discovery::SourceOperationStartRequest& request,
                                 const CancellationFlag& token) {
  SourceOperationRequest started;
  started.operation_id = request.operation_id;
  // The same string that lock_provider() passes, so an operation and a separate lock name a
  // provider alike.
  started.key = request.provider_id.as_string();
  started.target = request.target_label;
  started.lock_provider = request.provider_exclusive;
  auto operation = runtime_->start(token, started);
  if (!operation) return std::unexpected(std::move(operation.error()));
  return std::make_unique<OperationHandle>(std::move(*operation));
}

std::expected<std::optional<discovery::LiveOperationStatus>, SourceProviderError>
DiscoverySourceOperations::status(std::string_view operation_id) {
  auto found = runtime_->status(std::string(operation_id));
  if (!found) return std::unexpected(std::move(found.error()));
  // An unknown operation is a success with no value, which callers must tell apart from a failed
  // query.
  if (!*found) return std::nullopt;
  return live_status_of(std::move(**found));
}

std::expected<discovery::LiveOperationStatus, SourceProviderError>
DiscoverySourceOperations::cancel(std::string_view operation_id) {
  // There is no empty answer here as in status(): the result is either the operation's status or
  // an error.
  auto cancelled = runtime_->cancel(std::string(operation_id));
  if (!cancelled) return std::unexpected(std::move(cancelled.error()));
  return live_status_of(std::move(*cancelled));
}

std::expected<std::unique_ptr<discovery::ProviderAccessGuard>, SourceProviderError>
DiscoverySourceOperations::lock_provider(const source_providers::SourceProviderId& provider_id) {
  auto guard = runtime_->lock_provider(provider_id.as_string());
  if (!guard) return std::unexpected(std::move(guard.error()));
  return std::make_unique<AccessGuard>(std::move(*guard));
}

// Has three outcomes: an error, a guard, or a successful result holding a null pointer when the
// runtime gave no guard. Callers must test the pointer as well as the result.
std::expected<std::unique_ptr<discovery::ProviderAccessGuard>, SourceProviderError>
DiscoverySourceOperations::lock_provider_within(
    const source_providers::SourceProviderId& provider_id, std::chrono::milliseconds wait) {
  auto guard = runtime_->lock_provider_within(provider_id.as_string(), wait);
  if (!guard) return std::unexpected(std::move(guard.error()));
  if (!*guard) return nullptr;
  return std::make_unique<AccessGuard>(std::move(**guard));
}

// Asks the same gate as OperationHandle::begin_commit(), so a check and a discovery operation
// enter their commit phase by the same rule.
base::MessageResult<bool> SourceCheckContext::commit_gate() {
  return operation_->try_begin_commit();
}

base::MessageResult<void> SourceCheckContext::finish(
    PersistedState state, const std::vector<SourceProviderError>& failures) {
  // Uses finish_check(), which takes whole SourceProviderError values, where a discovery operation
  // finishes with plain strings.
  return operation_->finish_check(refresh_state_of(state), failures);
}

}  // namespace corvane::bootstrap
