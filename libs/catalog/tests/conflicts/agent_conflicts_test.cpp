// Agent conflicts on a real store: a test agent's own folder where a library skill's entry
// goes, compared, previewed with its token and resolved with the library skill, which keeps the
// folder as a saved original; replays and what makes a preview stale.
#include "corvane/catalog/conflicts/agent_conflicts.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "../support/action_world.hpp"
#include "corvane/base/hex.hpp"

namespace corvane::catalog {
namespace agent_conflicts_test {

namespace fs = std::filesystem;

// Both constants share one code, and the message tells them apart. This one means that the place
// no longer holds a folder the agent itself owns.
const SkillsActionError k_not_unowned = SkillsActionError::unavailable(
    "agent_conflict_stale", "The target is no longer an unowned Skill directory");
// Here the folder is still an unowned one, but the token from the preview no longer matches what
// is there.
const SkillsActionError k_changed = SkillsActionError::unavailable(
    "agent_conflict_stale", "Skill content or target changed; review again");

// Pads the number to twelve digits, so 1 ends in 000000000001. The same number gives the same id
// again, which the replay checks below rely on.
std::string request_uuid(int n) {
  std::string tail = std::to_string(n);
  return "0190a1b2-c3d4-7e5f-8a9b-" + std::string(12 - tail.size(), '0') + tail;
}

// A library skill and the agent's own folder where its entry goes.
class ConflictScene {
 public:
  // The folder's description differs from the library skill's, so each scene starts as a conflict
  // with different content.
  ConflictScene() {
    pdf_ = world_.catalog().add_skill("c1", "pdf");
    own_folder("Kept by the agent.");
  }

  fs::path entry() const { return world_.entry("alpha", "pdf"); }

  // The agent's own folder at the skill's place.
  void own_folder(const std::string& description) {
    // Whatever is at the place goes first, so no older file can remain beside the new SKILL.md.
    // For a link, this removes the link and not its target.
    fs::remove_all(entry());
    testing::write_file(entry() / "SKILL.md", testing::skill_text("pdf", description));
  }

  // The agent's own skill source listing its folder, as discovery records it.
  void add_candidate(const std::string& revision = "rev-1") {
    // The source row comes first because the item refers to it. Its locator joined with the item's
    // relative path gives the skill's entry, and the metadata names the agent; these tie the item
    // to the conflict.
    world_.catalog().exec(
        "INSERT INTO sources (id, provider_id, provider_key, name, locator, revision, "
        "provider_state_json, metadata_json, status, present) VALUES ('agent-alpha', "
        "'agent-filesystem', 'alpha-user', 'Alpha skills', ?1, ?2, '{}', "
        "'{\"agentSourceKind\":\"user\",\"agentId\":\"alpha\"}', 'ready', 1)",
        (world_.home() / ".alpha/skills").string(), revision);
    world_.catalog().exec(
        "INSERT INTO items (id, source_id, kind, name, relative_path, content_hash, "
        "read_token_json, present) VALUES ('item-own', 'agent-alpha', 'skill', 'pdf', 'pdf', "
        "'', '{}', 1)");
  }

  // Without a candidate the service looks for the agent's item itself. A failure is recorded and
  // gives back an empty preview, so the test goes on to its other checks.
  AgentConflictPreview preview(std::optional<std::string> candidate = std::nullopt) {
    auto previewed = preview_agent_conflict(world_.service(), "c1", "alpha", candidate);
    EXPECT_TRUE(previewed.has_value()) << previewed.error();
    return previewed.value_or(AgentConflictPreview{});
  }

  // Copies the candidate and token from the preview that was shown. Nothing is read again, so a
  // change made after the preview leaves the request out of date.
  AgentConflictRequest request(const AgentConflictPreview& shown, int id) {
    return AgentConflictRequest{"c1", "alpha", shown.candidate_item_id, shown.use_center_token,
                                request_uuid(id)};
  }

  // Public because the case tables below reach the world and the snapshot through a reference to
  // the scene.
  testing::ActionWorld world_;
  CenterSnapshot pdf_;
};

// Inheriting the scene lets simple tests call its helpers directly. The tests that loop over cases
// build a separate scene for each case instead.
class AgentConflictsTest : public ::testing::Test, public ConflictScene {};

TEST_F(AgentConflictsTest, ComparesTheAgentsFolderWithTheLibraryContent) {
  auto compared = compare_agent_content(world_.service(), "c1", "alpha");
  ASSERT_TRUE(compared.has_value()) << compared.error();
  EXPECT_EQ(compared->library.content_hash, pdf_.artifact_hash);
  EXPECT_NE(compared->incoming.content_hash, pdf_.artifact_hash);
  EXPECT_EQ(compared->incoming.body, testing::skill_text("pdf", "Kept by the agent."));
  // Each side has a single SKILL.md, and the texts differ, so there is exactly one change.
  ASSERT_EQ(compared->changes.size(), 1u);
  EXPECT_EQ(compared->changes[0].path, "SKILL.md");
  EXPECT_EQ(compared->total_changes, 1u);

  // Deletes the content but leaves the skill's row. The skill is still found, so the error is
  // about missing content and not an unknown skill.
  fs::remove_all(world_.catalog().artifact(pdf_.artifact_hash));
  EXPECT_EQ(compare_agent_content(world_.service(), "c1", "alpha").error(),
            SkillsActionError::unavailable("center_content_missing", "Center content is missing"));
  EXPECT_EQ(compare_agent_content(world_.service(), "nope", "alpha").error(),
            SkillsActionError::skill_not_found("nope"));
}

TEST_F(AgentConflictsTest, EveryPlaceButAnUnownedFolderIsRefusedByAllThree) {
  struct Case {
    const char* what;
    std::function<void(ConflictScene&)> arrange;
  };
  const std::vector<Case> cases = {
      {"nothing", [](auto& t) { fs::remove_all(t.entry()); }},
      {"a file",
       [](auto& t) {
         fs::remove_all(t.entry());
         testing::write_file(t.entry(), "plain file");
       }},
      {"a link",
       [](auto& t) {
         fs::remove_all(t.entry());
         // The target is a directory, so a check that followed the link would take this for an
         // ordinary folder.
         fs::create_directory_symlink(t.world_.home(), t.entry());
       }},
      {"the skill's managed entry",
       [](auto& t) {
         fs::remove_all(t.entry());
         // The place is cleared first so that the skill's own link can go there.
         t.world_.enable("c1", "alpha");
       }},
      {"a folder while the skill is applied",
       [](auto& t) {
         // The agent's folder stays in place and only the record is added. The record alone is
         // enough for the folder to stop counting as unowned.
         t.world_.catalog().exec(
             "INSERT INTO agent_applications (center_id, agent_id, applied_artifact_hash) "
             "VALUES ('c1', 'alpha', ?1)",
             t.pdf_.artifact_hash);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ConflictScene fixture;
    c.arrange(fixture);
    auto& service = fixture.world_.service();
    EXPECT_EQ(compare_agent_content(service, "c1", "alpha").error(), k_not_unowned);
    EXPECT_EQ(preview_agent_conflict(service, "c1", "alpha", std::nullopt).error(), k_not_unowned);
    // The token is made up, yet the answer concerns the place and not a changed token. The state
    // of the target is therefore checked first.
    EXPECT_EQ(resolve_agent_conflict(
                  service, {"c1", "alpha", std::nullopt, std::string(64, 'a'), request_uuid(1)})
                  .error(),
              k_not_unowned);
  }
}

TEST_F(AgentConflictsTest, ThePreviewTellsSameFromDifferentContent) {
  const AgentConflictPreview different = preview();
  EXPECT_EQ(different.relation, ContentRelation::different);
  EXPECT_EQ(different.center_id, "c1");
  EXPECT_EQ(different.agent_id, "alpha");
  EXPECT_EQ(different.entry_path, entry());
  EXPECT_FALSE(different.candidate_item_id.has_value());
  EXPECT_TRUE(base::is_lower_hex(different.use_center_token, 64));

  // This is the library skill's own text, so the folder now has equal content while still being
  // the agent's.
  own_folder("Does pdf things.");
  const AgentConflictPreview same = preview();
  EXPECT_EQ(same.relation, ContentRelation::same);
  // Editing the folder gives a new token, so approval of the first preview cannot be used for the
  // second state.
  EXPECT_NE(same.use_center_token, different.use_center_token);
}

TEST_F(AgentConflictsTest, ThePreviewFindsTheAgentsOwnItemForThePlace) {
  const AgentConflictPreview without = preview();
  add_candidate();
  const AgentConflictPreview found = preview();
  EXPECT_EQ(found.candidate_item_id, "item-own");
  // The folder did not change between the two previews. The token differs because it also covers
  // the candidate item.
  EXPECT_NE(found.use_center_token, without.use_center_token);
  // Naming the item gives the same preview as letting the service find it.
  EXPECT_EQ(preview("item-own"), found);
  EXPECT_EQ(preview_agent_conflict(world_.service(), "c1", "alpha", "item-nope").error(),
            SkillsActionError::unavailable("agent_conflict_stale",
                                           "Candidate no longer names this Agent target"));
}

TEST_F(AgentConflictsTest, TheResolutionKeepsTheFolderAsAnOriginalAndLinksTheSkill) {
  add_candidate();
  const AgentConflictPreview shown = preview();
  // The request carries the token just shown, with nothing changed in between, which is the case
  // that must go through.
  auto resolved = resolve_agent_conflict(world_.service(), request(shown, 1));
  ASSERT_TRUE(resolved.has_value()) << resolved.error();
  EXPECT_EQ(resolved->operation_id, request_uuid(1));
  EXPECT_EQ(resolved->affected, std::vector<std::string>{"c1:alpha"});
  ASSERT_TRUE(resolved->value.has_value());
  // The view also lists the world's second agent, which was not part of the conflict.
  ASSERT_EQ(resolved->value->applications.size(), 2u);
  EXPECT_EQ(resolved->value->applications[0].application.state, AgentEntryStateKind::enabled);

  EXPECT_TRUE(fs::is_symlink(entry()));
  EXPECT_EQ(fs::read_symlink(entry()), world_.catalog().artifact(pdf_.artifact_hash));
  auto originals = world_.catalog().catalog()->list_center_originals("c1").value();
  // The folder is recorded with its agent and former path before the link takes its place, so the
  // agent's version is not lost.
  ASSERT_EQ(originals.size(), 1u);
  EXPECT_EQ(originals[0].agent_id, "alpha");
  EXPECT_EQ(originals[0].entry_path, entry());
  // The item described the folder that was moved away, so it is no longer marked present.
  EXPECT_EQ(world_.catalog().count("SELECT present FROM items WHERE id = 'item-own'"), 0);

  // The same request again answers the recorded operation, though the folder is gone now.
  auto again = resolve_agent_conflict(world_.service(), request(shown, 1));
  ASSERT_TRUE(again.has_value()) << again.error();
  EXPECT_EQ(again->operation_id, request_uuid(1));
  // Same id, other token: this is refused as a conflict of requests and not as a stale preview, so
  // the id is matched first.
  AgentConflictRequest other = request(shown, 1);
  other.preview_token = std::string(64, 'b');
  auto conflicting = resolve_agent_conflict(world_.service(), other);
  ASSERT_FALSE(conflicting.has_value());
  EXPECT_EQ(conflicting.error().code(), "application_request_conflict");
}

TEST_F(AgentConflictsTest, AnythingTheTokenRestsOnMakesItStaleWhenItChanges) {
  struct Case {
    const char* what;
    std::function<void(ConflictScene&)> change;
    SkillsActionError refusal;
  };
  const std::vector<Case> cases = {
      {"a copy with the same content",
       [](auto& t) {
         // The copy is made while the original still exists, so it must be a separate folder on
         // disk. The token therefore rests on which folder this is as well as on its content.
         const fs::path copy = t.entry().parent_path() / "pdf-copy";
         fs::copy(t.entry(), copy, fs::copy_options::recursive);
         fs::remove_all(t.entry());
         fs::rename(copy, t.entry());
       },
       k_changed},
      {"an edited file", [](auto& t) { t.own_folder("Edited after the preview."); }, k_changed},
      {"the candidate's new revision",
       [](auto& t) {
         // Neither the folder nor the library changes here; a new revision of the candidate's
         // source is enough.
         t.world_.catalog().exec("UPDATE sources SET revision = 'rev-2' WHERE id = 'agent-alpha'");
       },
       k_changed},
      {"the library skill's new content",
       [](auto& t) {
         // The new content is published before the row points to it, so the skill never refers to
         // content that is not there.
         const std::string other =
             t.world_.catalog().publish("pdf", {{"SKILL.md", testing::skill_text("pdf", "New.")}});
         t.world_.catalog().exec("UPDATE centers SET artifact_hash = ?1 WHERE id = 'c1'", other);
       },
       k_changed},
      {"the folder moved away",
       [](auto& t) { fs::rename(t.entry(), t.entry().parent_path() / "elsewhere"); },
       k_not_unowned},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ConflictScene fixture;
    fixture.add_candidate();
    // The candidate is added before this preview, so the token covers it. The change must come
    // after, or the token would already include it.
    const AgentConflictPreview shown = fixture.preview();
    c.change(fixture);
    EXPECT_EQ(resolve_agent_conflict(fixture.world_.service(), fixture.request(shown, 1)).error(),
              c.refusal);
    // A refusal leaves no journal row, and the place has not been turned into a link.
    EXPECT_EQ(fixture.world_.catalog().count("SELECT COUNT(*) FROM mutations"), 0);
    EXPECT_FALSE(fs::is_symlink(fixture.entry()));
  }
}

TEST_F(AgentConflictsTest, ARequestIdThatIsNoUuidIsRefusedBeforeAnythingIsRead) {
  // The skill, agent and token are wrong as well. Getting the error about the id shows that it is
  // checked before any of them.
  const AgentConflictRequest bad{"nope", "nobody", std::nullopt, "token", "not-a-uuid"};
  EXPECT_EQ(
      resolve_agent_conflict(world_.service(), bad).error(),
      SkillsActionError::unavailable("invalid_application_request", "Request ID must be a UUID"));
}

}  // namespace agent_conflicts_test
}  // namespace corvane::catalog
