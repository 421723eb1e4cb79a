/*
 * Checks how a device's local preference overrides are carried into the portable preferences of a
 * snapshot. One call overwrites the preferences and rebuilds the per-agent argument lists in
 * place, and a second call on the same objects shows that results of the first do not linger.
 */
#include "corvane/lifecycle/imports/portable_preferences.hpp"

#include <gtest/gtest.h>

namespace corvane::lifecycle {
namespace portable_preferences_test {

TEST(PortablePreferences, CarryThePortableSettingsAndRebuildTheArgumentLists) {
  persistence::PreferenceOverrides local;
  local.theme = persistence::Theme::dark;
  local.language = persistence::Language::en;
  local.source_scan_concurrency = 3;
  local.agent_invocation_concurrency = 2;
  // The outer optional is set and the inner one is empty, which is an override saying there is no
  // default agent. It must arrive with both levels intact, so the checks below look at each level
  // separately.
  local.default_invocation_agent_id = std::optional<std::string>();
  local.show_tray = false;
  local.analytics_consent = persistence::AnalyticsConsent::denied;
  local.hidden_built_in_skill_ids = {"builtin-a"};
  local.agent_invocation_arguments =
      std::map<std::string, std::vector<persistence::AgentCliArgument>>{
          {"codex", {{"--fast", std::nullopt}}}};

  persistence::ImportedPreferences preferences;
  preferences.theme = persistence::Theme::light;
  std::map<std::string, SnapshotAgentSettings> agents;
  agents["claude"].invocation_arguments =
      std::vector<persistence::AgentCliArgument>{{"--old", "x"}};
  // Old lists are seeded for agents that the override does not name, to show that the lists are
  // replaced as a whole and not merged.
  agents["opencode"].invocation_arguments =
      std::vector<persistence::AgentCliArgument>{{"--old", "y"}};
  agents["opencode"].skill_intents = {{"review", true}};

  portable_preferences_from_overrides(local, preferences, agents);
  EXPECT_EQ(preferences.theme, persistence::Theme::dark);
  EXPECT_EQ(preferences.language, persistence::Language::en);
  EXPECT_EQ(preferences.source_scan_concurrency, 3);
  EXPECT_EQ(preferences.agent_invocation_concurrency, 2);
  ASSERT_TRUE(preferences.default_invocation_agent_id.has_value());
  EXPECT_FALSE(preferences.default_invocation_agent_id->has_value());
  EXPECT_TRUE(preferences.agent_arguments_configured);
  // claude had only arguments and is gone; opencode keeps its intents without arguments.
  ASSERT_EQ(agents.size(), 2u);
  EXPECT_EQ(agents["codex"].invocation_arguments,
            (std::vector<persistence::AgentCliArgument>{{"--fast", std::nullopt}}));
  EXPECT_FALSE(agents["opencode"].invocation_arguments.has_value());
  EXPECT_EQ(agents["opencode"].skill_intents.size(), 1u);

  // Without an argument override nothing is configured and every list goes.
  local.agent_invocation_arguments.reset();
  // The flag is true from the first call, so it has to be written back to false. The codex entry
  // held nothing but arguments and disappears, which leaves opencode with its intent.
  portable_preferences_from_overrides(local, preferences, agents);
  EXPECT_FALSE(preferences.agent_arguments_configured);
  EXPECT_EQ(agents.size(), 1u);
  EXPECT_FALSE(agents["opencode"].invocation_arguments.has_value());
}

}  // namespace portable_preferences_test
}  // namespace corvane::lifecycle
