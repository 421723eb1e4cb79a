/*
 * Pins the stored JSON of three records: ApplicationMutation, ApplicationPlan and AgentEntryPlan.
 * For each, a known value is tied to its exact written text, and then other accepted spellings and
 * refused inputs are read. The ApplicationMutation cases carry the general reading rules, such as
 * unknown fields, duplicates, number ranges and trailing input. ApplicationPlan differs by being a
 * choice of variants, written as a bare name or as an object with one key. Refusals are compared
 * by full message text, so rewording an error breaks these tests.
 */
#include <gtest/gtest.h>

#include <string>

#include "corvane/persistence/records/agent_entry_plan.hpp"
#include "corvane/persistence/records/application_mutation.hpp"
#include "corvane/persistence/records/application_plan.hpp"
#include "record_test_support.hpp"

namespace corvane::persistence {
namespace application_records_test {

using testing::decode_message;
using testing::expect_round_trip;

struct RecordCase {
  std::string text;
  std::string_view message;
};

// The text form of sample_mutation(); the two must change together.
constexpr std::string_view k_mutation =
    R"({"center_id":"c","agent_id":"a","entry_name":"pdf","entry_path":"/h/pdf",)"
    R"("target_path":"/s/t","artifact_hash":"v2-h","remove_entry":true,)"
    R"("entry_identity":{"device":1,"inode":2,"birth_time":3}})";

ApplicationMutation sample_mutation() {
  return ApplicationMutation{"c",    "a",    "pdf", "/h/pdf",
                             "/s/t", "v2-h", true,  EntryIdentity{1, 2, 3}};
}

TEST(ApplicationMutationRecord, WritesGoldenTextAndReadsItBack) {
  expect_round_trip(sample_mutation(), k_mutation);
  // An empty identity is written as an explicit null, not dropped, although the reader also
  // accepts text without the field.
  ApplicationMutation without = sample_mutation();
  without.entry_identity.reset();
  expect_round_trip(without,
                    R"({"center_id":"c","agent_id":"a","entry_name":"pdf","entry_path":"/h/pdf",)"
                    R"("target_path":"/s/t","artifact_hash":"v2-h","remove_entry":true,)"
                    R"("entry_identity":null})");
}

TEST(ApplicationMutationRecord, ObjectAndArrayFormsGiveTheSameRecord) {
  const std::string forms[] = {
      R"( { "remove_entry" : true , "entry_identity":[1,2,3], "artifact_hash":"v2-h",)"
      "\n\t"
      R"("target_path":"/s/t","entry_path":"/h/pdf","entry_name":"pdf","agent_id":"a",)"
      R"("center_id":"c", "other":{"x":[1,2.5,{"y":null}]}, "other":1 } )",
      R"(["c","a","pdf","/h/pdf","/s/t","v2-h",true,{"device":1,"inode":2,"birth_time":3}])",
      R"({"center\u005fid":"c","agent_id":"a","entry_name":"pdf","entry_path":"/h/pdf",)"
      R"("target_path":"/s/t","artifact_hash":"v2-h","remove_entry":true,"Center_Id":5,)"
      R"("entry_identity":{"device":1,"inode":2,"birth_time":3}})",
  };
  for (const std::string& text : forms) {
    auto read = decode_stored_record<ApplicationMutation>(text);
    ASSERT_TRUE(read.has_value()) << text << ": " << read.error().to_string();
    EXPECT_EQ(*read, sample_mutation()) << text;
  }
  // Seven elements are enough because the eighth, entry_identity, defaults to empty; the case with
  // six elements in the next test shows that remove_entry does not.
  auto seven =
      decode_stored_record<ApplicationMutation>(R"(["c","a","pdf","/h/pdf","/s/t","v2-h",false])");
  ASSERT_TRUE(seven.has_value());
  EXPECT_FALSE(seven->entry_identity.has_value());
  auto null_identity = decode_stored_record<ApplicationMutation>(
      R"({"center_id":"c","agent_id":"a","entry_name":"pdf","entry_path":"/h/pdf",)"
      R"("target_path":"/s/t","artifact_hash":"v2-h","remove_entry":true,"entry_identity":null})");
  ASSERT_TRUE(null_identity.has_value());
  EXPECT_FALSE(null_identity->entry_identity.has_value());
}

TEST(ApplicationMutationRecord, FollowsTheCommonReadingRules) {
  // 200 nested arrays as the value of an unknown field: skipping a value must cope with this depth
  // without refusing the record.
  std::string deep(200, '[');
  deep += std::string(200, ']');
  // The four fields in the middle of the record, without braces, so each case controls center_id,
  // agent_id and remove_entry around them.
  const std::string base =
      R"("entry_name":"pdf","entry_path":"/h/pdf","target_path":"/s/t","artifact_hash":"v2-h")";
  // When several fields are missing, the first in record order is named: leaving out both
  // center_id and agent_id reports center_id. Skipped values must still be well-formed JSON, so 01
  // fails even under the unknown name x. The device number may reach 18446744073709551615, the
  // largest 64-bit unsigned value; one more is read as floating point and refused by type, as is
  // 1.0, while -1 is an integer and is refused by value.
  const RecordCase cases[] = {
      {R"(["c","a","pdf","/h/pdf","/s/t","v2-h"])",
       "invalid length 6, expected struct ApplicationMutation with 8 elements"},
      {R"(["c","a","pdf","/h/pdf","/s/t","v2-h",true,null,1])", "trailing characters"},
      {"{\"center_id\":\"c\",\"agent_id\":\"a\"," + base + "}", "missing field `remove_entry`"},
      {"{" + base + ",\"remove_entry\":true}", "missing field `center_id`"},
      {"{\"center_id\":\"c\",\"agent_id\":\"a\",\"agent_id\":\"a\"," + base +
           ",\"remove_entry\":true}",
       "duplicate field `agent_id`"},
      {"{\"center_id\":\"c\",\"agent_id\":\"a\"," + base + ",\"x\":" + deep +
           ",\"remove_entry\":true}",
       "ok"},
      {"{\"center_id\":\"c\",\"agent_id\":\"a\"," + base + ",\"x\":\"open,\"remove_entry\":true}",
       "expected `,` or `}`"},
      {"{\"center_id\":\"c\",\"agent_id\":\"a\"," + base + ",\"x\":01,\"remove_entry\":true}",
       "invalid number"},
      {"{\"center_id\":\"c\",\"agent_id\":\"a\"," + base + ",\"remove_entry\":\"true\"}",
       "invalid type: string \"true\", expected a boolean"},
      {"{\"center_id\":\"c\",\"agent_id\":\"a\"," + base + ",\"remove_entry\":1}",
       "invalid type: integer `1`, expected a boolean"},
      {"{\"center_id\":null,\"agent_id\":\"a\"," + base + ",\"remove_entry\":true}",
       "invalid type: null, expected a string"},
      {"{\"center_id\":\"c\",\"agent_id\":\"a\"," + base + ",\"remove_entry\":null}",
       "invalid type: null, expected a boolean"},
      {"{\"center_id\":\"c\",\"agent_id\":\"a\"," + base + ",\"remove_entry\":true,}",
       "trailing comma"},
      {"{\"center_id\":\"c\",\"agent_id\":\"a\"," + base + ",\"remove_entry\":true} x",
       "trailing characters"},
      {"{\"center_id\":\"c\",\"agent_id\":\"a\"," + base +
           ",\"remove_entry\":true,\"entry_identity\":{\"device\":1}}",
       "missing field `inode`"},
      {"{\"center_id\":\"c\",\"agent_id\":\"a\"," + base +
           ",\"remove_entry\":true,\"entry_identity\":{\"device\":18446744073709551615,"
           "\"inode\":0}}",
       "ok"},
      {"{\"center_id\":\"c\",\"agent_id\":\"a\"," + base +
           ",\"remove_entry\":true,\"entry_identity\":{\"device\":18446744073709551616,"
           "\"inode\":0}}",
       "invalid type: floating point `1.8446744073709552e19`, expected u64"},
      {"{\"center_id\":\"c\",\"agent_id\":\"a\"," + base +
           ",\"remove_entry\":true,\"entry_identity\":{\"device\":1.0,\"inode\":0}}",
       "invalid type: floating point `1.0`, expected u64"},
      {"{\"center_id\":\"c\",\"agent_id\":\"a\"," + base +
           ",\"remove_entry\":true,\"entry_identity\":{\"device\":-1,\"inode\":0}}",
       "invalid value: integer `-1`, expected u64"},
      {"", "EOF while parsing a value"},
      {"  ", "EOF while parsing a value"},
  };
  for (const RecordCase& c : cases) {
    // Streaming the input names the failing row, since all rows share this one assertion.
    EXPECT_EQ(decode_message<ApplicationMutation>(c.text), c.message) << c.text;
  }
}

TEST(ApplicationPlanRecord, WritesStoredFormsAndReadsThemBack) {
  // Only disable carries data, so it alone is written as an object; the other kinds are bare
  // strings and leave remove_entry false. Both values of the flag are listed to show that it is
  // stored, even when false.
  const std::pair<ApplicationPlan, std::string_view> golden[] = {
      {{ApplicationPlanKind::noop, false}, R"("Noop")"},
      {{ApplicationPlanKind::enable, false}, R"("Enable")"},
      {{ApplicationPlanKind::disable, false}, R"({"Disable":{"remove_entry":false}})"},
      {{ApplicationPlanKind::disable, true}, R"({"Disable":{"remove_entry":true}})"},
      {{ApplicationPlanKind::repair_missing, false}, R"("RepairMissing")"},
      {{ApplicationPlanKind::retarget_managed, false}, R"("RetargetManaged")"},
      {{ApplicationPlanKind::adopt_same_content, false}, R"("AdoptSameContent")"},
  };
  for (const auto& [plan, text] : golden) expect_round_trip(plan, text);
}

TEST(ApplicationPlanRecord, FormsAndRefusals) {
  // A variant without data may also be written as an object whose value is null, but no other
  // value is accepted there. Disable always needs its data, as an object or a one-element array,
  // so the bare name and null are both refused. Variant names are case-sensitive, and an object
  // holding a second variant is an error.
  const RecordCase cases[] = {
      {R"({"RetargetManaged":null})", "ok"},
      {R"({"Noop":null})", "ok"},
      {R"({"RetargetManaged":1})", "invalid type: integer `1`, expected unit"},
      {R"("Disable")", "invalid type: unit variant, expected struct variant"},
      {R"({"Disable":{"remove_entry":true,"other":[1]}})", "ok"},
      {R"({"Disable":{}})", "missing field `remove_entry`"},
      {R"({"Disable":{"remove_entry":true,"remove_entry":true}})",
       "duplicate field `remove_entry`"},
      {R"({"Disable":[false]})", "ok"},
      {R"({"Disable":[]})",
       "invalid length 0, expected struct variant ApplicationPlan::Disable with 1 element"},
      {R"({"Disable":[false,true]})", "trailing characters"},
      {R"({"Disable":null})",
       "invalid type: null, expected struct variant ApplicationPlan::Disable"},
      {R"({"Noop":null,"Enable":null})", "expected value"},
      {R"("noop")",
       "unknown variant `noop`, expected one of `Noop`, `Enable`, `Disable`, `RepairMissing`, "
       "`RetargetManaged`, `AdoptSameContent`"},
      {"5", "expected value"},
  };
  for (const RecordCase& c : cases)
    EXPECT_EQ(decode_message<ApplicationPlan>(c.text), c.message) << c.text;
  // The table above compares messages alone, so these two lines check that the decoded flag and
  // kind are right as well.
  EXPECT_EQ(decode_stored_record<ApplicationPlan>(R"({"Disable":[false]})")->remove_entry, false);
  EXPECT_EQ(decode_stored_record<ApplicationPlan>(R"({"Disable":{"remove_entry":true}})")->kind,
            ApplicationPlanKind::disable);
}

TEST(AgentEntryPlanRecord, WritesGoldenTextAndReadsBothForms) {
  // The values are positional: agent, home, root, entry, target, then the create_root flag. The
  // array text further down uses the same order.
  AgentEntryPlan plan{
      "claude", "/h", "/h/.claude/skills", "/h/.claude/skills/pdf", "/s/content/sha256/v2-h", true};
  expect_round_trip(plan, R"({"agent_id":"claude","home_path":"/h","root_path":"/h/.claude/)"
                          R"(skills","entry_path":"/h/.claude/skills/pdf","target_path":"/s/)"
                          R"(content/sha256/v2-h","create_root":true})");
  auto array = decode_stored_record<AgentEntryPlan>(
      R"(["claude","/h","/h/.claude/skills","/h/.claude/skills/pdf","/s/content/sha256/v2-h",true])");
  ASSERT_TRUE(array.has_value());
  EXPECT_EQ(*array, plan);
  EXPECT_EQ(decode_message<AgentEntryPlan>(R"({"agent_id":"a","home_path":"/h","root_path":"/r",)"
                                           R"("entry_path":"/e","target_path":"/t"})"),
            "missing field `create_root`");
  // The id is the zero-based position in the record: agent_id is 0, so target_path is 4. The
  // camelCase spelling has no id, which makes it an unknown field.
  EXPECT_EQ(AgentEntryPlan::field_id("target_path"), 4u);
  EXPECT_EQ(AgentEntryPlan::field_id("targetPath"), std::nullopt);
  // These three bytes have the shape of a UTF-8 sequence but encode the surrogate U+D800, which
  // UTF-8 forbids, so the check must go beyond lead and continuation bytes. It comes last because
  // it changes the plan that the array result is compared with.
  plan.target_path = std::filesystem::path(std::string("/s/\xed\xa0\x80"));
  EXPECT_EQ(testing::message_of(encode_stored_record(plan)),
            "path contains invalid UTF-8 characters");
}

}  // namespace application_records_test
}  // namespace corvane::persistence
