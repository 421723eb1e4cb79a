// ServiceError: the one error value with which every operation of the runtime fails.
//
// It wraps the error of whichever domain service failed, or carries a code of its own. Its
// public code, retry flag and details are derived here; `public_error` (public_error.hpp) turns
// it into what the front end is shown. The conversions from the account-sync services' failures
// keep the protection receipt or history-restore progress that goes with a failure.
//
// Plain value, safe to copy and move between threads; every function here is pure.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "corvane/bootstrap/domain_errors.hpp"
#include "corvane/membership_sync/box.hpp"
#include "corvane/membership_sync/sync_errors.hpp"
#include "corvane/sync_contracts/protection.hpp"
#include "corvane/sync_contracts/snapshot_import_errors.hpp"
#include "corvane/sync_contracts/sync_errors.hpp"

namespace corvane::bootstrap {

using membership_sync::AccountSyncError;
using membership_sync::AccountSyncStepError;
using membership_sync::Box;
using membership_sync::SnapshotBackupError;
using membership_sync::SnapshotContentError;
using sync_contracts::SnapshotBaselineError;
using sync_contracts::SnapshotHistoryRestoreProgress;
using sync_contracts::SnapshotImportProtectionReceipt;

// The message that account-sync failures carry inside the runtime; the front end is shown the
// public message of their code instead.
inline constexpr std::string_view k_account_sync_failed_message =
    "Account synchronization could not be completed.";

// The start-up's codes for a data folder the user must put right: a part of it is a link to
// elsewhere, or its database file is empty or damaged (kept as it is). The error's field is the
// path.
inline constexpr std::string_view k_data_folder_link = "data_folder_link";
inline constexpr std::string_view k_data_folder_unwritable = "data_folder_unwritable";
inline constexpr std::string_view k_state_database_damaged = "state_database_damaged";

namespace detail {

template <typename T, typename Variant>
inline constexpr bool is_alternative_of = false;
template <typename T, typename... Alternatives>
inline constexpr bool is_alternative_of<T, std::variant<Alternatives...>> =
    (std::is_same_v<T, Alternatives> || ...);

}  // namespace detail

class ServiceError {
 public:
  struct Store {
    StateStoreError error;
  };
  struct Library {
    LibraryError error;
  };
  struct Extension {
    ExtensionError error;
  };
  struct Source {
    SourceLifecycleError error;
  };
  // A failure of an operation that starts a source operation: the id of the operation it
  // started, or of the running one that refused it, when there is one.
  struct SourceOperation {
    std::optional<std::string> operation_id;
    SourceLifecycleError error;
  };
  struct Discovery {
    DiscoveryError error;
  };
  struct SkillsAction {
    SkillsActionError error;
  };
  struct Subagent {
    std::string code;
  };
  struct Settings {
    SettingsErrorKind kind;
  };
  struct Translation {
    DescriptionJobError kind;
  };
  struct SnapshotContent {
    SnapshotContentError error;
  };
  struct SnapshotBackup {
    SnapshotBackupError error;
  };
  struct Protected {
    SnapshotImportProtectionReceipt receipt;
    Box<ServiceError> inner;
  };
  struct HistoryRestore {
    Box<ServiceError> inner;
    Box<SnapshotHistoryRestoreProgress> progress;
  };
  // A poisoned lock of the runtime.
  struct Internal {};
  // A failure of the source-operation runtime, known by its display text.
  struct SourceRuntime {
    std::string display_text;
  };
  // A code of the runtime's own; `message` is internal and never shown. `field` names what the
  // error is about where the user needs it to act (a start-up failure's path in the data
  // folder).
  struct Coded {
    std::string code;
    std::string message;
    std::optional<std::string> field = std::nullopt;
  };

  using Value =
      std::variant<Store, Library, Extension, Source, SourceOperation, Discovery, SkillsAction,
                   Subagent, Settings, Translation, SnapshotContent, SnapshotBackup, Protected,
                   HistoryRestore, Internal, SourceRuntime, Coded>;

  // From one of the alternatives alone: asking whether the variant can be made from any type
  // would ask it again of the boxed errors inside two alternatives, which Clang refuses as a
  // constraint that depends on itself.
  template <typename T>
  requires detail::is_alternative_of<std::remove_cvref_t<T>, Value> ServiceError(T&& value)
      : value_(std::forward<T>(value)) {}  // NOLINT: implicit on purpose

  // Defined in one file: copying, moving and destroying the variant of every domain's errors
  // would otherwise be compiled again in each file that passes one on. The same as the
  // implicit ones, exception specifications included.
  ServiceError(const ServiceError& other);
  ServiceError(ServiceError&& other);
  ServiceError& operator=(const ServiceError& other);
  ServiceError& operator=(ServiceError&& other);
  ~ServiceError();

  static ServiceError coded(std::string code, std::string message) {
    return Coded{std::move(code), std::move(message)};
  }
  static ServiceError internal() { return Internal{}; }
  static ServiceError source_operation(SourceOperationFailure failure) {
    return SourceOperation{std::move(failure.operation_id), std::move(failure.error)};
  }
  // What an operation that needs a runtime lease answers once the application is closing.
  static ServiceError runtime_closing() {
    return Coded{"runtime_closing", "runtime is shutting down"};
  }
  static ServiceError protected_by(SnapshotImportProtectionReceipt receipt, ServiceError inner) {
    return Protected{std::move(receipt), std::move(inner)};
  }
  static ServiceError history_restore(SnapshotHistoryRestoreProgress progress, ServiceError inner) {
    return HistoryRestore{std::move(inner), std::move(progress)};
  }

  // Conversions of the account-sync services' failures.
  static ServiceError from_account_sync_error(const AccountSyncError& error);
  static ServiceError from_sync_step_error(const AccountSyncStepError& error);
  static ServiceError from_history_restore_step_error(const AccountSyncStepError& error);

  const Value& value() const { return value_; }
  template <typename T>
  const T* get_if() const {
    return std::get_if<T>(&value_);
  }

  // The public snake_case code.
  std::string code() const;
  // Whether repeating the same call later may succeed.
  bool is_retryable() const;
  // The source operation the error is about.
  std::optional<std::string> operation_id() const;
  // The agents whose inactive extensions block the action; empty when none.
  std::vector<std::string> blocked_agent_ids() const;

 private:
  Value value_;
};

// The status of account sync when the sync baseline cannot be read.
ServiceError sync_status_unavailable_error(SnapshotBaselineError error);

// The fixed retry decision of an account-sync code, if it has one.
std::optional<bool> account_sync_retry_decision(std::string_view code);

// The public codes of the domain errors.
std::string_view code(const StateStoreError& error);
std::string code(const LibraryError& error);
std::string_view code(const ExtensionError& error);
// Source management's own kinds answer by the runtime's table: "state_failed" for a failure of
// its state, the library's codes for a wrapped library failure.
std::string code(const SourceLifecycleError& error);
std::string_view code(SettingsErrorKind kind);
std::string code(const SkillsActionError& error);

}  // namespace corvane::bootstrap
