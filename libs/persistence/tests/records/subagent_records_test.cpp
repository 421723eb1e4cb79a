/*
 * Pins the stored JSON of subagent installations, of before and after changes, and of the state
 * that holds subagents and installations together. The sample installation and its text constant
 * form a matching pair that the change and state tests reuse inside larger records. Accepted input
 * is compared as a value, refused input by its error message. The cases also fix which records
 * skip unknown keys and which one refuses them.
 */
#include <gtest/gtest.h>

#include <string>

#include "corvane/persistence/records/subagent_installation.hpp"
#include "record_test_support.hpp"

namespace corvane::persistence {
namespace subagent_records_test {

using content_contracts::NativeConfigContent;
using content_contracts::NativeConfigFile;
using content_contracts::SubagentInstallation;
using content_contracts::SubagentInstallationChange;
using testing::decode_message;
using testing::expect_round_trip;
using testing::message_of;

struct Case {
  std::string text;
  std::string_view message;
};

// Has one file of each content kind, whole text and a JSON entry. The revision is the largest
// 64-bit unsigned number, so a detour through a signed or floating type would change it.
SubagentInstallation sample_installation() {
  // The keys are given as name, then model, but the stored text has model first. The round trip
  // thus also shows that key order inside an entry's value is not kept.
  json::Value model = *json::parse_value(R"({"name":"reviewer","model":"fast"})");
  return SubagentInstallation{
      "sa-1",
      "codex",
      18446744073709551615ULL,
      "/home/u",
      {NativeConfigFile{"/home/u/.codex/agents/reviewer.md",
                        NativeConfigContent::whole_text("# Reviewer\n\"quoted\"")},
       NativeConfigFile{"/home/u/.codex/config.json",
                        NativeConfigContent::json_entry({"agents", "reviewer"}, model)}}};
}

// Must match sample_installation() byte for byte. It is also joined into the expected texts for
// changes and for the state, so an edit affects those tests as well.
constexpr std::string_view k_installation =
    R"({"subagentId":"sa-1","agentId":"codex","revision":18446744073709551615,)"
    R"("homePath":"/home/u","files":[{"path":"/home/u/.codex/agents/reviewer.md",)"
    R"("content":{"kind":"text","text":"# Reviewer\n\"quoted\""}},)"
    R"({"path":"/home/u/.codex/config.json","content":{"kind":"json_entry",)"
    R"("keys":["agents","reviewer"],"value":{"model":"fast","name":"reviewer"}}}]})";

// The id and revision vary; the names, prompt and two skill references are fixed and repeated in
// the change test's text.
Subagent sample_subagent(std::string id, std::uint64_t revision) {
  return Subagent{std::move(id),  "Reviewer",
                  "Reviews code", "You review.",
                  revision,       {SubagentSkillReference{"pdf"}, SubagentSkillReference{"tests"}}};
}

TEST(SubagentInstallationRecord, WritesGoldenTextAndReadsBothForms) {
  expect_round_trip(sample_installation(), k_installation);
  // Array and object forms are mixed on purpose: the record and its first file are arrays, the
  // second file is an object, and its content is an array again. The form is thus chosen level by
  // level. In the first content the text comes before its kind, so the reader cannot depend on the
  // kind arriving first.
  const std::string array =
      R"(["sa-1","codex",18446744073709551615,"/home/u",[["/home/u/.codex/agents/reviewer.md",)"
      R"({"text":"# Reviewer\n\"quoted\"","kind":"text"}],{"path":"/home/u/.codex/config.json",)"
      R"("content":["json_entry",["agents","reviewer"],{"name":"reviewer","model":"fast"}]}]])";
  auto read = decode_stored_record<SubagentInstallation>(array);
  ASSERT_TRUE(read.has_value()) << read.error().to_string();
  // Equality with the sample shows that the mixed forms lose nothing.
  EXPECT_EQ(*read, sample_installation());
}

TEST(SubagentInstallationRecord, PresenceKindsAndRefusals) {
  // Unknown keys are skipped, so a key with wrong case leads to a missing field and not to an
  // unknown one. Revision 0 is valid, but -1, 1.0 and a quoted 1 are refused, each with its own
  // wording. A null is not an empty list. Four array values fail on length, whereas a sixth one is
  // reported as trailing characters.
  const Case cases[] = {
      {R"({"subagentId":"s","agentId":"a","revision":0,"homePath":"/h","files":[],"extra":[1]})",
       "ok"},
      {"{}", "missing field `subagentId`"},
      {R"({"SubagentId":"s","agentId":"a","revision":1,"homePath":"/h","files":[]})",
       "missing field `subagentId`"},
      {R"({"subagentId":"s","agentId":"a","revision":1,"homePath":"/h","files":null})",
       "invalid type: null, expected a sequence"},
      {R"({"subagentId":"s","agentId":"a","revision":-1,"homePath":"/h","files":[]})",
       "invalid value: integer `-1`, expected u64"},
      {R"({"subagentId":"s","agentId":"a","revision":1.0,"homePath":"/h","files":[]})",
       "invalid type: floating point `1.0`, expected u64"},
      {R"({"subagentId":"s","agentId":"a","revision":"1","homePath":"/h","files":[]})",
       "invalid type: string \"1\", expected u64"},
      {R"({"subagentId":"s","agentId":"a","revision":1,"homePath":5,"files":[]})",
       "invalid type: integer `5`, expected path string"},
      {R"({"subagentId":"s","agentId":"a","agentId":"b","revision":1,"homePath":"/h","files":[]})",
       "duplicate field `agentId`"},
      {R"(["s","a",1,"/h"])",
       "invalid length 4, expected struct SubagentInstallation with 5 elements"},
      {R"(["s","a",1,"/h",[],null])", "trailing characters"},
      {R"({"subagentId":"s","agentId":"a","revision":1,"homePath":"/h","files":[{}]})",
       "missing field `path`"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decode_message<SubagentInstallation>(c.text), c.message) << c.text;
  }
  auto failed = decode_stored_record<SubagentInstallation>(R"({"subagentId":"s"})");
  ASSERT_FALSE(failed.has_value());
  // The full error text adds the position that the table comparisons leave out. Column 18 is the
  // closing brace, counted from 1, because a missing key is known just when the object ends.
  EXPECT_EQ(failed.error().to_string(), "missing field `agentId` at line 1 column 18");
}

TEST(SubagentInstallationRecord, RefusesToWriteAHomeOrFileThatIsNotUtf8) {
  SubagentInstallation home = sample_installation();
  // The two records break one path each, so the home path and the nested file path are shown to be
  // checked independently.
  home.home_path = "/home/\xff";
  EXPECT_EQ(message_of(encode_stored_record(home)), "path contains invalid UTF-8 characters");
  SubagentInstallation file = sample_installation();
  // The second file is used, so the check must go past the first element of the list.
  file.files[1].path = "/home/u/\xfe.json";
  EXPECT_EQ(message_of(encode_stored_record(file)), "path contains invalid UTF-8 characters");
}

TEST(SubagentChangeRecords, EmptyObjectsReadAsBothSidesNoneAndWriteBothKeys) {
  // Both sides are optional, yet both keys are written as null. Reading is looser and takes an
  // empty object for the same value.
  expect_round_trip(SubagentChange{}, R"({"before":null,"after":null})");
  expect_round_trip(SubagentInstallationChange{}, R"({"before":null,"after":null})");
  auto change = decode_stored_record<SubagentChange>("{}");
  ASSERT_TRUE(change.has_value());
  EXPECT_EQ(*change, SubagentChange{});
  // An unknown key does not stand for either side, so the result equals an empty change.
  auto installation = decode_stored_record<SubagentInstallationChange>(R"({"other":1})");
  ASSERT_TRUE(installation.has_value());
  EXPECT_EQ(*installation, SubagentInstallationChange{});

  // The two sides differ in revision, 3 and 4, and then in name, which shows that before and after
  // are not mixed up.
  SubagentChange renamed{sample_subagent("sa-1", 3), sample_subagent("sa-1", 4)};
  renamed.after->name = "Critic";
  expect_round_trip(
      renamed,
      R"({"before":{"id":"sa-1","name":"Reviewer","description":"Reviews code",)"
      R"("rolePrompt":"You review.","revision":3,"members":[{"nameKey":"pdf"},{"nameKey":"tests"}]},)"
      R"("after":{"id":"sa-1","name":"Critic","description":"Reviews code",)"
      R"("rolePrompt":"You review.","revision":4,"members":[{"nameKey":"pdf"},{"nameKey":"tests"}]}})");
  // A change with just a before side; the stored sample text is placed in it unchanged.
  expect_round_trip(SubagentInstallationChange{sample_installation(), std::nullopt},
                    "{\"before\":" + std::string(k_installation) + ",\"after\":null}");

  // The array form needs both places even if they are null. The missing name is reported from
  // inside the after value. A skill reference is stricter than the records around it: an unknown
  // key there is an error and is not skipped.
  const Case cases[] = {
      {R"({"before":null,"before":null})", "duplicate field `before`"},
      {R"([null])", "invalid length 1, expected struct SubagentChange with 2 elements"},
      {R"({"after":{"id":"x"}})", "missing field `name`"},
      {R"({"after":{"id":"x","name":"n","description":"d","rolePrompt":"p","revision":1,)"
       R"("members":[{"nameKey":"k","note":null}]}})",
       "unknown field `note`, expected `nameKey`"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decode_message<SubagentChange>(c.text), c.message) << c.text;
  }
  // Two nulls complete the record, so the third is already beyond its end.
  EXPECT_EQ(decode_message<SubagentInstallationChange>(R"([null,null,null])"),
            "trailing characters");
}

TEST(SubagentsStateRecord, RoundTripAndOrderSensitiveEquality) {
  SubagentsState state{{sample_subagent("sa-1", 1), sample_subagent("sa-2", 2)},
                       {sample_installation()}};
  auto text = encode_stored_record(state);
  ASSERT_TRUE(text.has_value());
  // Checking the start and the end is enough to fix the key order, subagents before installations,
  // without repeating the whole text.
  EXPECT_TRUE(text->starts_with(R"({"subagents":[{"id":"sa-1",)"));
  EXPECT_TRUE(text->ends_with(",\"installations\":[" + std::string(k_installation) + "]}"));
  auto back = decode_stored_record<SubagentsState>(*text);
  ASSERT_TRUE(back.has_value()) << back.error().to_string();
  EXPECT_EQ(*back, state);

  // The same two subagents in swapped order make a different state, so code that compares states
  // must keep the order stable.
  SubagentsState reordered = state;
  std::swap(reordered.subagents[0], reordered.subagents[1]);
  EXPECT_NE(reordered, state);

  EXPECT_EQ(decode_message<SubagentsState>("{}"), "missing field `subagents`");
  // The unknown object between the two lists is skipped, and empty lists are accepted, but both
  // keys have to be there.
  EXPECT_EQ(decode_message<SubagentsState>(R"({"subagents":[],"x":{},"installations":[]})"), "ok");
  EXPECT_EQ(decode_message<SubagentsState>(R"({"subagents":[]})"), "missing field `installations`");
  EXPECT_EQ(decode_message<NativeConfigFile>("{}"), "missing field `path`");
  // A file entry skips unknown keys too, even when one stands between its path and its content.
  EXPECT_EQ(decode_message<NativeConfigFile>(
                R"({"path":"/p","extra":1,"content":{"kind":"text","text":""}})"),
            "ok");
}

}  // namespace subagent_records_test
}  // namespace corvane::persistence
