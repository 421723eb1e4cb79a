// The stored form of a skill removal's journal payload, and the scope it claims.
#include "corvane/lifecycle/removal/removal_mutation.hpp"

#include <gtest/gtest.h>

#include "corvane/json/record.hpp"
#include "corvane/json/record_writer.hpp"

namespace corvane::lifecycle {
namespace removal_mutation_test {

// The two entries differ on purpose of coverage: the first is controlled and has a backup, the
// second is uncontrolled and has none. source_id stays unset, so the written text has to show a
// null for it.
RemovalMutation sample() {
  RemovalMutation m;
  m.impact.center_id = "c1";
  m.impact.name = "Helper";
  m.impact.artifact_hash = "abc";
  m.impact.direct_agent_ids = {"claude", "codex"};
  m.impact.managed_entry_paths = {"/h/.claude/skills/helper", "/h/.codex/skills/helper"};
  m.impact.source_item_id = "item-1";
  m.impact.version_count = 2;
  m.impact.subagents = {RemovalSubagentReference{"s1", "Reviewer", 3, {"claude"}}};
  m.entries.push_back(
      RemovalEntry{"/h/.claude/skills/helper", "/store/content/sha256/abc", true,
                   persistence::EntryBackup{"/h/.claude/skills/helper",
                                            "/h/.claude/skills/.corvane-op-0-disabled",
                                            persistence::EntryIdentity{1, 2, 3}}});
  m.entries.push_back(
      RemovalEntry{"/h/.codex/skills/helper", "/store/content/sha256/abc", false, std::nullopt});
  m.artifact_staged = true;
  m.artifact_backup =
      persistence::EntryBackup{"/store/content/sha256/abc", "/store/content/.removals/op",
                               persistence::EntryIdentity{1, 9, 0}};
  m.restore_source_decision = persistence::UnmanagedDecision::ignored;
  return m;
}

TEST(RemovalMutationRecord, WritesTheExactStoredTextAndReadsItBack) {
  const RemovalMutation m = sample();
  auto text = json::to_record_text(m);
  ASSERT_TRUE(text.has_value());
  // Both identities come from the same writer as the payload, so the expected text fixes where an
  // identity sits in the record, but not how its three numbers are spelled.
  const std::string identity_3 = *json::to_record_text(persistence::EntryIdentity{1, 2, 3});
  const std::string identity_9 = *json::to_record_text(persistence::EntryIdentity{1, 9, 0});
  // The comparison is exact, so key names, key order and explicit nulls all count. The impact uses
  // camelCase keys such as centerId, while the entries and the outer record use snake_case such as
  // entry_path.
  EXPECT_EQ(
      *text,
      R"({"impact":{"centerId":"c1","name":"Helper","artifactHash":"abc",)"
      R"("directAgentIds":["claude","codex"],)"
      R"("managedEntryPaths":["/h/.claude/skills/helper","/h/.codex/skills/helper"],)"
      R"("sourceId":null,"sourceItemId":"item-1","versionCount":2,)"
      R"("subagents":[{"subagentId":"s1","name":"Reviewer","revision":3,"agentIds":["claude"]}]},)"
      R"("entries":[{"entry_path":"/h/.claude/skills/helper",)"
      R"("expected_target":"/store/content/sha256/abc","controlled":true,)"
      R"("backup":{"entry":"/h/.claude/skills/helper",)"
      R"("backup":"/h/.claude/skills/.corvane-op-0-disabled","original":)" +
          identity_3 +
          R"(}},{"entry_path":"/h/.codex/skills/helper",)"
          R"("expected_target":"/store/content/sha256/abc","controlled":false,)"
          R"("backup":null}],"artifact_staged":true,)"
          R"("artifact_backup":{"entry":"/store/content/sha256/abc",)"
          R"("backup":"/store/content/.removals/op","original":)" +
          identity_9 + R"(},"restore_source_decision":"ignored"})");
  auto back = json::read_stored_record<RemovalMutation>(*text);
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_EQ(*back, m);
}

TEST(RemovalMutationRecord, ReadsTheShortFormsAndRefusesWhatItCannotHold) {
  // With no sourceId, sourceItemId or subagents here, the successful reads below also show that
  // those keys may be absent.
  const std::string impact = R"({"centerId":"c","name":"n","artifactHash":"h","directAgentIds":[],)"
                             R"("managedEntryPaths":[],"versionCount":0})";
  // The unknown key "later" is ignored, and the absent artifact_backup and restore_source_decision
  // read as empty optionals.
  auto object = json::read_stored_record<RemovalMutation>(
      R"({"impact":)" + impact + R"(,"entries":[],"artifact_staged":false,"later":1})");
  ASSERT_TRUE(object.has_value()) << object.error();
  EXPECT_EQ(object->artifact_backup, std::nullopt);
  EXPECT_EQ(object->restore_source_decision, std::nullopt);
  EXPECT_TRUE(object->impact.subagents.empty());
  // A record may also be an array whose elements follow field order. The three here are impact,
  // entries and artifact_staged; the two optional fields at the end may be missing.
  auto array = json::read_stored_record<RemovalMutation>("[" + impact + ",[],false]");
  ASSERT_TRUE(array.has_value()) << array.error();
  EXPECT_EQ(*array, *object);

  struct Case {
    std::string text;
    std::string message;
  };
  // The first case stops after entries, so the required artifact_staged has no value: the message
  // gives the 2 elements found and the 5 of the full record. The entry ["/a","/b"] fails the same
  // way one level down, with 2 of 4.
  const Case cases[] = {
      {"[" + impact + ",[]]", "invalid length 2, expected struct RemovalMutation with 5 elements"},
      {R"({"impact":)" + impact +
           R"(,"entries":[],"artifact_staged":false,)"
           R"("restore_source_decision":"managed"})",
       "unknown variant `managed`, expected `pending` or `ignored`"},
      {R"({"impact":)" + impact + R"(,"artifact_staged":false})", "missing field `entries`"},
      {R"({"impact":)" + impact + R"(,"entries":[["/a","/b"]],"artifact_staged":false})",
       "invalid length 2, expected struct RemovalEntry with 4 elements"},
  };
  for (const Case& c : cases) {
    auto read = json::read_stored_record<RemovalMutation>(c.text);
    ASSERT_FALSE(read.has_value()) << c.text;
    EXPECT_EQ(read.error().message, c.message) << c.text;
  }
}

TEST(RemovalMutationRecord, RefusesToWriteAPathThatIsNotUtf8) {
  RemovalMutation m = sample();
  // The byte 0xff never occurs in UTF-8. A POSIX path keeps it unchanged, so the error comes from
  // the writer, which returns no text instead of replacing the byte.
  m.entries[1].entry_path = std::filesystem::path(std::string("/h/\xff"));
  auto text = json::to_record_text(m);
  ASSERT_FALSE(text.has_value());
  EXPECT_EQ(text.error().message, "path contains invalid UTF-8 characters");
}

TEST(RemovalMutationRecord, ScopeNamesTheCenterItsItemNameKeyAgentsAndEveryEntry) {
  // The name Helper becomes the key helper. The sets are compared whole, so the paths hold the two
  // agent entries, controlled or not, and neither the artifact path nor a backup name.
  const persistence::MutationScope scope = removal_mutation_scope(sample());
  EXPECT_EQ(scope.center_ids, (std::set<std::string>{"c1"}));
  EXPECT_EQ(scope.item_ids, (std::set<std::string>{"item-1"}));
  EXPECT_EQ(scope.skill_name_keys, (std::set<std::string>{"helper"}));
  EXPECT_EQ(scope.agent_ids, (std::set<std::string>{"claude", "codex"}));
  EXPECT_EQ(scope.paths, (std::set<std::filesystem::path>{"/h/.claude/skills/helper",
                                                          "/h/.codex/skills/helper"}));
}

}  // namespace removal_mutation_test
}  // namespace corvane::lifecycle
