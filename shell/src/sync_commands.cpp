#include "corvane/shell/sync_commands.hpp"

#include <memory>

#include "corvane/bootstrap/configuration.hpp"
#include "corvane/bootstrap/runtime/desktop_runtime.hpp"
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

using Runtime = std::shared_ptr<bootstrap::DesktopRuntime>;

ApiError not_in_this_build(std::string_view command) {
  return ApiError::with_message(
      "internal", "The command " + std::string(command) + " is not available in this build");
}

std::expected<Runtime, ApiError> pass_gate(DesktopShell& shell, std::string_view command) {
  DesktopState* state = shell.state();
  if (state == nullptr) return std::unexpected(ApiError::make("internal", "state unavailable"));
  auto gated = state->runtime->gate();
  if (!gated) return std::unexpected(gated.error());
  Runtime runtime = (*gated)->services();
  if (!runtime) return std::unexpected(not_in_this_build(command));
  return runtime;
}

// Opens `address` with the desktop's default program on the window thread.
std::expected<void, ApiError> open_on_window_thread(DesktopShell& shell, std::string address,
                                                    ApiError unavailable,
                                                    std::function<ApiError(base::Error)> failed) {
  DesktopPlatform* platform = &shell.platform();
  return run_window_step(
      shell.platform(),
      [platform, address = std::move(address),
       failed = std::move(failed)]() -> std::expected<void, ApiError> {
        if (auto opened = platform->open_address(address); !opened) {
          return std::unexpected(failed(std::move(opened.error())));
        }
        return {};
      },
      std::move(unavailable));
}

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

SyncAnswer git_snapshot_answer(agent_detection::GitStartupSnapshot snapshot) {
  show_codes_for_messages(snapshot);
  return wire::git_startup_snapshot_to_json_response(snapshot);
}

SyncAnswer open_git_installation_page(DesktopShell& shell, const Runtime& runtime) {
  const auto snapshot = runtime->members().git_prerequisite->snapshot();
  if (!snapshot.allowed_actions.official) {
    return std::unexpected(
        ApiError::make("action_unavailable", "the official download page is not offered"));
  }
  CORVANE_TRY(open_on_window_thread(
      shell, snapshot.official_url, ApiError::make("open_failed", "the page could not be opened"),
      [](base::Error) { return ApiError::make("open_failed", "the page could not be opened"); }));
  return wire::null_response();
}

template <typename T>
std::expected<T, ApiError> from_service(std::expected<T, bootstrap::ServiceError> outcome) {
  if (!outcome) return std::unexpected(ApiError::from_service_error(outcome.error()));
  return std::move(*outcome);
}

// The bodies that read the runtime.
SyncAnswer run_gated(std::string_view name, const CommandArgs& args, DesktopShell& shell,
                     const Runtime& runtime) {
  if (name == "skill_detail") {
    auto detail = CORVANE_TRY(from_service(runtime->skill_detail(*args.text("centerId"))));
    show_codes_for_messages(detail);
    return wire::skill_detail_to_json_response(detail);
  }
  if (name == "skill_application_operation") {
    auto operation =
        CORVANE_TRY(from_service(runtime->skill_application_operation(*args.text("operationId"))));
    return wire::skill_application_operation_to_json_response(operation);
  }
  if (name == "preview_skill_removal") {
    auto preview =
        CORVANE_TRY(from_service(runtime->preview_skill_removal(*args.text("centerId"))));
    return wire::skill_removal_preview_to_json_response(preview);
  }
  if (name == "preview_source_conflict") {
    auto preview =
        CORVANE_TRY(from_service(runtime->preview_source_conflict(*args.text("centerId"))));
    return wire::source_conflict_preview_to_json_response(preview);
  }
  if (name == "source_providers") {
    auto providers = CORVANE_TRY(from_service(runtime->source_providers()));
    return wire::source_providers_to_json_response(providers);
  }
  if (name == "cancel_source_operation") {
    auto operation =
        CORVANE_TRY(from_service(runtime->cancel_source_operation(*args.text("operationId"))));
    return wire::source_operation_to_json_response(operation);
  }
  if (name == "source_operation_status") {
    auto operation =
        CORVANE_TRY(from_service(runtime->source_operation_status(*args.text("operationId"))));
    return wire::optional_source_operation_to_json_response(operation);
  }
  if (name == "source_operation_preview") {
    return wire::source_operation_preview_to_json_response(
        runtime->source_operation_preview(*args.text("operationId")));
  }
  if (name == "discovery_snapshot") {
    auto snapshot = CORVANE_TRY(from_service(runtime->discovery_snapshot()));
    return wire::discovery_snapshot_to_json_response(snapshot);
  }
  if (name == "description_translation_agents") {
    return wire::agent_choices_to_json_response(runtime->description_translation_agents());
  }
  if (name == "description_translation_operation") {
    auto operation = CORVANE_TRY(
        from_service(runtime->description_translation_operation(*args.text("operationId"))));
    return wire::source_description_operation_to_json_response(operation);
  }
  if (name == "cancel_description_translation") {
    return wire::bool_to_json_response(CORVANE_TRY(
        from_service(runtime->cancel_description_translation(*args.text("operationId")))));
  }
  if (name == "subagent_operation") {
    auto operation =
        CORVANE_TRY(from_service(runtime->subagent_operation(*args.text("operationId"))));
    return wire::optional_subagent_operation_to_json_response(operation);
  }
  if (name == "subagent_description_agents") {
    return wire::agent_choices_to_json_response(runtime->subagent_description_agents());
  }
  if (name == "cancel_subagent_description_draft") {
    return wire::bool_to_json_response(
        runtime->cancel_subagent_description_draft(*args.text("requestId")));
  }
  if (name == "desktop_presentation_context") {
    return wire::presentation_context_to_json_response(runtime->desktop_presentation_context());
  }
  if (name == "git_startup_snapshot") {
    return git_snapshot_answer(runtime->members().git_prerequisite->snapshot());
  }
  if (name == "skip_git_startup") {
    auto skipped = runtime->members().git_prerequisite->skip();
    if (!skipped) {
      return std::unexpected(ApiError::from_strings(std::move(skipped.error().code),
                                                    std::move(skipped.error().message)));
    }
    return git_snapshot_answer(std::move(*skipped));
  }
  if (name == "open_git_installation_page") return open_git_installation_page(shell, runtime);
  // The runtime of this build offers no such view yet.
  return std::unexpected(not_in_this_build(name));
}

}  // namespace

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

void show_codes_for_messages(agent_detection::GitStartupSnapshot& snapshot) {
  if (snapshot.error) snapshot.error->message = snapshot.error->code;
}

SyncAnswer run_synchronous_command(const CommandSpec& spec, const CommandArgs& args,
                                   DesktopShell& shell) {
  const std::string_view name = spec.name;
  if (name == "desktop_interface_ready") return post_startup_step(shell, true);
  if (name == "desktop_interface_failed") return post_startup_step(shell, false);
  if (name == "set_navigation_guard") {
    CORVANE_TRY(shell.set_navigation_guard(*args.flag("enabled")));
    return wire::null_response();
  }
  if (name == "complete_navigation_leave") {
    CORVANE_TRY(shell.complete_navigation_leave(*args.text("requestId")));
    return wire::null_response();
  }
  if (name == "open_update_website") return open_update_website(shell);
  if (spec.runtime != RuntimeAccess::gate) return std::unexpected(not_in_this_build(name));
  auto runtime = CORVANE_TRY(pass_gate(shell, name));
  return run_gated(name, args, shell, runtime);
}

}  // namespace corvane::shell
