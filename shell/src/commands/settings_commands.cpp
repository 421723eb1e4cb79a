// The settings page's commands: the settings view, one change, the first read of the settings
// (which builds the runtime) and the update check. Settings and update failures answer their own
// codes, as code and as message.
#include <array>

#include "corvane/shell/commands/async_commands.hpp"
#include "corvane/shell/commands/command_rows.hpp"
#include "corvane/shell/system/desktop_language.hpp"
#include "corvane/shell/system/desktop_system_port.hpp"
#include "corvane/shell/system/settings_application.hpp"
#include "corvane/shell/system/update_check.hpp"
#include "corvane/shell/wire/settings_requests.hpp"
#include "corvane/shell/wire/settings_results.hpp"

namespace corvane::shell::commands {
namespace {

using bootstrap::DesktopRuntime;
using settings::SettingsView;

// Fixed messages for work that ended in a TaskFailure instead of returning a result. The handlers
// that use them ignore the failure's details, so the page sees just these words and a code.
constexpr std::string_view k_initialization_failed = "initialization failed";
constexpr std::string_view k_update_task_failed = "update task failed";
constexpr std::string_view k_language_task_failed = "worker failed";

// The page reads the settings again after every change that got as far as the settings, even a
// refused one.
const CommandEvents k_settings_after_return{EventRule::after_return, {Invalidation::settings}};

// Used by the snapshot, the change and the first read, so all three answer the page with a view of
// the same form.
wire::Body write_settings_view(SettingsView& view) {
  return wire::settings_view_to_json_response(view);
}

// Goes from the error kind to its code and builds the answer from the code alone, so no other
// detail of the failure can reach the page here.
ApiError settings_api_error(settings::SettingsErrorKind kind) {
  return ApiError::from_settings_error(settings::settings_error_code(kind));
}

// Runs `operation` on the gated runtime with the shell's desktop port.
template <typename Value, typename Operation>
void run_with_desktop(const CommandContext& context, Operation operation, ResultWriter<Value> write,
                      CommandEvents events = {},
                      TaskFailureAnswer on_failure = internal_task_failure) {
  // The gate is passed before any work is made. A refusal is answered at once and returns, so
  // neither the operation nor the events are handed on in that case.
  auto runtime = pass_runtime_gate(context.state);
  if (!runtime) {
    context.fail(runtime.error());
    return;
  }
  // The closure takes over the runtime handle and the operation but holds the shell by reference,
  // so the shell must outlive the work. The closure is not mutable, so the operation has to be
  // callable as const.
  BlockingWork<Value> work = [&shell = context.shell, operation = std::move(operation),
                              runtime = std::move(*runtime)]() -> std::expected<Value, ApiError> {
    // The desktop port is made inside the work and ends with it. An operation must therefore not
    // return anything that still refers to the port.
    auto desktop = ShellSystemPort::for_this_process(shell);
    return operation(*runtime, *desktop);
  };
  run_blocking_command<Value>(context, std::move(work), std::move(write), std::move(events),
                              std::move(on_failure));
}

// The lambda names its return type because its two returns differ: a std::unexpected on one path
// and a SettingsView on the other, from which no common type could be deduced.
void settings_snapshot(const CommandContext& context) {
  run_with_desktop<SettingsView>(
      context,
      [](const DesktopRuntime& runtime,
         settings::DesktopSystemPort& desktop) -> std::expected<SettingsView, ApiError> {
        auto view = runtime.settings_snapshot(desktop);
        if (!view) return std::unexpected(settings_api_error(view.error()));
        return std::move(*view);
      },
      write_settings_view);
}

// The event rule is after_return, so a refused change also makes the page read the settings again.
void change_setting(const CommandContext& context, settings::SettingsChange change) {
  run_with_desktop<SettingsView>(
      context,
      [change = std::move(change)](const DesktopRuntime& runtime,
                                   settings::DesktopSystemPort& desktop) {
        // The shell:: prefix is needed: inside this namespace the bare name finds the handler of
        // the same name first.
        return shell::change_setting(runtime, change, desktop);
      },
      write_settings_view, k_settings_after_return);
}

// Whatever ended the first read of the settings badly, the user sees the window and its
// failure rather than a hidden application.
void settle_failed_initialization(DesktopShell& shell, DesktopState& state) {
  // Called from both ways the first read can fail. The stage and the settled mark are set
  // directly, while showing the window goes through the platform's post. The posted closure refers
  // to the shell, which must still exist when it runs.
  shell.record_startup_stage(k_stage_failed);
  state.startup_settled = true;
  shell.platform().post([&shell] { shell.restore_main_window(); });
}

void initialize_settings(const CommandContext& context) {
  // The start-up watchdog reads this mark; it stays whatever the outcome.
  context.state.settings_requested = true;
  // References are taken here so that the closures below capture the shell and the state, not the
  // context. Both objects must outlive the work.
  DesktopShell& shell = context.shell;
  DesktopState& state = context.state;
  BlockingWork<SettingsView> work = [&shell, &state]() -> std::expected<SettingsView, ApiError> {
    auto desktop = ShellSystemPort::for_this_process(shell);
    // The prefix before :: is looked up among namespaces and types only, so the local variable
    // named shell does not get in the way.
    auto view = shell::initialize_settings(shell, *desktop);
    if (view) {
      // The ready stage is recorded before the view is returned. An error takes the other branch
      // and is then returned unchanged, so the page still gets its own code.
      shell.record_startup_stage(k_stage_runtime_ready);
    } else {
      settle_failed_initialization(shell, state);
    }
    return view;
  };
  run_blocking_command<SettingsView>(context, std::move(work), write_settings_view, {},
                                     [&shell, &state](const TaskFailure&) {
                                       // The work's own error branch does not cover a task that
                                       // ended without a result, so the same settling is done here
                                       // before the general "internal" answer is made.
                                       settle_failed_initialization(shell, state);
                                       return ApiError::make("internal", k_initialization_failed);
                                     });
}

// Passes the gate itself instead of using run_with_desktop, because the check needs the runtime
// but no desktop port.
void check_updates(const CommandContext& context) {
  auto runtime = pass_runtime_gate(context.state);
  if (!runtime) {
    context.fail(runtime.error());
    return;
  }
  BlockingWork<settings::UpdateCheckResult> work = [runtime = std::move(*runtime)] {
    return check_for_updates(*runtime, package_version(), update_manifest_source());
  };
  run_blocking_command<settings::UpdateCheckResult>(
      context, std::move(work),
      [](settings::UpdateCheckResult& result) {
        return wire::update_check_result_to_json_response(result);
      },
      {},
      [](const TaskFailure&) {
        // The code comes from update_check_failure(), so it stays in step with that function; only
        // the message is fixed here.
        return ApiError::make(update_check_failure().code, k_update_task_failed);
      });
}

// The language the page shows for the setting "system", for the tray; no runtime needed.
void sync_desktop_language(const CommandContext& context, std::string language,
                           std::uint64_t revision) {
  BlockingWork<Nothing> work = [&shell = context.shell, language = std::move(language),
                                revision]() -> std::expected<Nothing, ApiError> {
    CORVANE_TRY(shell::sync_desktop_language(shell, language, revision));
    return Nothing{};
  };
  run_blocking_command<Nothing>(
      context, std::move(work), write_nothing, {}, [](const TaskFailure&) {
        return ApiError::make("settings_system_unavailable", k_language_task_failed);
      });
}

constexpr auto k_change = wire::params(
    wire::decoded<ArgType::settings_change, wire::settings_change_from_value>("change"));
constexpr auto k_language_revision =
    wire::params(wire::enumeration("language", "ResolvedLanguage"), wire::whole_number("revision"));

// The last entry of a row has to agree with its handler: the k_gate handlers pass the runtime
// gate, sync_desktop_language never touches a runtime, and initialize_settings cannot ask for one
// first because it is the call that builds it.
constexpr std::array k_settings_commands{
    command<k_no_arguments, initialize_settings>("initialize_settings", k_builds),
    command<k_no_arguments, settings_snapshot>("settings_snapshot", k_gate),
    command<k_change, change_setting>("change_setting", k_gate),
    command<k_language_revision, sync_desktop_language>("sync_desktop_language", k_no_runtime),
    command<k_no_arguments, check_updates>("check_updates", k_gate),
};

}  // namespace

std::span<const CommandSpec> settings_commands() { return k_settings_commands; }

}  // namespace corvane::shell::commands
