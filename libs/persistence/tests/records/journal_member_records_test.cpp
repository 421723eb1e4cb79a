/*
 * Pins the JSON text and the refusal messages of five records: OriginalContent,
 * AgentOriginalRestoreRequest, PreparedIngestVersion, ContentSourceSnapshot and Subagent. Each has
 * a golden round trip and a table of Case rows, where decode_message turns a text into "ok" or an
 * error message that must match exactly. Sample builders and the k_ text constants describe the
 * same values, once as objects and once as JSON, so a change to one needs the same change to the
 * other. The rows also record how the types differ in their treatment of missing, null, unknown
 * and surplus values.
 */
#include <gtest/gtest.h>

#include <string>

#include "corvane/persistence/records/agent_original_restore_request.hpp"
#include "corvane/persistence/records/content_source_snapshot.hpp"
#include "corvane/persistence/records/original_content.hpp"
#include "corvane/persistence/records/prepared_ingest_version.hpp"
#include "corvane/persistence/records/subagent.hpp"
#include "record_test_support.hpp"

namespace corvane::persistence {
namespace journal_member_records_test {

using testing::decode_message;
using testing::expect_round_trip;

// One row of a table. The text is an owning string because many rows are joined from pieces at run
// time, while the message can be a view since the rows use string literals, which outlive the
// table.
struct Case {
  std::string text;
  std::string_view message;
};

// The object form of sample_entry, key by key. It is spliced into larger texts, so it must stay a
// complete JSON value.
constexpr std::string_view k_entry =
    R"({"agent_id":"codex","home_path":"/h","root_path":"/h/.codex/skills",)"
    R"("entry_path":"/h/.codex/skills/pdf","target_path":"/s/content/sha256/v2-h",)"
    R"("create_root":false})";
// The same six values by position. The order here has to follow the order of the keys above.
constexpr std::string_view k_entry_array =
    R"(["codex","/h","/h/.codex/skills","/h/.codex/skills/pdf","/s/content/sha256/v2-h",false])";
// The keys of this nested object are in camel case, unlike the snake case keys of the entry, and
// an empty originItemId is written as null instead of being dropped.
constexpr std::string_view k_center =
    R"({"id":"c1","kind":"skill","name":"pdf","artifactHash":"v2-h","originItemId":null})";

AgentEntryPlan sample_entry() {
  return AgentEntryPlan{
      "codex", "/h", "/h/.codex/skills", "/h/.codex/skills/pdf", "/s/content/sha256/v2-h", false};
}

OriginalContent sample_original() {
  return OriginalContent{"0190e0b2-8c4f-7000-8000-000000000001",
                         "c1",
                         "pdf",
                         sample_entry(),
                         "v2-" + std::string(64, 'a'),
                         EntryIdentity{5, 6, 7}};
}

TEST(OriginalContentRecord, WritesGoldenTextAndReadsBothForms) {
  const std::string golden = std::string(R"({"id":"0190e0b2-8c4f-7000-8000-000000000001",)") +
                             R"("center_id":"c1","name":"pdf","entry":)" + std::string(k_entry) +
                             R"(,"content_hash":"v2-)" + std::string(64, 'a') +
                             R"(","storage_identity":{"device":5,"inode":6,"birth_time":7}})";
  expect_round_trip(sample_original(), golden);
  // Every level is positional here, including the nested entry and the identity [5,6,7], which
  // stands for device 5, inode 6 and birth time 7. The result must equal the record that the
  // object form describes.
  const std::string array = std::string(R"(["0190e0b2-8c4f-7000-8000-000000000001","c1","pdf",)") +
                            std::string(k_entry_array) + ",\"v2-" + std::string(64, 'a') +
                            "\",[5,6,7]]";
  auto read = decode_stored_record<OriginalContent>(array);
  ASSERT_TRUE(read.has_value()) << read.error().to_string();
  EXPECT_EQ(*read, sample_original());
}

TEST(OriginalContentRecord, PresenceAndRefusals) {
  const std::string entry(k_entry);
  // In an object storage_identity may be absent or null, and the unknown key agent_id is skipped.
  // When several fields are missing only one is named: the fourth row lacks both id and
  // content_hash, and id is reported. A repeated key is refused even if both values are null. An
  // array needs all six positions, so five values fail although the sixth may be null, and a
  // seventh value ends in "trailing characters".
  const Case cases[] = {
      {R"({"id":"x","center_id":"c","name":"n","content_hash":"h","agent_id":"a","entry":)" +
           entry + "}",
       "ok"},
      {R"({"id":"x","center_id":"c","name":"n","content_hash":"h","storage_identity":null,"entry":)" +
           entry + "}",
       "ok"},
      {R"({"id":"x","center_id":"c","content_hash":"h","entry":)" + entry + "}",
       "missing field `name`"},
      {R"({"center_id":"c","name":"n","entry":)" + entry + "}", "missing field `id`"},
      {R"({"id":"x","center_id":"c","name":"n","content_hash":"h","storage_identity":null,)"
       R"("storage_identity":null,"entry":)" +
           entry + "}",
       "duplicate field `storage_identity`"},
      {R"(["x","c","n",)" + entry + R"(,"h"])",
       "invalid length 5, expected struct OriginalContent with 6 elements"},
      {"[]", "invalid length 0, expected struct OriginalContent with 6 elements"},
      {R"(["x","c","n",)" + entry + R"(,"h",null,1])", "trailing characters"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decode_message<OriginalContent>(c.text), c.message) << c.text;
  }
}

// The two identity members are plain strings that happen to hold JSON, not nested EntryIdentity
// values. The writer therefore has to escape their quotes.
AgentOriginalRestoreRequest sample_request() {
  return AgentOriginalRestoreRequest{std::filesystem::path("/home/u/export"),
                                     std::string(R"({"device":1,"inode":2,"birth_time":3})"),
                                     "orig-1",
                                     CenterSnapshot{"c1", ContentKind::skill, "pdf", "v2-h", {}},
                                     sample_entry(),
                                     R"({"device":4,"inode":5,"birth_time":6})",
                                     "0190e0b2-8c4f-7000-8000-000000000002",
                                     "fp"};
}

TEST(AgentOriginalRestoreRequestRecord, WritesGoldenTextAndReadsItBack) {
  // The backslashes before the inner quotes are part of the expected text, since this is a raw
  // literal. They show that each identity travels as one JSON string.
  const std::string golden =
      std::string(R"({"export_to":"/home/u/export",)") +
      R"("export_parent_identity":"{\"device\":1,\"inode\":2,\"birth_time\":3}",)" +
      R"("original_id":"orig-1","center":)" + std::string(k_center) + R"(,"entry":)" +
      std::string(k_entry) +
      R"(,"expected_entry_identity":"{\"device\":4,\"inode\":5,\"birth_time\":6}",)" +
      R"("request_id":"0190e0b2-8c4f-7000-8000-000000000002","fingerprint":"fp"})";
  expect_round_trip(sample_request(), golden);
  AgentOriginalRestoreRequest in_place = sample_request();
  // Without an export target both optional fields are still written, as nulls and in first place.
  // A reader of the positional form depends on those two places being filled.
  in_place.export_to.reset();
  in_place.export_parent_identity.reset();
  auto text = encode_stored_record(in_place);
  ASSERT_TRUE(text.has_value());
  EXPECT_TRUE(text->starts_with(R"({"export_to":null,"export_parent_identity":null,)"));
}

TEST(AgentOriginalRestoreRequestRecord, FormsAndRefusals) {
  const std::string entry(k_entry);
  const std::string center_array = R"(["c1","skill","pdf","v2-h",null])";
  // Holds every required field except fingerprint and has no braces, so each row can put something
  // before it, add the fingerprint or leave it out.
  const std::string required = R"("original_id":"o","center":)" + center_array + R"(,"entry":)" +
                               entry + R"(,"expected_entry_identity":"{}","request_id":"r")";
  // The two export fields may be absent or null in an object, but hold places of their own in an
  // array. The empty array therefore reports length 2, not 0: both optional places are passed over
  // before original_id is found missing. When center and entry are both missing, center is the one
  // named. The last row gives the identity as an object, which is refused because the field is a
  // string.
  const Case cases[] = {
      {"{" + required + R"(,"fingerprint":"f"})", "ok"},
      {R"({"export_to":null,"export_parent_identity":null,)" + required + R"(,"fingerprint":"f"})",
       "ok"},
      {"{" + required + "}", "missing field `fingerprint`"},
      {R"({"original_id":"o","expected_entry_identity":"{}","request_id":"r","fingerprint":"f"})",
       "missing field `center`"},
      {R"([null,null,"o",)" + center_array + "," + entry + R"(,"{}","r","f"])", "ok"},
      {R"([null,null,"o",)" + center_array + "," + entry + R"(,"{}","r"])",
       "invalid length 7, expected struct AgentOriginalRestoreRequest with 8 elements"},
      {"[]", "invalid length 2, expected struct AgentOriginalRestoreRequest with 8 elements"},
      {R"([null,null,"o",)" + center_array + "," + entry + R"(,"{}","r","f",1])",
       "trailing characters"},
      {R"({"original_id":"o","center":)" + center_array + R"(,"entry":)" + entry +
           R"(,"expected_entry_identity":{"device":1,"inode":2},"request_id":"r","fingerprint":"f"})",
       "invalid type: map, expected a string"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decode_message<AgentOriginalRestoreRequest>(c.text), c.message) << c.text;
  }
  // The "ok" in the table only proves that the text was accepted. This read also proves that
  // absent export fields come back empty.
  auto in_place =
      decode_stored_record<AgentOriginalRestoreRequest>("{" + required + R"(,"fingerprint":"f"})");
  ASSERT_TRUE(in_place.has_value());
  EXPECT_FALSE(in_place->export_to.has_value());
  EXPECT_FALSE(in_place->export_parent_identity.has_value());
}

TEST(PreparedIngestVersionRecord, RoundTripAndRefusals) {
  // The negative time shows that created_at is signed, and the golden text must keep the minus
  // sign.
  PreparedIngestVersion version{"0190e0b2-8c4f-7000-8000-000000000003",
                                "c1",
                                "v2-h",
                                std::string(40, 'b'),
                                "baseline",
                                -1700000000};
  expect_round_trip(version, R"({"id":"0190e0b2-8c4f-7000-8000-000000000003","center_id":"c1",)"
                             R"("artifact_hash":"v2-h","git_revision":")" +
                                 std::string(40, 'b') +
                                 R"(","reason":"baseline","created_at":-1700000000})");
  // The three number rows separate two kinds of error. 1.5 has the wrong type, whereas
  // 9223372036854775808 is an integer, but one above the i64 maximum of 9223372036854775807, so it
  // is a value error. The last row shows that the unknown key kind is ignored, and the array rows
  // that all six places are required.
  const Case cases[] = {
      {R"(["i","c","h","g","baseline",5])", "ok"},
      {R"(["i","c","h","g","baseline"])",
       "invalid length 5, expected struct PreparedIngestVersion with 6 elements"},
      {R"({"id":"i","center_id":"c","artifact_hash":"h","git_revision":"g","created_at":1})",
       "missing field `reason`"},
      {R"({"id":"i","center_id":"c","artifact_hash":"h","git_revision":"g","reason":"r",)"
       R"("created_at":1.5})",
       "invalid type: floating point `1.5`, expected i64"},
      {R"({"id":"i","center_id":"c","artifact_hash":"h","git_revision":"g","reason":"r",)"
       R"("created_at":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"id":"i","center_id":"c","artifact_hash":"h","git_revision":"g","reason":"r",)"
       R"("created_at":1,"kind":"x"})",
       "ok"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decode_message<PreparedIngestVersion>(c.text), c.message) << c.text;
  }
}

TEST(ContentSourceSnapshotRecord, RoundTripAndRefusals) {
  // One optional is left empty on purpose of contrast: the golden text shows it as
  // "reasonCode":null, so this record writes its empty fields where AgentCliArgument, for
  // instance, would drop them.
  ContentSourceSnapshot full{SourceCheckState::update_available,
                             "s1",
                             "My source",
                             "rev",
                             "v2-a",
                             "v2-b",
                             "confirm",
                             std::nullopt,
                             1234};
  expect_round_trip(full, R"({"state":"update_available","sourceId":"s1","sourceName":)"
                          R"("My source","sourceRevision":"rev","checkedArtifactHash":"v2-a",)"
                          R"("observedContentHash":"v2-b","confirmation":"confirm",)"
                          R"("reasonCode":null,"checkedAt":1234})");
  // Only state is required in an object, and the other fields may be absent or null. State names
  // are case-sensitive, so "Unchanged" is refused, and a variant may also be given as an object
  // with its name as the key and null as the value. The array form is stricter: eight values fail
  // and nine pass, even when all but the first are null.
  const Case cases[] = {
      {R"({"state":"unchecked"})", "ok"},
      {R"({"sourceId":"s"})", "missing field `state`"},
      {R"({"state":"Unchanged"})",
       "unknown variant `Unchanged`, expected one of `no_source`, `unchecked`, `unchanged`, "
       "`update_available`, `source_removed`, `failed`"},
      {R"({"state":{"unchanged":null}})", "ok"},
      {R"({"state":"failed","checkedAt":null})", "ok"},
      {R"({"state":"failed","checkedAt":"5"})", "invalid type: string \"5\", expected i64"},
      {R"(["unchanged",null,null,null,null,null,null,null])",
       "invalid length 8, expected struct ContentSourceSnapshot with 9 elements"},
      {R"(["unchanged",null,null,null,null,null,null,null,null])", "ok"},
      {R"({"state":"failed","sourceId":"a","sourceId":"b"})", "duplicate field `sourceId`"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decode_message<ContentSourceSnapshot>(c.text), c.message) << c.text;
  }
  auto only_state = decode_stored_record<ContentSourceSnapshot>(R"({"state":"unchecked"})");
  // Starts from the default record and sets the state alone, so the comparison fails if the reader
  // fills any other field with something but its default.
  ContentSourceSnapshot expected;
  expected.state = SourceCheckState::unchecked;
  EXPECT_EQ(*only_state, expected);
}

TEST(SubagentRecord, RoundTripAndRefusals) {
  Subagent subagent{"sa1", "Reviewer", "Reviews code", "You review.", 3, {{"pdf"}, {"lint"}}};
  expect_round_trip(subagent, R"({"id":"sa1","name":"Reviewer","description":"Reviews code",)"
                              R"("rolePrompt":"You review.","revision":3,"members":)"
                              R"([{"nameKey":"pdf"},{"nameKey":"lint"}]})");
  // Empty strings, a zero revision and an empty list are all written out. None of them counts as
  // absent, which matters because members is required on reading.
  Subagent empty{"sa2", "", "", "", 0, {}};
  expect_round_trip(empty, R"({"id":"sa2","name":"","description":"","rolePrompt":"",)"
                           R"("revision":0,"members":[]})");
  // The four text fields without braces, so that a row can place revision, members or an unknown
  // key on either side. Object keys may come in any order.
  const std::string head = R"("id":"i","name":"n","description":"d","rolePrompt":"p")";
  // Unknown keys are skipped in the subagent itself, even with nested values, but refused inside a
  // member. revision takes whole numbers from 0 to 18446744073709551615, the u64 maximum: -1 is a
  // value error, while 1.0 is a type error despite being whole. members has to be a sequence, so
  // null does not stand for an empty list. A member may be positional too, as in [["k"]].
  const Case cases[] = {
      {R"({"members":[],"x":{"y":[1]},"revision":1,)" + head + "}", "ok"},
      {"{" + head + R"(,"revision":1})", "missing field `members`"},
      {"{" + head + R"(,"revision":1,"members":null})", "invalid type: null, expected a sequence"},
      {"{" + head + R"(,"revision":1.0,"members":[]})",
       "invalid type: floating point `1.0`, expected u64"},
      {"{" + head + R"(,"revision":"1","members":[]})", "invalid type: string \"1\", expected u64"},
      {"{" + head + R"(,"revision":-1,"members":[]})", "invalid value: integer `-1`, expected u64"},
      {"{" + head + R"(,"revision":18446744073709551615,"members":[]})", "ok"},
      {R"(["i","n","d","p",1,[["k"]]])", "ok"},
      {R"(["i","n","d","p",1])", "invalid length 5, expected struct Subagent with 6 elements"},
      {"{" + head + R"(,"revision":1,"members":[{"nameKey":"k","extra":1}]})",
       "unknown field `extra`, expected `nameKey`"},
      {"{" + head + R"(,"revision":1,"members":[[]]})",
       "invalid length 0, expected struct SubagentSkillReference with 1 element"},
      {"{" + head + R"(,"revision":1,"members":[{"nameKey":"k"},]})", "trailing comma"},
  };
  for (const Case& c : cases) EXPECT_EQ(decode_message<Subagent>(c.text), c.message) << c.text;
  // The list and optional readers work on a json::Reader that the caller creates, so these checks
  // call them directly instead of going through decode_stored_record.
  json::Reader list(R"([{"id":"i","name":"n","description":"d","rolePrompt":"p","revision":1,)"
                    R"("members":[]}])");
  EXPECT_EQ(deserialize_subagent_list(list)->size(), 1u);
  json::Reader not_list("{}");
  EXPECT_EQ(testing::message_of(deserialize_subagent_list(not_list)),
            "invalid type: map, expected a sequence");
  // A null gives a successful result that holds an empty optional, which is different from a
  // failed read.
  json::Reader none("null");
  EXPECT_EQ(*deserialize_optional_subagent(none), std::nullopt);
  // A leading n is not enough to count as null. The cut-off word must fail the read, not pass as
  // an empty optional.
  json::Reader bad_null("nul");
  EXPECT_FALSE(deserialize_optional_subagent(bad_null).has_value());
}

}  // namespace journal_member_records_test
}  // namespace corvane::persistence
