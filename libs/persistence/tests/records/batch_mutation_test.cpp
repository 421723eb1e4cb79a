/*
 * Pins the stored JSON text of a batch mutation and the wording of decode errors for it. The small
 * builders produce record values, and entry_text and k_center_text hold the matching JSON, so a
 * builder and its text have to change together. The tests write a record against golden text and
 * read it back, then run tables of object and array forms through the decoder and compare the
 * resulting message, where "ok" stands for a successful read. The last test covers failures on the
 * writing side.
 */
#include "corvane/persistence/records/batch_mutation.hpp"

#include <gtest/gtest.h>

#include <string>

#include "record_test_support.hpp"

namespace corvane::persistence {
namespace batch_mutation_test {

using testing::decode_message;
using testing::expect_round_trip;
using testing::message_of;

// The text is an owning string because some rows are joined from pieces at run time. A view would
// dangle once the temporary is gone, while the message can stay a view of a literal.
struct Case {
  std::string text;
  std::string_view message;
};

// Forms part of the staging and backup names in the sample, and is also written into the golden
// text, so both sides have to take it from here.
constexpr std::string_view k_op = "0190e0b2-8c4f-7000-8000-0000000000bb";

// Has to stay equal, field by field, to the JSON in k_center_text.
CenterSnapshot center() {
  return CenterSnapshot{"c1", ContentKind::skill, "pdf", "v2-h", "item-1"};
}

// Derives the paths from the agent name, so "codex" gives the home /home/codex, the root
// /home/codex/skills and the entry /home/codex/skills/pdf. The target is the same for every agent,
// and the final true is create_root.
AgentEntryPlan entry(std::string agent) {
  return AgentEntryPlan{agent,
                        "/home/" + agent,
                        "/home/" + agent + "/skills",
                        "/home/" + agent + "/skills/pdf",
                        "/s/content/sha256/v2-h",
                        true};
}

// The JSON counterpart of entry(), with keys in the order the writer emits them. A changed path
// there must be repeated here or the golden comparisons fail.
std::string entry_text(std::string_view agent) {
  const std::string a(agent);
  return R"({"agent_id":")" + a + R"(","home_path":"/home/)" + a + R"(","root_path":"/home/)" + a +
         R"(/skills","entry_path":"/home/)" + a +
         R"(/skills/pdf","target_path":"/s/content/sha256/v2-h","create_root":true})";
}

BatchTarget target(std::string agent, ApplicationPlan plan) {
  // Leaves adoption, replacement, backup, created_identity and creation unset. Callers add just
  // the members their plan needs, and the rest appear as null in the golden text.
  BatchTarget out;
  out.center = center();
  out.entry = entry(std::move(agent));
  out.plan = plan;
  return out;
}

constexpr std::string_view k_center_text =
    R"({"id":"c1","kind":"skill","name":"pdf","artifactHash":"v2-h","originItemId":"item-1"})";

// One target of each kind that carries optional members, in the forms the planner and the
// staging steps leave them.
BatchMutation sample_batch() {
  const std::string op(k_op);
  BatchTarget enabled = target("codex", {ApplicationPlanKind::enable, false});
  // Device, inode and birth time get different numbers, so a writer or reader that swaps two of
  // them cannot pass.
  enabled.created_identity = EntryIdentity{1, 2, 3};
  BatchTarget disabled = target("claude", {ApplicationPlanKind::disable, true});
  // The digit after the operation id follows the target's zero-based place in the batch: 1 for
  // claude, 2 for opencode and 3 for openclaw. Reordering the targets means renaming these paths
  // here and in the golden text.
  disabled.backup =
      EntryBackup{"/home/claude/skills/pdf", "/home/claude/skills/.corvane-" + op + "-1-disabled",
                  EntryIdentity{1, 4, 5}};
  BatchTarget adopted = target("opencode", {ApplicationPlanKind::adopt_same_content, false});
  // The identity is JSON held inside a string, so the golden text shows it with escaped quotes. It
  // names the same 1, 6, 7 that the replacement below stores as a real object in its original
  // member.
  adopted.adoption = SameContentAdoption{R"({"device":1,"inode":6,"birth_time":7})", "v2-h"};
  adopted.replacement = Replacement{"/home/opencode/skills/pdf",
                                    "/s/content/sha256/v2-h",
                                    "/home/opencode/skills/.corvane-" + op + "-2",
                                    EntryIdentity{1, 6, 7},
                                    EntryIdentity{1, 8, 9},
                                    std::nullopt,
                                    "/home/opencode/skills/.corvane-" + op + "-2.original"};
  BatchTarget repaired = target("openclaw", {ApplicationPlanKind::repair_missing, false});
  // The nullopt is the staged identity, which makes this the sample's creation that has not been
  // staged yet. It is written as null, not left out.
  repaired.creation =
      EntryCreation{"/home/openclaw/skills/pdf", "/s/content/sha256/v2-h",
                    "/home/openclaw/skills/.corvane-" + op + "-3-created", std::nullopt, false};
  // Deliberately not in the planner's order: the record keeps what it is given.
  return BatchMutation{std::string(64, 'e'),
                       {enabled, disabled, adopted, repaired},
                       {"/home/codex/skills", "/home/openclaw/skills", "/home/codex"}};
}

// Compares whole text, so key order, explicit nulls and the form of the plan are all fixed.
// Enable, AdoptSameContent and RepairMissing are bare strings, while Disable is an object because
// it carries remove_entry.
TEST(BatchMutationRecord, WritesGoldenTextAndReadsItBack) {
  const std::string op(k_op);
  const std::string center_text(k_center_text);
  const std::string golden =
      R"({"fingerprint":")" + std::string(64, 'e') + R"(","targets":[)" +
      // Enable with its created link
      R"({"center":)" + center_text + R"(,"entry":)" + entry_text("codex") +
      R"(,"plan":"Enable","adoption":null,"replacement":null,"backup":null,)"
      R"("created_identity":{"device":1,"inode":2,"birth_time":3},"creation":null},)" +
      // Disable with a backup
      R"({"center":)" + center_text + R"(,"entry":)" + entry_text("claude") +
      R"(,"plan":{"Disable":{"remove_entry":true}},"adoption":null,"replacement":null,)"
      R"("backup":{"entry":"/home/claude/skills/pdf","backup":"/home/claude/skills/.corvane-)" +
      op +
      R"(-1-disabled","original":{"device":1,"inode":4,"birth_time":5}},)"
      R"("created_identity":null,"creation":null},)" +
      // AdoptSameContent, staged
      R"({"center":)" + center_text + R"(,"entry":)" + entry_text("opencode") +
      R"(,"plan":"AdoptSameContent","adoption":{"entry_identity":)"
      R"("{\"device\":1,\"inode\":6,\"birth_time\":7}","content_hash":"v2-h"},)"
      R"("replacement":{"entry":"/home/opencode/skills/pdf","target":"/s/content/sha256/v2-h",)"
      R"("staging":"/home/opencode/skills/.corvane-)" +
      op +
      R"(-2","original":{"device":1,"inode":6,"birth_time":7},)"
      R"("staged":{"device":1,"inode":8,"birth_time":9},"anchor":null,)"
      R"("old_staging":"/home/opencode/skills/.corvane-)" +
      op + R"(-2.original"},"backup":null,"created_identity":null,"creation":null},)" +
      // RepairMissing through a staged creation
      R"({"center":)" + center_text + R"(,"entry":)" + entry_text("openclaw") +
      R"(,"plan":"RepairMissing","adoption":null,"replacement":null,"backup":null,)"
      R"("created_identity":null,"creation":{"entry":"/home/openclaw/skills/pdf",)"
      R"("target":"/s/content/sha256/v2-h","staging":"/home/openclaw/skills/.corvane-)" +
      op +
      R"(-3-created","staged":null,"allow_occupied_before_publication":false}}],)"
      R"("missing_directories":["/home/codex/skills","/home/openclaw/skills","/home/codex"]})";
  expect_round_trip(sample_batch(), golden);
}

// Unset members are still written as null and an empty directory list as [], so the keys are
// present even when there is nothing to store. The fingerprint is plain text here, with a prefix
// before the id, unlike the 64 characters of the sample.
TEST(BatchMutationRecord, NoopBatchCarriesNoOptionalMembers) {
  BatchMutation batch{
      "single:" + std::string(k_op), {target("codex", {ApplicationPlanKind::noop, false})}, {}};
  expect_round_trip(batch, R"({"fingerprint":"single:)" + std::string(k_op) +
                               R"(","targets":[{"center":)" + std::string(k_center_text) +
                               R"(,"entry":)" + entry_text("codex") +
                               R"(,"plan":"Noop","adoption":null,"replacement":null,)"
                               R"("backup":null,"created_identity":null,"creation":null}],)"
                               R"("missing_directories":[]})");
}

TEST(BatchMutationRecord, TargetOptionalsDefaultInBothForms) {
  // Left without its closing brace so that a row can append further members and then close the
  // object itself.
  const std::string head = std::string(R"({"center":)") + std::string(k_center_text) +
                           R"(,"entry":)" + entry_text("codex");
  // Holds the first two of the eight elements, center and entry, and is left open in the same way.
  // The null inside center is its origin item id, which the array form does not let a row drop.
  const std::string array_head =
      R"([["c1","skill","pdf","v2-h",null],["codex","/h","/h/s","/h/s/pdf","/t",false])";
  // In the array form the plan is the last element that must be present. Three elements pass,
  // eight pass with explicit nulls, a ninth is reported as trailing characters, and two stop at
  // the missing plan. In the object form unknown keys are skipped, but a repeated known key is
  // refused even when both values are null.
  const Case cases[] = {
      {head + R"(,"plan":"Enable"})", "ok"},
      {head + R"(,"plan":{"Enable":null},"later":{"k":[1]}})", "ok"},
      {array_head + R"(,"Noop"])", "ok"},
      {array_head + R"(,"Noop",null,null,null,null,null])", "ok"},
      {array_head + R"(,"Noop",null,null,null,null,null,null])", "trailing characters"},
      {array_head + "]", "invalid length 2, expected struct BatchTarget with 8 elements"},
      {head + R"(,"plan":"Disable"})", "invalid type: unit variant, expected struct variant"},
      {head + R"(})", "missing field `plan`"},
      {head + R"(,"plan":"Noop","backup":null,"backup":null})", "duplicate field `backup`"},
      {head + R"(,"plan":"Noop","adoption":{"entry_identity":"{}"}})",
       "missing field `content_hash`"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decode_message<BatchTarget>(c.text), c.message) << c.text;
  }
  // The table checks messages alone, so this reads the value back to show that remove_entry
  // survives and that the five omitted elements come out unset.
  auto read =
      decode_stored_record<BatchTarget>(array_head + R"(,{"Disable":{"remove_entry":true}}])");
  ASSERT_TRUE(read.has_value()) << read.error().to_string();
  EXPECT_EQ(read->plan, (ApplicationPlan{ApplicationPlanKind::disable, true}));
  EXPECT_FALSE(read->adoption || read->replacement || read->backup || read->created_identity ||
               read->creation);
}

TEST(BatchMutationRecord, MutationPresenceAndRefusals) {
  // All three members are required in both forms, even when they are empty. An error inside a
  // target, such as the missing center of {}, fails the whole record and is reported under the
  // inner field's name.
  const Case cases[] = {
      {R"({"fingerprint":"f","targets":[],"missing_directories":[]})", "ok"},
      {R"(["f",[],["/a/b","/a"]])", "ok"},
      {R"({"targets":[],"missing_directories":[]})", "missing field `fingerprint`"},
      {R"({"fingerprint":"f","missing_directories":[]})", "missing field `targets`"},
      {R"({"fingerprint":"f","targets":[]})", "missing field `missing_directories`"},
      {R"({"fingerprint":"f","targets":[],"missing_directories":[1]})",
       "invalid type: integer `1`, expected path string"},
      {R"({"fingerprint":"f","targets":[{}],"missing_directories":[]})", "missing field `center`"},
      {R"(["f",[]])", "invalid length 2, expected struct BatchMutation with 3 elements"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decode_message<BatchMutation>(c.text), c.message) << c.text;
  }
  // The position counts from one and restarts after a newline. On the second line the quoted key
  // takes nine columns and the colon the tenth, so the 5 sits at column 11.
  auto failed = decode_stored_record<BatchMutation>("{\"fingerprint\":\"f\",\n\"targets\":5}");
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().to_string(),
            "invalid type: integer `5`, expected a sequence at line 2 column 11");
}

TEST(BatchMutationRecord, RefusesToWriteAPathThatIsNotUtf8) {
  BatchMutation folders = sample_batch();
  // The byte 0xFF never occurs in valid UTF-8, and JSON text cannot carry it, so encoding has to
  // fail instead of storing an altered path.
  folders.missing_directories.push_back(std::filesystem::path("/home/\xff"));
  EXPECT_EQ(message_of(encode_stored_record(folders)), "path contains invalid UTF-8 characters");
  BatchMutation staging = sample_batch();
  // Index 2 is the adopted target, the one in the sample that has a replacement, so the
  // dereference depends on the sample's order. The dot ends the hex escape, leaving the single
  // invalid byte 0xFE. This shows that the check reaches optional paths nested deep in a target.
  staging.targets[2].replacement->old_staging = std::filesystem::path("/home/\xfe.original");
  EXPECT_EQ(message_of(encode_stored_record(staging)), "path contains invalid UTF-8 characters");
}

}  // namespace batch_mutation_test
}  // namespace corvane::persistence
