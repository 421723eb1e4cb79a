// SourceOperationRuntime: the long source operations (adding, refreshing and discovering sources
// through a provider, checking a library skill against its source) as files of the store root,
// so that every process that opens the same store sees them, can cancel them, and can tell when
// the process that ran one has died.
//
// Per key, in the store root:
//   refresh.<key>.state   the operation's status as compact JSON (`RefreshStatus`), replaced
//                         whole (temporary file, flush, rename): a crash leaves the old status
//                         or the new one, never a torn one
//   refresh.<key>.lock    serializes every read-modify-write of the status; never replaced
//   refresh.<key>.active  locked by the running operation's handle for its whole life, so at
//                         most one operation runs per key across all processes
//   provider.<key>.lock   the provider's claim, taken by `start` when asked and waited for by
//                         `lock_provider`
// Every lock is flock(2) on its own open, so two handles of one process exclude each other as
// two processes do. Files are created on demand and never deleted. A key must be a plain file
// name part: no "/" and no NUL.
//
// A running operation's handle keeps a watcher thread that reads the status every 20 ms and sets
// the operation's `CancellationFlag` once cancellation was requested. A status left "running"
// whose active lock nobody holds is reported failed with "refresh_interrupted" appended; a
// status file that cannot be read is reported the same way, without an id, and never stops the
// other keys from being listed, cancelled or started.
//
// Thread-safety: the runtime holds no in-process lock and may be used from any thread; a handle
// belongs to the one thread running its operation at a time.
#pragma once

#include <atomic>
#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "corvane/base/message_result.hpp"
#include "corvane/bootstrap/refresh_status.hpp"
#include "corvane/bootstrap/source_provider_error.hpp"
#include "corvane/content_contracts/cancellation.hpp"
#include "corvane/platform/lock/file_lock.hpp"

namespace corvane::bootstrap {

using content_contracts::CancellationFlag;

using SourceOperationState = RefreshState;

inline constexpr std::string_view k_source_busy_prefix = "source_busy:";
inline constexpr std::string_view k_busy_id_unknown = "unknown";
inline constexpr std::string_view k_operation_not_found = "source operation was not found";
inline constexpr std::string_view k_operation_no_longer_active =
    "source operation is no longer active";
inline constexpr std::string_view k_operation_committing =
    "source operation is committing; cancellation is unavailable";
inline constexpr std::string_view k_multiple_operations_active =
    "multiple source operations are active";
inline constexpr std::string_view k_operation_state_unavailable =
    "source operation state is unavailable";
inline constexpr std::string_view k_operation_state_changed = "source operation state changed";
inline constexpr std::string_view k_invalid_operation_key = "invalid source operation key";

// The state's name as the status file holds it: "running", "completed", ...
std::string_view source_operation_state_text(SourceOperationState state);

struct SourceOperationRequest {
  // A new version 7 UUID when absent.
  std::optional<std::string> operation_id;
  std::string key;
  std::string target;
  // Also claim provider.<key>.lock for the operation's life.
  bool lock_provider = false;
};

struct SourceOperationStatus {
  std::string operation_id;
  SourceOperationState state = SourceOperationState::Running;
  std::vector<std::string> failures;
  bool cancellable = false;
  bool cancel_requested = false;

  friend bool operator==(const SourceOperationStatus&, const SourceOperationStatus&) = default;
};

// One listed status file: its key, what it says (corrected for a dead process), and whether it
// could be read at all.
struct ListedSourceOperation {
  std::string key;
  RefreshStatus status;
  bool readable = true;
};

// A held provider.<id>.lock; unlocks and closes when destroyed.
class ProviderOperationGuard {
 public:
  explicit ProviderOperationGuard(platform::FileLockGuard guard) : guard_(std::move(guard)) {}
  bool held() const { return guard_.held(); }

 private:
  platform::FileLockGuard guard_;
};

class SourceOperationRuntime;

// The handle of one running operation; owned by whoever runs it. Dropping it stops the watcher,
// records an unfinished operation as failed with "refresh_interrupted" and releases its locks.
class SourceOperation {
 public:
  ~SourceOperation();
  SourceOperation(const SourceOperation&) = delete;
  SourceOperation& operator=(const SourceOperation&) = delete;

  // True: no longer cancellable, the results may be made permanent. False: cancellation was
  // requested and nothing may be committed.
  base::MessageResult<bool> try_begin_commit();
  base::MessageResult<void> disable_cancellation();
  const std::string& id() const { return id_; }
  CancellationFlag cancellation() const { return cancellation_; }
  std::expected<bool, SourceProviderError> cancel_requested() const;
  // Records the terminal state and the failure texts; nothing when another operation has taken
  // over the key meanwhile.
  std::expected<void, SourceProviderError> finish(SourceOperationState state,
                                                  std::vector<std::string> failures);
  // As `finish` with each error's message as a failure text; the handle counts as finished
  // whatever the outcome.
  base::MessageResult<void> finish_check(SourceOperationState state,
                                         const std::vector<SourceProviderError>& failures);

 private:
  friend class SourceOperationRuntime;
  struct Watcher;

  SourceOperation(std::filesystem::path root, std::string key, std::string id,
                  platform::FileLockGuard active, std::optional<platform::FileLockGuard> provider,
                  CancellationFlag cancellation);
  base::MessageResult<void> write_terminal(SourceOperationState state,
                                           std::vector<std::string> failures);

  std::filesystem::path root_;
  std::string key_;
  std::string id_;
  platform::FileLockGuard active_;
  std::optional<platform::FileLockGuard> provider_;
  CancellationFlag cancellation_;
  std::shared_ptr<std::atomic<bool>> stop_;
  std::shared_ptr<Watcher> wake_;
  std::thread watcher_;
  bool finished_ = false;
};

class SourceOperationRuntime {
 public:
  // Touches no file until an operation is called.
  explicit SourceOperationRuntime(std::filesystem::path store_root);

  const std::filesystem::path& store_root() const { return root_; }

  // Records the operation as running under its key and starts its watcher. "source_busy:<id>"
  // (code "source_busy") while another operation holds the key, or the provider when the request
  // claims it; "state_failed" for any other failure. A flag that is already set stays set.
  std::expected<std::unique_ptr<SourceOperation>, SourceProviderError> start(
      CancellationFlag cancellation, const SourceOperationRequest& request) const;
  // The operation with that id; without an id the one with the smallest id among all keys,
  // finished ones included.
  std::expected<std::optional<SourceOperationStatus>, SourceProviderError> status(
      const std::optional<std::string>& operation_id) const;
  // Marks the operation's cancellation; without an id the one running operation.
  std::expected<SourceOperationStatus, SourceProviderError> cancel(
      const std::optional<std::string>& operation_id) const;

  // provider.<provider id>.lock, waited for. A holder of a handle started with the provider
  // claim must not ask for its own provider: the wait would never end.
  std::expected<ProviderOperationGuard, SourceProviderError> lock_provider(
      std::string_view provider_id) const;
  // The same, waiting at most `wait`: none when another holder kept it that long.
  std::expected<std::optional<ProviderOperationGuard>, SourceProviderError> lock_provider_within(
      std::string_view provider_id, std::chrono::milliseconds wait) const;

  // `start` with its failure as the bare text, for the source check, whose caller reports it as
  // the runtime's own failure.
  base::MessageResult<std::unique_ptr<SourceOperation>> start_operation(
      CancellationFlag cancellation, const SourceOperationRequest& request) const;
  // Every status file of the store root, in enumeration order; empty when the root is missing.
  base::MessageResult<std::vector<ListedSourceOperation>> list_operations() const;

 private:
  std::filesystem::path root_;
};

// The error of the runtime's interface operations: "source_busy" when the text begins with
// "source_busy:", else "state_failed"; the whole text as message, retryable.
SourceProviderError source_operation_error(std::string text);

}  // namespace corvane::bootstrap
