/*
 * Checks how stored enums and integers are read from JSON and plain text, and how enums are
 * written. Most enum cases go through read_enum_text, which reads one complete JSON text, while
 * others call the column-text, variant-name or buffered-content readers directly. These entry
 * points accept different shapes and word their errors differently, so the tests pin the messages
 * as well as the values. The stored_names table of a type links its texts to the numeric values of
 * its enumerators.
 */
#include "corvane/persistence/records/stored_enums.hpp"

#include <gtest/gtest.h>

#include "corvane/json/write.hpp"
#include "record_test_support.hpp"

namespace corvane::persistence {
namespace stored_enums_test {

using testing::decode_message;

// Reads one enum value and demands that nothing but blanks follows it. An error from either step
// goes back to the caller through CORVANE_TRY, so the initial value of out is never returned on
// failure.
template <typename E>
json::Result<E> read_enum_text(std::string_view text) {
  json::Reader reader(text);
  E out{};
  CORVANE_TRY(json::read(reader, out));
  // Without this check a text with leftovers after a valid value would pass as a success.
  CORVANE_TRY(reader.end());
  return out;
}

TEST(StoredEnums, EveryTextReadsAsItsVariantAndWritesBack) {
  // The argument serves just to carry the enum type into the lambda; its value is not used.
  auto check = [](auto tag) {
    using E = decltype(tag);
    // The position in the name table must equal the enumerator's number. Reordering one without
    // the other breaks this loop even if all the names are still right.
    for (std::size_t i = 0; i < stored_names<E>().size(); ++i) {
      std::string text = "\"" + std::string(stored_names<E>()[i]) + "\"";
      auto value = read_enum_text<E>(text);
      // A failed ASSERT leaves the lambda and not the whole test, so the remaining enum types are
      // still checked.
      ASSERT_TRUE(value.has_value()) << text;
      EXPECT_EQ(static_cast<std::size_t>(*value), i);
      std::string written;
      ASSERT_TRUE(write_json(written, *value).has_value());
      EXPECT_EQ(written, text);
    }
  };
  // An enum is covered when it has a call here, so a newly stored type needs its own line.
  check(CandidateDisposition{});
  check(MutationState{});
  check(UnmanagedDecision{});
  check(ContentKind{});
  check(SourceCheckOutcome{});
  check(SourceCheckState{});
  check(CommitMode{});
  check(TranslationItemState{});
  check(SnapshotObjectKind{});
  check(Theme{});
  check(Language{});
  check(AnalyticsConsent{});
}

TEST(StoredEnums, TextsAndIndexesAreTheStoredOnes) {
  // The loop above takes its texts from the table itself and would not notice a renamed entry.
  // These literals tie a few names and numbers to fixed values, such as "direct" to 1 and
  // "no_source" to 0.
  EXPECT_EQ(stored_name(Language::zh_cn), "zh-CN");
  EXPECT_EQ(stored_name(MutationState::rolled_back), "rolled_back");
  EXPECT_EQ(*read_enum_text<Theme>("\"dark\""), Theme::dark);
  EXPECT_EQ(static_cast<int>(*read_enum_text<CommitMode>("\"direct\"")), 1);
  EXPECT_EQ(static_cast<int>(*read_enum_text<SourceCheckState>("\"no_source\"")), 0);
}

TEST(StoredEnums, FieldFormsAndRefusals) {
  struct Case {
    std::string_view text;
    std::string_view message;
  };
  const Case cases[] = {
      {R"({"granted":null})", "ok"},
      {R"( { "granted" : null } )", "ok"},
      {R"({"granted":null,"denied":null})", "expected value"},
      {"1", "expected value"},
      {"true", "expected value"},
      {"null", "expected value"},
      {"[]", "expected value"},
      {R"("Granted")",
       "unknown variant `Granted`, expected one of `undecided`, `granted`, `denied`"},
      {R"({"granted":1})", "invalid type: integer `1`, expected unit"},
      {R"("gr\u0061nted")", "ok"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(testing::message_of(read_enum_text<AnalyticsConsent>(c.text)), c.message) << c.text;
  }
}

TEST(StoredEnums, ColumnTextsAreComparedExactly) {
  // Column text is the bare name, without JSON quotes. Case, a trailing blank and a hyphen in
  // place of an underscore all make it a different name.
  EXPECT_EQ(*stored_variant_from_text<CandidateDisposition>("pending"),
            CandidateDisposition::pending);
  EXPECT_EQ(testing::message_of(stored_variant_from_text<CandidateDisposition>("Pending")),
            "unknown variant `Pending`, expected one of `pending`, `managed`, `ignored`");
  EXPECT_FALSE(stored_variant_from_text<CandidateDisposition>("pending ").has_value());
  EXPECT_EQ(testing::message_of(stored_variant_from_text<MutationState>("rolled-back")),
            "unknown variant `rolled-back`, expected one of `prepared`, `committed`, "
            "`completed`, `rolled_back`");
  auto error = stored_variant_from_text<MutationState>("x").error();
  // No reader takes part in this conversion, so the error has no line or column to report.
  EXPECT_FALSE(error.has_position());
  EXPECT_FALSE(stored_variant_from_text<Language>("zh-cn").has_value());
}

TEST(StoredEnums, VariantNameStepTakesOnlyStrings) {
  // This reader takes a string and nothing else; leading blanks are skipped. The wording for a
  // number differs from that of the full enum reader, which says "expected value".
  json::Reader reader(R"( "update_available")");
  EXPECT_EQ(*read_stored_variant_name<SourceCheckOutcome>(reader),
            SourceCheckOutcome::update_available);
  json::Reader number("5");
  EXPECT_EQ(testing::message_of(read_stored_variant_name<SourceCheckOutcome>(number)),
            "invalid type: integer `5`, expected variant identifier");
  // The text no_source is valid for SourceCheckState but not for SourceCheckOutcome, so names must
  // be looked up in the table of the requested type.
  json::Reader wrong(R"("no_source")");
  EXPECT_EQ(testing::message_of(read_stored_variant_name<SourceCheckOutcome>(wrong)),
            "unknown variant `no_source`, expected one of `unchanged`, `update_available`, "
            "`source_removed`, `failed`");
  json::Reader empty("  ");
  EXPECT_EQ(testing::message_of(read_stored_variant_name<SourceCheckOutcome>(empty)),
            "EOF while parsing a value");
}

TEST(StoredIntegers, SignedAndSmallCounts) {
  struct Case {
    std::string_view text;
    bool i64_ok;
    bool u8_ok;
  };
  // The rows sit on the limits: 9223372036854775807 fits i64 and the next number does not, 255
  // fits u8 and 256 does not. A fraction such as 1.0 and a quoted number fail for both types.
  const Case cases[] = {
      {"-9223372036854775808", true, false},
      {"9223372036854775807", true, false},
      {"9223372036854775808", false, false},
      {"1.0", false, false},
      {"\"1\"", false, false},
      {"255", true, true},
      {"256", true, false},
      {"-1", true, false},
  };
  for (const Case& c : cases) {
    json::Reader a(c.text);
    EXPECT_EQ(json_deserialize_i64(a).has_value(), c.i64_ok) << c.text;
    // Reading moves the reader forward, so the second attempt needs a fresh one on the same text.
    json::Reader b(c.text);
    EXPECT_EQ(json_deserialize_u8(b).has_value(), c.u8_ok) << c.text;
  }
  json::Reader big("9223372036854775808");
  EXPECT_EQ(testing::message_of(json_deserialize_i64(big)),
            "invalid value: integer `9223372036854775808`, expected i64");
  json::Reader small("-1");
  EXPECT_EQ(testing::message_of(json_deserialize_u8(small)),
            "invalid value: integer `-1`, expected u8");
}

TEST(BufferedContentReaders, UnitVariantsAcceptEmptyMapsAndRefuseOtherShapes) {
  // The text is first parsed into a buffered value and then interpreted as a variant. EXPECT is
  // used because ASSERT returns without a value, which a lambda returning a message cannot do.
  auto read = [](std::string_view text) {
    auto content = json::parse_value(text, json::ValueOptions::buffered());
    EXPECT_TRUE(content.has_value()) << text;
    return testing::message_of(unit_variant_from_content(*content, stored_names<ContentKind>()));
  };
  EXPECT_EQ(read(R"("skill")"), "ok");
  EXPECT_EQ(read(R"({"skill":null})"), "ok");
  // An empty map counts as no payload, just as null does, while the number 1 is refused.
  EXPECT_EQ(read(R"({"skill":{}})"), "ok");
  // Zero keys and two keys give the same message, since exactly one key must name the variant.
  EXPECT_EQ(read(R"({})"), "invalid value: map, expected map with a single key");
  EXPECT_EQ(read(R"({"skill":null,"x":null})"),
            "invalid value: map, expected map with a single key");
  // With a single valid name the message drops the words "one of".
  EXPECT_EQ(read(R"("Skill")"), "unknown variant `Skill`, expected `skill`");
  EXPECT_EQ(read("5"), "invalid type: integer `5`, expected string or map");
  EXPECT_EQ(read(R"({"skill":1})"), "invalid type: integer `1`, expected unit variant");
}

TEST(BufferedContentReaders, JsonValuesSortKeysAndLaterRepeatsWin) {
  // Key b occurs twice and the later 3 replaces the 1. The keys come out sorted as a, b, n, while
  // the array keeps its order.
  auto content = json::parse_value(R"({"b":1,"a":2,"b":3,"n":[1.5,-2,{"z":null}]})",
                                   json::ValueOptions::buffered());
  ASSERT_TRUE(content.has_value());
  auto value = content_to_json_value(*content);
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(json::to_compact_string(*value), R"({"a":2,"b":3,"n":[1.5,-2,{"z":null}]})");
  // A lone string is not turned into a list of one element.
  auto list = content_to_string_list(json::Value("a"));
  EXPECT_EQ(testing::message_of(list), "invalid type: string \"a\", expected a sequence");
  EXPECT_EQ(testing::message_of(content_to_string(json::Value(5))),
            "invalid type: integer `5`, expected a string");
  // The star unwraps the result; the optional inside it is empty for null, which is a success and
  // not an error.
  EXPECT_EQ(*content_to_optional_string(json::Value(nullptr)), std::nullopt);
}

}  // namespace stored_enums_test
}  // namespace corvane::persistence
