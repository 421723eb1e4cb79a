/*
 * Pins how a settings change is read from JSON: which forms are accepted, and the exact message
 * for each refused one in the table. A change is a setting name with a value, given either as an
 * object with the keys setting and value or as an array of the two. The result is a variant with
 * one alternative per kind of setting. Accepted texts go through read, which parses and converts
 * them, and then as, which picks the expected alternative. Refused texts go through refusal_of and
 * are compared by message, so rewording a message in the reader breaks a row here.
 */
#include "corvane/shell/wire/settings_requests.hpp"

#include <gtest/gtest.h>

#include <variant>

#include "wire_test_support.hpp"

namespace corvane::shell::wire {
namespace settings_requests_test {

using settings::SettingsChange;
using testing::Refusal;
using testing::refusal_of;
using testing::value_of;

// A refused text is recorded as a test failure, and a ShowTray change is returned in its place so
// that the caller can go on. The streamed error() is evaluated only when the expectation fails, so
// it is not called on a change that was read.
SettingsChange read(std::string_view text) {
  auto change = settings_change_from_value(value_of(text));
  EXPECT_TRUE(change.has_value()) << text << ": " << change.error().message;
  return change ? *change : SettingsChange{SettingsChange::ShowTray{false}};
}

// Returns a reference into the given change, so that change must outlive its use. A temporary from
// read lasts until the end of the full expression, which is enough for a comparison in one
// statement.
template <typename T>
const T& as(const SettingsChange& change) {
  EXPECT_TRUE(std::holds_alternative<T>(change.value));
  // Stands in when the change holds another alternative: the failure is already recorded, and the
  // caller gets a default value instead of a null pointer. It is static because a reference to it
  // is returned.
  static const T none{};
  const T* held = std::get_if<T>(&change.value);
  return held != nullptr ? *held : none;
}

// The names in the order the reader lists them. A new setting has to be added here, in the table
// row for the unknown setting colour, and in the count of 11 checked at the end.
constexpr const char* k_settings_list =
    "one of `theme`, `language`, `showTray`, `keepRunning`, `hideOnLogin`, `analyticsConsent`, "
    "`sourceScanConcurrency`, `defaultInvocationAgentId`, `agentInvocationArguments`, "
    "`agentInvocationConcurrency`, `loginEnabled`";

// The parameter pairs a JSON text with the message it must be refused with, so a new case needs
// one row and no new test body.
class SettingsChangeRefusal : public ::testing::TestWithParam<Refusal> {};

TEST_P(SettingsChangeRefusal, GivesTheReadersMessage) {
  EXPECT_EQ(refusal_of(GetParam().json, settings_change_from_value), GetParam().message);
}

// Where a text has several faults, the row shows which one wins. With the value bright, the stray
// key alpha is reported because it sorts before value, but beside zone the bad value is met first.
// In array form the value is likewise read before the length is checked, so Dark is reported and
// not the third element. Concurrencies must be integers from 0 to 255: 256, -1, 5.0 and a quoted 5
// are all refused. Rows about arguments show that unknown keys beside agentId are errors.
INSTANTIATE_TEST_SUITE_P(
    Table, SettingsChangeRefusal,
    ::testing::Values(
        Refusal{"{}", "missing field `setting`"},
        Refusal{R"({"value":"dark"})", "missing field `setting`"},
        Refusal{R"({"value":"dark","zone":1})",
                "invalid value: string \"zone\", expected \"setting\" or \"value\""},
        Refusal{R"({"setting":"theme"})", "missing field `value`"},
        // A stray key is refused where it stands in byte order, even beside a valid change.
        Refusal{R"({"setting":"theme","value":"dark","zone":1})",
                "invalid value: string \"zone\", expected \"setting\" or \"value\""},
        Refusal{R"({"setting":"theme","value":"bright","alpha":1})",
                "invalid value: string \"alpha\", expected \"setting\" or \"value\""},
        Refusal{R"({"setting":"theme","value":"bright","zone":1})",
                "unknown variant `bright`, expected one of `system`, `light`, `dark`"},
        Refusal{R"({"setting":"theme","setting":"theme","value":"dark"})",
                "duplicate field `setting`"},
        Refusal{R"({"setting":"theme","value":"dark","value":"light"})", "duplicate field `value`"},
        Refusal{R"({"setting":"colour","value":"dark"})",
                "unknown variant `colour`, expected one of `theme`, `language`, `showTray`, "
                "`keepRunning`, `hideOnLogin`, `analyticsConsent`, `sourceScanConcurrency`, "
                "`defaultInvocationAgentId`, `agentInvocationArguments`, "
                "`agentInvocationConcurrency`, `loginEnabled`"},
        Refusal{R"({"setting":3,"value":"dark"})",
                "invalid type: integer `3`, expected string or map"},
        Refusal{R"({"setting":{"theme":1},"value":"dark"})",
                "invalid type: integer `1`, expected unit"},
        Refusal{R"({"setting":"language","value":"zh-cn"})",
                "unknown variant `zh-cn`, expected one of `system`, `zh-CN`, `en`"},
        Refusal{R"({"setting":"analyticsConsent","value":{"granted":null,"denied":null}})",
                "invalid value: map, expected map with a single key"},
        Refusal{R"({"setting":"analyticsConsent","value":1})",
                "invalid type: integer `1`, expected string or map"},
        Refusal{R"({"setting":"showTray","value":"true"})",
                "invalid type: string \"true\", expected a boolean"},
        Refusal{R"({"setting":"loginEnabled","value":null})",
                "invalid type: null, expected a boolean"},
        Refusal{R"({"setting":"sourceScanConcurrency","value":256})",
                "invalid value: integer `256`, expected u8"},
        Refusal{R"({"setting":"sourceScanConcurrency","value":-1})",
                "invalid value: integer `-1`, expected u8"},
        Refusal{R"({"setting":"agentInvocationConcurrency","value":5.0})",
                "invalid type: floating point `5.0`, expected u8"},
        Refusal{R"({"setting":"agentInvocationConcurrency","value":"5"})",
                "invalid type: string \"5\", expected u8"},
        Refusal{R"({"setting":"defaultInvocationAgentId","value":7})",
                "invalid type: integer `7`, expected a string"},
        Refusal{R"({"setting":"agentInvocationArguments","value":["codex",[]]})",
                "invalid type: sequence, expected struct variant "
                "SettingsChange::AgentInvocationArguments"},
        Refusal{R"({"setting":"agentInvocationArguments","value":{}})", "missing field `agentId`"},
        Refusal{R"({"setting":"agentInvocationArguments","value":{"agentId":"codex"}})",
                "missing field `arguments`"},
        Refusal{R"({"setting":"agentInvocationArguments","value":{"agentId":"codex",)"
                R"("arguments":[],"extra":1}})",
                "unknown field `extra`, expected `agentId` or `arguments`"},
        Refusal{R"({"setting":"agentInvocationArguments","value":{"agentId":1,"arguments":[]}})",
                "invalid type: integer `1`, expected a string"},
        Refusal{R"({"setting":"agentInvocationArguments","value":{"agentId":"a","arguments":{}}})",
                "invalid type: map, expected a sequence"},
        Refusal{R"({"setting":"agentInvocationArguments","value":{"agentId":"a",)"
                R"("arguments":[{"value":"x"}]}})",
                "missing field `flag`"},
        Refusal{R"({"setting":"agentInvocationArguments","value":{"agentId":"a",)"
                R"("arguments":[{"flag":"--m","value":3}]}})",
                "invalid type: integer `3`, expected a string"},
        Refusal{R"({"setting":"agentInvocationArguments","value":{"agentId":"a",)"
                R"("arguments":["--m"]}})",
                "invalid type: string \"--m\", expected struct AgentCliArgument"},
        Refusal{R"({"setting":"agentInvocationArguments","value":{"agentId":"a",)"
                R"("arguments":[[]]}})",
                "invalid length 0, expected struct AgentCliArgument with 2 elements"},
        Refusal{R"({"setting":"agentInvocationArguments","value":{"agentId":"a",)"
                R"("arguments":[["--m","x","y"]]}})",
                "invalid length 3, expected fewer elements in array"},
        Refusal{"[]", "invalid length 0, expected adjacently tagged enum SettingsChange"},
        Refusal{R"(["theme"])", "invalid length 1, expected adjacently tagged enum SettingsChange"},
        Refusal{R"(["defaultInvocationAgentId"])",
                "invalid length 1, expected adjacently tagged enum SettingsChange"},
        Refusal{R"([{"theme":null},"dark"])", "invalid type: map, expected variant identifier"},
        Refusal{R"(["theme","dark",1])", "invalid length 3, expected fewer elements in array"},
        Refusal{R"(["theme","Dark",1])",
                "unknown variant `Dark`, expected one of `system`, "
                "`light`, `dark`"},
        Refusal{"true",
                "invalid type: boolean `true`, expected adjacently tagged enum "
                "SettingsChange"}));

// An object and an array of name and value must give the same change, and swapping the two object
// keys makes no difference.
TEST(SettingsChange, KeyOrderDoesNotMatterAndTheArrayFormReadsAlike) {
  EXPECT_EQ(as<SettingsChange::Theme>(read(R"({"value":"dark","setting":"theme"})")).value,
            settings::Theme::dark);
  EXPECT_EQ(as<SettingsChange::Theme>(read(R"(["theme","dark"])")).value, settings::Theme::dark);
  // A name may also be written as a map with that name as its single key and null as its value.
  // This works for the setting in object form, but the table shows it refused as the first element
  // of an array.
  EXPECT_EQ(
      as<SettingsChange::Language>(read(R"({"setting":{"language":null},"value":"zh-CN"})")).value,
      settings::Language::zh_cn);
  // The same map form is accepted for a value that is itself one of a list of names. Two keys in
  // that map, or a number in its place, are refused in the table.
  EXPECT_EQ(as<SettingsChange::AnalyticsConsent>(
                read(R"({"setting":"analyticsConsent","value":{"granted":null}})"))
                .value,
            settings::AnalyticsConsent::granted);
  EXPECT_TRUE(as<SettingsChange::HideOnLogin>(read(R"(["hideOnLogin",true])")).value);
  EXPECT_FALSE(
      as<SettingsChange::KeepRunning>(read(R"({"setting":"keepRunning","value":false})")).value);
  EXPECT_TRUE(as<SettingsChange::LoginEnabled>(read(R"(["loginEnabled",true])")).value);
  EXPECT_FALSE(as<SettingsChange::ShowTray>(read(R"(["showTray",false])")).value);
}

// The reader checks that the number fits in 8 bits and nothing narrower. 0 and 255 pass here,
// while -1 and 256 are refused in the table, so code that uses the value cannot take a tighter
// range for granted.
TEST(SettingsChange, ConcurrenciesOutsideTheServicesRangePassTheReader) {
  EXPECT_EQ(as<SettingsChange::SourceScanConcurrency>(
                read(R"({"setting":"sourceScanConcurrency","value":0})"))
                .value,
            0);
  EXPECT_EQ(
      as<SettingsChange::AgentInvocationConcurrency>(read(R"(["agentInvocationConcurrency",255])"))
          .value,
      255);
}

// This setting may lack its value in object form, where theme without one is refused. The array
// form is stricter: it needs an explicit null, and an array with the name alone is refused for its
// length.
TEST(SettingsChange, AMissingOrNullDefaultAgentClearsIt) {
  for (const char* text : {R"({"setting":"defaultInvocationAgentId"})",
                           R"({"setting":"defaultInvocationAgentId","value":null})",
                           R"(["defaultInvocationAgentId",null])"}) {
    EXPECT_EQ(as<SettingsChange::DefaultInvocationAgentId>(read(text)).value, std::nullopt) << text;
  }
  // The spaces around the id must survive, as the reader does not trim it.
  EXPECT_EQ(as<SettingsChange::DefaultInvocationAgentId>(
                read(R"({"setting":"defaultInvocationAgentId","value":" codex "})"))
                .value,
            " codex ");
}

TEST(SettingsChange, AgentArgumentsKeepTheirOrderAndDropExtraKeys) {
  // Kept in a variable because the reference taken from it below is used over several statements.
  // The text gives arguments before agentId and mixes object and array forms in one list.
  const SettingsChange read_change =
      read(R"({"setting":"agentInvocationArguments","value":{"arguments":[)"
           R"({"flag":"--model","value":"o3","note":"x"},{"flag":"--quiet","value":null},)"
           R"({"flag":"-v"},["--a"],["--b","1"]],"agentId":""}})");
  const auto& change = as<SettingsChange::AgentInvocationArguments>(read_change);
  // An empty agent id is accepted by the reader, although a missing one is refused.
  EXPECT_EQ(change.agent_id, "");
  // An explicit null, a missing value and an array of one element all end up as no value. The
  // extra key note is dropped without an error, unlike an unknown key one level up beside agentId.
  // An array needs one or two elements: the table refuses none and three.
  EXPECT_EQ(change.arguments, (std::vector<settings::AgentCliArgument>{{"--model", "o3"},
                                                                       {"--quiet", std::nullopt},
                                                                       {"-v", std::nullopt},
                                                                       {"--a", std::nullopt},
                                                                       {"--b", "1"}}));
  // An empty argument list is a valid change and must be told apart from a missing one, which is
  // an error.
  EXPECT_TRUE(as<SettingsChange::AgentInvocationArguments>(
                  read(R"(["agentInvocationArguments",{"agentId":"codex","arguments":[]}])"))
                  .arguments.empty());
}

TEST(SettingsChange, SettingNamesFollowTheSettingsServicesNaming) {
  // The size, the first and the last name are checked here, and the refusal below covers the whole
  // list in order. ASSERT is used for the size because front() and back() need a list that is not
  // empty.
  ASSERT_EQ(setting_names().size(), 11u);
  EXPECT_EQ(setting_names().front(), "theme");
  EXPECT_EQ(setting_names().back(), "loginEnabled");
  EXPECT_EQ(refusal_of(R"({"setting":"x","value":1})", settings_change_from_value),
            std::string("unknown variant `x`, expected ") + k_settings_list);
}

}  // namespace settings_requests_test
}  // namespace corvane::shell::wire
