/*
 * Pins the stored JSON form of AgentConflictMutation, both the exact text written and what the
 * reader accepts or refuses. One fully populated record from use_center() is the base for the
 * writing tests, which change a copy to cover the other shapes. The reading tests build text from
 * shared fragments and compare the resulting message, where "ok" stands for success. Object text
 * and positional array text are covered apart, because they treat absent optional values
 * differently.
 */
#include "corvane/persistence/records/agent_conflict_mutation.hpp"

#include <gtest/gtest.h>

#include <string>

#include "record_test_support.hpp"

namespace corvane::persistence {
namespace agent_conflict_mutation_test {

using testing::decode_message;
using testing::expect_round_trip;
using testing::message_of;

// The text is an owned string because rows are concatenated at run time; the message can be a view
// because each row points it at a string literal.
struct Case {
  std::string text;
  std::string_view message;
};

constexpr std::string_view k_request = "0190e0b2-8c4f-7000-8000-0000000000ee";
// Must describe the same values as the CenterSnapshot in use_center(). Its keys are camelCase
// (artifactHash, originItemId), while the entry and the mutation itself use snake_case.
constexpr std::string_view k_center_text =
    R"({"id":"c1","kind":"skill","name":"pdf","artifactHash":"v2-h","originItemId":"item-1"})";
constexpr std::string_view k_entry_text =
    R"({"agent_id":"codex","home_path":"/h","root_path":"/h/.codex/skills",)"
    R"("entry_path":"/h/.codex/skills/pdf","target_path":"/s/content/sha256/v2-h",)"
    R"("create_root":false})";

// Mirrors k_entry_text field by field, so a change to one needs the same change to the other. The
// golden text uses that constant twice, once for the entry and once inside original_content.
AgentEntryPlan entry() {
  return AgentEntryPlan{
      "codex", "/h", "/h/.codex/skills", "/h/.codex/skills/pdf", "/s/content/sha256/v2-h", false};
}

// The one resolution this system makes: the agent's folder gives way to the library skill.
AgentConflictMutation use_center() {
  const std::string request(k_request);
  AgentConflictMutation mutation;
  mutation.center = CenterSnapshot{"c1", ContentKind::skill, "pdf", "v2-h", "item-1"};
  mutation.entry = entry();
  mutation.new_hash = "v2-h";
  mutation.expected_center_hash = "v2-h";
  mutation.expected_entry_hash = "v2-agent";
  // The expected identity is JSON text held in a string, not an EntryIdentity, so the golden text
  // shows it with escaped quotes, while the backup's identity is written as a nested object.
  mutation.expected_entry_identity = R"({"device":1,"inode":2,"birth_time":3})";
  mutation.fingerprint = std::string(64, '0');
  mutation.candidate_item_id = "item-9";
  mutation.candidate_revision = "rev-4";
  mutation.backup =
      EntryBackup{"/h/.codex/skills/pdf", "/h/.codex/skills/.corvane-" + request + "-0-disabled",
                  EntryIdentity{1, 2, 3}};
  mutation.creation =
      EntryCreation{"/h/.codex/skills/pdf", "/s/content/sha256/v2-h",
                    "/h/.codex/skills/.corvane-" + request + "-0-created", std::nullopt, true};
  // The storage identity {1, 5, 6} differs from the backup's {1, 2, 3}, so a writer or reader that
  // mixed up the two would fail the comparison.
  mutation.original_content =
      OriginalContent{request, "c1", "pdf", entry(), "v2-agent", EntryIdentity{1, 5, 6}};
  return mutation;
}

TEST(AgentConflictMutationRecord, WritesGoldenTextAndReadsItBack) {
  const std::string request(k_request);
  // Field order is part of the expectation. Optionals without a value are still written, as null:
  // content, replacement and rename_path here, and staged inside creation.
  const std::string golden =
      R"({"center":)" + std::string(k_center_text) + R"(,"entry":)" + std::string(k_entry_text) +
      R"(,"new_hash":"v2-h","expected_center_hash":"v2-h","expected_entry_hash":"v2-agent",)"
      R"("expected_entry_identity":"{\"device\":1,\"inode\":2,\"birth_time\":3}",)"
      R"("fingerprint":")" +
      std::string(64, '0') +
      R"(","candidate_item_id":"item-9","candidate_revision":"rev-4","content":null,)"
      R"("replacement":null,"backup":{"entry":"/h/.codex/skills/pdf",)"
      R"("backup":"/h/.codex/skills/.corvane-)" +
      request +
      R"(-0-disabled","original":{"device":1,"inode":2,"birth_time":3}},)"
      R"("creation":{"entry":"/h/.codex/skills/pdf","target":"/s/content/sha256/v2-h",)"
      R"("staging":"/h/.codex/skills/.corvane-)" +
      request +
      R"(-0-created","staged":null,"allow_occupied_before_publication":true},)"
      R"("rename_path":null,"original_content":{"id":")" +
      request + R"(","center_id":"c1","name":"pdf","entry":)" + std::string(k_entry_text) +
      R"(,"content_hash":"v2-agent","storage_identity":{"device":1,"inode":5,"birth_time":6}}})";
  expect_round_trip(use_center(), golden);
}

TEST(AgentConflictMutationRecord, RenameAndContentFormsRoundTrip) {
  // Clearing what the center resolution had filled in leaves rename_path as the one value in the
  // tail of the text. The cleared expected_center_hash comes earlier than the compared suffix, so
  // the equality check after decoding is what covers it.
  AgentConflictMutation renamed = use_center();
  renamed.backup.reset();
  renamed.creation.reset();
  renamed.original_content.reset();
  renamed.expected_center_hash.reset();
  renamed.rename_path = std::filesystem::path("/h/.codex/skills/pdf-mine");
  auto text = encode_stored_record(renamed);
  ASSERT_TRUE(text.has_value());
  EXPECT_TRUE(text->ends_with(R"("content":null,"replacement":null,"backup":null,)"
                              R"("creation":null,"rename_path":"/h/.codex/skills/pdf-mine",)"
                              R"("original_content":null})"))
      << *text;
  EXPECT_EQ(*decode_stored_record<AgentConflictMutation>(*text), renamed);

  // Backup and creation stay set from use_center() while content and replacement are added, so
  // this also shows that the record format accepts these groups together and leaves their
  // combination to other code.
  AgentConflictMutation taking = use_center();
  taking.original_content.reset();
  taking.content = ContentMutation{};
  taking.content->center = taking.center;
  taking.content->new_artifact_hash = "v2-agent";
  taking.content->reason = std::string(k_reason_agent_conflict);
  // Filled by position: two different identities, inodes 2 and 7, keep neighbouring fields of the
  // same type distinguishable, and the last two optionals stay empty.
  taking.replacement = Replacement{"/h/.codex/skills/pdf",
                                   "/s/t",
                                   "/h/.codex/skills/.corvane-x-0",
                                   EntryIdentity{1, 2, 3},
                                   EntryIdentity{1, 7, 8},
                                   std::nullopt,
                                   std::nullopt};
  auto content_text = encode_stored_record(taking);
  ASSERT_TRUE(content_text.has_value());
  auto back = decode_stored_record<AgentConflictMutation>(*content_text);
  ASSERT_TRUE(back.has_value()) << back.error().to_string();
  EXPECT_EQ(*back, taking);
}

TEST(AgentConflictMutationRecord, OptionalsInTheObjectForm) {
  // Holds just the six fields an object must have. It has no braces, so that each case can append
  // fields before closing. The identity "{}" is accepted, so that string is not checked for
  // identity fields when read.
  const std::string required =
      R"("center":)" + std::string(k_center_text) + R"(,"entry":)" + std::string(k_entry_text) +
      R"(,"new_hash":"v2-h","expected_entry_hash":"v2-a","expected_entry_identity":"{}",)"
      R"("fingerprint":"f")";
  auto lean = decode_stored_record<AgentConflictMutation>("{" + required + "}");
  ASSERT_TRUE(lean.has_value()) << lean.error().to_string();
  // The nine remaining fields of the fifteen may all be left out of an object, and each then reads
  // as empty.
  EXPECT_FALSE(lean->expected_center_hash || lean->candidate_item_id || lean->candidate_revision ||
               lean->content || lean->replacement || lean->backup || lean->creation ||
               lean->rename_path || lean->original_content);
  // Unknown names are skipped, including one that merely extends a known name
  // (expected_entry_identity_x), so names must match in full. A repeated known field is refused,
  // and a fault in nested content surfaces with the nested message, here its own missing center.
  const Case cases[] = {
      {"{" + required + R"(,"later":[{"k":1}]})", "ok"},
      {"{" + required + R"(,"fingerprint":"g"})", "duplicate field `fingerprint`"},
      {R"({"center":)" + std::string(k_center_text) + R"(,"entry":)" + std::string(k_entry_text) +
           R"(,"new_hash":"v2-h","expected_entry_identity":"{}","fingerprint":"f"})",
       "missing field `expected_entry_hash`"},
      {"{" + required + R"(,"content":{"new_artifact_hash":"h"}})", "missing field `center`"},
      {"{" + required + R"(,"rename_path":7})", "invalid type: integer `7`, expected path string"},
      {"{" + required + R"(,"expected_entry_identity_x":1})", "ok"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decode_message<AgentConflictMutation>(c.text), c.message) << c.text;
  }
}

TEST(AgentConflictMutationRecord, ArrayFormDefaultsOnlyTheCenterHashAndTheOriginal) {
  // Supplies the first three elements: center, entry and new_hash. The two nested records are
  // arrays as well, so positional reading is exercised at both levels.
  const std::string head = R"([["c1","skill","pdf","v2-h",null],["codex","/h","/h/s","/h/s/pdf",)"
                           R"("/t",false],"v2-h")";
  // Ten elements, from expected_entry_hash to rename_path. With the head and one null for
  // expected_center_hash that makes 14, and original_content would be the fifteenth.
  const std::string rest = R"(,"v2-a","{}","f",null,null,null,null,null,null,null)";
  // The reported length is the position of the first absent element that has no default. After
  // three elements the fourth, the center hash, is defaulted and the fifth is not, giving 4. With
  // 13 elements rename_path is absent, and although it is optional it must be present as null
  // here. A sixteenth element is reported as trailing characters.
  const Case cases[] = {
      {head + ",null" + rest + ",null]", "ok"},
      {head + ",null" + rest + "]", "ok"},
      {head + "]", "invalid length 4, expected struct Mutation with 15 elements"},
      {head + R"(,null,"v2-a","{}","f",null,null,null,null,null,null])",
       "invalid length 13, expected struct Mutation with 15 elements"},
      {head + ",null" + rest + ",null,null]", "trailing characters"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decode_message<AgentConflictMutation>(c.text), c.message) << c.text;
  }
}

TEST(AgentConflictMutationRecord, RefusesToWriteAPathThatIsNotUtf8) {
  AgentConflictMutation mutation = use_center();
  // The byte 0xff can't occur in UTF-8, so this path has no JSON string form; encoding must fail
  // instead of writing an altered path.
  mutation.rename_path = std::filesystem::path("/h/.codex/skills/\xff");
  EXPECT_EQ(message_of(encode_stored_record(mutation)), "path contains invalid UTF-8 characters");
}

}  // namespace agent_conflict_mutation_test
}  // namespace corvane::persistence
