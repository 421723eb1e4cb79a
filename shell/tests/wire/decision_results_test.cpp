/*
 * Builds discovery and built-in skill records in memory, writes them as JSON and compares the
 * whole text, so key order and key spelling count as much as the values. Two builder functions
 * supply a filled removal and a filled candidate, which the tests copy and alter. Much of what is
 * pinned is the treatment of absent values: some are written as null, some as an empty list, and
 * others drop their key entirely. One case shows a response failing as a whole when a path cannot
 * be written as text.
 */
#include "corvane/shell/wire/decision_results.hpp"

#include <gtest/gtest.h>

#include "corvane/shell/wire/skills_results.hpp"
#include "corvane/shell/wire/source_results.hpp"
#include "wire_test_support.hpp"

namespace corvane::shell::wire {
namespace decision_results_test {

using testing::record_json;

// Fields left unset show up in the expected text with their defaults: `references.source_id` as
// null, the subagents as an empty list and the kind as `skill`. The removal's own `source_id` is
// separate from the one in its references and is set here, so the two cannot be mixed up
// unnoticed.
discovery::DecisionRemoval removal() {
  discovery::DecisionRemoval removal;
  removal.references.center_id = "center-1";
  removal.references.name = "pdf";
  removal.references.artifact_hash = "v2-aa";
  removal.references.direct_agent_ids = {"claude-code"};
  removal.references.managed_entry_paths = {"/home/u/.claude/skills/pdf"};
  removal.references.source_item_id = "item-1";
  removal.references.version_count = 2;
  removal.item_id = "item-1";
  removal.center_id = "center-1";
  removal.name = "pdf";
  removal.source_id = "src-1";
  removal.source_location = "/srv/skills";
  removal.relative_path = "pdf";
  removal.decision = persistence::Decision::ignored;
  return removal;
}

TEST(DecisionResults, APreviewListsEachRemovalWithWhatItTouches) {
  discovery::DecisionPreview preview{std::string(64, 'c'), {removal()}};
  auto body = discovery_decisions_preview_to_json_response(preview);
  ASSERT_TRUE(body.has_value());
  // The references are written first and in full, so the center id, the name and the item id
  // appear twice: once inside `references` and once on the removal itself.
  EXPECT_EQ(*body, R"({"confirmation":")" + std::string(64, 'c') +
                       R"(","removals":[{"references":{"centerId":"center-1","name":"pdf",)"
                       R"("artifactHash":"v2-aa","directAgentIds":["claude-code"],)"
                       R"("managedEntryPaths":["/home/u/.claude/skills/pdf"],"sourceId":null,)"
                       R"("sourceItemId":"item-1","versionCount":2,"subagents":[]},)"
                       R"("itemId":"item-1","centerId":"center-1","name":"pdf","kind":"skill",)"
                       R"("sourceId":"src-1","sourceLocation":"/srv/skills","relativePath":"pdf",)"
                       R"("decision":"ignored"}]})");
  // With nothing to remove, the `removals` key stays and holds an empty list.
  EXPECT_EQ(*discovery_decisions_preview_to_json_response({"x", {}}),
            R"({"confirmation":"x","removals":[]})");
}

TEST(DecisionResults, AnEntryPathThatIsNotTextFailsThePreview) {
  discovery::DecisionRemoval unwritable = removal();
  // The byte 0xFF cannot occur in valid UTF-8, so this path has no JSON text form. The preview
  // fails as a whole; the entry is neither skipped nor written with a replacement character.
  unwritable.references.managed_entry_paths = {std::filesystem::path("/home/u/\xff")};
  auto body = discovery_decisions_preview_to_json_response({"x", {unwritable}});
  ASSERT_FALSE(body.has_value());
  EXPECT_EQ(body.error().message, "path contains invalid UTF-8 characters");
}

// The states and the metadata are set to empty objects and the read token to null, which is how
// they appear in the expected text. The content hash, the decision and the name conflict are left
// alone and come out as null, `pending` and false.
discovery::CandidateItem candidate() {
  discovery::CandidateItem candidate;
  candidate.item.id = "item-2";
  candidate.item.source_id = "src-1";
  candidate.item.source_provider_id = "local-directory";
  candidate.item.source_provider_key = "/srv";
  candidate.item.source_name = "srv";
  candidate.item.source_locator = "/srv";
  candidate.item.source_revision = "1";
  candidate.item.source_provider_state = json::Value(json::Object{});
  candidate.item.source_metadata = json::Value(json::Object{});
  candidate.item.name = "pdf";
  candidate.item.kind = "skill";
  candidate.item.relative_path = "pdf";
  candidate.item.read_token = json::Value(nullptr);
  return candidate;
}

// The leading part of a candidate's JSON, cut off after the comma that follows `decision`. The
// optional `conflict` comes next, so the tests append their own ending from there, including the
// closing brace.
constexpr const char* k_item_keys =
    R"({"id":"item-2","source_id":"src-1","source_provider_id":"local-directory",)"
    R"("source_provider_key":"/srv","source_name":"srv","source_locator":"/srv",)"
    R"("source_revision":"1","source_provider_state":{},"source_metadata":{},"name":"pdf",)"
    R"("kind":"skill","relative_path":"pdf","content_hash":null,"read_token":null,)"
    R"("decision":"pending",)";

TEST(DecisionResults, ACandidateCarriesTheFactsTheSnapshotFound) {
  // Without a conflict or a read issue, neither key is written, not even as null.
  EXPECT_EQ(record_json(candidate(), write_candidate_item),
            std::string(k_item_keys) + R"("name_conflict":false})");

  discovery::CandidateItem found = candidate();
  // The values are given in member order: the candidate's id, name and hash, then the existing
  // entry, then the relation. The existing entry's empty last member is its origin item, which is
  // written as null.
  found.conflict = discovery::DiscoveryConflict{
      "item-2",
      "pdf",
      "v2-bb",
      {"center-1", persistence::ContentKind::skill, "pdf", "v2-aa", {}},
      discovery::ConflictRelation::different};
  found.name_conflict = true;
  found.content_read_issue = discovery::ContentReadIssue{"source_busy", true};
  // `conflict` goes before `name_conflict` and `contentReadIssue` after it. Snake case and camel
  // case keys stand side by side in this one object, and a change to a single style would break
  // the expected text.
  EXPECT_EQ(record_json(found, write_candidate_item),
            std::string(k_item_keys) +
                R"("conflict":{"itemId":"item-2","candidateName":"pdf","candidateHash":"v2-bb",)"
                R"("existing":{"id":"center-1","kind":"skill","name":"pdf","artifactHash":"v2-aa",)"
                R"("originItemId":null},"relation":"different"},"name_conflict":true,)"
                R"("contentReadIssue":{"code":"source_busy","retryable":true}})");

  // An absent relation drops its key, while the absent origin item inside `existing` is still
  // written as null. The two kinds of absence must stay distinct.
  found.conflict->relation.reset();
  EXPECT_EQ(record_json(*found.conflict, write_discovery_conflict),
            R"({"itemId":"item-2","candidateName":"pdf","candidateHash":"v2-bb",)"
            R"("existing":{"id":"center-1","kind":"skill","name":"pdf","artifactHash":"v2-aa",)"
            R"("originItemId":null}})");
}

TEST(DecisionResults, TheSnapshotWritesItsDraftsAndIssuesOnlyWhenThereAreSome) {
  discovery::DiscoverySnapshot snapshot;
  // An empty snapshot still writes providers, sources and operations as empty lists; the keys for
  // drafts and storage issues appear once there is something in them.
  EXPECT_EQ(*discovery_snapshot_to_json_response(snapshot),
            R"({"providers":[],"sources":[],"operations":[]})");

  discovery::SnapshotSource source;
  source.source.id = "src-1";
  source.source.provider_id = "local-directory";
  source.source.provider_key = "/srv";
  source.source.name = "srv";
  source.source.locator = "/srv";
  source.source.revision = "1";
  source.source.provider_state = json::Value(json::Object{});
  source.source.metadata = json::Value(json::Object{});
  source.candidates = {candidate()};
  snapshot.sources = {source};
  persistence::TranslationDraftState draft;
  draft.item_id = "item-2";
  draft.source_hash = "h";
  draft.target_language = "en";
  draft.revision = 1;
  snapshot.source_descriptions = {draft};
  // The code written for an issue follows from its operation and state together. A started
  // `restore_agent_original` gives `incomplete_mutation`, a committed `remove_managed` gives
  // `incomplete_removal_cleanup`, and a completed `remove_managed` gives
  // `incomplete_mutation_cleanup`. The operation's name and state are not written themselves, just
  // the code and the id.
  snapshot.storage_issues = {{"op-1", "restore_agent_original", "started"},
                             {"op-2", "remove_managed", "committed"},
                             {"op-3", "remove_managed", "completed"}};
  // The candidates of a source are written under `items`, in the same form as a candidate written
  // alone, which is why the shared prefix can be reused here.
  EXPECT_EQ(*discovery_snapshot_to_json_response(snapshot),
            std::string(R"({"providers":[],"sources":[{"id":"src-1","provider_id":)"
                        R"("local-directory","provider_key":"/srv","name":"srv","locator":)"
                        R"("/srv","revision":"1","provider_state":{},"metadata":{},)"
                        R"("status":"ready","last_error_code":null,"last_error_message":null,)"
                        R"("items":[)") +
                k_item_keys +
                R"("name_conflict":false}]}],"operations":[],"sourceDescriptions":[)"
                R"({"itemId":"item-2","sourceHash":"h","targetLanguage":"en","draftText":null,)"
                R"("confirmedText":null,"agentId":null,"revision":1,"stale":false}],)"
                R"("storageIssues":[{"code":"incomplete_mutation","operationId":"op-1"},)"
                R"({"code":"incomplete_removal_cleanup","operationId":"op-2"},)"
                R"({"code":"incomplete_mutation_cleanup","operationId":"op-3"}]})");
}

TEST(DecisionResults, ABuiltInSkillWritesItsDescriptionsUnderTheirLanguages) {
  bootstrap::BuiltInSkillView skill;
  skill.id = "helper";
  skill.item_id = "item-h";
  skill.name = "Helper";
  // The order matters: the first text is written under `zh-CN` and the second under `en`.
  skill.descriptions = {"助手", "Helps."};
  skill.installed_agent_ids = {"codex"};
  skill.conflicting_center_id = "center-9";
  skill.name_conflict = true;
  // A skill without a center entry of its own writes `centerId` as null, next to the id of the
  // entry it conflicts with.
  EXPECT_EQ(record_json(skill, write_builtin_skill),
            R"({"id":"helper","itemId":"item-h","name":"Helper",)"
            R"("descriptions":{"zh-CN":"助手","en":"Helps."},"centerId":null,)"
            R"("conflictingCenterId":"center-9","hidden":false,"installedAgentIds":["codex"],)"
            R"("updateAvailable":false,"nameConflict":true,"sourceMissing":false})");
  // The response is a bare list without an enclosing object, so no skills gives `[]`.
  EXPECT_EQ(*builtin_skills_to_json_response({}), "[]");
}

}  // namespace decision_results_test
}  // namespace corvane::shell::wire
