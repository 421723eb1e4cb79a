// The one source operation runtime as its two users reach it: the discovery service starts,
// reads and cancels its operations and takes providers' access guards through
// `DiscoverySourceOperations`; a skill's source check runs with `SourceCheckContext` over the
// handle of its started operation.
//
// A cancellation flag that is already set when an operation starts stays set, so a shutdown
// that came between the flag's attachment to its runtime lease and the start is never lost.
//
// Thread-safety: `DiscoverySourceOperations` may be called from any thread at once; a handle and
// a check context belong to the one thread that runs their operation.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/base/message_result.hpp"
#include "corvane/bootstrap/cancellation/source_operation_runtime.hpp"
#include "corvane/catalog/sources/source_check.hpp"
#include "corvane/discovery/operations/source_operation_runtime.hpp"

namespace corvane::bootstrap {

// The state a status file records for the state of an operation row, and back.
SourceOperationState refresh_state_of(persistence::SourceOperationState state);
persistence::SourceOperationState operation_state_of(SourceOperationState state);

class DiscoverySourceOperations final : public discovery::SourceOperationRuntime,
                                        public discovery::ProviderAccessGuards {
 public:
  explicit DiscoverySourceOperations(
      std::shared_ptr<const bootstrap::SourceOperationRuntime> runtime)
      : runtime_(std::move(runtime)) {}

  // The provider id is the key and, claimed when the request asks, the provider's guard.
  std::expected<std::unique_ptr<discovery::SourceOperationHandle>, SourceProviderError> start(
      const discovery::SourceOperationStartRequest& request,
      const CancellationFlag& token) override;
  std::expected<std::optional<discovery::LiveOperationStatus>, SourceProviderError> status(
      std::string_view operation_id) override;
  std::expected<discovery::LiveOperationStatus, SourceProviderError> cancel(
      std::string_view operation_id) override;

  std::expected<std::unique_ptr<discovery::ProviderAccessGuard>, SourceProviderError> lock_provider(
      const source_providers::SourceProviderId& provider_id) override;
  std::expected<std::unique_ptr<discovery::ProviderAccessGuard>, SourceProviderError>
  lock_provider_within(const source_providers::SourceProviderId& provider_id,
                       std::chrono::milliseconds wait) override;

 private:
  std::shared_ptr<const bootstrap::SourceOperationRuntime> runtime_;
};

// The commit gate and the final state of a source check, over its operation's handle. Dropping
// the context releases the handle (an unfinished check is then recorded as interrupted).
class SourceCheckContext final : public catalog::SourceOperationContext {
 public:
  explicit SourceCheckContext(std::unique_ptr<SourceOperation> operation)
      : operation_(std::move(operation)) {}

  base::MessageResult<bool> commit_gate() override;
  base::MessageResult<void> finish(persistence::SourceOperationState state,
                                   const std::vector<SourceProviderError>& failures) override;

 private:
  std::unique_ptr<SourceOperation> operation_;
};

}  // namespace corvane::bootstrap
