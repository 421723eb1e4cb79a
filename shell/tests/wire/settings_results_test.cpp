/*
 * Pins the JSON answers for settings, product information, update checks and the presentation
 * context. The settings view wraps the effective preferences together with the login state, which
 * has a value and an error of its own, so a login problem does not cost the client its
 * preferences. Enum values are answered as fixed texts, and these tests spell them out.
 */
#include "corvane/shell/wire/settings_results.hpp"

#include <gtest/gtest.h>

#include "wire_test_support.hpp"

namespace corvane::shell::wire {
namespace settings_results_test {

using testing::record_json;

// Shared by the two view tests, so changing a default means changing this text once. It also
// covers the system and undecided texts, which the test of all preferences does not set.
constexpr const char* k_default_preferences_json =
    R"({"revision":0,"theme":"system","language":"system","showTray":true,"keepRunning":true,)"
    R"("hideOnLogin":false,"analyticsConsent":"undecided","sourceScanConcurrency":5,)"
    R"("defaultInvocationAgentId":null,"agentInvocationArguments":{},)"
    R"("agentInvocationConcurrency":5})";

TEST(SettingsResults, AFreshStoreAnswersTheDefaults) {
  settings::SettingsView view;
  // Built from no overrides, whereas the next test leaves the preferences as constructed. Both
  // expect the same text, so the two sources of defaults must agree.
  view.preferences = settings::effective_preferences_from_overrides({});
  view.login_enabled = false;
  EXPECT_EQ(settings_view_to_json_response(view).value(),
            std::string(R"({"preferences":)") + k_default_preferences_json +
                R"(,"loginEnabled":false,"loginError":null})");
}

TEST(SettingsResults, AnUnreadableLoginStateIsReportedInsideTheView) {
  settings::SettingsView view;
  // The login state is left unset beside the error and is answered as null. That keeps an unknown
  // state apart from false, which means login start is off.
  view.login_error = settings::SettingsErrorKind::system_unavailable;
  EXPECT_EQ(settings_view_to_json_response(view).value(),
            std::string(R"({"preferences":)") + k_default_preferences_json +
                R"(,"loginEnabled":null,"loginError":"settings_system_unavailable"})");
}

TEST(SettingsResults, EveryPreferenceInItsTextAndAgentsInByteOrder) {
  settings::EffectivePreferences preferences;
  // The largest 64-bit value must appear digit for digit, not rounded as a double would be.
  preferences.revision = 18446744073709551615u;
  preferences.theme = settings::Theme::dark;
  preferences.language = settings::Language::zh_cn;
  preferences.show_tray = false;
  preferences.keep_running = false;
  preferences.hide_on_login = true;
  preferences.analytics_consent = settings::AnalyticsConsent::denied;
  preferences.source_scan_concurrency = 1;
  preferences.default_invocation_agent_id = "codex";
  // Set in another order than they are written; the lists keep their own order.
  preferences.agent_invocation_arguments["codex"] = {{"--model", "o3"}, {"--quiet", std::nullopt}};
  // An empty value is a value and is written as "", while the absent value of --quiet above loses
  // its key. The default agent id follows another rule and is null when unset.
  preferences.agent_invocation_arguments["Claude"] = {{"--flag", ""}};
  preferences.agent_invocation_concurrency = 3;
  EXPECT_EQ(record_json(preferences, write_effective_preferences),
            R"({"revision":18446744073709551615,"theme":"dark","language":"zh-CN",)"
            R"("showTray":false,"keepRunning":false,"hideOnLogin":true,)"
            R"("analyticsConsent":"denied","sourceScanConcurrency":1,)"
            R"("defaultInvocationAgentId":"codex","agentInvocationArguments":{)"
            R"("Claude":[{"flag":"--flag","value":""}],)"
            R"("codex":[{"flag":"--model","value":"o3"},{"flag":"--quiet"}]},)"
            R"("agentInvocationConcurrency":3})");
  // A second pass over the same record covers the enum texts not seen so far. The other fields
  // keep their values, so searching for fragments is enough.
  preferences.theme = settings::Theme::light;
  preferences.language = settings::Language::en;
  preferences.analytics_consent = settings::AnalyticsConsent::granted;
  const std::string json = record_json(preferences, write_effective_preferences);
  EXPECT_NE(json.find(R"("theme":"light","language":"en",)"), std::string::npos) << json;
  EXPECT_NE(json.find(R"("analyticsConsent":"granted")"), std::string::npos) << json;
}

TEST(SettingsResults, ProductInformationWithAndWithoutFeedbackLink) {
  ProductInformation information{"linux", "Corvane", "1.4.0", true, "mailto:support@corvane.app"};
  EXPECT_EQ(product_information_to_json_response(information).value(),
            R"({"platform":"linux","name":"Corvane","version":"1.4.0",)"
            R"("updateCheckAvailable":true,"links":{"feedback":"mailto:support@corvane.app"}})");
  // An empty name is still written, and a missing feedback link becomes null inside links, so the
  // links object itself stays in place.
  information.name.clear();
  information.feedback_link.reset();
  EXPECT_EQ(product_information_to_json_response(information).value(),
            R"({"platform":"linux","name":"","version":"1.4.0","updateCheckAvailable":true,)"
            R"("links":{"feedback":null}})");
}

TEST(SettingsResults, UpdateCheckResultIsTaggedByStatus) {
  EXPECT_EQ(update_check_result_to_json_response(
                {settings::UpdateStatus::update_available, "1.2.3", "1.2.4-beta.1"})
                .value(),
            R"({"status":"updateAvailable","currentVersion":"1.2.3",)"
            R"("latestVersion":"1.2.4-beta.1"})");
  // The latest version is answered even when it equals the current one, so a client must go by the
  // status and not by the presence of the key.
  EXPECT_EQ(
      update_check_result_to_json_response({settings::UpdateStatus::up_to_date, "1.2.3", "1.2.3"})
          .value(),
      R"({"status":"upToDate","currentVersion":"1.2.3","latestVersion":"1.2.3"})");
}

TEST(SettingsResults, PresentationContext) {
  // The quotes in the directory name check that the path is escaped like other texts.
  EXPECT_EQ(presentation_context_to_json_response({"linux", "/home/u \"x\""}).value(),
            R"({"platform":"linux","homeDirectory":"/home/u \"x\""})");
}

}  // namespace settings_results_test
}  // namespace corvane::shell::wire
