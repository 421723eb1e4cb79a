/*
 * Checks how the JSON arguments of a command turn into typed values or into exact refusal texts,
 * and how a page's message is split into a command name and its payload. The CommandArgs tests
 * start from bare argument text through payload(), while the PageCall tests start from the whole
 * message and hand the parsed payload on to CommandArgs. Refusals per argument kind sit in one
 * table, which RefusalTest runs through read_first. The last test works on plain strings and
 * covers how long echoed values are cut. Most texts are compared literally, so a changed wording
 * fails here.
 */
#include "corvane/shell/command_args.hpp"

#include <gtest/gtest.h>

namespace corvane::shell {
namespace command_args_test {

// The text must parse: value() is taken without a check, so refusals of broken text are tested
// through PageCall::parse instead.
CommandPayload payload(std::string_view text) { return CommandPayload::parse(text).value(); }

TEST(CommandArgs, MissingRequiredKeyNamesKeyAndCommand) {
  auto p = payload("{}");
  CommandArgs args("set_skill_applications", p);
  // The whole text is compared here: the key, then the command, then ": " and the reason.
  // RefusalTest below cuts this prefix off and compares the reason alone.
  EXPECT_EQ(args.record("request", "SkillApplicationRequest").error(),
            "invalid args `request` for command `set_skill_applications`: command "
            "set_skill_applications missing required key request");
}

TEST(CommandArgs, NonObjectPayloadMissesEveryRequiredKey) {
  // An array is accepted as a payload. The refusal comes only when a key is read, with the same
  // wording as for a key missing from an object.
  auto p = payload("[1]");
  EXPECT_EQ(CommandArgs("skill_detail", p).text("centerId").error(),
            "invalid args `centerId` for command `skill_detail`: command skill_detail missing "
            "required key centerId");
}

TEST(CommandArgs, BytesPayloadIsRefusedForEveryKey) {
  CommandPayload p;
  p.bytes = true;
  // The optional reader is used on purpose: an absent key would give it an empty value, so an
  // error shows that a bytes payload is not taken for a payload without keys.
  EXPECT_EQ(CommandArgs("skill_detail", p).optional_text("centerId").error(),
            "invalid args `centerId` for command `skill_detail`: command skill_detail expected a "
            "value for key centerId but the IPC call used a bytes payload");
}

// One row of the table: the command chooses the reader in read_first, the arguments are the
// payload's JSON, and the reason is the refusal without its prefix.
struct RefusalCase {
  const char* command;
  const char* arguments;
  const char* reason;
};

class RefusalTest : public ::testing::TestWithParam<RefusalCase> {};

// Reads the one argument under test for a command and brings the results of all readers to one
// type. Errors pass through unchanged, as the test compares them literally; the text returned on
// success only has to exist, because every row expects a refusal.
base::MessageResult<std::string> read_first(const CommandArgs& args, std::string_view command) {
  if (command == "command_skill_application") {
    return args.enumeration("command", enumeration_variants("SkillApplicationCommand"));
  }
  if (command == "open_maintenance") {
    return args.enumeration("target", enumeration_variants("MaintenanceTarget"));
  }
  if (command == "sync_desktop_language") {
    return args.enumeration("language", enumeration_variants("ResolvedLanguage"));
  }
  if (command == "resolve_discovery_conflict") {
    return args.enumeration("resolution", enumeration_variants("ConflictResolution"));
  }
  if (command == "set_extension_enabled") {
    auto revision = args.whole_number("revision");
    // The number's result has another value type than this function's, so the error is put into a
    // new result.
    if (!revision) return std::unexpected(revision.error());
    return std::to_string(*revision);
  }
  if (command == "set_navigation_guard") {
    auto enabled = args.flag("enabled");
    if (!enabled) return std::unexpected(enabled.error());
    return enabled ? "true" : "false";
  }
  if (command == "set_skill_applications") {
    auto request = args.record("request", "SkillApplicationRequest");
    if (!request) return std::unexpected(request.error());
    return "record";
  }
  if (command == "skill_detail") return args.text("centerId");
  // A row whose command has no branch above ends here. This text matches no listed reason, so such
  // a row fails instead of passing unnoticed.
  return std::unexpected(std::string("no reader"));
}

TEST_P(RefusalTest, GivesTheExactReason) {
  const auto& c = GetParam();
  auto p = payload(c.arguments);
  CommandArgs args(c.command, p);
  auto result = read_first(args, c.command);
  // This must stop the test, since error() may only be read from a result that holds no value.
  ASSERT_FALSE(result.has_value()) << c.arguments;
  // The first ": " ends the prefix. Reasons contain the same two characters, as in "invalid type:
  // null", so a search from the end would cut too much. Adding 2 skips the colon and the space.
  auto prefix_end = result.error().find(": ");
  EXPECT_EQ(result.error().substr(prefix_end + 2), c.reason);
}

// An enumeration takes a string or a map with a single key: {} and a map of two keys fail on their
// shape, while {"fr":null} has the right shape and fails on its name. For numbers, -1 is an
// invalid value but 1.5 and "1" are invalid types. Text such as "true" is not converted to a
// boolean.
INSTANTIATE_TEST_SUITE_P(
    Arguments, RefusalTest,
    ::testing::Values(
        RefusalCase{"command_skill_application", R"({"command":"pause"})",
                    "unknown variant `pause`, expected `enable` or `disable`"},
        RefusalCase{"open_maintenance", R"({"target":"help"})",
                    "unknown variant `help`, expected `feedback`"},
        RefusalCase{"sync_desktop_language", R"({"language":"zh-cn"})",
                    "unknown variant `zh-cn`, expected `zh-CN` or `en`"},
        RefusalCase{"sync_desktop_language", R"({"language":{}})",
                    "invalid value: map, expected map with a single key"},
        RefusalCase{"sync_desktop_language", R"({"language":{"en":null,"zh-CN":null}})",
                    "invalid value: map, expected map with a single key"},
        RefusalCase{"sync_desktop_language", R"({"language":{"fr":null}})",
                    "unknown variant `fr`, expected `zh-CN` or `en`"},
        RefusalCase{"sync_desktop_language", R"({"language":7})",
                    "invalid type: integer `7`, expected string or map"},
        RefusalCase{"set_extension_enabled", R"({"revision":-1})",
                    "invalid value: integer `-1`, expected u64"},
        RefusalCase{"set_extension_enabled", R"({"revision":1.5})",
                    "invalid type: floating point `1.5`, expected u64"},
        RefusalCase{"set_extension_enabled", R"({"revision":"1"})",
                    "invalid type: string \"1\", expected u64"},
        RefusalCase{"set_navigation_guard", R"({"enabled":"true"})",
                    "invalid type: string \"true\", expected a boolean"},
        RefusalCase{"set_navigation_guard", R"({"enabled":null})",
                    "invalid type: null, expected a boolean"},
        RefusalCase{"set_skill_applications", R"({"request":null})",
                    "invalid type: null, expected struct SkillApplicationRequest"},
        RefusalCase{"set_skill_applications", R"({"request":"x"})",
                    "invalid type: string \"x\", expected struct SkillApplicationRequest"},
        RefusalCase{"skill_detail", R"({"centerId":null})",
                    "invalid type: null, expected a string"},
        RefusalCase{"skill_detail", R"({"centerId":["a"]})",
                    "invalid type: sequence, expected a string"},
        RefusalCase{"skill_detail", R"({"centerId":{"a":1}})",
                    "invalid type: map, expected a string"}));

TEST(CommandArgs, AcceptsEveryValidShape) {
  // The revision is 2^64 - 1, the largest value an unsigned 64-bit number holds, so a detour
  // through a signed or floating point number would show.
  auto p =
      payload(R"({"language":"zh-CN","lang2":{"en":null},"revision":18446744073709551615,)"
              R"("newName":null,"request":["a",1],"record":{"x":1},"ids":["a","b"],"flag":false})");
  CommandArgs args("sync_desktop_language", p);
  auto variants = enumeration_variants("ResolvedLanguage");
  EXPECT_EQ(args.enumeration("language", variants).value(), "zh-CN");
  // In the map form {"en":null} the single key is the variant, so both forms give plain text.
  EXPECT_EQ(args.enumeration("lang2", variants).value(), "en");
  EXPECT_EQ(args.whole_number("revision").value(), 18446744073709551615ull);
  // A key given as null and a key that is absent read the same through an optional reader; the
  // required reader refuses null, as the table above shows.
  EXPECT_EQ(args.optional_text("newName").value(), std::nullopt);
  EXPECT_EQ(args.optional_text("absent").value(), std::nullopt);
  EXPECT_TRUE(args.record("request", "SubagentRequest").has_value()) << "array form";
  EXPECT_TRUE(args.record("record", "SubagentRequest").has_value()) << "object form";
  EXPECT_EQ(args.text_list("ids").value(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(args.optional_text_list("absent").value(), std::nullopt);
  // value() is needed here: the result itself counts as true whenever the flag was read, even when
  // the flag is false.
  EXPECT_FALSE(args.flag("flag").value());
  EXPECT_EQ(args.optional_whole_number("absent").value(), std::nullopt);
}

TEST(CommandArgs, KeysAreCaseSensitive) {
  // Both spellings are present and the wrong one comes first, so a reader that ignored case could
  // return "a".
  auto p = payload(R"({"CenterId":"a","centerId":"b"})");
  EXPECT_EQ(CommandArgs("skill_detail", p).text("centerId").value(), "b");
  auto q = payload(R"({"CenterId":"a"})");
  EXPECT_FALSE(CommandArgs("skill_detail", q).text("centerId").has_value());
}

// A key given twice is read with its last value, and never refused as repeated.
TEST(CommandArgs, ReadsAKeyGivenTwiceWithItsLastValue) {
  // The key "other" is repeated but not read: a repeat elsewhere must not disturb the keys that
  // are.
  auto p = payload(R"({"centerId":"b","centerId":"c","other":1,"other":2})");
  CommandArgs args("skill_detail", p);
  EXPECT_EQ(args.text("centerId").value(), "c");
  EXPECT_EQ(args.optional_text("centerId").value(), "c");
  EXPECT_EQ(args.optional_text("absent").value(), std::nullopt);
}

// The same in a page's message, at every depth of its arguments.
TEST(PageCall, ReadsAKeyTheArgumentsGiveTwiceWithItsLastValue) {
  // The last k wins although its type differs from the first, and its own x is repeated in turn,
  // so the expected remainder of z is [{"k":{"x":2}}].
  auto call =
      PageCall::parse(R"({"args":{"centerId":"a","centerId":"b","z":[{"k":1,"k":{"x":1,"x":2}}]},)"
                      R"("command":"skill_detail"})");
  ASSERT_TRUE(call.has_value()) << call.error();
  EXPECT_EQ(call->command, "skill_detail");
  EXPECT_EQ(CommandArgs(call->command, call->payload).text("centerId").value(), "b");
  // The CommandArgs here is a temporary, yet z is used after it is gone. The value must therefore
  // belong to the payload in call, which lives until the test ends.
  const json::Value* z =
      CommandArgs(call->command, call->payload).command_argument_value("z").value();
  ASSERT_NE(z, nullptr);
  ASSERT_EQ(z->as_array().size(), 1u);
  const auto& inner = z->as_array()[0].as_object().members();
  // One member left means that the earlier value was dropped, not merely hidden behind the later
  // one.
  ASSERT_EQ(inner.size(), 1u);
  EXPECT_EQ(inner[0].key, "k");
  ASSERT_EQ(inner[0].value.as_object().members().size(), 1u);
  EXPECT_EQ(inner[0].value.as_object().members()[0].value.as_unsigned(), 2u);
}

TEST(PageCall, WithoutArgumentsEveryKeyIsAbsent) {
  auto call = PageCall::parse(R"({"command":"skills_snapshot"})");
  ASSERT_TRUE(call.has_value()) << call.error();
  EXPECT_EQ(CommandArgs(call->command, call->payload).optional_text("agentId").value(),
            std::nullopt);
}

TEST(PageCall, RefusesAMessageThatDoesNotNameOneCommandOrRepeatsItsArguments) {
  // An array, a bare string, an object without a command and a command that is no string all get
  // the same text.
  for (const char* message : {"[]", "\"skills_snapshot\"", R"({"args":{}})", R"({"command":5})"}) {
    EXPECT_EQ(PageCall::parse(message).error(), k_unnamed_call) << message;
  }
  // A command named twice is said to be so, even when both names are equal.
  for (const char* message :
       {R"({"command":"open_address","command":"skills_snapshot"})",
        R"({"command":"skills_snapshot","args":{},"command":"skills_snapshot"})"}) {
    EXPECT_EQ(PageCall::parse(message).error(),
              "a call must name its command once: duplicate field `command`")
        << message;
  }
  // Only the message's own args key may not be repeated; keys repeated inside the arguments are
  // accepted, as the test above shows.
  EXPECT_EQ(PageCall::parse(R"({"command":"open_address","args":{"address":"a"},)"
                            R"("args":{"address":"b"}})")
                .error(),
            k_repeated_call_arguments);
}

// A message the JSON reader refuses is said to be no JSON, with the reader's reason and where,
// not taken for a call without a command.
TEST(PageCall, SaysWhenTheMessageIsNotJson) {
  for (const std::string& message :
       {std::string(), std::string("{"), std::string(R"({"command":"skills_snapshot")"),
        std::string(R"({"command":"skills_snapshot"} trailing)"), std::string("\xff"),
        std::string(R"({"command":"skills_snapshot","args":{"a":NaN}})"),
        "{\"command\":\"" + std::string(1024 * 1024, 'x')}) {
    // The inputs cover empty text, text cut short, text after the end, a byte that is not UTF-8,
    // NaN, and an unclosed string of a megabyte.
    auto call = PageCall::parse(message);
    ASSERT_FALSE(call.has_value());
    EXPECT_TRUE(call.error().starts_with(k_call_not_json)) << call.error();
    EXPECT_TRUE(call.error().find("line 1 column") != std::string::npos) << call.error();
    // The last input is over a million bytes long, so this bound shows that a refusal does not
    // carry the message along.
    EXPECT_LT(call.error().size(), 200u) << call.error();
  }
}

TEST(EchoedValues, AreCutAfterTheirFirstCharactersNeverInsideOne) {
  // The limit counts characters, not bytes: "汉" takes three bytes in UTF-8 but uses up one place.
  const std::size_t n = k_echoed_value_limit;
  auto times = [](std::string_view unit, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) out.append(unit);
    return out;
  };
  struct Case {
    std::string reason;
    std::string shortened;
  };
  // The boundary is exact: n characters stay as they are, and n + 1 become n followed by "…". The
  // closing quote and the words after it are kept.
  for (const Case& c : {
           // Short values and the names a refusal lists are kept whole.
           Case{"unknown variant `help`, expected `feedback`",
                "unknown variant `help`, expected `feedback`"},
           Case{"invalid type: string \"" + times("a", n) + "\", expected u64",
                "invalid type: string \"" + times("a", n) + "\", expected u64"},
           Case{"invalid type: string \"" + times("a", n + 1) + "\", expected u64",
                "invalid type: string \"" + times("a", n) + "…\", expected u64"},
           // A character of several bytes, and an escape, count as one and stay whole.
           Case{"invalid type: string \"" + times("汉", 3 * n) + "\", expected u64",
                "invalid type: string \"" + times("汉", n) + "…\", expected u64"},
           Case{"invalid type: string \"" + times("\\\"", 3 * n) + "\", expected u64",
                "invalid type: string \"" + times("\\\"", n) + "…\", expected u64"},
           Case{"invalid type: string \"" + times("\\u{1f}", 3 * n) + "\", expected u64",
                "invalid type: string \"" + times("\\u{1f}", n) + "…\", expected u64"},
           Case{"unknown field `" + times("é", 2 * n) + "`, expected `a` or `b`",
                "unknown field `" + times("é", n) + "…`, expected `a` or `b`"},
           // A quote or a backquote that is never closed.
           Case{"unknown variant `" + times("z", 2 * n), "unknown variant `" + times("z", n) + "…"},
       }) {
    EXPECT_EQ(shorten_echoed_values(c.reason), c.shortened) << c.reason.substr(0, 80);
  }
  // This function takes the bare value without quotes around it and keeps the same boundary.
  EXPECT_EQ(shorten_echoed_value(times("名", n)), times("名", n));
  EXPECT_EQ(shorten_echoed_value(times("名", n + 1)), times("名", n) + "…");
  // A value full of backquotes of its own still gives a bounded refusal.
  const std::string crafted =
      shorten_echoed_values("unknown variant `" + times("a` b ", 100000) + "`");
  // The input is about 500,000 bytes, 100,000 times five. Its own backquotes split it into short
  // pieces, so cutting value by value would shorten little; the refusal as a whole needs a bound
  // too.
  EXPECT_LE(crafted.size(), 3 * k_refusal_limit + 3);
}

}  // namespace command_args_test
}  // namespace corvane::shell
