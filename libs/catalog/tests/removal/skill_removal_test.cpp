// Removing library skills on a real store: the preview and its confirmation, the removal of the
// skill with its managed entry and stored content, and each refusal, among them an impact that
// cannot be written as text.
#include "corvane/catalog/removal/skill_removal.hpp"

#include <gtest/gtest.h>

#include "../support/action_world.hpp"
#include "../support/delegating_catalog_port.hpp"
#include "corvane/base/hex.hpp"
#include "corvane/base/sha256.hpp"
#include "corvane/catalog/conflicts/agent_conflicts.hpp"

namespace corvane::catalog {
namespace skill_removal_test {

namespace fs = std::filesystem;

// A missing, altered or outdated confirmation gets this same error, so a caller learns only that a
// new preview is needed.
const SkillsActionError k_stale =
    SkillsActionError::unavailable("preview_stale", "Skill removal preview is missing or stale");

// Each test starts with skill c1, which has an origin in a source, and with its managed entry
// enabled for alpha. Tests that need another agent or a skill without origin add it themselves.
class SkillRemovalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pdf_ = world_.add_sourced_skill("c1", "pdf");
    world_.enable("c1", "alpha");
  }

  SkillRemovalPreview preview(const std::string& id = "c1") {
    auto previewed = preview_skill_removal_action(world_.service(), id);
    EXPECT_TRUE(previewed.has_value()) << previewed.error();
    return previewed.value_or(SkillRemovalPreview{});
  }

  // A load that fails makes value() throw, so a store error ends the test and is not mistaken for
  // a skill that is gone.
  bool exists(const std::string& id) {
    return world_.catalog().catalog()->load_center(id).value().has_value();
  }

  testing::ActionWorld world_;
  CenterSnapshot pdf_;
};

// The exact bytes matter because the confirmation is the SHA-256 of this text. Reordering,
// renaming or dropping a member would change the confirmation of an unchanged impact.
TEST(RemovalImpactForm, IsWrittenInItsMemberOrderWithNullsForNoOrigin) {
  ContentRemovalImpact impact;
  impact.center_id = "c1";
  impact.name = "pdf";
  impact.artifact_hash = "v2-abc";
  impact.direct_agent_ids = {"alpha", "beta"};
  impact.managed_entry_paths = {"/home/ada/.alpha/skills/pdf"};
  impact.version_count = 2;
  impact.subagents = {{"s1", "Reviewer", 3, {"alpha"}}};
  impact.stored_content = "v2-abc";
  // The origin ids were left unset above and are written as null, not omitted. Numbers stay bare,
  // so revision 3 appears as "revision":3, and the paths are written as plain strings.
  const std::string expected =
      R"({"centerId":"c1","name":"pdf","artifactHash":"v2-abc","directAgentIds":["alpha","beta"],)"
      R"("managedEntryPaths":["/home/ada/.alpha/skills/pdf"],"sourceId":null,"sourceItemId":null,)"
      R"("versionCount":2,"subagents":[{"subagentId":"s1","name":"Reviewer","revision":3,)"
      R"("agentIds":["alpha"]}],"storedContent":"v2-abc"})";
  std::string written;
  ASSERT_TRUE(write_compact(written, impact).has_value());
  EXPECT_EQ(written, expected);
  // The digest is worked out here from the expected text and not from the written one, which ties
  // the confirmation to this form independently of the writer.
  EXPECT_EQ(removal_preview_confirmation(impact).value(), base::sha256_hex(expected));
}

TEST_F(SkillRemovalTest, PreviewsAndRemovesTheSkillWithItsEntryAndContent) {
  const SkillRemovalPreview shown = preview();
  const ContentRemovalImpact& impact = shown.impact;
  EXPECT_EQ(impact.center_id, "c1");
  EXPECT_EQ(impact.name, "pdf");
  EXPECT_EQ(impact.artifact_hash, pdf_.artifact_hash);
  EXPECT_EQ(impact.direct_agent_ids, std::vector<std::string>{"alpha"});
  EXPECT_EQ(impact.managed_entry_paths, std::vector<fs::path>{world_.entry("alpha", "pdf")});
  EXPECT_EQ(impact.source_id, "source-c1");
  EXPECT_EQ(impact.source_item_id, "item-c1");
  EXPECT_TRUE(impact.subagents.empty());
  EXPECT_TRUE(shown.original_contents.empty());
  EXPECT_TRUE(base::is_lower_hex(shown.confirmation, 64));

  // Removal takes the skill id and the confirmation, not the impact, so the impact has to be
  // worked out again to see whether it is still the one that was shown.
  auto removed = remove_skill_action(world_.service(), "c1", shown.confirmation);
  ASSERT_TRUE(removed.has_value()) << removed.error();
  EXPECT_EQ(removed->center_id, "c1");
  EXPECT_TRUE(removed->uncontrolled_entry_paths.empty());
  EXPECT_FALSE(exists("c1"));
  // symlink_status looks at the link itself. A plain exists follows links and would report a
  // leftover entry as absent, since the content it pointed to is removed as well.
  EXPECT_FALSE(fs::exists(fs::symlink_status(world_.entry("alpha", "pdf"))));
  EXPECT_FALSE(fs::exists(world_.catalog().artifact(pdf_.artifact_hash)));
  // The source item is a candidate to decide on again.
  EXPECT_EQ(
      world_.catalog().count(
          "SELECT COUNT(*) FROM decisions WHERE item_id = 'item-c1' AND decision = 'pending'"),
      1);
}

TEST_F(SkillRemovalTest, AConfirmationThatIsNotTheCurrentOneIsRefused) {
  const SkillRemovalPreview shown = preview();
  // The wrong values are an empty text, the right one with a character added and the right one
  // without its first character. A comparison of only a prefix or suffix would let one of them
  // through.
  for (const std::string& wrong :
       {std::string(), shown.confirmation + "0", shown.confirmation.substr(1)}) {
    EXPECT_EQ(remove_skill_action(world_.service(), "c1", wrong).error(), k_stale);
  }
  // One more agent since the preview: another impact.
  world_.enable("c1", "beta");
  // The confirmation was right for an impact that listed alpha alone. With beta enabled the impact
  // lists two agents and two entries, so its digest differs.
  EXPECT_EQ(remove_skill_action(world_.service(), "c1", shown.confirmation).error(), k_stale);
  EXPECT_TRUE(exists("c1"));
  // An unknown skill is reported as not found, not as a stale preview, although the confirmation
  // passed here would not fit either.
  EXPECT_EQ(remove_skill_action(world_.service(), "nope", shown.confirmation).error(),
            SkillsActionError::skill_not_found("nope"));
}

TEST_F(SkillRemovalTest, SavedOriginalsMustBeRestoredFirst) {
  // Beta's own folder sits where the skill's entry would go. Resolving that conflict below saves
  // it as an original, which is what blocks the removal.
  testing::write_file(world_.entry("beta", "pdf") / "SKILL.md", "beta's own");
  auto conflict = preview_agent_conflict(world_.service(), "c1", "beta", std::nullopt);
  ASSERT_TRUE(conflict.has_value()) << conflict.error();
  ASSERT_TRUE(resolve_agent_conflict(world_.service(),
                                     {"c1", "beta", std::nullopt, conflict->use_center_token,
                                      "0190a1b2-c3d4-7e5f-8a9b-000000000001"})
                  .has_value());
  // The preview comes after the conflict is resolved. An earlier one would be stale by now, since
  // beta has become one of the skill's agents, and would hide the refusal meant here.
  const SkillRemovalPreview shown = preview();
  ASSERT_EQ(shown.original_contents.size(), 1u);
  EXPECT_EQ(shown.original_contents[0].agent_id, "beta");
  // The originals are shown, but not part of what the confirmation binds.
  EXPECT_EQ(shown.confirmation, removal_preview_confirmation(shown.impact).value());
  EXPECT_EQ(remove_skill_action(world_.service(), "c1", shown.confirmation).error(),
            SkillsActionError::unavailable(
                "agent_original_restore_required",
                "Restore the saved Agent originals before removing this Skill"));
  EXPECT_TRUE(exists("c1"));
}

TEST_F(SkillRemovalTest, ASkillThatASubagentNamesIsRefusedByTheStore) {
  world_.catalog().exec(
      "INSERT INTO subagents (id, name, normalized_name, description, role_prompt, revision) "
      "VALUES ('s1', 'Reviewer', 'reviewer', 'Reviews.', 'Review it.', 3)");
  // The reference is by kind and name key, not by skill id: 'pdf' is what ties the subagent to c1.
  world_.catalog().exec(
      "INSERT INTO subagent_skills (subagent_id, skill_kind, skill_name_key) "
      "VALUES ('s1', 'skill', 'pdf')");
  // The preview still succeeds and lists the subagent with its revision. The reference is refused
  // only when the removal itself is asked for.
  const SkillRemovalPreview shown = preview();
  ASSERT_EQ(shown.impact.subagents.size(), 1u);
  EXPECT_EQ(shown.impact.subagents[0].subagent_id, "s1");
  EXPECT_EQ(shown.impact.subagents[0].revision, 3u);
  auto removed = remove_skill_action(world_.service(), "c1", shown.confirmation);
  ASSERT_FALSE(removed.has_value());
  EXPECT_EQ(removed.error().code(), "subagent_skill_referenced");
  EXPECT_TRUE(exists("c1"));
}

TEST_F(SkillRemovalTest, ASkillWithoutOriginIsRemovedWithoutADecision) {
  // This skill is added without a source, so the preview has neither a source id nor an item id to
  // show, and there is no source item left to decide on afterwards.
  world_.catalog().add_skill("c2", "docx");
  const SkillRemovalPreview shown = preview("c2");
  EXPECT_FALSE(shown.impact.source_id.has_value());
  EXPECT_FALSE(shown.impact.source_item_id.has_value());
  ASSERT_TRUE(remove_skill_action(world_.service(), "c2", shown.confirmation).has_value());
  EXPECT_FALSE(exists("c2"));
  EXPECT_TRUE(exists("c1"));
}

// The store as it would answer for an entry in an agent folder whose name is not UTF-8.
class NonTextEntryCatalog final : public testing::DelegatingCatalogPort {
 public:
  using DelegatingCatalogPort::DelegatingCatalogPort;
  base::MessageResult<lifecycle::ContentRemovalImpact> load_managed_skill(
      const std::string& center_id) const override {
    auto impact = real_->load_managed_skill(center_id);
    // The byte 0xff never occurs in UTF-8, so this path cannot be written as text. The rest of the
    // impact is the real store's answer, and a failed load is passed on unchanged.
    if (impact) impact->managed_entry_paths.push_back("/home/ada/.gamma/\xff/pdf");
    return impact;
  }
};

TEST_F(SkillRemovalTest, AnImpactThatIsNotTextRefusesThePreviewInsteadOfBindingNothing) {
  // The wrapper delegates to this world's own catalog, so the skill and the entry from the setup
  // are still there. Rebuilding comes after the swap so that the service is made with the new
  // port.
  world_.use_catalog(std::make_shared<NonTextEntryCatalog>(world_.catalog().catalog()));
  world_.rebuild();
  const SkillsActionError unwritable =
      SkillsActionError::state_failed("path contains invalid UTF-8 characters");
  // The writer's failure has to reach the caller. A confirmation made from whatever text was left
  // after a failed write would not stand for this impact.
  EXPECT_EQ(preview_skill_removal_action(world_.service(), "c1").error(), unwritable);
  // The digest of empty input confirms nothing.
  EXPECT_EQ(remove_skill_action(world_.service(), "c1", base::sha256_hex("")).error(), unwritable);
  EXPECT_TRUE(exists("c1"));
  EXPECT_TRUE(fs::is_symlink(world_.entry("alpha", "pdf")));
}

}  // namespace skill_removal_test
}  // namespace corvane::catalog
