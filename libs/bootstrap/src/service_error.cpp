/*
 * Gives the failures of the layers below one service error type and answers what callers ask of
 * it: its public code, whether a retry makes sense, which operation it concerns and which agents
 * block it. The code comes first, since the retry decision is taken from the code and looks at the
 * kind of error only when the code does not settle it. The conversions at the end turn account
 * sync errors into this type, calling themselves for errors wrapped in other errors. A changed
 * code string can therefore change retry behaviour as well as what is reported.
 */
#include "corvane/bootstrap/service_error.hpp"

#include <array>

#include "corvane/base/overloaded.hpp"
#include "corvane/bootstrap/cancellation/source_operation_runtime.hpp"

namespace corvane::bootstrap {

// The boxed errors move by allocating, so neither move is noexcept, as the implicit ones were not.
static_assert(!std::is_nothrow_move_constructible_v<ServiceError::Value>);
static_assert(!std::is_nothrow_move_assignable_v<ServiceError::Value>);
ServiceError::ServiceError(const ServiceError& other) = default;
ServiceError::ServiceError(ServiceError&& other) = default;
ServiceError& ServiceError::operator=(const ServiceError& other) = default;
ServiceError& ServiceError::operator=(ServiceError&& other) = default;
ServiceError::~ServiceError() = default;

namespace {

// Codes are compared whole. The array size is written out: one entry too many does not compile,
// while a size set too large leaves empty entries that would match an empty code.
constexpr std::array<std::string_view, 9> k_retryable_sync_codes = {
    "account_busy",
    "snapshot_git_busy",
    "snapshot_sync_busy",
    "snapshot_remote_busy",
    "snapshot_git_transfer_busy",
    "snapshot_sync_upload_deferred",
    "account_service_unavailable",
    "snapshot_remote_unavailable",
    "snapshot_git_transfer_unavailable",
};

// Listing the final codes keeps "do not retry" apart from "not a known sync code". The ending of a
// code decides nothing: "snapshot_remote_unavailable" may be retried, but
// "snapshot_history_version_unavailable" may not.
constexpr std::array<std::string_view, 18> k_final_sync_codes = {
    "invalid_sync_decisions",
    "account_login_required",
    "membership_device_limit",
    "active_membership_required",
    "account_exchange_interrupted",
    "snapshot_sync_review_required",
    "snapshot_resolution_duplicate",
    "snapshot_sync_capacity_exceeded",
    "snapshot_history_invalid_request",
    "snapshot_sync_merge_base_required",
    "snapshot_remote_generation_changed",
    "snapshot_resolution_invalid_choice",
    "snapshot_history_version_unavailable",
    "snapshot_resolution_unknown_conflict",
    "snapshot_resolution_unresolved_markers",
    "snapshot_sync_operation_identity_changed",
    "snapshot_resolution_incompatible_choices",
    "snapshot_sync_saved_protection_unavailable",
};

// The code of an engine failure as the service layer reports it: a malformed snapshot anywhere
// inside shows as the bare "invalid_snapshot", because its detail names internal files.
std::string membership_code(const membership_sync::SnapshotSyncError& error) {
  if (const auto* format = error.format_error()) return format->bare_code();
  return error.code();
}

// These failures share one message, so only the code tells them apart.
ServiceError coded_sync_failure(std::string code) {
  return ServiceError::coded(std::move(code), std::string(k_account_sync_failed_message));
}

ServiceError from_step(const membership_sync::SnapshotSyncStepError& error) {
  using Kind = membership_sync::SnapshotSyncStepError::Kind;
  // Account and baseline steps are reduced to their code. Other steps keep the whole step error,
  // which blocked_agent_ids() later needs to reach an import error inside it.
  if (error.kind() == Kind::Account || error.kind() == Kind::Baseline) {
    return coded_sync_failure(error.code());
  }
  return ServiceError::SnapshotBackup{error};
}

// Finds the source error whether or not an operation id came with it. The pointer refers into the
// given error and is valid only as long as that error is; null means it is of another kind.
const SourceLifecycleError* source_error_of(const ServiceError& error) {
  if (const auto* source = error.get_if<ServiceError::Source>()) return &source->error;
  if (const auto* operation = error.get_if<ServiceError::SourceOperation>()) {
    return &operation->error;
  }
  return nullptr;
}

// Only a provider's failure says whether it may be retried; source management's own failures
// are final unless their code says otherwise.
bool source_retryable(const SourceLifecycleError& error) {
  if (const auto* provider = error.provider_error()) return provider->retryable;
  return false;
}

}  // namespace

std::string_view code(const StateStoreError& error) {
  using Kind = StateStoreError::Kind;
  // Asked before the kind, so an error that counts as busy reports "busy" whatever its kind; the
  // switch sees only the others.
  if (error.is_busy()) return "busy";
  // Without a default label the compiler can warn about a kind that is not listed. Such a kind
  // would report "state_failed".
  switch (error.kind()) {
    case Kind::unsupported_schema_version:
      return "unsupported_state";
    case Kind::incomplete_mutations:
      return "state_incomplete";
    case Kind::busy:
    case Kind::unreadable:
    case Kind::database:
    case Kind::filesystem:
    case Kind::recovery_failed:
      break;
  }
  return "state_failed";
}

std::string code(const LibraryError& error) { return error.public_code(); }

std::string_view code(const ExtensionError& error) { return error.code(); }

std::string code(const SourceLifecycleError& error) {
  using Kind = SourceLifecycleError::Kind;
  // A persistence failure hides its own code behind "state_failed", and a library failure shows
  // the code of the library error it carries, or "library_failed" when it carries none. The
  // remaining kinds report their own code.
  switch (error.kind()) {
    case Kind::persistence:
      return "state_failed";
    case Kind::library:
      if (const auto* library = error.library_error()) return code(*library);
      return "library_failed";
    case Kind::provider_contract:
    case Kind::provider_not_found:
    case Kind::provider_unavailable:
    case Kind::source_not_found:
    case Kind::operation_not_supported:
    case Kind::coded:
    case Kind::provider:
      break;
  }
  return error.code();
}

std::string_view code(SettingsErrorKind kind) { return settings::settings_error_code(kind); }

std::string code(const SkillsActionError& error) { return error.code(); }

// An empty result means the code is in neither list and the caller must decide by other means. For
// example, "account_busy" gives true, "account_login_required" gives false and "busy" gives
// nothing. A code in both lists would count as retryable, because that list is searched first.
std::optional<bool> account_sync_retry_decision(std::string_view code) {
  for (auto retryable : k_retryable_sync_codes) {
    if (retryable == code) return true;
  }
  for (auto final_code : k_final_sync_codes) {
    if (final_code == code) return false;
  }
  return std::nullopt;
}

std::string ServiceError::code() const {
  // Protected and history restore errors report the code of the error they wrap, to any depth, so
  // wrapping does not change the code. The free functions are called with their namespace because
  // inside this class the plain name means this member.
  return std::visit(base::Overloaded{
                        [](const Store& e) { return std::string(bootstrap::code(e.error)); },
                        [](const Library& e) { return bootstrap::code(e.error); },
                        [](const Extension& e) { return std::string(bootstrap::code(e.error)); },
                        [](const Source& e) { return bootstrap::code(e.error); },
                        [](const SourceOperation& e) { return bootstrap::code(e.error); },
                        [](const Discovery& e) { return e.error.code(); },
                        [](const SkillsAction& e) { return bootstrap::code(e.error); },
                        [](const Subagent& e) { return e.code; },
                        [](const Settings& e) { return std::string(bootstrap::code(e.kind)); },
                        [](const Translation& e) {
                          return std::string(discovery::description_job_error_code(e.kind));
                        },
                        [](const SnapshotContent& e) { return std::string(e.error.code()); },
                        [](const SnapshotBackup& e) { return e.error.code(); },
                        [](const Protected& e) { return e.inner->code(); },
                        [](const HistoryRestore& e) { return e.inner->code(); },
                        [](const Internal&) { return std::string("internal"); },
                        [](const SourceRuntime& e) {
                          // A source runtime error carries only text, so its prefix is what tells
                          // a busy source from a failed state.
                          return std::string(e.display_text.starts_with(k_source_busy_prefix)
                                                 ? "source_busy"
                                                 : "state_failed");
                        },
                        [](const Coded& e) { return e.code; },
                    },
                    value_);
}

bool ServiceError::is_retryable() const {
  const std::string public_code = code();
  // The sync lists are asked first and by code alone, so a protected error wrapping an
  // "account_busy" failure is retryable too.
  if (auto decision = account_sync_retry_decision(public_code)) return *decision;
  if (public_code == "busy" || public_code == "extension_busy") return true;
  // This has to stay ahead of the checks by kind. A source runtime error without the busy prefix
  // has the code "state_failed"; without this test it would reach the SourceRuntime check below
  // and count as retryable.
  if (public_code == "state_failed" || public_code == "state_incomplete" ||
      public_code == "unsupported_state" || public_code == "confirmation_required") {
    return false;
  }
  // From here on only the outermost error is examined; an error wrapped in another has been judged
  // by its code.
  if (const auto* source = source_error_of(*this)) return source_retryable(*source);
  if (const auto* settings = get_if<Settings>()) return settings->kind == SettingsErrorKind::busy;
  // Only the "source_busy" case gets this far, as the other code of this kind was answered above.
  if (get_if<SourceRuntime>()) return true;
  return false;
}

std::optional<std::string> ServiceError::operation_id() const {
  if (const auto* operation = get_if<SourceOperation>()) return operation->operation_id;
  if (const auto* runtime = get_if<SourceRuntime>()) {
    if (runtime->display_text.starts_with(k_source_busy_prefix)) {
      // Everything after the prefix is taken as the id, so the text may hold nothing behind it. A
      // text that is just the prefix gives an empty id, not an absent one.
      return runtime->display_text.substr(k_source_busy_prefix.size());
    }
  }
  return std::nullopt;
}

// An empty list means that this error names no blocking agents. Protected and history restore
// errors are not opened, so ids inside them are not reported.
std::vector<std::string> ServiceError::blocked_agent_ids() const {
  if (const auto* library = get_if<Library>()) {
    if (const auto* inactive = library->error.get_if<LibraryError::AgentExtensionsInactive>()) {
      return inactive->agent_ids;
    }
  } else if (const auto* discovery = get_if<Discovery>()) {
    if (const auto* inactive = discovery->error.get_if<DiscoveryError::AgentExtensionsInactive>()) {
      return inactive->agent_ids;
    }
  } else if (const auto* action = get_if<SkillsAction>()) {
    if (const auto* blocked = action->error.as<SkillsActionError::BlockedAgents>()) {
      return blocked->blocked.agent_ids;
    }
  } else if (const auto* backup = get_if<SnapshotBackup>()) {
    if (const auto* import = backup->error.import_error()) return import->agent_ids();
  }
  return {};
}

ServiceError ServiceError::from_account_sync_error(const AccountSyncError& error) {
  return std::visit(
      base::Overloaded{
          [](const AccountSyncError::Context& context) {
            // Contexts can nest. The inner error is converted first and then joined with the
            // receipt of its own context, so no receipt is lost on the way out.
            return protected_by(context.receipt, from_account_sync_error(*context.inner));
          },
          [](const SnapshotBaselineError& baseline) {
            return coded_sync_failure(std::string(sync_contracts::code(baseline)));
          },
          [](const membership_sync::SnapshotSyncStepError& step) { return from_step(step); },
          [](const membership_sync::SnapshotSyncError& sync) {
            return coded_sync_failure(membership_code(sync));
          },
      },
      error.value());
}

ServiceError ServiceError::from_sync_step_error(const AccountSyncStepError& error) {
  using Step = AccountSyncStepError;
  return std::visit(
      base::Overloaded{
          [](const membership_sync::SnapshotSyncStepError& step) { return from_step(step); },
          [](const membership_sync::SnapshotSyncError& sync) {
            return coded_sync_failure(membership_code(sync));
          },
          [](const SnapshotBaselineError& baseline) {
            return coded_sync_failure(std::string(sync_contracts::code(baseline)));
          },
          [](const Step::ConfirmationRequired&) -> ServiceError {
            // Kept as a step error instead of a coded sync failure. The return type above is
            // spelled out because std::visit needs the same type from each handler, and this one
            // builds a SnapshotBackup.
            return SnapshotBackup{membership_sync::SnapshotSyncStepError(
                membership_sync::SnapshotSyncStepError::Kind::ConfirmationRequired)};
          },
          [](const Step::ProtectedStep& step) {
            return protected_by(step.receipt, from_sync_step_error(*step.inner));
          },
          // Kept with its progress even on this path, so the user still sees how far the
          // restore got.
          [](const Step::HistoryRestore& step) {
            return history_restore(*step.progress, from_sync_step_error(*step.inner));
          },
      },
      error.value());
}

ServiceError ServiceError::from_history_restore_step_error(const AccountSyncStepError& error) {
  // Handles a restore that is the outermost error. One that sits deeper, such as inside a
  // protected step, gets its progress attached by from_sync_step_error.
  if (const auto* restore = std::get_if<AccountSyncStepError::HistoryRestore>(&error.value())) {
    return history_restore(*restore->progress, from_sync_step_error(*restore->inner));
  }
  return from_sync_step_error(error);
}

// The code is the same for any baseline error, and the baseline's own code travels in the message.
// This code is in neither retry list, so the lists leave the retry decision open.
ServiceError sync_status_unavailable_error(SnapshotBaselineError error) {
  return ServiceError::coded("snapshot_sync_status_unavailable",
                             std::string(sync_contracts::code(error)));
}

}  // namespace corvane::bootstrap
