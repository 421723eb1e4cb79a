/*
 * Checks the exact JSON text of source provider errors, what the reader accepts or refuses, and
 * which provider ids parse. Errors are written both directly and by way of a JSON value, and the
 * two texts must match byte for byte. Written text is then read back and compared with the
 * starting value, so a change to the writer or the reader alone shows up here. A refused id yields
 * the same error type that the JSON tests exercise.
 */
#include "corvane/bootstrap/source_provider_error.hpp"

#include <gtest/gtest.h>

#include "corvane/json/write.hpp"

namespace corvane::bootstrap {
namespace source_provider_error_test {

TEST(SourceProviderErrorJson, NewErrorWritesNullFieldAndNoWarningKey) {
  auto error = SourceProviderError::make("source_not_found", "source was not found", false);
  EXPECT_EQ(to_json(error),
            R"({"code":"source_not_found","message":"source was not found","field":null,)"
            R"("retryable":false})");
  // The key order code, message, field, retryable is not alphabetical, so a value that held its
  // keys sorted would fail this comparison.
  EXPECT_EQ(json::to_compact_string(to_json_value(error), json::KeyOrder::as_held), to_json(error));
}

TEST(SourceProviderErrorJson, WarningIsTheFifthKey) {
  // The quotes inside the message force escaping, and "3e5f" must stay a quoted string although it
  // begins like a number.
  SourceProviderError warning{"source_check_incomplete", "partial \"scan\"", "3e5f", true, true};
  EXPECT_EQ(to_json(warning),
            R"({"code":"source_check_incomplete","message":"partial \"scan\"","field":"3e5f",)"
            R"("retryable":true,"warning_only":true})");
  EXPECT_EQ(json::to_compact_string(to_json_value(warning), json::KeyOrder::as_held),
            to_json(warning));
  auto back = source_provider_error_from_json(to_json(warning));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, warning);
}

TEST(SourceProviderErrorJson, ListsKeepTheirOrder) {
  std::vector<SourceProviderError> list = {
      SourceProviderError::make("network", "down", true),
      SourceProviderError{"source_io", "x", "s2", false, true},
  };
  EXPECT_EQ(to_json(list), R"([{"code":"network","message":"down","field":null,"retryable":true},)"
                           R"({"code":"source_io","message":"x","field":"s2","retryable":false,)"
                           R"("warning_only":true}])");
  auto back = source_provider_errors_from_json(to_json(list));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, list);
  // An empty list is written as an empty array, not as null.
  EXPECT_EQ(to_json(std::vector<SourceProviderError>{}), "[]");

  // A stored list already parsed into a value reads the same way.
  auto value = json::parse_value(to_json(list));
  ASSERT_TRUE(value);
  auto reader = json::Reader::from_value(*value);
  auto from_value = read_source_provider_errors(reader);
  ASSERT_TRUE(from_value) << from_value.error();
  EXPECT_EQ(*from_value, list);
}

TEST(SourceProviderErrorJson, ReadsOptionalKeysAsAbsentAndSkipsUnknownOnes) {
  auto minimal = source_provider_error_from_json(R"({"code":"c","message":"m","retryable":true})");
  ASSERT_TRUE(minimal) << minimal.error();
  // Absent `field` reads as nullopt and absent `warning_only` as false, which matches the writer
  // leaving that key out when it is false.
  EXPECT_EQ(*minimal, (SourceProviderError{"c", "m", std::nullopt, true, false}));

  // The unknown key comes first and holds nested data, so the reader has to step over the whole
  // value before it reaches `code`.
  auto extra = source_provider_error_from_json(
      R"({"detail":{"a":[1]},"code":"c","field":null,"message":"m","retryable":false})");
  ASSERT_TRUE(extra) << extra.error();
  EXPECT_EQ(extra->field, std::nullopt);
  EXPECT_FALSE(extra->warning_only);
}

TEST(SourceProviderErrorJson, RefusesMissingRepeatedAndMistypedKeys) {
  // A repeated key is refused even when both values agree. Null is refused for `warning_only`,
  // though `field` accepts it.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"code":"c","message":"m"})", "missing field `retryable`"},
      {R"({"code":"c","message":"m","retryable":true,"retryable":true})",
       "duplicate field `retryable`"},
      {R"({"message":"m","retryable":true})", "missing field `code`"},
      {R"({"code":1,"message":"m","retryable":true})",
       "invalid type: integer `1`, expected a string"},
      {R"({"code":"c","message":"m","retryable":"yes"})",
       "invalid type: string \"yes\", expected a boolean"},
      {R"({"code":"c","message":"m","field":5,"retryable":true})",
       "invalid type: integer `5`, expected a string"},
      {R"({"code":"c","message":"m","retryable":true,"warning_only":null})",
       "invalid type: null, expected a boolean"},
  };
  for (const auto& [text, message] : cases) {
    auto error = source_provider_error_from_json(text);
    ASSERT_FALSE(error) << text;
    EXPECT_EQ(error.error().message, message) << text;
  }
}

TEST(SourceProviderId, AcceptsLowerCaseLettersDigitsAndHyphens) {
  // Digits and hyphens may follow the first letter, and a hyphen may also end the id.
  for (const char* id : {"a", "git", "local-directory", "x9", "trailing-", "a-1-b"}) {
    auto parsed = SourceProviderId::parse(id);
    ASSERT_TRUE(parsed) << id;
    EXPECT_EQ(parsed->as_string(), id);
  }
}

TEST(SourceProviderId, RefusesEverythingElseWithTheTextInTheMessage) {
  // "9git" and "-git" fail on their first character alone, while "gït" fails because only ASCII
  // letters count.
  for (const char* id : {"", "9git", "-git", "Git", "gIt", "my_provider", "gït", "a b", "a."}) {
    auto parsed = SourceProviderId::parse(id);
    ASSERT_FALSE(parsed) << id;
    EXPECT_EQ(parsed.error(), (SourceProviderError{"invalid_provider_id",
                                                   std::string("invalid source provider id: ") + id,
                                                   std::nullopt, false, false}));
  }
}

}  // namespace source_provider_error_test
}  // namespace corvane::bootstrap
