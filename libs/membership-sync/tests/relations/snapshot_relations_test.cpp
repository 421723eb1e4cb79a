/*
 * These tests check which broken references build_snapshot_relations finds between the documents
 * of a snapshot. SnapshotBuilder makes a sound file map, the test then damages it by removing
 * files or rewriting JSON, and the result is compared as a whole, so the order of the entries
 * counts as well. An entry pairs one place with the list of places related to it. Damage that
 * stops the map from being read at all gives an error instead of a list.
 */
#include "corvane/membership_sync/relations/snapshot_relations.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "../merge/snapshot_builder.hpp"
#include "corvane/snapshot_format/snapshot_json.hpp"

namespace corvane::membership_sync::testing {
namespace snapshot_relations_test {

using Kind = SnapshotConflictKind;

// An empty pointer means the file or directory as a whole. The conflict kind is the same for each
// expected entry, so it is fixed here.
SnapshotConflict at(std::string path, std::string pointer = {}) {
  return {std::move(path), std::move(pointer), Kind::invalid_references};
}

// Rewrites one document of a map, for states the snapshot writer refuses to produce.
void edit_json(SnapshotFiles& files, const std::string& path,
               const std::function<void(json::Value&)>& change) {
  // The path must already be in the map, so a mistyped one cannot quietly add a new document.
  json::Value value = read_snapshot_json(files.at(path).bytes).value();
  change(value);
  files.at(path).bytes = write_snapshot_json(value).value();
}

// A failed build is recorded as a test failure before the empty list is returned, so it cannot
// pass for a snapshot without conflicts. Tests that expect an error call build_snapshot_relations
// themselves.
std::vector<SnapshotRelationConflict> relations(const SnapshotFiles& files) {
  auto built = build_snapshot_relations(files);
  EXPECT_TRUE(built) << (built ? "" : built.error().text());
  return built ? *built : std::vector<SnapshotRelationConflict>{};
}

std::string skill_object(const std::string& name) {
  return object_directory("skills", name) + "object.json";
}

TEST(SnapshotRelations, ASoundSnapshotHasNoneEvenWhenOtherRulesFail) {
  SnapshotBuilder b;
  const std::string source = b.source("team");
  b.skill("Review").origin("Review", source).subagent("Helper", {"Review"});
  b.intent("agent.claude-code", "Review");
  SnapshotFiles files = b.files();
  // A blank name makes full decoding fail but breaks no reference, so the relations must still
  // come out empty.
  edit_json(files, "sources/" + source + "/source.json",
            [](json::Value& v) { v.as_object().insert_or_assign("name", "   "); });
  ASSERT_FALSE(decode_snapshot(files));
  EXPECT_TRUE(relations(files).empty());
  EXPECT_TRUE(relations(SnapshotBuilder().files()).empty());
}

TEST(SnapshotRelations, AMissingSkillListsItsSubagentsThenItsAgents) {
  SnapshotBuilder b;
  // Editor names Docs twice but is expected once in the list. Writer is added first, yet Editor
  // comes first in the result, so the order does not follow insertion.
  b.skill("Docs").subagent("Writer", {"Docs"}).subagent("Editor", {"Docs", "Docs"});
  // The second intent is switched off, but it still names the Skill and is reported like the
  // other.
  b.intent("agent.codex", "Docs").intent("agent.claude-code", "Docs", false);
  // The name A~c tests pointer escaping: its key is a~c, and since JSON Pointer writes "~" as
  // "~0", the expected pointer is /a~0c.
  b.intent("agent.codex", "A~c");
  b.skill("A~c");
  SnapshotFiles files = b.files();
  // Remove both Skills' files: everything that named them is now broken.
  for (const std::string& name : {std::string("Docs"), std::string("A~c")}) {
    const std::string directory = object_directory("skills", name);
    std::erase_if(files, [&](const auto& entry) { return entry.first.starts_with(directory); });
  }
  const std::string claude = "settings/agents/" + agent_segment("agent.claude-code").value();
  const std::string codex = "settings/agents/" + agent_segment("agent.codex").value();
  EXPECT_EQ(
      relations(files),
      (std::vector<SnapshotRelationConflict>{
          {at(object_directory("skills", "A~c")), {at(codex + "/skill-intents.json", "/a~0c")}},
          {at(object_directory("skills", "Docs")),
           {at(object_directory("subagents", "Editor") + "object.json", "/skills"),
            at(object_directory("subagents", "Writer") + "object.json", "/skills"),
            at(claude + "/skill-intents.json", "/docs"),
            at(codex + "/skill-intents.json", "/docs")}},
      }));
}

TEST(SnapshotRelations, AnIntentForASkillKeyWithoutDirectoryStopsTheBuild) {
  SnapshotBuilder b;
  b.skill("Docs").intent("agent.codex", "Docs");
  SnapshotFiles files = b.files();
  const std::string intents =
      "settings/agents/" + agent_segment("agent.codex").value() + "/skill-intents.json";
  // A key containing a slash cannot name a Skill directory. The Docs intent stays sound, so the
  // added key alone causes the error, and no list of conflicts is returned.
  edit_json(files, intents,
            [](json::Value& v) { v.as_object().insert_or_assign("a/b", json::Value(true)); });
  auto built = build_snapshot_relations(files);
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error().text(), "invalid_snapshot: invalid_name");
}

TEST(SnapshotRelations, BrokenOriginsFoldIntoOneEntryPerSkill) {
  SnapshotBuilder b;
  const std::string team = b.source("team", "review");
  b.skill("Review").origin("Review", team, "review");
  b.skill("Other");
  SnapshotFiles files = b.files();
  const std::string missing(64, 'f');
  // Two more origins in one missing source, and Other on a candidate that is only pending.
  edit_json(files, skill_object("Review"), [&](json::Value& v) {
    // The sound origin stays in the array and two are added, x and y, both in the missing source.
    // The result names that source once, not once for each origin.
    auto& origins = v.as_object().find("origins")->as_array();
    for (const char* path : {"x", "y"}) {
      origins.push_back(
          json::Object{{"kind", "skill"}, {"relativePath", path}, {"sourceKey", missing}});
    }
  });
  edit_json(files, skill_object("Other"), [&](json::Value& v) {
    v.as_object().insert_or_assign(
        "origins", json::Array{json::Object{
                       {"kind", "skill"}, {"relativePath", "pending"}, {"sourceKey", team}}});
  });
  const std::string candidates = "sources/" + team + "/candidates/";
  const std::string pending = candidates + candidate_key("skill", "pending") + ".json";
  // The copy is stored under the key for "pending", and the edit below changes its path to match.
  // What remains wrong is the decision, so this candidate exists but has not been accepted.
  files.emplace(pending, files.at(candidates + candidate_key("skill", "review") + ".json"));
  edit_json(files, pending, [](json::Value& v) {
    v.as_object().insert_or_assign("decision", "pending");
    v.as_object().insert_or_assign("relativePath", "pending");
  });
  // The related place shows what is wrong: a pointer to the decision for the pending candidate,
  // and the bare directory for the source that is not there.
  EXPECT_EQ(relations(files),
            (std::vector<SnapshotRelationConflict>{
                {at(skill_object("Other"), "/origins"), {at(pending, "/decision")}},
                {at(skill_object("Review"), "/origins"), {at("sources/" + missing + "/")}},
            }));
}

TEST(SnapshotRelations, ReportsMissingCandidatesWrongKindsAndSharedOrigins) {
  SnapshotBuilder b;
  const std::string team = b.source("team", "review");
  b.skill("First").origin("First", team, "review");
  b.skill("Second").skill("Third");
  SnapshotFiles files = b.files();
  auto give_origin = [&](const std::string& skill, const std::string& kind,
                         const std::string& path) {
    edit_json(files, skill_object(skill), [&](json::Value& v) {
      // Replaces the whole origins value, so each Skill ends up with exactly one origin.
      v.as_object().insert_or_assign(
          "origins",
          json::Array{json::Object{{"kind", kind}, {"relativePath", path}, {"sourceKey", team}}});
    });
  };
  give_origin("Second", "skill", "review");  // shares First's origin
  give_origin("Third", "agent", "review");   // a candidate of another kind
  const std::string candidates = "sources/" + team + "/candidates/";
  // Third is reported against the path its candidate would have as an agent, since the existing
  // one is filed under the kind "skill". It comes before First, so missing candidates precede
  // shared origins. The shared origin gives one entry, on First with Second as related, not one
  // from each side.
  EXPECT_EQ(relations(files),
            (std::vector<SnapshotRelationConflict>{
                {at(skill_object("Third"), "/origins"),
                 {at(candidates + candidate_key("agent", "review") + ".json")}},
                {at(skill_object("First"), "/origins"), {at(skill_object("Second"), "/origins")}},
            }));
}

TEST(SnapshotRelations, ArgumentsWhileTheSwitchIsOffListEveryInvocationDocument) {
  SnapshotBuilder b;
  // The switch is on while the builder writes the arguments, and is turned off afterwards in the
  // finished document to create the contradiction.
  b.preferences().agent_arguments_configured = true;
  // One argument has a value and the other has none; both count. Agent b is added before a, but
  // the result lists a first.
  b.arguments("b", {{"--quiet", std::nullopt}}).arguments("a", {{"--model", "opus"}});
  // Agent c has an intent but no arguments, so it must not appear in the list.
  b.intent("c", "Nothing").skill("Nothing");
  SnapshotFiles files = b.files();
  edit_json(files, "settings/preferences.json", [](json::Value& v) {
    v.as_object().insert_or_assign("agentArgumentsConfigured", false);
  });
  EXPECT_EQ(
      relations(files),
      (std::vector<SnapshotRelationConflict>{
          {at("settings/preferences.json", "/agentArgumentsConfigured"),
           {at("settings/agents/a/invocation.json"), at("settings/agents/b/invocation.json")}},
      }));
}

TEST(SnapshotRelations, AMapThatDoesNotDecodeFails) {
  SnapshotFiles files = SnapshotBuilder().files();
  // A path that belongs to no known document makes the whole map invalid, even though the rest of
  // it is sound.
  files.emplace("stray", SnapshotFile{"x", false});
  auto built = build_snapshot_relations(files);
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error().text(), "invalid_snapshot: unknown_snapshot_file");
}

}  // namespace snapshot_relations_test
}  // namespace corvane::membership_sync::testing
