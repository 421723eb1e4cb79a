/*
 * Turns settings, product, update-check and presentation values into JSON response bodies. Each
 * function returning a Body hands write_body a callback that appends one object to the string it
 * is given, with the object's keys spelled out here. Nested records go through record_of to the
 * smaller writers, so the preferences pass through write_effective_preferences, then
 * write_argument_lists, then write_agent_cli_argument. The callbacks hold their argument by
 * reference and copy nothing themselves.
 */
#include "corvane/shell/wire/settings_results.hpp"

#include "corvane/settings/preferences/settings_error.hpp"

namespace corvane::shell::wire {
namespace {

// The keys here are data, the agent ids, not fixed names. An agent "a" with one argument of flag
// "--x" and value "1" becomes {"a":[{"flag":"--x","value":"1"}]}. With no agents the loop adds
// nothing and the object is finished empty.
json::Status write_argument_lists(std::string& out, const settings::AgentArguments& arguments) {
  json::ObjectWriter object(out);
  for (const auto& [agent_id, list] : arguments) {
    object.list(agent_id, list, write_agent_cli_argument);
  }
  // Nothing returned by the list calls is looked at in the loop, so the status from finish is the
  // one the caller gets.
  return object.finish();
}

json::Status write_maintenance_links(std::string& out,
                                     const std::optional<std::string>& feedback_link) {
  // The optional is handed over as it is, so the surrounding object is written whether or not
  // there is a link.
  return json::ObjectWriter(out).field("feedback", feedback_link).finish();
}

}  // namespace

json::Status write_agent_cli_argument(std::string& out,
                                      const settings::AgentCliArgument& argument) {
  return json::ObjectWriter(out)
      .field("flag", argument.flag)
      .field_if_present("value", argument.value)
      .finish();
}

json::Status write_effective_preferences(std::string& out,
                                         const settings::EffectivePreferences& preferences) {
  return json::ObjectWriter(out)
      .field("revision", preferences.revision)
      .field("theme", settings::theme_text(preferences.theme))
      .field("language", settings::language_text(preferences.language))
      .field("showTray", preferences.show_tray)
      .field("keepRunning", preferences.keep_running)
      .field("hideOnLogin", preferences.hide_on_login)
      .field("analyticsConsent", settings::analytics_consent_text(preferences.analytics_consent))
      .field("sourceScanConcurrency", preferences.source_scan_concurrency)
      .field("defaultInvocationAgentId", preferences.default_invocation_agent_id)
      .field("agentInvocationArguments",
             record_of(preferences.agent_invocation_arguments, write_argument_lists))
      .field("agentInvocationConcurrency", preferences.agent_invocation_concurrency)
      .finish();
}

Body settings_view_to_json_response(const settings::SettingsView& view) {
  return write_body([&view](std::string& out) {
    json::ObjectWriter object(out);
    object.field("preferences", record_of(view.preferences, write_effective_preferences))
        .field("loginEnabled", view.login_enabled);
    // Both branches write the key, so a reader finds loginError in either case: a code when there
    // is an error, an explicit null when there is none. The optional is dereferenced only after
    // this check.
    if (view.login_error) {
      object.field("loginError", settings::settings_error_code(*view.login_error));
    } else {
      object.null("loginError");
    }
    return object.finish();
  });
}

Body product_information_to_json_response(const ProductInformation& information) {
  return write_body([&information](std::string& out) {
    return json::ObjectWriter(out)
        .field("platform", information.platform)
        .field("name", information.name)
        .field("version", information.version)
        .field("updateCheckAvailable", information.update_check_available)
        .field("links", record_of(information.feedback_link, write_maintenance_links))
        .finish();
  });
}

Body update_check_result_to_json_response(const settings::UpdateCheckResult& result) {
  return write_body([&result](std::string& out) {
    return json::ObjectWriter(out)
        .field("status", settings::update_status_text(result.status))
        .field("currentVersion", result.current_version)
        .field("latestVersion", result.latest_version)
        .finish();
  });
}

Body presentation_context_to_json_response(const bootstrap::PresentationContext& context) {
  return write_body([&context](std::string& out) {
    return json::ObjectWriter(out)
        .field("platform", context.platform)
        .field("homeDirectory", context.home_directory)
        .finish();
  });
}

}  // namespace corvane::shell::wire
