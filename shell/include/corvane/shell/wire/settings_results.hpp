// The answers of the settings page in their wire forms: the settings view (the effective
// preferences with the start-at-login state or why it could not be read), the product
// information with its feedback link, the outcome of an update check (tagged by `status`) and
// the presentation context. Nothing here can fail to write. Plain functions; thread-safe.
#pragma once

#include <optional>
#include <string>

#include "corvane/bootstrap/runtime/desktop_runtime.hpp"
#include "corvane/settings/preferences/effective_preferences.hpp"
#include "corvane/settings/service/settings_service.hpp"
#include "corvane/settings/updates/update_check.hpp"
#include "corvane/shell/wire/result_json.hpp"

namespace corvane::shell::wire {

// What `product_information` answers; the shell fills it from the product configuration.
struct ProductInformation {
  std::string platform;
  // Empty when the configuration names none.
  std::string name;
  std::string version;
  bool update_check_available = true;
  // The maintenance page's feedback link (a mail link); none when the configuration has none.
  std::optional<std::string> feedback_link;

  friend bool operator==(const ProductInformation&, const ProductInformation&) = default;
};

// `flag`, then `value` only when the argument has one.
json::Status write_agent_cli_argument(std::string& out, const settings::AgentCliArgument& argument);
// The agents' lists under their ids in ascending byte order.
json::Status write_effective_preferences(std::string& out,
                                         const settings::EffectivePreferences& preferences);

// `settings_snapshot`, `initialize_settings`, `change_setting`: exactly one of `loginEnabled` and
// `loginError` is null.
Body settings_view_to_json_response(const settings::SettingsView& view);
Body product_information_to_json_response(const ProductInformation& information);
// `check_updates`.
Body update_check_result_to_json_response(const settings::UpdateCheckResult& result);
Body presentation_context_to_json_response(const bootstrap::PresentationContext& context);

}  // namespace corvane::shell::wire
