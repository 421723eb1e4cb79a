/*
 * Pins how PreferenceOverrides and its nested AgentCliArgument are stored as JSON. The record
 * keeps only what was overridden: fields without a value are left out of the text, so an empty
 * record is just an empty object. Two fields need more care, because an explicit null default
 * agent and an empty argument map are values of their own and must survive a round trip. Reading
 * is strict about unknown keys at the top level but accepts one alias, which is turned into the
 * main key on the next write.
 */
#include "corvane/persistence/records/preference_overrides.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "record_test_support.hpp"

namespace corvane::persistence {
namespace preference_overrides_test {

using testing::decode_message;
using testing::expect_round_trip;

TEST(PreferenceOverrides, EmptyRecordIsWrittenAsEmptyObject) {
  expect_round_trip(PreferenceOverrides{}, "{}");
  // A set that was filled and then cleared must look the same as one never touched. The writer
  // goes by the content, not by whether the field was ever assigned.
  auto emptied = PreferenceOverrides{};
  emptied.hidden_built_in_skill_ids = {"a"};
  emptied.hidden_built_in_skill_ids.clear();
  expect_round_trip(emptied, "{}");
}

TEST(PreferenceOverrides, FullRecordRoundTripsInDeclarationOrder) {
  PreferenceOverrides overrides;
  // Given as zeta, alpha but written as alpha, zeta, because the field is a std::set and iterates
  // in sorted order. The argument map below does the same and puts claude before opencode.
  overrides.hidden_built_in_skill_ids = {"zeta", "alpha"};
  overrides.seen_builtin_skill_ids = {"b"};
  overrides.theme = Theme::dark;
  overrides.language = Language::zh_cn;
  overrides.show_tray = true;
  overrides.keep_running = false;
  overrides.hide_on_login = true;
  overrides.analytics_consent = AnalyticsConsent::denied;
  // Zero is a real override here and has to be written. Treating it as unset would lose it from
  // the text.
  overrides.source_scan_concurrency = 0;
  // The field is an optional within an optional: the outer one says whether there is an override,
  // the inner one holds the agent id.
  overrides.default_invocation_agent_id = std::optional<std::string>("codex");
  overrides.agent_invocation_arguments = std::map<std::string, std::vector<AgentCliArgument>>{
      {"opencode", {{"--model", "x"}}}, {"claude", {{"--verbose", std::nullopt}}}};
  overrides.agent_invocation_concurrency = 255;
  expect_round_trip(
      overrides,
      R"({"hiddenBuiltInSkillIds":["alpha","zeta"],"seenBuiltinSkillIds":["b"],"theme":"dark",)"
      R"("language":"zh-CN","showTray":true,"keepRunning":false,"hideOnLogin":true,)"
      R"("analyticsConsent":"denied","sourceScanConcurrency":0,"defaultInvocationAgentId":"codex",)"
      R"("agentInvocationArguments":{"claude":[{"flag":"--verbose"}],)"
      R"("opencode":[{"flag":"--model","value":"x"}]},"agentInvocationConcurrency":255})");
}

TEST(PreferenceOverrides, NullDefaultAgentDiffersFromAbsentAndSurvives) {
  PreferenceOverrides overridden;
  // Assigning an empty inner optional engages the outer one. That state is written as null,
  // whereas a disengaged outer optional writes no key.
  overridden.default_invocation_agent_id = std::optional<std::string>();
  expect_round_trip(overridden, R"({"defaultInvocationAgentId":null})");
  EXPECT_NE(overridden, PreferenceOverrides{});

  PreferenceOverrides empty_map;
  // Emplace creates a map with no entries. Unlike the empty id set above, it is written, as {},
  // since presence is tracked apart from content.
  empty_map.agent_invocation_arguments.emplace();
  expect_round_trip(empty_map, R"({"agentInvocationArguments":{}})");
  EXPECT_NE(empty_map, PreferenceOverrides{});
}

TEST(PreferenceOverrides, AliasReadsIntoHiddenIdsAndIsWrittenUnderMainKey) {
  // The alias differs from the main key only in the lower-case i of "Builtin". The repeated b
  // collapses in the set without an error.
  auto read =
      decode_stored_record<PreferenceOverrides>(R"({"hiddenBuiltinSkillIds":["b","a","b"]})");
  ASSERT_TRUE(read.has_value()) << read.error().to_string();
  EXPECT_EQ(read->hidden_built_in_skill_ids, (std::set<std::string>{"a", "b"}));
  EXPECT_EQ(*encode_stored_record(*read), R"({"hiddenBuiltInSkillIds":["a","b"]})");

  // Alias and main key fill one field, so giving both is a duplicate even when both lists are
  // empty. The message uses the main key.
  EXPECT_EQ(decode_message<PreferenceOverrides>(
                R"({"hiddenBuiltInSkillIds":[],"hiddenBuiltinSkillIds":[]})"),
            "duplicate field `hiddenBuiltInSkillIds`");
}

TEST(PreferenceOverrides, UnknownKeyMakesTheTextUnreadableAndNamesTheAlias) {
  auto read = decode_stored_record<PreferenceOverrides>(R"({"theme":"light","newSetting":1})");
  ASSERT_FALSE(read.has_value());
  // Column 29 is the closing quote of newSetting: the key starts at column 18 and takes 12
  // characters with its quotes.
  EXPECT_EQ(read.error().to_string(),
            "unknown field `newSetting`, expected one of `hiddenBuiltInSkillIds`, "
            "`hiddenBuiltinSkillIds`, `seenBuiltinSkillIds`, `theme`, `language`, `showTray`, "
            "`keepRunning`, `hideOnLogin`, `analyticsConsent`, `sourceScanConcurrency`, "
            "`defaultInvocationAgentId`, `agentInvocationArguments`, "
            "`agentInvocationConcurrency` at line 1 column 29");
}

TEST(PreferenceOverrides, ReadingRulesOfTheFields) {
  struct Case {
    std::string_view text;
    std::string_view message;
  };
  // Messages here are prefixes, so a short one such as "invalid value" covers any detail after it.
  // Concurrency accepts 0 to 255. An array may end early: ["x"] fails because the first place
  // needs a list, not because of its length, and three values pass. The unknown key other is
  // accepted inside an argument, though the top level would refuse it.
  const Case cases[] = {
      {R"({"sourceScanConcurrency":0})", "ok"},
      {R"({"sourceScanConcurrency":255})", "ok"},
      {R"({"sourceScanConcurrency":300})", "invalid value"},
      {R"({"sourceScanConcurrency":-1})", "invalid value"},
      {R"({"agentInvocationConcurrency":1.5})", "invalid type"},
      {R"({"hiddenBuiltInSkillIds":null})", "invalid type"},
      {R"({"theme":null,"language":null,"showTray":null,"agentInvocationArguments":null})", "ok"},
      {R"({"theme":{"light":null}})", "ok"},
      {R"({"theme":"Light"})",
       "unknown variant `Light`, expected one of `system`, `light`, `dark`"},
      {R"({"language":"zh-cn"})",
       "unknown variant `zh-cn`, expected one of `system`, `zh-CN`, `en`"},
      {R"(["x"])", "invalid type"},
      {R"([["x"],[],"dark"])", "ok"},
      {R"({"agentInvocationArguments":{"a":[{"value":"v"}]}})", "missing field `flag`"},
      {R"({"agentInvocationArguments":{"a":[{"flag":"f","value":null,"other":1}]}})", "ok"},
  };
  for (const Case& c : cases) {
    const std::string message = decode_message<PreferenceOverrides>(c.text);
    EXPECT_TRUE(message.starts_with(c.message)) << c.text << " gave " << message;
  }
}

TEST(PreferenceOverrides, NullFieldsReadAsAbsent) {
  auto read = decode_stored_record<PreferenceOverrides>(
      R"({"theme":null,"analyticsConsent":null,"agentInvocationArguments":null})");
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(*read, PreferenceOverrides{});
}

TEST(AgentCliArgument, ValueIsLeftOutWhenAbsentAndArrayFormTakesOneOrTwo) {
  // The absent value leaves no key behind, so the object form never shows a null for it.
  expect_round_trip(AgentCliArgument{"--yes", std::nullopt}, R"({"flag":"--yes"})");
  expect_round_trip(AgentCliArgument{"-m", "v"}, R"({"flag":"-m","value":"v"})");
  auto one = decode_stored_record<AgentCliArgument>(R"(["--yes"])");
  ASSERT_TRUE(one.has_value());
  EXPECT_EQ(*one, (AgentCliArgument{"--yes", std::nullopt}));
  auto two = decode_stored_record<AgentCliArgument>(R"(["-m","v"])");
  ASSERT_TRUE(two.has_value());
  EXPECT_EQ(*two, (AgentCliArgument{"-m", "v"}));
}

}  // namespace preference_overrides_test
}  // namespace corvane::persistence
