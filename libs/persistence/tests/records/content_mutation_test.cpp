/*
 * Pins the stored JSON of a content mutation, of the entry transitions and prepared versions
 * inside it, and of the source conflict preservation that wraps a list of such mutations. One full
 * sample and its golden text serve both the mutation test and the wrapping record's test, so the
 * two must be kept in step. The tables then record which members may be absent, which may be null
 * and how short an array may be, since these rules differ from field to field. Decoded values are
 * checked separately where a message alone would not show a default.
 */
#include "corvane/persistence/records/content_mutation.hpp"

#include <gtest/gtest.h>

#include <string>

#include "corvane/persistence/records/source_conflict_preservation.hpp"
#include "record_test_support.hpp"

namespace corvane::persistence {
namespace content_mutation_test {

using testing::decode_message;
using testing::expect_round_trip;
using testing::message_of;

// Rows are joined from pieces at run time, so the text has to be owned. One row's text is also
// used later as the golden text for a version.
struct Case {
  std::string text;
  std::string_view message;
};

constexpr std::string_view k_op = "0190e0b2-8c4f-7000-8000-0000000000dd";
// The JSON form of the center built in sample_mutation(). Its null origin has to match the nullopt
// there.
constexpr std::string_view k_center_text =
    R"({"id":"c1","kind":"skill","name":"pdf","artifactHash":"v2-old","originItemId":null})";

// Fills every optional member of the mutation itself, so the golden text shows each one with a
// value. The published flag is not set here, and the golden text expects true, which makes the
// sample rely on the record's default.
ContentMutation sample_mutation() {
  const std::string op(k_op);
  ContentMutation mutation;
  mutation.center = CenterSnapshot{"c1", ContentKind::skill, "pdf", "v2-old", std::nullopt};
  mutation.new_artifact_hash = "v2-new";
  mutation.reason = std::string(k_reason_conflict_resolution);
  // The two entries cover both states of a transition: claude is not controlled and has no
  // replacement, while codex is controlled and carries one. In that replacement just the original
  // identity is known, so staged and anchor are written as null.
  mutation.entries = {
      EntryTransition{"claude", "/h/.claude/skills/pdf", "/s/content/sha256/v2-old",
                      "/s/content/sha256/v2-new", false, std::nullopt},
      EntryTransition{"codex", "/h/.codex/skills/pdf", "/s/content/sha256/v2-old",
                      "/s/content/sha256/v2-new", true,
                      Replacement{"/h/.codex/skills/pdf", "/s/content/sha256/v2-new",
                                  "/h/.codex/skills/.corvane-" + op + "-1", EntryIdentity{1, 2, 3},
                                  std::nullopt, std::nullopt,
                                  "/h/.codex/skills/.corvane-" + op + "-1.original"}},
  };
  mutation.git_executable = std::filesystem::path("/usr/bin/git");
  mutation.previous_version_ref = std::string(40, 'a');
  // The versions differ in id, hash, revision and reason, so mixing up the rows would show. The
  // time of -5 checks that created_at is signed and that negative values survive.
  mutation.versions = {
      PreparedContentVersion{"0190e0b2-8c4f-7000-8000-000000000001", "c1", "v2-old",
                             std::string(40, 'b'), "baseline", 1700000000},
      PreparedContentVersion{"0190e0b2-8c4f-7000-8000-000000000002", "c1", "v2-new",
                             std::string(40, 'c'), "conflict_resolution", -5},
  };
  // The values are positional, so their order matters: the checked hash comes before the observed
  // one, and both are strings that the compiler would let you swap. The two nullopt values are
  // confirmation and reasonCode.
  mutation.source_check = ContentSourceSnapshot{SourceCheckState::update_available,
                                                "src-1",
                                                "Team skills",
                                                "rev-9",
                                                "v2-old",
                                                "v2-new",
                                                std::nullopt,
                                                std::nullopt,
                                                1700000001};
  mutation.candidate_item_id = "item-7";
  return mutation;
}

// Must follow sample_mutation() member by member, in written order. The source check uses
// camelCase keys, as the center does, while the mutation, its entries and its versions use
// snake_case.
std::string golden_mutation() {
  const std::string op(k_op);
  return R"({"center":)" + std::string(k_center_text) +
         R"(,"new_artifact_hash":"v2-new","reason":"conflict_resolution",)"
         R"("artifact_published":true,"entries":[{"agent_id":"claude",)"
         R"("entry_path":"/h/.claude/skills/pdf","old_target":"/s/content/sha256/v2-old",)"
         R"("new_target":"/s/content/sha256/v2-new","controlled":false,"replacement":null},)"
         R"({"agent_id":"codex","entry_path":"/h/.codex/skills/pdf",)"
         R"("old_target":"/s/content/sha256/v2-old","new_target":"/s/content/sha256/v2-new",)"
         R"("controlled":true,"replacement":{"entry":"/h/.codex/skills/pdf",)"
         R"("target":"/s/content/sha256/v2-new","staging":"/h/.codex/skills/.corvane-)" +
         op +
         R"(-1","original":{"device":1,"inode":2,"birth_time":3},"staged":null,"anchor":null,)"
         R"("old_staging":"/h/.codex/skills/.corvane-)" +
         op + R"(-1.original"}}],"git_executable":"/usr/bin/git","previous_version_ref":")" +
         std::string(40, 'a') +
         R"(","versions":[{"id":"0190e0b2-8c4f-7000-8000-000000000001","center_id":"c1",)"
         R"("artifact_hash":"v2-old","git_revision":")" +
         std::string(40, 'b') +
         R"(","reason":"baseline","created_at":1700000000},)"
         R"({"id":"0190e0b2-8c4f-7000-8000-000000000002","center_id":"c1",)"
         R"("artifact_hash":"v2-new","git_revision":")" +
         std::string(40, 'c') +
         R"(","reason":"conflict_resolution","created_at":-5}],)"
         R"("source_check":{"state":"update_available","sourceId":"src-1",)"
         R"("sourceName":"Team skills","sourceRevision":"rev-9","checkedArtifactHash":"v2-old",)"
         R"("observedContentHash":"v2-new","confirmation":null,"reasonCode":null,)"
         R"("checkedAt":1700000001},"candidate_item_id":"item-7"})";
}

TEST(ContentMutationRecord, WritesGoldenTextAndReadsItBack) {
  expect_round_trip(sample_mutation(), golden_mutation());
  // Sets just the center, the hash, the reason and the flag. The remaining members show their
  // empty written forms: [] for the lists and null for the optional values.
  ContentMutation restore;
  restore.center = sample_mutation().center;
  restore.new_artifact_hash = "v2-old";
  restore.reason = std::string(k_reason_version_restore);
  // Has to be assigned because the default is true. Without this line the text would say that an
  // artifact was published.
  restore.artifact_published = false;
  expect_round_trip(restore, R"({"center":)" + std::string(k_center_text) +
                                 R"(,"new_artifact_hash":"v2-old","reason":"version_restore",)"
                                 R"("artifact_published":false,"entries":[],)"
                                 R"("git_executable":null,"previous_version_ref":null,)"
                                 R"("versions":[],"source_check":null,"candidate_item_id":null})");
}

TEST(ContentMutationRecord, DefaultsInTheObjectForm) {
  // Stops after reason with the object still open, so a row can add or leave out entries and then
  // close the brace.
  const std::string head = R"({"center":)" + std::string(k_center_text) +
                           R"(,"new_artifact_hash":"v2-new","reason":"center_changes")";
  // Entries is the one member still needed after the head. A missing artifact_published reads as
  // true, not false, which matters to code that acts on records written without the key.
  auto lean = decode_stored_record<ContentMutation>(head + R"(,"entries":[]})");
  ASSERT_TRUE(lean.has_value()) << lean.error().to_string();
  EXPECT_TRUE(lean->artifact_published);
  EXPECT_FALSE(lean->git_executable || lean->previous_version_ref || lean->source_check ||
               lean->candidate_item_id);
  EXPECT_TRUE(lean->versions.empty());
  // An explicit false must win over that default, and a null git_executable is a valid way to say
  // there is none.
  auto kept = decode_stored_record<ContentMutation>(
      head + R"(,"artifact_published":false,"entries":[],"git_executable":null})");
  ASSERT_TRUE(kept.has_value());
  EXPECT_FALSE(kept->artifact_published);

  // Absent and null are different things here. Versions and artifact_published may be left out,
  // yet null is refused for both because neither type is optional. Errors from inside source_check
  // come through under the inner field's name, so a present but incomplete check fails the whole
  // mutation.
  const Case cases[] = {
      {head + "}", "missing field `entries`"},
      {head + R"(,"entries":null})", "invalid type: null, expected a sequence"},
      {head + R"(,"entries":[],"artifact_published":null})",
       "invalid type: null, expected a boolean"},
      {head + R"(,"entries":[],"versions":null})", "invalid type: null, expected a sequence"},
      {head + R"(,"entries":[],"unknown":{"a":[]}})", "ok"},
      {head + R"(,"entries":[],"source_check":{"sourceId":"s"}})", "missing field `state`"},
      {head + R"(,"entries":[],"source_check":{"state":"pending"}})",
       "unknown variant `pending`, expected one of `no_source`, `unchecked`, `unchanged`, "
       "`update_available`, `source_removed`, `failed`"},
      {R"({"new_artifact_hash":"h","reason":"r","entries":[]})", "missing field `center`"},
      {R"({"center":)" + std::string(k_center_text) + R"(,"reason":"r","entries":[]})",
       "missing field `new_artifact_hash`"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decode_message<ContentMutation>(c.text), c.message) << c.text;
  }
}

TEST(ContentMutationRecord, ArrayFormDefaultsOnlyAtTheEnd) {
  // Even with no origin the center needs its fifth element, because the array form does not
  // default it.
  const std::string center = R"(["c1","skill","pdf","v2-old",null])";
  // Six elements are the shortest accepted form, up to and including git_executable, and ten are
  // the full one. The reported length is where reading stopped, not always the element count. The
  // row ending at the reason has three elements, but the flag at index 3 takes its default and the
  // missing entries at index 4 is what fails, so it says length 4. The last row holds eleven
  // elements and fails as trailing characters.
  const Case cases[] = {
      {"[" + center + R"(,"v2-new","center_changes",true,[],null])", "ok"},
      {"[" + center + R"(,"v2-new","center_changes",true,[],"/usr/bin/git","abc",[],null,"item"])",
       "ok"},
      {"[" + center + R"(,"v2-new","center_changes",true,[]])",
       "invalid length 5, expected struct ContentMutation with 10 elements"},
      {"[" + center + R"(,"v2-new","center_changes"])",
       "invalid length 4, expected struct ContentMutation with 10 elements"},
      {"[" + center + R"(,"v2-new","center_changes",true,[],null,null,[],null,null,null])",
       "trailing characters"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decode_message<ContentMutation>(c.text), c.message) << c.text;
  }
  // Six elements with values that differ from the defaults, so a reader that shifted a position or
  // ignored the flag would be caught. The four places after the executable are left to their
  // defaults.
  auto six = decode_stored_record<ContentMutation>(
      "[" + center + R"(,"v2-new","center_changes",false,[],"/usr/bin/git"])");
  ASSERT_TRUE(six.has_value());
  EXPECT_FALSE(six->artifact_published);
  EXPECT_EQ(six->git_executable, std::filesystem::path("/usr/bin/git"));
  EXPECT_TRUE(six->versions.empty());
}

TEST(ContentMutationRecord, EntryTransitionAndVersionForms) {
  // Replacement may be null, absent from the object or missing from the end of the array, and
  // these mean the same. Controlled has no default, so older or shortened text without it is
  // refused instead of being read as false.
  const Case transitions[] = {
      {R"({"agent_id":"a","entry_path":"/e","old_target":"/o","new_target":"/n",)"
       R"("controlled":false,"replacement":null})",
       "ok"},
      {R"({"agent_id":"a","entry_path":"/e","old_target":"/o","new_target":"/n","controlled":false})",
       "ok"},
      {R"(["a","/e","/o","/n",true])", "ok"},
      {R"(["a","/e","/o","/n"])",
       "invalid length 4, expected struct EntryTransition with 6 elements"},
      {R"({"agent_id":"a","entry_path":"/e","old_target":"/o","new_target":"/n"})",
       "missing field `controlled`"},
      {R"({"agent_id":"a","entry_path":"/e","new_target":"/n","controlled":true})",
       "missing field `old_target`"},
  };
  for (const Case& c : transitions) {
    EXPECT_EQ(decode_message<EntryTransition>(c.text), c.message) << c.text;
  }
  // The first row uses the smallest i64, which must be read without overflow. Numbers in quotes
  // and fractions are refused rather than converted. None of the six fields has a default, so an
  // array of five fails.
  const Case versions[] = {
      {R"({"id":"v","center_id":"c","artifact_hash":"h","git_revision":"g","reason":"baseline",)"
       R"("created_at":-9223372036854775808})",
       "ok"},
      {R"({"id":"v","center_id":"c","artifact_hash":"h","git_revision":"g","reason":"baseline",)"
       R"("created_at":"1"})",
       "invalid type: string \"1\", expected i64"},
      {R"({"id":"v","center_id":"c","artifact_hash":"h","git_revision":"g","reason":"baseline",)"
       R"("created_at":1.5})",
       "invalid type: floating point `1.5`, expected i64"},
      {R"({"id":"v","center_id":"c","artifact_hash":"h","git_revision":"g","created_at":1})",
       "missing field `reason`"},
      {R"(["v","c","h","g","baseline"])",
       "invalid length 5, expected struct PreparedContentVersion with 6 elements"},
  };
  for (const Case& c : versions) {
    EXPECT_EQ(decode_message<PreparedContentVersion>(c.text), c.message) << c.text;
  }
  // The first row is already in the writer's exact form, with the same key order and no spaces, so
  // its text can serve as golden text as well. Keep it first and in that form, because the checks
  // below refer to it by index.
  auto oldest = decode_stored_record<PreparedContentVersion>(versions[0].text);
  ASSERT_TRUE(oldest.has_value());
  expect_round_trip(*oldest, versions[0].text);
  // The version ledger writes the same row text for its own callers.
  EXPECT_EQ(serialize_prepared_content_version(*oldest), versions[0].text);
}

TEST(ContentMutationRecord, RefusesToWriteAPathThatIsNotUtf8) {
  ContentMutation git = sample_mutation();
  // The slash ends the hex escape, so the path holds the single byte 0xFF, which is never valid in
  // UTF-8. This covers a path stored directly on the mutation.
  git.git_executable = std::filesystem::path("/opt/\xff/git");
  EXPECT_EQ(message_of(encode_stored_record(git)), "path contains invalid UTF-8 characters");
  ContentMutation entry = sample_mutation();
  // The same refusal for a path inside the list of entries: one bad entry stops the whole record
  // from being written.
  entry.entries[0].entry_path = std::filesystem::path("/h/\xfe");
  EXPECT_EQ(message_of(encode_stored_record(entry)), "path contains invalid UTF-8 characters");
}

TEST(SourceConflictPreservationRecord, WritesGoldenTextAndReadsBothForms) {
  // Wraps the full sample, so the nested mutation has to be written exactly as it is on its own,
  // with nothing added or dropped by the outer record.
  SourceConflictPreservationMutation preservation{"v2-old", "v2-new", true, {sample_mutation()}};
  expect_round_trip(preservation, R"({"saved_artifact_hash":"v2-old","new_artifact_hash":"v2-new",)"
                                  R"("artifact_created":true,"mutations":[)" +
                                      golden_mutation() + "]}");
  // An empty list is a valid state and is written as [], with the false flag spelled out.
  expect_round_trip(SourceConflictPreservationMutation{"a", "b", false, {}},
                    R"({"saved_artifact_hash":"a","new_artifact_hash":"b",)"
                    R"("artifact_created":false,"mutations":[]})");
  // The outer record is an array while its mutation stays an object, so the two forms can be mixed
  // by level. Comparing the whole value proves that both outer forms lead to the same record.
  auto array = decode_stored_record<SourceConflictPreservationMutation>(
      R"(["v2-old","v2-new",true,[)" + golden_mutation() + "]]");
  ASSERT_TRUE(array.has_value()) << array.error().to_string();
  EXPECT_EQ(*array, preservation);
}

TEST(SourceConflictPreservationRecord, EveryFieldIsRequiredAndMembersFailTheWhole) {
  // Valid JSON for a mutation except that entries is missing, so the failure it causes can come
  // from that member alone.
  const std::string member_without_entries =
      R"({"center":)" + std::string(k_center_text) +
      R"(,"new_artifact_hash":"v2-new","reason":"center_changes"})";
  // No member has a default here: the flag and the list must be present even when they are false
  // or empty, and null does not count as an empty list. A mutation that cannot be read is not
  // skipped, so its own message becomes the error of the outer record. Unknown keys are still
  // passed over, nested values included.
  const Case cases[] = {
      {R"({"saved_artifact_hash":"a","new_artifact_hash":"b","mutations":[]})",
       "missing field `artifact_created`"},
      {R"({"saved_artifact_hash":"a","new_artifact_hash":"b","artifact_created":true})",
       "missing field `mutations`"},
      {R"({"new_artifact_hash":"b","artifact_created":true,"mutations":[]})",
       "missing field `saved_artifact_hash`"},
      {R"({"saved_artifact_hash":"a","new_artifact_hash":"b","artifact_created":true,)"
       R"("mutations":null})",
       "invalid type: null, expected a sequence"},
      {R"(["a","b",true])",
       "invalid length 3, expected struct SourceConflictPreservationMutation with 4 elements"},
      {R"({"saved_artifact_hash":"a","new_artifact_hash":"b","artifact_created":true,)"
       R"("mutations":[)" +
           member_without_entries + "]}",
       "missing field `entries`"},
      {R"({"saved_artifact_hash":"a","x":[1,{"y":null}],"new_artifact_hash":"b",)"
       R"("artifact_created":false,"mutations":[]})",
       "ok"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decode_message<SourceConflictPreservationMutation>(c.text), c.message) << c.text;
  }
}

}  // namespace content_mutation_test
}  // namespace corvane::persistence
