/*
 * Pins how the sync binding, acceptance, baseline and portable source configuration records are
 * read from JSON and written back. Most texts are parsed to a json::Value and handed to a
 * `*_from_value` reader, whose outcome is compared word for word with a table entry; success
 * appears there as `ok`. The encoders and `parse_*` functions work on whole documents instead, and
 * report failures as short codes. Objects are matched by key and arrays by position, so the order
 * of the struct fields is part of the format.
 */
#include "corvane/persistence/records/sync_records.hpp"

#include <gtest/gtest.h>

#include <string>

#include "corvane/persistence/records/portable_source_configuration.hpp"
#include "record_test_support.hpp"

namespace corvane::persistence {
namespace sync_records_test {

using testing::message_of;

const std::string k_account(64, 'a');
// Forty lowercase hex digits, the last one nonzero. The acceptance reader refuses forty zeros, so
// the final 1 is what lets this value serve in the passing rows.
const std::string k_revision = std::string(39, '0') + "1";

// Text that does not parse is recorded as a failure and replaced by a default value, so the
// calling test goes on. EXPECT is used because the ASSERT macros do a bare return, which does not
// compile in a function that returns a value.
json::Value parsed(std::string_view text) {
  auto value = json::parse_value(text);
  EXPECT_TRUE(value.has_value()) << text;
  return value.value_or(json::Value());
}

// `generation` is pasted in unquoted, so a caller can supply a raw JSON token such as `-1` or
// `1e3`. The keys follow neither field order nor alphabetical order.
std::string binding_text(std::string_view generation = "7") {
  return R"({"generation":)" + std::string(generation) +
         R"(,"gitUri":"https://s/r.git","serviceOrigin":"https://s","accountId":")" + k_account +
         R"("})";
}

TEST(SnapshotSyncBindingRecord, ObjectAndArrayForms) {
  SnapshotSyncBinding expected{k_account, "https://s", "https://s/r.git", 7};
  EXPECT_EQ(*snapshot_sync_binding_from_value(parsed(binding_text())), expected);
  EXPECT_EQ(*snapshot_sync_binding_from_value(
                parsed(R"([")" + k_account + R"(","https://s","https://s/r.git",7])")),
            expected);
  // The number rows mark the edges of u64. 18446744073709551615 (2^64 - 1) fits, but one more has
  // already become a floating point value when the reader sees it, so it fails on type and not on
  // range. `1.0` and `1e3` fail the same way although they are whole numbers, while -1 stays an
  // integer and fails on value. Key names are case-sensitive: `accountID` is reported as unknown,
  // not `accountId` as missing.
  const std::pair<std::string, std::string_view> cases[] = {
      {binding_text("0"), "ok"},
      {binding_text("18446744073709551615"), "ok"},
      {binding_text("-1"), "invalid value: integer `-1`, expected u64"},
      {binding_text("1.0"), "invalid type: floating point `1.0`, expected u64"},
      {binding_text("1e3"), "invalid type: floating point `1000.0`, expected u64"},
      {binding_text("18446744073709551616"),
       "invalid type: floating point `1.8446744073709552e19`, expected u64"},
      {R"({"accountId":"","serviceOrigin":"o","gitUri":"g","generation":1})", "ok"},
      {R"({"accountId":null,"serviceOrigin":"o","gitUri":"g","generation":1})",
       "invalid type: null, expected a string"},
      {R"({"accountId":"a","serviceOrigin":"o","generation":1})", "missing field `gitUri`"},
      {R"({"accountId":"a","serviceOrigin":"o","gitUri":"g","generation":1,"x":1})",
       "unknown field `x`, expected one of `accountId`, `serviceOrigin`, `gitUri`, `generation`"},
      {R"({"accountID":"a","serviceOrigin":"o","gitUri":"g","generation":1})",
       "unknown field `accountID`, expected one of `accountId`, `serviceOrigin`, `gitUri`, "
       "`generation`"},
      // The first bad value in ascending key order is the one reported.
      {R"({"serviceOrigin":1,"generation":"x","gitUri":"g","accountId":"a"})",
       "invalid type: string \"x\", expected u64"},
      {R"(["a","o","g",1,2])", "invalid length 5, expected fewer elements in array"},
      {R"(["a","o","g"])", "invalid length 3, expected struct SnapshotSyncBinding with 4 elements"},
      {"5", "invalid type: integer `5`, expected struct SnapshotSyncBinding"},
  };
  // In the row with two bad values, `generation` sorts before `serviceOrigin`, so the string "x"
  // is reported although the bad `serviceOrigin` is written first.
  for (const auto& [text, message] : cases) {
    EXPECT_EQ(message_of(snapshot_sync_binding_from_value(parsed(text))), message) << text;
  }
}

TEST(SnapshotAcceptanceRecord, WireFieldsAreCheckedAndDropped) {
  // Revisions of 40 and 64 lowercase hex digits pass; 39 digits, uppercase letters and forty zeros
  // do not. An object may omit the two numbers or give null for `physicalBytes`, yet the string
  // "12" is refused even though the value would not be kept. An array has no names to show what
  // was left out, so it needs four places, with null for the unused ones.
  const std::pair<std::string, std::string_view> cases[] = {
      {R"({"revision":")" + k_revision + R"(","snapshotDigest":"d"})", "ok"},
      {R"({"revision":")" + std::string(64, 'f') + R"(","snapshotDigest":"d"})", "ok"},
      {R"({"revision":")" + k_revision + R"(","snapshotDigest":"d","physicalBytes":null})", "ok"},
      {R"({"revision":")" + k_revision +
           R"(","snapshotDigest":"d","physicalBytes":12,"acceptedAtUnixMicros":5})",
       "ok"},
      {R"({"revision":")" + k_revision + R"(","snapshotDigest":"d","physicalBytes":"12"})",
       "invalid type: string \"12\", expected u64"},
      {R"({"revision":")" + std::string(39, 'A') + R"(1","snapshotDigest":"d"})",
       "snapshot_git_revision_invalid"},
      {R"({"revision":")" + std::string(39, 'a') + R"(","snapshotDigest":"d"})",
       "snapshot_git_revision_invalid"},
      {R"({"revision":")" + std::string(40, '0') + R"(","snapshotDigest":"d"})",
       "snapshot_git_revision_invalid"},
      {R"([")" + k_revision + R"(","d",null])",
       "invalid length 3, expected struct Wire with 4 elements"},
      {R"([")" + k_revision + R"(","d",null,null])", "ok"},
  };
  for (const auto& [text, message] : cases) {
    EXPECT_EQ(message_of(snapshot_acceptance_from_value(parsed(text))), message) << text;
  }
  auto read = snapshot_acceptance_from_value(
      parsed(R"({"revision":")" + k_revision + R"(","snapshotDigest":"d","physicalBytes":12})"));
  EXPECT_EQ(*read, (sync_contracts::SnapshotAcceptance{k_revision, "d"}));
}

TEST(SnapshotSyncBaselineRecord, NestedFormsAndCanonicalText) {
  SnapshotSyncBaseline baseline{SnapshotSyncBinding{k_account, "https://s", "https://s/r.git", 7},
                                sync_contracts::SnapshotAcceptance{k_revision, "dd"}, "pp"};
  // The canonical form has keys in ascending order at both levels, two-space indentation and one
  // closing newline. `accepted` therefore precedes `binding`, although the struct holds the
  // binding first.
  auto text = encode_snapshot_sync_baseline(baseline);
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text, "{\n  \"accepted\": {\n    \"revision\": \"" + k_revision +
                       "\",\n    \"snapshotDigest\": \"dd\"\n  },\n  \"binding\": {\n"
                       "    \"accountId\": \"" +
                       k_account +
                       "\",\n    \"generation\": 7,\n    \"gitUri\": \"https://s/r.git\",\n"
                       "    \"serviceOrigin\": \"https://s\"\n  },\n"
                       "  \"localProjectionDigest\": \"pp\"\n}\n");
  EXPECT_EQ(*parse_snapshot_sync_baseline(*text), baseline);
  auto binding_document = encode_snapshot_sync_binding(baseline.binding);
  EXPECT_EQ(*parse_snapshot_sync_binding(*binding_document), baseline.binding);

  // Forms may differ by level: below, a binding array sits inside a baseline object, then a
  // binding object inside a baseline array. Both must equal the baseline encoded above.
  const std::string accepted = R"({"revision":")" + k_revision + R"(","snapshotDigest":"dd"})";
  const std::string binding_array = R"([")" + k_account + R"(","https://s","https://s/r.git",7])";
  EXPECT_EQ(*snapshot_sync_baseline_from_value(parsed(R"({"binding":)" + binding_array +
                                                      R"(,"accepted":)" + accepted +
                                                      R"(,"localProjectionDigest":"pp"})")),
            baseline);
  EXPECT_EQ(*snapshot_sync_baseline_from_value(
                parsed("[" + binding_text() + "," + accepted + R"(,"pp"])")),
            baseline);
  EXPECT_EQ(
      message_of(snapshot_sync_baseline_from_value(parsed(R"({"binding":)" + binding_array +
                                                          R"(,"accepted":5,)"
                                                          R"("localProjectionDigest":"pp"})"))),
      "invalid type: integer `5`, expected struct Wire");
  EXPECT_EQ(message_of(snapshot_sync_baseline_from_value(
                parsed(R"({"binding":)" + binding_array + R"(,"accepted":)" + accepted +
                       R"(,"localProjectionDigest":"pp","extra":1})"))),
            "unknown field `extra`, expected one of `binding`, `accepted`, "
            "`localProjectionDigest`");
  // Through the stored-text decoders every failure is one code.
  EXPECT_EQ(parse_snapshot_sync_baseline(R"({"binding":1})").error(), "invalid_json");
  EXPECT_EQ(parse_snapshot_sync_binding("{} x").error(), "invalid_json");
  // 1048577 is 1024 * 1024 + 1. Spaces alone hold no JSON value, so getting `metadata_too_large`
  // and not `invalid_json` shows that the size is checked before the text is parsed.
  EXPECT_EQ(parse_snapshot_sync_binding(std::string(1048577, ' ')).error(), "metadata_too_large");
}

TEST(PortableSourceConfigurationRecord, FormsLimitsAndCanonicalText) {
  PortableSourceConfiguration configuration{
      3, PortableLocator{PortableLocator::HomeRelative{"skills"}},
      json::Object{{"depth", json::Value(2)},
                   {"include", json::Value(json::Array{json::Value("a")})}}};
  auto text = encode_portable_source_configuration(configuration);
  ASSERT_TRUE(text.has_value());
  // `configuration` sorts before `configurationVersion` because it is a prefix of it. In the
  // locator, `path` lands ahead of the `type` tag, so the reader has to find a tag that is not
  // first.
  EXPECT_EQ(*text,
            "{\n  \"configuration\": {\n    \"depth\": 2,\n    \"include\": [\n      \"a\"\n"
            "    ]\n  },\n  \"configurationVersion\": 3,\n  \"locator\": {\n"
            "    \"path\": \"skills\",\n    \"type\": \"homeRelative\"\n  }\n}\n");
  EXPECT_EQ(*parse_portable_source_configuration(*text), configuration);

  // The version is a u32: 4294967295 (2^32 - 1) passes and 4294967296 fails. Unlike the overflow
  // in the u64 rows, that number still parses as an integer and is refused on value. An empty
  // locator array has no tag and counts as a missing `type`, while `[5]` has a tag of the wrong
  // type. Inside `configuration`, nested arrays and null are accepted, but the outer value must be
  // an object.
  const std::pair<std::string, std::string_view> cases[] = {
      {R"({"configurationVersion":4294967295,"locator":["remote","a"],"configuration":{}})", "ok"},
      {R"({"configurationVersion":4294967296,"locator":["remote","a"],"configuration":{}})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"configurationVersion":-1,"locator":["remote","a"],"configuration":{}})",
       "invalid value: integer `-1`, expected u32"},
      {R"({"configurationVersion":2.0,"locator":["remote","a"],"configuration":{}})",
       "invalid type: floating point `2.0`, expected u32"},
      {R"({"configurationVersion":1,"locator":["remote","a"],"configuration":[]})",
       "invalid type: sequence, expected a map"},
      {R"({"configurationVersion":1,"locator":["remote","a"],"configuration":null})",
       "invalid type: null, expected a map"},
      {R"({"configurationVersion":1,"locator":["remote","a"],"configuration":{},"x":1})",
       "unknown field `x`, expected one of `configurationVersion`, `locator`, `configuration`"},
      {R"([1,["providerResource","k"],{"a":[1,{"b":null}]}])", "ok"},
      {R"([4294967296,["remote","a"],{}])", "invalid value: integer `4294967296`, expected u32"},
      {R"([1.0,["remote","a"],{}])", "invalid type: floating point `1.0`, expected u32"},
      {R"([1,[],{}])", "missing field `type`"},
      {R"([1,[5],{}])", "invalid type: integer `5`, expected variant identifier"},
      {R"([1,["remote","a"]])",
       "invalid length 2, expected struct PortableSourceConfiguration with 3 elements"},
  };
  for (const auto& [text, message] : cases) {
    EXPECT_EQ(message_of(portable_source_configuration_from_value(parsed(text))), message) << text;
  }
  auto resource =
      portable_source_configuration_from_value(parsed(R"([1,["providerResource","k"],{}])"));
  // In a locator array the first element picks the variant and the rest fill its fields, so `k`
  // becomes the content of ProviderResource.
  EXPECT_EQ(resource->locator, (PortableLocator{PortableLocator::ProviderResource{"k"}}));
  EXPECT_EQ(parse_portable_source_configuration(R"({"configurationVersion":1})").error(),
            "invalid_json");
}

}  // namespace sync_records_test
}  // namespace corvane::persistence
