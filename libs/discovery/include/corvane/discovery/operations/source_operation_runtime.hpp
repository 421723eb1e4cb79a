// What the discovery service needs of the source operation runtime: starting an operation under
// a provider with its cancellation flag, the operation's handle (commit gate, cancellation,
// finish), the live status and cancellation of an operation by id, and the provider access
// guards ("provider.<id>.lock" in the runtime's directory, locked across processes).
//
// The runtime keeps its state in files so that every process opening the same store sees the
// same operations; runtime assembly provides it. Every failure of start, status, cancel,
// cancel_requested and finish is a retryable SourceProviderError with code "source_busy" (a
// message "source_busy:" followed by the running operation's id) or "state_failed".
//
// Thread-safety: the runtime and the guard port are called from any thread at once; a handle
// belongs to the thread that runs its operation.
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/base/message_result.hpp"
#include "corvane/content_contracts/cancellation.hpp"
#include "corvane/content_contracts/source_provider_error.hpp"
#include "corvane/persistence/discovery/source_operation_log.hpp"
#include "corvane/source_providers/source_provider_id.hpp"

namespace corvane::discovery {

using content_contracts::CancellationFlag;
using content_contracts::SourceProviderError;
using persistence::SourceOperationState;
using source_providers::SourceProviderId;

struct SourceOperationStartRequest {
  std::string operation_id;
  // The key under which the runtime allows one running operation at a time.
  SourceProviderId provider_id;
  std::string target_label;
  // Claims the provider's access guard for the whole operation, without waiting: a claim held
  // elsewhere refuses the start with "source_busy".
  bool provider_exclusive = false;
};

// The runtime's view of one operation.
struct LiveOperationStatus {
  std::string operation_id;
  SourceOperationState state = SourceOperationState::running;
  // Among them "refresh_interrupted" for an operation whose process or handle went away.
  std::vector<std::string> failures;
  bool cancellable = false;
  bool cancel_requested = false;

  friend bool operator==(const LiveOperationStatus&, const LiveOperationStatus&) = default;
};

inline constexpr std::string_view k_refresh_interrupted = "refresh_interrupted";

// The handle of one running operation. Dropping it without finish records the operation as
// interrupted.
class SourceOperationHandle {
 public:
  virtual ~SourceOperationHandle() = default;
  // True: the operation is committing and can no longer be cancelled; false: a cancellation
  // was requested first and nothing may be written; or the failure text.
  virtual base::MessageResult<bool> begin_commit() = 0;
  // Called once after every write attempt that followed a true begin_commit.
  virtual void end_commit() = 0;
  // The operation's shared flag: the token the caller passed to start.
  virtual CancellationFlag cancellation() const = 0;
  virtual std::expected<bool, SourceProviderError> cancel_requested() = 0;
  // Records the end with the final state and the failure messages.
  virtual std::expected<void, SourceProviderError> finish(
      SourceOperationState state, const std::vector<std::string>& failures) = 0;
};

class SourceOperationRuntime {
 public:
  virtual ~SourceOperationRuntime() = default;
  // Clears `token` and adopts it as the operation's cancellation flag.
  virtual std::expected<std::unique_ptr<SourceOperationHandle>, SourceProviderError> start(
      const SourceOperationStartRequest& request, const CancellationFlag& token) = 0;
  // None when the runtime keeps no state for the id.
  virtual std::expected<std::optional<LiveOperationStatus>, SourceProviderError> status(
      std::string_view operation_id) = 0;
  // Asks the operation to stop; the updated status, or the refusal ("source operation was not
  // found", "source operation is no longer active", "source operation is committing;
  // cancellation is unavailable").
  virtual std::expected<LiveOperationStatus, SourceProviderError> cancel(
      std::string_view operation_id) = 0;
};

// A held provider access guard; dropping it unlocks and closes the lock file.
class ProviderAccessGuard {
 public:
  virtual ~ProviderAccessGuard() = default;
};

inline constexpr std::string_view k_source_io_code = "source_io";

class ProviderAccessGuards {
 public:
  virtual ~ProviderAccessGuards() = default;
  // Waits until no holder in any process has the provider's lock file. A failure is "source_io",
  // "provider {id} operation lock failed: {system error}", retryable.
  virtual std::expected<std::unique_ptr<ProviderAccessGuard>, SourceProviderError> lock_provider(
      const SourceProviderId& provider_id) = 0;
  // The same, waiting at most `wait`: a null guard when another holder kept the lock that long.
  // A runtime that cannot bound the wait keeps this default, which waits as lock_provider does.
  virtual std::expected<std::unique_ptr<ProviderAccessGuard>, SourceProviderError>
  lock_provider_within(const SourceProviderId& provider_id, std::chrono::milliseconds wait) {
    (void)wait;
    return lock_provider(provider_id);
  }
};

// The file name of a provider's access guard.
std::string provider_access_guard_file_name(const SourceProviderId& provider_id);

// The access guard of a provider named by text. The id must follow the provider id rule before
// a lock file is named after it; otherwise the refusal of SourceProviderId::parse
// ("invalid_provider_id") and no file is touched.
std::expected<std::unique_ptr<ProviderAccessGuard>, SourceProviderError> lock_provider_access(
    ProviderAccessGuards& guards, std::string_view provider_id);
// The same through lock_provider_within.
std::expected<std::unique_ptr<ProviderAccessGuard>, SourceProviderError>
lock_provider_access_within(ProviderAccessGuards& guards, std::string_view provider_id,
                            std::chrono::milliseconds wait);

}  // namespace corvane::discovery
