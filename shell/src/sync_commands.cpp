/*
 * Holds the handlers of commands that return their answer directly, and the table that ties each
 * command name to its handler, arguments and need of the runtime. A handler receives the shell,
 * the runtime if it takes one, and the decoded arguments. Results that can carry a service error
 * go through from_service, and a wire function then writes the value as JSON. Start-up reports are
 * posted to the window thread, and addresses are opened there as a window step.
 */
#include "corvane/shell/sync_commands.hpp"

#include <array>
#include <memory>

#include "corvane/bootstrap/configuration.hpp"
#include "corvane/bootstrap/runtime/desktop_runtime.hpp"
#include "corvane/shell/commands/command_rows.hpp"
#include "corvane/shell/system/maintenance.hpp"
#include "corvane/shell/system/window_step.hpp"
#include "corvane/shell/wire/decision_results.hpp"
#include "corvane/shell/wire/extension_results.hpp"
#include "corvane/shell/wire/settings_results.hpp"
#include "corvane/shell/wire/skill_operation_results.hpp"
#include "corvane/shell/wire/skills_results.hpp"
#include "corvane/shell/wire/source_operation_results.hpp"
#include "corvane/shell/wire/source_results.hpp"
#include "corvane/shell/wire/subagent_results.hpp"
#include "corvane/shell/wire/translation_results.hpp"

namespace corvane::shell {
namespace {

using commands::SyncAnswer;
using Runtime = commands::SyncRuntime;

// Opens `address` with the desktop's default program on the window thread.
std::expected<void, ApiError> open_on_window_thread(DesktopShell& shell, std::string address,
                                                    ApiError unavailable,
                                                    std::function<ApiError(base::Error)> failed) {
  // The step captures the platform pointer and owns the address and the callback, so it does not
  // refer to this function's parameters.
  DesktopPlatform* platform = &shell.platform();
  return run_window_step(
      shell.platform(),
      [platform, address = std::move(address),
       failed = std::move(failed)]() -> std::expected<void, ApiError> {
        // An error from the desktop goes through failed, so each caller picks its own code and
        // text; unavailable is handed to run_window_step instead.
        if (auto opened = platform->open_address(address); !opened) {
          return std::unexpected(failed(std::move(opened.error())));
        }
        return {};
      },
      std::move(unavailable));
}

// Queues the step and returns without waiting: a null answer means that the step was posted, not
// that it has run. The lambda holds a plain pointer, so the shell must outlive the queued step.
SyncAnswer post_startup_step(DesktopShell& shell, bool ready) {
  DesktopShell* target = &shell;
  const bool posted = shell.platform().post([target, ready] {
    if (ready) {
      target->finish_interface_ready();
    } else {
      target->record_interface_failed();
    }
  });
  if (!posted) {
    return std::unexpected(ApiError::make("settings_system_unavailable", "window unavailable"));
  }
  return wire::null_response();
}

// Works without the runtime, since the address comes from the configuration. A missing
// configuration, a window step that fails and a desktop error share the code
// k_maintenance_open_failed and differ in their message.
SyncAnswer open_update_website(DesktopShell& shell) {
  auto configuration = bootstrap::load_account_service_configuration();
  if (!configuration) {
    return std::unexpected(ApiError::with_message(k_maintenance_open_failed,
                                                  "the product web site is not configured"));
  }
  CORVANE_TRY(open_on_window_thread(
      shell, configuration->website_origin + "/",
      ApiError::with_message(k_maintenance_open_failed, "the window thread did not answer"),
      [](base::Error error) {
        return ApiError::with_message(k_maintenance_open_failed, std::move(error.message));
      }));
  return wire::null_response();
}

// Takes the snapshot by value because its message is overwritten before writing. The read and the
// skip command both end here, so their answers have the same form.
SyncAnswer git_snapshot_answer(agent_detection::GitStartupSnapshot snapshot) {
  show_codes_for_messages(snapshot);
  return wire::git_startup_snapshot_to_json_response(snapshot);
}

// The permission and the address come from the same snapshot, so the check applies to the address
// that is opened.
SyncAnswer open_git_installation_page(DesktopShell& shell, const Runtime& runtime) {
  const auto snapshot = runtime->members().git_prerequisite->snapshot();
  if (!snapshot.allowed_actions.official) {
    return std::unexpected(
        ApiError::make("action_unavailable", "The installation page is unavailable"));
  }
  CORVANE_TRY(open_on_window_thread(
      shell, snapshot.official_url,
      ApiError::make("open_failed", "The installation page could not be opened"), [](base::Error) {
        // The desktop's own error text is dropped; the page gets the same code and message as for
        // the unavailable case.
        return ApiError::make("open_failed", "The installation page could not be opened");
      }));
  return wire::null_response();
}

// Converts a service result to the error type of the handlers, so that CORVANE_TRY can return the
// ApiError from them unchanged. The value is moved out of the outcome.
template <typename T>
std::expected<T, ApiError> from_service(std::expected<T, bootstrap::ServiceError> outcome) {
  if (!outcome) return std::unexpected(ApiError::from_service_error(outcome.error()));
  return std::move(*outcome);
}

// This report and the failure report below share one step; the flag chooses between finishing the
// start and recording the failure.
SyncAnswer desktop_interface_ready(DesktopShell& shell) { return post_startup_step(shell, true); }

SyncAnswer desktop_interface_failed(DesktopShell& shell) { return post_startup_step(shell, false); }

// Calls the shell directly rather than posting a step, so an error from the shell becomes the
// answer and null means the call succeeded.
SyncAnswer set_navigation_guard(DesktopShell& shell, bool enabled) {
  CORVANE_TRY(shell.set_navigation_guard(enabled));
  return wire::null_response();
}

SyncAnswer complete_navigation_leave(DesktopShell& shell, std::string request_id) {
  CORVANE_TRY(shell.complete_navigation_leave(request_id));
  return wire::null_response();
}

// The detail is edited before it is written, so the JSON shows codes in place of the messages of
// unavailable agents and versions.
SyncAnswer skill_detail(DesktopShell&, const Runtime& runtime, std::string center_id) {
  auto detail = CORVANE_TRY(from_service(runtime->skill_detail(center_id)));
  show_codes_for_messages(detail);
  return wire::skill_detail_to_json_response(detail);
}

SyncAnswer skill_application_operation(DesktopShell&, const Runtime& runtime,
                                       std::string operation_id) {
  auto operation = CORVANE_TRY(from_service(runtime->skill_application_operation(operation_id)));
  return wire::skill_application_operation_to_json_response(operation);
}

SyncAnswer preview_skill_removal(DesktopShell&, const Runtime& runtime, std::string center_id) {
  auto preview = CORVANE_TRY(from_service(runtime->preview_skill_removal(center_id)));
  return wire::skill_removal_preview_to_json_response(preview);
}

SyncAnswer preview_source_conflict(DesktopShell&, const Runtime& runtime, std::string center_id) {
  auto preview = CORVANE_TRY(from_service(runtime->preview_source_conflict(center_id)));
  return wire::source_conflict_preview_to_json_response(preview);
}

SyncAnswer source_providers(DesktopShell&, const Runtime& runtime) {
  auto providers = CORVANE_TRY(from_service(runtime->source_providers()));
  return wire::source_providers_to_json_response(providers);
}

// Answers with the operation that the cancel call itself returns, without a second lookup.
SyncAnswer cancel_source_operation(DesktopShell&, const Runtime& runtime,
                                   std::string operation_id) {
  auto operation = CORVANE_TRY(from_service(runtime->cancel_source_operation(operation_id)));
  return wire::source_operation_to_json_response(operation);
}

SyncAnswer source_operation_status(DesktopShell&, const Runtime& runtime,
                                   std::string operation_id) {
  auto operation = CORVANE_TRY(from_service(runtime->source_operation_status(operation_id)));
  return wire::optional_source_operation_to_json_response(operation);
}

// There is no from_service here: the runtime's result goes to the writer as it is, and the handler
// adds no error path.
SyncAnswer source_operation_preview(DesktopShell&, const Runtime& runtime,
                                    std::string operation_id) {
  return wire::source_operation_preview_to_json_response(
      runtime->source_operation_preview(operation_id));
}

SyncAnswer discovery_snapshot(DesktopShell&, const Runtime& runtime) {
  auto snapshot = CORVANE_TRY(from_service(runtime->discovery_snapshot()));
  return wire::discovery_snapshot_to_json_response(snapshot);
}

SyncAnswer description_translation_agents(DesktopShell&, const Runtime& runtime) {
  return wire::agent_choices_to_json_response(runtime->description_translation_agents());
}

SyncAnswer description_translation_operation(DesktopShell&, const Runtime& runtime,
                                             std::string operation_id) {
  auto operation =
      CORVANE_TRY(from_service(runtime->description_translation_operation(operation_id)));
  return wire::source_description_operation_to_json_response(operation);
}

// The boolean is an answer and not an error: false still goes to the writer, and only a service
// error leaves early.
SyncAnswer cancel_description_translation(DesktopShell&, const Runtime& runtime,
                                          std::string operation_id) {
  return wire::bool_to_json_response(
      CORVANE_TRY(from_service(runtime->cancel_description_translation(operation_id))));
}

SyncAnswer subagent_operation(DesktopShell&, const Runtime& runtime, std::string operation_id) {
  auto operation = CORVANE_TRY(from_service(runtime->subagent_operation(operation_id)));
  return wire::optional_subagent_operation_to_json_response(operation);
}

SyncAnswer subagent_description_agents(DesktopShell&, const Runtime& runtime) {
  return wire::agent_choices_to_json_response(runtime->subagent_description_agents());
}

// Keyed by request id rather than operation id, and the runtime's result is used without
// unwrapping, so there is no service error to convert.
SyncAnswer cancel_subagent_description_draft(DesktopShell&, const Runtime& runtime,
                                             std::string request_id) {
  return wire::bool_to_json_response(runtime->cancel_subagent_description_draft(request_id));
}

SyncAnswer desktop_presentation_context(DesktopShell&, const Runtime& runtime) {
  return wire::presentation_context_to_json_response(runtime->desktop_presentation_context());
}

SyncAnswer git_startup_snapshot(DesktopShell&, const Runtime& runtime) {
  return git_snapshot_answer(runtime->members().git_prerequisite->snapshot());
}

// The error of skip has its own code and message and is not a ServiceError, hence from_strings
// instead of from_service. On success the answer is the snapshot that skip returned, so the state
// is not read again.
SyncAnswer skip_git_startup(DesktopShell&, const Runtime& runtime) {
  auto skipped = runtime->members().git_prerequisite->skip();
  if (!skipped) {
    return std::unexpected(ApiError::from_strings(std::move(skipped.error().code),
                                                  std::move(skipped.error().message)));
  }
  return git_snapshot_answer(std::move(*skipped));
}

using commands::command;
using commands::k_center_id;
using commands::k_gate;
using commands::k_no_arguments;
using commands::k_no_runtime;
using commands::k_operation_id;
using commands::k_request_id;

// Describes the one argument of set_navigation_guard; its decoded value becomes that handler's
// bool parameter.
constexpr auto k_enabled = wire::params(wire::flag("enabled"));

// Each row binds its handler at compile time, and the argument list matches the parameters that
// follow the shell and the runtime: k_center_id goes with one string, k_enabled with one bool,
// k_no_arguments with none. Handlers in k_gate rows take a Runtime, those in k_no_runtime rows do
// not. The array deduces its length, so adding a row needs no count to be changed.
constexpr std::array k_synchronous_commands{
    // Start-up, window and navigation
    command<k_no_arguments, desktop_interface_ready>("desktop_interface_ready", k_no_runtime),
    command<k_no_arguments, desktop_interface_failed>("desktop_interface_failed", k_no_runtime),
    command<k_no_arguments, desktop_presentation_context>("desktop_presentation_context", k_gate),
    command<k_enabled, set_navigation_guard>("set_navigation_guard", k_no_runtime),
    command<k_request_id, complete_navigation_leave>("complete_navigation_leave", k_no_runtime),
    // Git start-up
    command<k_no_arguments, git_startup_snapshot>("git_startup_snapshot", k_gate),
    command<k_no_arguments, skip_git_startup>("skip_git_startup", k_gate),
    command<k_no_arguments, open_git_installation_page>("open_git_installation_page", k_gate),
    // Maintenance
    command<k_no_arguments, open_update_website>("open_update_website", k_no_runtime),
    // Skills library
    command<k_center_id, skill_detail>("skill_detail", k_gate),
    command<k_operation_id, skill_application_operation>("skill_application_operation", k_gate),
    command<k_center_id, preview_skill_removal>("preview_skill_removal", k_gate),
    command<k_center_id, preview_source_conflict>("preview_source_conflict", k_gate),
    // Sources and discovery
    command<k_no_arguments, source_providers>("source_providers", k_gate),
    command<k_no_arguments, discovery_snapshot>("discovery_snapshot", k_gate),
    command<k_operation_id, cancel_source_operation>("cancel_source_operation", k_gate),
    command<k_operation_id, source_operation_status>("source_operation_status", k_gate),
    command<k_operation_id, source_operation_preview>("source_operation_preview", k_gate),
    // Description translation
    command<k_no_arguments, description_translation_agents>("description_translation_agents",
                                                            k_gate),
    command<k_operation_id, description_translation_operation>("description_translation_operation",
                                                               k_gate),
    command<k_operation_id, cancel_description_translation>("cancel_description_translation",
                                                            k_gate),
    // Subagents
    command<k_operation_id, subagent_operation>("subagent_operation", k_gate),
    command<k_no_arguments, subagent_description_agents>("subagent_description_agents", k_gate),
    command<k_request_id, cancel_subagent_description_draft>("cancel_subagent_description_draft",
                                                             k_gate),
};

}  // namespace

// Replaces messages by codes in place, so it has to run before the detail is written. With code
// "x" and message "long text", both fields read "x" afterwards. Available agents are skipped, and
// get_if returns null when the versions hold another alternative, which is then left alone.
void show_codes_for_messages(catalog::SkillDetail& detail) {
  for (auto& application : detail.applications) {
    auto& availability = application.agent.availability;
    if (!availability.available) availability.message = availability.code;
  }
  if (auto* unavailable =
          std::get_if<catalog::SkillVersions::Unavailable>(&detail.versions.value)) {
    unavailable->message = unavailable->code;
  }
}

// Does the same for the Git snapshot; one without an error stays unchanged.
void show_codes_for_messages(agent_detection::GitStartupSnapshot& snapshot) {
  if (snapshot.error) snapshot.error->message = snapshot.error->code;
}

// The span points into an array with static storage, so it stays valid for the whole run and
// callers need not copy the rows.
std::span<const CommandSpec> synchronous_commands() { return k_synchronous_commands; }

}  // namespace corvane::shell
