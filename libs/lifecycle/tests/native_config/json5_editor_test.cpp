// Editing one entry of a JSON5 document keeps every byte outside the edited span.
#include "corvane/lifecycle/native_config/json5_editor.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "corvane/json/reader.hpp"

namespace corvane::lifecycle::native_config {
namespace json5_editor_test {

// A text that does not parse marks the test as failed but does not stop it. The default value
// returned then lets the caller go on to its own comparison.
json::Value value_of(std::string_view json_text) {
  auto value = json::parse_value(json_text);
  EXPECT_TRUE(value.has_value()) << json_text;
  return value.value_or(json::Value());
}

// One edit and the exact document it must give. The keys lead from the root object down to the
// entry. The value is parsed before it is used, so its spacing and member order do not reach the
// result: the first case passes tools before model and gets model before tools.
struct EditCase {
  const char* name;
  std::string before;
  std::vector<std::string> keys;
  std::optional<std::string> value;  // JSON text; none removes
  std::string after;
};

class Json5EditTest : public ::testing::TestWithParam<EditCase> {};

TEST_P(Json5EditTest, GivesExactlyTheExpectedBytes) {
  const auto& c = GetParam();
  std::optional<json::Value> value;
  // Without a text the optional stays empty, which asks for a removal. The text null is a value
  // like others: the case with carriage returns writes it as "b": null.
  if (c.value) value = value_of(*c.value);
  auto result = json5_set_value(c.before, c.keys, value);
  ASSERT_TRUE(result.has_value()) << result.error();
  // The whole document is compared, so a lost comment, a moved comma or a changed line end
  // anywhere fails the case.
  EXPECT_EQ(*result, c.after);
}

// A new member goes right before the closing brace, on a line of its own, with a comma first only
// if the last member has none: after "a": 1 and its line feed come the comma, a line feed and "b":
// 2. A removal takes one comma along, the one after a first member or the one before a last
// member, and leaves the spaces around it, so removing b from {"a": 1, "b": 2} gives {"a": 1 }.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, Json5EditTest,
    ::testing::Values(
        EditCase{
            "ReplacesOnlyTheNestedValueAndKeepsComments",
            "{\n  // agents\n  agent: {\n    reviewer: { model: 'x', tools: [1, 2,], }, // keep "
            "me\n"
            "  },\n}\n",
            {"agent", "reviewer"},
            R"({"tools":["read"],"model":"y"})",
            "{\n  // agents\n  agent: {\n    reviewer: {\"model\":\"y\",\"tools\":[\"read\"]}, // "
            "keep me\n  },\n}\n"},
        EditCase{"InsertsIntoTheEmptyDocument",
                 "{}",
                 {"agent"},
                 R"({"a":1})",
                 "{\n\"agent\": {\"a\":1}\n}"},
        EditCase{"AddsACommaAfterALastMemberWithout",
                 "{\n  \"a\": 1\n}",
                 {"b"},
                 "2",
                 "{\n  \"a\": 1\n,\n\"b\": 2\n}"},
        EditCase{"AddsNoCommaAfterATrailingComma",
                 "{\n  a: 1,\n}",
                 {"b"},
                 "true",
                 "{\n  a: 1,\n\n\"b\": true\n}"},
        EditCase{"WrapsTheValueInTheMissingKeys",
                 "{\"a\": {}}",
                 {"a", "b", "c"},
                 "3",
                 "{\"a\": {\n\"b\": {\"c\":3}\n}}"},
        EditCase{"RemovesTheOnlyMemberAndKeepsTheBraces",
                 "{\n  \"a\": 1\n}\n",
                 {"a"},
                 std::nullopt,
                 "{\n  \n}\n"},
        EditCase{"RemovesTheLastOfTwoAndTheCommaBeforeIt",
                 "{\"a\": 1, \"b\": 2}",
                 {"b"},
                 std::nullopt,
                 "{\"a\": 1 }"},
        EditCase{"RemovesAFirstMemberWithItsComma",
                 "{\"a\": 1, \"b\": 2}",
                 {"a"},
                 std::nullopt,
                 "{ \"b\": 2}"},
        EditCase{"RemovingAMissingEntryChangesNothing",
                 "{a: 1 /* c */}",
                 {"b"},
                 std::nullopt,
                 "{a: 1 /* c */}"},
        EditCase{"FindsSingleQuotedAndEscapedKeys",
                 "{'re\\u0076iewer': 1}",
                 {"reviewer"},
                 "2",
                 "{'re\\u0076iewer': 2}"},
        EditCase{"RewritesAnEqualValueInCompactForm",
                 "{\"a\": { \"x\" : 1 }}",
                 {"a"},
                 R"({"x":1})",
                 "{\"a\": {\"x\":1}}"},
        EditCase{"KeepsCarriageReturnsAndWritesLineFeeds",
                 "{\r\n  \"a\": 1\r\n}\r\n",
                 {"b"},
                 "null",
                 "{\r\n  \"a\": 1\r\n,\n\"b\": null\n}\r\n"},
        EditCase{"WritesNewKeysAsJsonStrings",
                 "{}",
                 {"say \"hi\"\n"},
                 "1",
                 "{\n\"say \\\"hi\\\"\\n\": 1\n}"}),
    [](const auto& info) { return std::string(info.param.name); });

// An edit that must be turned down. It holds no expected code because the cases share one.
struct RefusedCase {
  const char* name;
  std::string text;
  std::vector<std::string> keys;
  std::optional<std::string> value;
};

// A second fixture is needed because a parameterized fixture is bound to one parameter type.
class Json5RefusedEditTest : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(Json5RefusedEditTest, FailsAsInvalid) {
  const auto& c = GetParam();
  std::optional<json::Value> value;
  if (c.value) value = value_of(*c.value);
  auto result = json5_set_value(c.text, c.keys, value);
  // This check has to stop the test, since reading the error of a result that holds a value is
  // undefined.
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "subagent_native_config_invalid");
}

// The document is judged as a whole, not just along the keys: a duplicate key inside an array
// fails an edit of b at the root, and a comment left open after the root object fails too.
// Duplicates are found by the decoded name, so a and 'a' collide. Removing an entry below a string
// is refused, while removing a missing member of an object is accepted and changes nothing.
INSTANTIATE_TEST_SUITE_P(
    Documents, Json5RefusedEditTest,
    ::testing::Values(RefusedCase{"NoKeys", "{}", {}, "1"},
                      RefusedCase{"NotJson5", "{a: }", {"a"}, "1"},
                      RefusedCase{"RootIsAnArray", "[1]", {"a"}, "1"},
                      RefusedCase{"DuplicateKeyAtTheRoot", "{a: 1, a: 2}", {"b"}, "1"},
                      RefusedCase{"DuplicateKeyInsideAnArray", "{x: [{a: 1, 'a': 2}]}", {"b"}, "1"},
                      RefusedCase{"UnterminatedBlockComment", "{} /* open", {"a"}, "1"},
                      RefusedCase{"LeadingByteOrderMark", "\xEF\xBB\xBF{}", {"a"}, "1"},
                      RefusedCase{"KeyThroughAString", "{a: 'text'}", {"a", "b"}, "1"},
                      RefusedCase{
                          "RemovalThroughAString", "{a: 'text'}", {"a", "b"}, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// The byte 0xFF occurs in no UTF-8 text, so this key could not be written as a JSON string. The
// document and the value are both fine here, which leaves the key as the only reason for the
// refusal.
TEST(Json5EditTest, RefusesAKeyThatIsNotUtf8) {
  const std::vector<std::string> keys{"\xff"};
  auto result = json5_set_value("{}", keys, json::Value(1));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "subagent_native_config_invalid");
}

}  // namespace json5_editor_test
}  // namespace corvane::lifecycle::native_config
