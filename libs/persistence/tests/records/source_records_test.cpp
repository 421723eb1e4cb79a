/*
 * Pins the stored JSON of source check results, source provider errors and import artifacts, and
 * the rule for provider ids. Whole records go through expect_round_trip, which takes a value with
 * its exact text, and through decode_message, which gives "ok" or the error message. Check
 * outcomes are also read straight from a json::Reader, without a record around them. The expected
 * strings include key order, omitted keys and error wording, so a change to any of these in the
 * record code shows up here.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "corvane/persistence/records/import_artifact.hpp"
#include "corvane/persistence/records/source_check_result.hpp"
#include "corvane/persistence/records/source_provider_error.hpp"
#include "record_test_support.hpp"

namespace corvane::persistence {
namespace source_records_test {

using testing::decode_message;
using testing::expect_round_trip;
using testing::message_of;

TEST(SourceCheckResultRecord, RevisionIsLeftOutWhenAbsent) {
  // The empty braces leave the revision unset, and its key must then vanish from the text instead
  // of appearing as null. The time is negative on purpose, since the field is signed.
  SourceCheckResult without{"content", "origin", SourceCheckOutcome::unchanged, {}, -5};
  expect_round_trip(without, R"({"contentId":"content","originId":"origin","outcome":"unchanged",)"
                             R"("checkedAt":-5})");
  SourceCheckResult with{"content", "origin", SourceCheckOutcome::update_available, "rev", 9};
  expect_round_trip(with, R"({"contentId":"content","originId":"origin",)"
                          R"("outcome":"update_available","sourceRevision":"rev","checkedAt":9})");
  // Field ids follow the declared order and count the optional revision too: contentId is 0,
  // sourceRevision 3 and checkedAt 4, even in a text that leaves the revision out.
  EXPECT_EQ(SourceCheckResult::field_id("checkedAt"), 4u);
  EXPECT_EQ(SourceCheckResult::field_id("contentID"), std::nullopt);
  // A key differing only in case is an unknown key and is skipped.
  EXPECT_EQ(
      decode_message<SourceCheckResult>(
          R"({"contentid":1,"contentId":"c","originId":"o","outcome":"failed","checkedAt":1})"),
      "ok");
}

TEST(SourceCheckResultRecord, ArrayFormAndTimeKinds) {
  const SourceCheckResult expected{"c", "o", SourceCheckOutcome::source_removed, std::nullopt, -1};
  // The array form has no keys, so an unset revision needs a null to hold its place. Without it
  // the time would be read as the revision.
  auto array = decode_stored_record<SourceCheckResult>(R"(["c","o","source_removed",null,-1])");
  ASSERT_TRUE(array.has_value()) << array.error().to_string();
  EXPECT_EQ(*array, expected);
  // An explicit null reads the same as a missing key, although the writer uses just the missing
  // form.
  auto null_revision = decode_stored_record<SourceCheckResult>(
      R"({"contentId":"c","originId":"o","outcome":"source_removed","sourceRevision":null,)"
      R"("checkedAt":-1})");
  ASSERT_TRUE(null_revision.has_value()) << null_revision.error().to_string();
  EXPECT_EQ(*null_revision, expected);

  // The text stops right before the time, so a case adds the number and the closing brace.
  const std::string head = R"({"contentId":"c","originId":"o","outcome":"failed","checkedAt":)";
  // The inputs are owned strings because some are joined from head at run time and a view of such
  // a temporary would dangle; the messages are literals. In the first case the array has four
  // values, but the 1 lands in the revision's place and fails on its type before the length
  // matters. The time accepts -9223372036854775808, refuses 9223372036854775808 as one past the
  // top, and treats 1e2 as floating point although it equals 100.
  const std::pair<std::string, std::string_view> cases[] = {
      {R"(["c","o","failed",1])", "invalid type: integer `1`, expected a string"},
      {R"(["c","o","failed"])",
       "invalid length 3, expected struct SourceCheckResult with 5 elements"},
      {head + "-9223372036854775808}", "ok"},
      {head + "9223372036854775808}", "invalid value: integer `9223372036854775808`, expected i64"},
      {head + "1.5}", "invalid type: floating point `1.5`, expected i64"},
      {head + "1e2}", "invalid type: floating point `100.0`, expected i64"},
      {head + "\"1\"}", "invalid type: string \"1\", expected i64"},
      {R"({"contentId":"c","originId":"o","outcome":"Unchanged","checkedAt":1})",
       "unknown variant `Unchanged`, expected one of `unchanged`, `update_available`, "
       "`source_removed`, `failed`"},
      {R"({"contentId":"c","outcome":"failed","checkedAt":1})", "missing field `originId`"},
  };
  for (const auto& [text, message] : cases) {
    EXPECT_EQ(decode_message<SourceCheckResult>(text), message) << text;
  }
}

TEST(SourceCheckResultRecord, OutcomeForms) {
  // An outcome may be a bare string or a map with one key whose value is null. A second key is
  // refused where the closing brace should follow, and names are compared with their case.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"("update_available")", "ok"},
      {R"({"update_available":null})", "ok"},
      {R"("Failed")",
       "unknown variant `Failed`, expected one of `unchanged`, `update_available`, "
       "`source_removed`, `failed`"},
      {R"({"failed":1})", "invalid type: integer `1`, expected unit"},
      {R"({"failed":null,"unchanged":null})", "expected value"},
      {"3", "expected value"},
  };
  for (const auto& [text, message] : cases) {
    json::Reader reader(text);
    EXPECT_EQ(message_of(read_check_outcome(reader)), message) << text;
  }
  // The table checks just success or message, so this reads the map form again to prove which
  // variant comes out.
  json::Reader both(R"({"update_available":null})");
  EXPECT_EQ(*read_check_outcome(both), SourceCheckOutcome::update_available);
}

TEST(SourceProviderErrorRecord, WarningFlagIsWrittenOnlyWhenSet) {
  // The third argument is the retryable flag; make leaves the field name and the warning flag
  // unset. An unset field name is still written as null, while an unset flag has no key at all.
  SourceProviderError plain = SourceProviderError::make("refresh_failed", "no network", true);
  expect_round_trip(plain, R"({"code":"refresh_failed","message":"no network","field":null,)"
                           R"("retryable":true})");
  SourceProviderError warning = plain;
  warning.field = "source-1";
  warning.warning_only = true;
  expect_round_trip(warning, R"({"code":"refresh_failed","message":"no network",)"
                             R"("field":"source-1","retryable":true,"warning_only":true})");
  // Mixing both kinds in one list shows that the omitted flag reads back as false next to an
  // element where it is true.
  std::vector<SourceProviderError> list{plain, warning};
  auto text = encode_stored_record(list);
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*decode_stored_record<std::vector<SourceProviderError>>(*text), list);
  // Four values are enough in array form, because the trailing warning flag may be missing there
  // too. The retryable flag has no such default and its absence is an error.
  EXPECT_EQ(decode_message<SourceProviderError>(R"(["c","m",null,false])"), "ok");
  EXPECT_EQ(decode_message<SourceProviderError>(R"({"code":"c","message":"m"})"),
            "missing field `retryable`");
  EXPECT_EQ(source_provider_error_field_id("warning_only"), 4u);
}

TEST(SourceProviderIdCheck, AcceptsLowerCaseNamesOnly) {
  // The fallback "!" is no accepted id, so a refusal shows up as a failed comparison and not as an
  // access to a missing value. A hyphen may end an id.
  for (std::string_view good : {"git", "a", "my-provider2", "a-"}) {
    EXPECT_EQ(parse_source_provider_id(std::string(good)).value_or("!"), good);
  }
  // Covers the empty id, a leading digit or hyphen, upper case, underscore, dot, blank and a
  // letter outside ASCII.
  for (std::string_view bad :
       {"", "1git", "-git", "Git", "my_provider", "a.b", "a b", "\xc3\xa9"}) {
    auto parsed = parse_source_provider_id(std::string(bad));
    // This has to stop the test on success, since the lines below read the error, which exists
    // just on failure.
    ASSERT_FALSE(parsed.has_value()) << bad;
    EXPECT_EQ(parsed.error().code, "invalid_provider_id");
    EXPECT_EQ(parsed.error().message, "invalid source provider id: " + std::string(bad));
    EXPECT_FALSE(parsed.error().field.has_value());
    EXPECT_FALSE(parsed.error().retryable);
    EXPECT_FALSE(parsed.error().warning_only);
  }
}

TEST(ImportArtifactRecord, RoundTripAndNestedPathFailure) {
  Artifact artifact{"skill:pdf", StagedArtifact{"op", "v2-h", "/s/.staging/op", "/s/sha256/v2-h"},
                    true};
  // The descriptor is written as a nested object with its own snake_case keys, between key and
  // existed.
  expect_round_trip(artifact, R"({"key":"skill:pdf","descriptor":{"operation_id":"op",)"
                              R"("artifact_hash":"v2-h","staged_path":"/s/.staging/op",)"
                              R"("final_path":"/s/sha256/v2-h"},"existed":true})");
  // The byte 0xfe never occurs in UTF-8, so the path has no JSON string form. The failure must
  // travel from the nested descriptor up to the result of encoding the whole artifact.
  artifact.descriptor.final_path = std::filesystem::path(std::string("/s/\xfe"));
  EXPECT_EQ(message_of(encode_stored_record(artifact)), "path contains invalid UTF-8 characters");
}

}  // namespace source_records_test
}  // namespace corvane::persistence
