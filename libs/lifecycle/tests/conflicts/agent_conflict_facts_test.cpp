// The read side of agent conflicts: the candidate search, the candidate check, the replay by
// request id, the scope of a resolution and its leftovers.
#include "corvane/lifecycle/conflicts/agent_conflict_facts.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "conflict_fixture.hpp"
#include "corvane/content_contracts/names.hpp"
#include "corvane/persistence/testing/temp_root.hpp"

namespace corvane::lifecycle::conflicts {
namespace agent_conflict_facts_test {

namespace fs = std::filesystem;
using test_support::k_item_id;
using test_support::k_request_id;

class AgentConflictFactsTest : public persistence::test_support::TempRootTest {
 protected:
  void SetUp() override {
    persistence::test_support::TempRootTest::SetUp();
    // Needs root_, so the base SetUp has to run first.
    fixture_.build(root_);
  }
  test_support::ConflictFixture fixture_;
};

TEST_F(AgentConflictFactsTest, TheSearchSkipsItemsThatAreNotTheAgentsFolderAtTheEntry) {
  // Smaller ids that do not qualify: another place, another agent, gone from discovery.
  fixture_.item("item-0", "agent-src", "other");
  // The decoys have ids that sort before the expected one, so a search that took the first row
  // without checking it would return a decoy.
  fixture_.source("codex-src", R"({"agentSourceKind":"user","agentId":"codex"})",
                  fixture_.skills().string());
  fixture_.item("item-1", "codex-src", "helper-codex");
  fixture_.source("gone-src", R"({"agentSourceKind":"user","agentId":"claude"})",
                  fixture_.skills().string(), 0);
  // As text, item-10 sorts before anything that starts with item-2. The 0 given to its source
  // marks that source as no longer present, while its agent and path would fit.
  fixture_.item("item-10", "gone-src", "helper");
  auto found = find_agent_conflict_candidate(*fixture_.store, fixture_.plan());
  ASSERT_TRUE(found.has_value()) << found.error();
  EXPECT_EQ(*found, std::optional<std::string>(k_item_id));

  // With the one fitting item gone, only the decoys are left. The answer must be an empty optional
  // inside a successful result: finding no candidate isn't a failure.
  fixture_.exec("UPDATE items SET present = 0 WHERE id = ?1", std::string(k_item_id));
  auto none = find_agent_conflict_candidate(*fixture_.store, fixture_.plan());
  ASSERT_TRUE(none.has_value()) << none.error();
  EXPECT_FALSE(none->has_value());
}

TEST_F(AgentConflictFactsTest, TheCandidateCheckComparesPathsByComponentsAndReadsMetadataStrictly) {
  // The suffix is added to the source's locator and relative is the item's path below it; present
  // applies to the source.
  struct Case {
    const char* locator_suffix;
    const char* relative;
    const char* metadata;
    int present;
    bool match;
  };
  // The first three rows spell one place in different ways: a trailing slash, a doubled one or a
  // leading "./" changes no path component. "helpers" must fail although it begins with "helper",
  // which a plain prefix comparison would let through. The metadata rows show that a wrong or
  // absent agentId, another source kind, or valid JSON that isn't an object means no match,
  // without an error.
  const Case cases[] = {
      {"", "helper", R"({"agentSourceKind":"user","agentId":"claude"})", 1, true},
      {"/", "./helper/", R"({"agentSourceKind":"user","agentId":"claude"})", 1, true},
      {"//", "helper", R"({"agentSourceKind":"user","agentId":"claude"})", 1, true},
      {"", "helpers", R"({"agentSourceKind":"user","agentId":"claude"})", 1, false},
      {"", "helper", R"({"agentSourceKind":"user","agentId":"codex"})", 1, false},
      {"", "helper", R"({"agentSourceKind":"project","agentId":"claude"})", 1, false},
      {"", "helper", R"({"agentSourceKind":"user"})", 1, false},
      {"", "helper", R"(["user"])", 1, false},
      {"", "helper", R"({"agentSourceKind":"user","agentId":"claude"})", 0, false},
  };
  int index = 0;
  for (const Case& c : cases) {
    // Each case gets its own source and item, and the check is asked for that item by id, so rows
    // of earlier cases can't affect the answer.
    const std::string source = "case-src-" + std::to_string(index);
    const std::string item = "case-item-" + std::to_string(index++);
    SCOPED_TRACE(item);
    fixture_.source(source, c.metadata, fixture_.skills().string() + c.locator_suffix, c.present);
    fixture_.item(item, source, c.relative);
    auto revision = load_conflict_candidate_source(*fixture_.store, item, fixture_.plan());
    ASSERT_TRUE(revision.has_value()) << revision.error();
    EXPECT_EQ(revision->has_value(), c.match);
    if (c.match) {
      EXPECT_EQ(**revision, "rev-1");
    }
  }
  auto missing = load_conflict_candidate_source(*fixture_.store, "no-such-item", fixture_.plan());
  ASSERT_TRUE(missing.has_value());
  EXPECT_FALSE(missing->has_value());

  // Unreadable metadata, and an entry path without a last name, are stale rather than nothing.
  fixture_.source("broken-src", R"({"agentId":"claude","agentId":"claude"})",
                  fixture_.skills().string());
  // The metadata of broken-src names agentId twice with the same, fitting value. A reader that
  // kept the last one would find a match; this one refuses the duplicate key.
  fixture_.item("broken-item", "broken-src", "helper");
  EXPECT_EQ(load_conflict_candidate_source(*fixture_.store, "broken-item", fixture_.plan()).error(),
            "agent_conflict_stale");
  persistence::AgentEntryPlan rootless = fixture_.plan();
  // The item itself fits, as the search test shows, so the error comes from the entry path alone:
  // "/" has no last component to compare.
  rootless.entry_path = "/";
  EXPECT_EQ(load_conflict_candidate_source(*fixture_.store, k_item_id, rootless).error(),
            "agent_conflict_stale");
}

TEST_F(AgentConflictFactsTest, ReplayAnswersByStateAndRefusesOtherKindsAndFingerprints) {
  persistence::AgentConflictMutation mutation;
  mutation.center = persistence::CenterSnapshot{"center-1", persistence::ContentKind::skill,
                                                "helper", "h", std::nullopt};
  mutation.entry = fixture_.plan();
  mutation.fingerprint = "print";
  // One payload, recorded with the fingerprint "print", serves all the rows below. The fingerprint
  // in a case is the one the caller asks with, not the stored one.
  const std::string payload = *serialize_agent_conflict_mutation(mutation);
  struct Case {
    const char* id;
    const char* kind;
    const char* state;
    const char* fingerprint;
    const char* answer;  // the request id, or the error
  };
  // The second and third rows are completed and still refused, so a matching state doesn't
  // outweigh a different fingerprint or kind. Only a completed resolution returns its id. Prepared
  // and committed give the same answer, since in both the work isn't settled yet.
  const Case cases[] = {
      {"0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a01", "resolve_agent_conflict", "completed", "print",
       "0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a01"},
      {"0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a02", "resolve_agent_conflict", "completed", "other",
       "application_request_conflict"},
      {"0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a03", "set_skill_applications", "completed", "print",
       "application_request_conflict"},
      {"0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a04", "resolve_agent_conflict", "rolled_back", "print",
       "application_request_rolled_back"},
      {"0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a05", "resolve_agent_conflict", "prepared", "print",
       "application_recovery_required"},
      {"0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a06", "resolve_agent_conflict", "committed", "print",
       "application_recovery_required"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    // No columns are named, so the values depend on the table's order: id, kind, state, payload.
    fixture_.exec("INSERT INTO mutations VALUES (?1, ?2, ?3, ?4)", std::string(c.id),
                  std::string(c.kind), std::string(c.state), payload);
    auto answer = load_agent_conflict_mutation(*fixture_.store, c.id, c.fingerprint);
    if (answer) {
      // value_or turns an empty answer into "none", which equals no expected text and so shows up
      // as a readable mismatch.
      EXPECT_EQ(answer->value_or("none"), c.answer);
    } else {
      EXPECT_EQ(answer.error(), c.answer);
    }
  }
  // No row was inserted for this id. An unused id gives an empty optional, which a caller can tell
  // from a refusal.
  auto unused = load_agent_conflict_mutation(*fixture_.store, k_request_id, "print");
  ASSERT_TRUE(unused.has_value());
  EXPECT_FALSE(unused->has_value());

  // A payload with anything after the record is not read.
  fixture_.exec(
      "INSERT INTO mutations VALUES ('0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a07', "
      "'resolve_agent_conflict', 'completed', ?1)",
      payload + " x");
  // Kind, state and fingerprint would all pass, so the text after the record is the sole reason
  // for the refusal.
  EXPECT_FALSE(
      load_agent_conflict_mutation(*fixture_.store, "0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a07", "print")
          .has_value());
}

TEST_F(AgentConflictFactsTest, TheScopeHoldsTheCenterAgentEntryNamesCandidateAndRename) {
  persistence::AgentConflictMutation mutation;
  mutation.center = persistence::CenterSnapshot{"center-1", persistence::ContentKind::skill,
                                                "Helper", "h", std::nullopt};
  mutation.entry = fixture_.plan();
  mutation.fingerprint = "print";
  // The candidate and the rename are optional parts of the record; both are set so that their
  // share of the scope can be checked.
  mutation.candidate_item_id = "item-9";
  mutation.rename_path = fixture_.skills() / "Helper Old";
  auto scope = agent_conflict_scope_of_payload(*serialize_agent_conflict_mutation(mutation));
  ASSERT_TRUE(scope.has_value()) << scope.error();
  EXPECT_EQ(scope->center_ids, std::set<std::string>{"center-1"});
  EXPECT_EQ(scope->agent_ids, std::set<std::string>{"claude"});
  EXPECT_EQ(scope->item_ids, std::set<std::string>{"item-9"});
  // The sets are compared whole, so an extra path would fail the test as surely as a missing one.
  EXPECT_EQ(scope->paths, (std::set<fs::path>{fixture_.entry(), fixture_.skills() / "Helper Old"}));
  // One key comes from the center's name, the other from the last component of the rename path.
  EXPECT_EQ(scope->skill_name_keys,
            (std::set<std::string>{content_contracts::name_key("Helper"),
                                   content_contracts::name_key("Helper Old")}));
  // Valid JSON without the record's fields is an error. An empty scope instead would look like a
  // resolution that touches nothing.
  EXPECT_FALSE(agent_conflict_scope_of_payload("{}").has_value());

  // A content change carried in the record brings the entries it switches.
  persistence::ContentMutation content;
  content.center = mutation.center;
  content.new_artifact_hash = "v2-" + std::string(64, 'b');
  content.reason = "agent_conflict";
  content.entries.push_back(persistence::EntryTransition{
      "codex", fixture_.home() / ".codex/skills/helper", "/old", "/new", true, {}});
  mutation.content = content;
  // Taken from the record itself this time, not from its serialized form. The content's agent and
  // path are added to those of the resolution, so claude has to remain beside codex.
  const persistence::MutationScope with_content = agent_conflict_scope(mutation);
  EXPECT_TRUE(with_content.agent_ids.contains("codex"));
  EXPECT_TRUE(with_content.agent_ids.contains("claude"));
  EXPECT_TRUE(with_content.paths.contains(fixture_.home() / ".codex/skills/helper"));
}

TEST_F(AgentConflictFactsTest, ACompletedResolutionHasResidueWhileABackupOrStagingIsLeft) {
  persistence::AgentConflictMutation mutation;
  mutation.center = persistence::CenterSnapshot{"center-1", persistence::ContentKind::skill,
                                                "helper", "h", std::nullopt};
  mutation.entry = fixture_.plan();
  mutation.fingerprint = "print";
  const fs::path backup = fixture_.skills() / ".corvane-x-0-disabled";
  const fs::path staging = fixture_.skills() / ".corvane-x-0-created";
  // The identity 1, 2 isn't read from the folder made below, so the residue check must go by the
  // path being occupied, not by what occupies it.
  mutation.backup = persistence::EntryBackup{fixture_.entry(), backup,
                                             persistence::EntryIdentity{1, 2, std::nullopt}};
  mutation.creation = persistence::EntryCreation{fixture_.entry(), fixture_.artifact(), staging,
                                                 std::nullopt, true};
  const std::string payload = *serialize_agent_conflict_mutation(mutation);
  // The payload names both working paths, but neither exists yet: a recorded name alone isn't
  // residue.
  EXPECT_FALSE(*agent_conflict_residue_exists(payload));
  fs::create_directory(backup);
  EXPECT_TRUE(*agent_conflict_residue_exists(payload));
  // Backup and staging are put in place one at a time, which proves that either of them is enough.
  fs::remove(backup);
  fs::create_directory_symlink("/nowhere", staging);  // dangling still counts
  EXPECT_TRUE(*agent_conflict_residue_exists(payload));
  fs::remove(staging);
  EXPECT_FALSE(*agent_conflict_residue_exists(payload));
  // An unreadable payload gives an error and not false, so it can't pass for a resolution with
  // nothing left to clear.
  EXPECT_FALSE(agent_conflict_residue_exists("[").has_value());
}

TEST_F(AgentConflictFactsTest, TheCreatedIdentityIsTheStagedOneAndNeverGuessed) {
  persistence::AgentConflictMutation mutation;
  // No creation is recorded at all, so there is no identity to give.
  EXPECT_EQ(created_entry_identity(mutation).error(), "application_recovery_required");
  mutation.creation =
      persistence::EntryCreation{fixture_.entry(), fixture_.artifact(), "s", std::nullopt, true};
  // Entry, artifact and staging name are known now, but the staged identity isn't. The function
  // reports that recovery is needed instead of reading an identity from one of those paths.
  EXPECT_EQ(created_entry_identity(mutation).error(), "application_recovery_required");
  // Once recorded, the staged identity is returned unchanged, with all three of its parts.
  mutation.creation->staged = persistence::EntryIdentity{3, 4, 5};
  EXPECT_EQ(*created_entry_identity(mutation), (persistence::EntryIdentity{3, 4, 5}));
}

}  // namespace agent_conflict_facts_test
}  // namespace corvane::lifecycle::conflicts
