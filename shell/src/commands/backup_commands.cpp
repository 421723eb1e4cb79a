// Backups in a folder: the library exported into a new folder, a backup previewed against this
// device (with the token its import must carry back), and a backup imported, after which the
// imported settings are applied to the desktop again and every page reads its view again (the
// account's too: what the library has to send to the cloud changed with it). The backup work itself
// is the runtime's; these bodies pass arguments in and answers out.
#include <array>

#include "corvane/bootstrap/backup_preview.hpp"
#include "corvane/shell/commands/async_commands.hpp"
#include "corvane/shell/commands/command_rows.hpp"
#include "corvane/shell/system/desktop_system_port.hpp"
#include "corvane/shell/system/settings_application.hpp"
#include "corvane/shell/wire/backup_requests.hpp"
#include "corvane/shell/wire/backup_results.hpp"

namespace corvane::shell::commands {
namespace {

namespace ms = membership_sync;
using bootstrap::DesktopRuntime;

constexpr std::string_view k_export_failed = "backup task failed";
constexpr std::string_view k_preview_failed = "backup preview failed";
constexpr std::string_view k_import_failed = "backup import failed";

// A failed import may have replaced part of the library before it stopped, so the views are read
// again whenever the import returned.
const CommandEvents k_after_import{
    EventRule::after_return,
    {Invalidation::discovery, Invalidation::skills, Invalidation::subagents,
     Invalidation::settings_snapshot, Invalidation::account}};

// The import's answer: what it did, and the code of a failure to apply its settings.
struct ImportAnswer {
  ms::SnapshotApplyResult result;
  std::optional<std::string> presentation_problem;
};

// Runs `step` behind the runtime gate; a task that does not return answers "internal" with
// `failed`.
template <typename Value, typename Step>
void run_backup_step(const CommandContext& context, Step step, ResultWriter<Value> write,
                     std::string_view failed, CommandEvents events = {}) {
  auto runtime = pass_runtime_gate(context.state);
  if (!runtime) {
    context.fail(runtime.error());
    return;
  }
  BlockingWork<Value> work = [step = std::move(step),
                              runtime = std::move(*runtime)]() -> std::expected<Value, ApiError> {
    auto returned = step(*runtime);
    if (!returned) return std::unexpected(ApiError::from_service_error(returned.error()));
    return std::move(*returned);
  };
  run_blocking_command<Value>(
      context, std::move(work), std::move(write), std::move(events),
      [failed](const TaskFailure&) { return ApiError::make("internal", failed); });
}

void export_account_backup(const CommandContext& context, ms::SnapshotBackupFolder folder) {
  run_backup_step<sync_contracts::SnapshotExportReceipt>(
      context,
      [folder = std::move(folder)](const DesktopRuntime& runtime) {
        return runtime.export_account_backup(folder);
      },
      writer<sync_contracts::SnapshotExportReceipt>(wire::export_receipt_to_json_response),
      k_export_failed);
}

void preview_account_backup(const CommandContext& context, std::string source,
                            ms::SourceMappings mappings) {
  run_backup_step<ms::SnapshotRestoreImpact>(
      context,
      [source = std::move(source), mappings = std::move(mappings)](const DesktopRuntime& runtime)
          -> std::expected<ms::SnapshotRestoreImpact, bootstrap::ServiceError> {
        const auto prepared = CORVANE_TRY(runtime.preview_account_backup(source, mappings));
        return bootstrap::backup_restore_impact(prepared);
      },
      writer<ms::SnapshotRestoreImpact>(wire::restore_impact_to_json_response), k_preview_failed);
}

void import_account_backup(const CommandContext& context, ms::SnapshotBackupImportRequest request) {
  run_backup_step<ImportAnswer>(
      context,
      [&shell = context.shell, request = std::move(request)](
          const DesktopRuntime& runtime) -> std::expected<ImportAnswer, bootstrap::ServiceError> {
        ImportAnswer answer{CORVANE_TRY(runtime.import_account_backup(request)), std::nullopt};
        // The import stands whatever becomes of its settings on the desktop.
        auto desktop = ShellSystemPort::for_this_process(shell);
        auto applied = apply_synchronized_settings(runtime, *desktop);
        if (!applied) answer.presentation_problem = std::move(applied.error());
        return answer;
      },
      [](ImportAnswer& answer) {
        return wire::backup_import_outcome_to_json_response(answer.result,
                                                            answer.presentation_problem);
      },
      k_import_failed, k_after_import);
}

constexpr auto k_backup_mappings =
    wire::decoded<ArgType::mapping_object, wire::source_mappings_from_value>("mappings");
constexpr auto k_backup_folder = wire::params(
    wire::record<wire::snapshot_backup_folder_from_value>("folder", "SnapshotBackupFolder"));
constexpr auto k_preview_account_backup = wire::params(wire::path("source"), k_backup_mappings);
constexpr auto k_backup_import_request =
    wire::params(wire::record<wire::snapshot_backup_import_request_from_value>(
        "request", "SnapshotBackupImportRequest"));

constexpr std::array k_backup_commands{
    command<k_backup_folder, export_account_backup>("export_account_backup", k_gate),
    command<k_preview_account_backup, preview_account_backup>("preview_account_backup", k_gate),
    command<k_backup_import_request, import_account_backup>("import_account_backup", k_gate),
};

}  // namespace

std::span<const CommandSpec> backup_commands() { return k_backup_commands; }

}  // namespace corvane::shell::commands
