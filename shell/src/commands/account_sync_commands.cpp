/*
 * Carries each cloud sync command from the runtime gate to its written answer. A body moves its
 * arguments into a closure over one runtime operation; the closure then runs as blocking work and
 * its value goes to a JSON writer. Status, history and previews take this path through
 * run_operation, which announces nothing. Applies take it through run_apply, which adds the
 * settings step and the invalidation of the views. synchronize_account follows the same order by
 * itself, because its settings step depends on the state in the report.
 */
#include "account_sync_commands.hpp"

#include <functional>
#include <optional>
#include <utility>
#include <variant>

#include "corvane/bootstrap/account/account_review_operations.hpp"
#include "corvane/shell/system/desktop_system_port.hpp"
#include "corvane/shell/system/settings_application.hpp"
#include "corvane/shell/wire/backup_results.hpp"
#include "corvane/shell/wire/sync_results.hpp"

namespace corvane::shell::commands {
namespace {

using bootstrap::DesktopRuntime;

// The settings the replaced library brought, applied to the desktop; the public code of a
// failure, which never undoes the change.
std::optional<std::string> reapply_settings(DesktopShell& shell, const DesktopRuntime& runtime) {
  // Held in a local so that the port lives until the settings call that borrows it has finished.
  auto desktop = ShellSystemPort::for_this_process(shell);
  auto applied = apply_synchronized_settings(runtime, *desktop);
  // An empty optional means success here, so the result can be stored directly as a
  // `presentation_problem`.
  if (applied) return std::nullopt;
  return std::move(applied.error());
}

// One runtime operation behind the gate, its task failure answered with `task_failure`.
template <typename Value>
void run_operation(const CommandContext& context, FacadeOperation<Value> operation,
                   ResultWriter<Value> write, std::string_view task_failure) {
  // The gate comes first: a refusal is answered through the context at once, and the operation is
  // never started.
  auto runtime = pass_runtime_gate(context.state);
  if (!runtime) {
    context.fail(runtime.error());
    return;
  }
  // The closure owns the operation and the runtime handle, so neither depends on this function's
  // frame when the work runs.
  BlockingWork<Value> work = [operation = std::move(operation),
                              runtime = std::move(*runtime)]() -> std::expected<Value, ApiError> {
    auto returned = operation(*runtime);
    // An error the operation returns is converted here and keeps its service error; `task_failure`
    // below is only for a task that itself failed.
    if (!returned) return std::unexpected(ApiError::from_service_error(returned.error()));
    return std::move(*returned);
  };
  // The empty braces are the command events: what runs through here announces no change. An
  // operation that alters the library belongs in run_apply instead.
  run_blocking_command<Value>(context, std::move(work), std::move(write), {},
                              task_failed(task_failure));
}

// What the work of run_apply hands to its writer: one answer reports both the finished apply and a
// failure that came after it.
struct Applied {
  membership_sync::SnapshotApplyOutcome outcome;
  // Empty when the settings were applied; otherwise the code of the failure, while the command
  // still succeeds.
  std::optional<std::string> presentation_problem;
};

using ApplyOperation =
    std::function<std::expected<membership_sync::SnapshotApplyOutcome, bootstrap::ServiceError>(
        const DesktopRuntime&)>;

// An apply that replaces the library: the settings it brought applied after it succeeded, and
// every view told to read again once it returned, before the answer.
void run_apply(const CommandContext& context, ApplyOperation operation,
               std::string_view task_failure) {
  auto runtime = pass_runtime_gate(context.state);
  if (!runtime) {
    context.fail(runtime.error());
    return;
  }
  // The closure keeps a reference to the shell, not to the context, so the shell must outlive the
  // work.
  DesktopShell& shell = context.shell;
  BlockingWork<Applied> work = [&shell, operation = std::move(operation),
                                runtime =
                                    std::move(*runtime)]() -> std::expected<Applied, ApiError> {
    auto outcome = operation(*runtime);
    // A refused apply skips the settings but still invalidates the views, since an error alone
    // does not prove that nothing was changed.
    if (!outcome) {
      shell.emit_all_invalidated();
      return std::unexpected(ApiError::from_service_error(outcome.error()));
    }
    // The settings are applied before the invalidation below, so a view that reads again already
    // finds them in effect. Reversed, it could show the state from before them.
    Applied done{std::move(*outcome), reapply_settings(shell, *runtime)};
    shell.emit_all_invalidated();
    return done;
  };
  // No events are passed because the work has already told the views on both of its paths; an
  // event rule here would announce the same change again.
  run_blocking_command<Applied>(
      context, std::move(work),
      [](Applied& done) {
        return wire::apply_outcome_to_json_response(done.outcome, done.presentation_problem);
      },
      {}, task_failed(task_failure));
}

// Counterpart of Applied for a synchronization. An empty `presentation_problem` has two meanings
// here: the settings were applied, or the report's state did not call for applying them.
struct Synchronized {
  host_services::SnapshotSyncReport report;
  std::optional<std::string> presentation_problem;
};

}  // namespace

// Repeats the frame of run_apply with one difference: success alone does not lead to the settings
// step, the report must also be in the Confirmed state.
void synchronize_account(const CommandContext& context) {
  auto runtime = pass_runtime_gate(context.state);
  if (!runtime) {
    context.fail(runtime.error());
    return;
  }
  DesktopShell& shell = context.shell;
  BlockingWork<Synchronized> work =
      [&shell, runtime = std::move(*runtime)]() -> std::expected<Synchronized, ApiError> {
    auto report = runtime->synchronize_account();
    if (!report) {
      // What the run got as far as changing, every view reads again; before the answer.
      shell.emit_all_invalidated();
      return std::unexpected(ApiError::from_service_error(report.error()));
    }
    Synchronized done{std::move(*report), std::nullopt};
    // With any other state the problem stays std::nullopt and the desktop settings are left alone,
    // yet the views are still invalidated and the report is answered as a success.
    if (std::holds_alternative<host_services::SnapshotSyncReport::Confirmed>(done.report.state)) {
      done.presentation_problem = reapply_settings(shell, *runtime);
    }
    shell.emit_all_invalidated();
    return done;
  };
  run_blocking_command<Synchronized>(
      context, std::move(work),
      [](Synchronized& done) {
        return wire::sync_outcome_to_json_response(done.report, done.presentation_problem);
      },
      {}, task_failed("account synchronization task failed"));
}

// The operation's value is itself optional, so an empty activity is a successful result that
// reaches the writer, not an error.
void account_sync_status(const CommandContext& context) {
  run_operation<std::optional<host_services::SnapshotSyncActivity>>(
      context, [](const DesktopRuntime& runtime) { return runtime.account_sync_status(); },
      [](std::optional<host_services::SnapshotSyncActivity>& activity) {
        return wire::sync_activity_to_json_response(activity);
      },
      "Synchronization status query failed");
}

// The cursor is moved into the closure and passed on unchanged; this function neither parses nor
// checks it.
void account_history_page(const CommandContext& context, std::string cursor) {
  run_operation<sync_contracts::SnapshotHistoryPage>(
      context,
      [cursor = std::move(cursor)](const DesktopRuntime& runtime) {
        return runtime.account_history_page(cursor);
      },
      [](sync_contracts::SnapshotHistoryPage& page) {
        return wire::history_page_to_json_response(page);
      },
      "history query task failed");
}

// Goes through run_operation, so the settings are not applied and no view is told to read again.
void preview_account_sync_review(const CommandContext& context,
                                 membership_sync::SourceMappings mappings) {
  run_operation<membership_sync::SnapshotSyncReviewPreview>(
      context,
      [mappings = std::move(mappings)](const DesktopRuntime& runtime) {
        return bootstrap::preview_account_sync_review(runtime, mappings);
      },
      [](membership_sync::SnapshotSyncReviewPreview& preview) {
        return wire::sync_review_preview_to_json_response(preview);
      },
      "account review task failed");
}

// The reviewed request reaches the runtime as it was decoded. Going through run_apply is what
// brings the settings step and the invalidation, after a refusal too.
void apply_account_sync_review(const CommandContext& context,
                               membership_sync::SnapshotSyncReviewRequest request) {
  run_apply(
      context,
      [request = std::move(request)](const DesktopRuntime& runtime) {
        return bootstrap::apply_account_sync_review(runtime, request);
      },
      "account restore task failed");
}

// Both arguments are owned by the closure and lent to the operation, which gets them as const
// because the lambda is not mutable.
void preview_account_sync_conflicts(
    const CommandContext& context,
    std::vector<sync_contracts::SnapshotConflictResolution> resolutions,
    membership_sync::SourceMappings mappings) {
  run_operation<membership_sync::SnapshotSyncConflictsPreview>(
      context,
      [resolutions = std::move(resolutions),
       mappings = std::move(mappings)](const DesktopRuntime& runtime) {
        return bootstrap::preview_account_sync_conflicts(runtime, resolutions, mappings);
      },
      [](membership_sync::SnapshotSyncConflictsPreview& preview) {
        return wire::sync_conflicts_preview_to_json_response(preview);
      },
      "account conflict review failed");
}

// Takes one request record where the preview takes resolutions and mappings separately; the apply
// itself follows the same path as a reviewed sync.
void apply_account_sync_conflicts(const CommandContext& context,
                                  membership_sync::SnapshotSyncConflictRequest request) {
  run_apply(
      context,
      [request = std::move(request)](const DesktopRuntime& runtime) {
        return bootstrap::apply_account_sync_conflicts(runtime, request);
      },
      "account conflict application failed");
}

// Differs from the sync review preview in naming the revision to restore; it too only answers and
// announces nothing.
void preview_account_history_restore(const CommandContext& context, std::string revision,
                                     membership_sync::SourceMappings mappings) {
  run_operation<membership_sync::SnapshotHistoryRestorePreview>(
      context,
      [revision = std::move(revision),
       mappings = std::move(mappings)](const DesktopRuntime& runtime) {
        return bootstrap::preview_account_history_restore(runtime, revision, mappings);
      },
      [](membership_sync::SnapshotHistoryRestorePreview& preview) {
        return wire::history_restore_preview_to_json_response(preview);
      },
      "history review task failed");
}

// Uses the same request type as apply_account_sync_review, with the revision as a separate
// argument, so both must be passed on together.
void apply_account_history_restore(const CommandContext& context, std::string revision,
                                   membership_sync::SnapshotSyncReviewRequest request) {
  run_apply(
      context,
      [revision = std::move(revision),
       request = std::move(request)](const DesktopRuntime& runtime) {
        return bootstrap::apply_account_history_restore(runtime, revision, request);
      },
      "history restore task failed");
}

}  // namespace corvane::shell::commands
