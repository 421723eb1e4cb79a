// Saving the stored content of a library skill as its content and restoring recorded versions,
// on a real store with real Git and a managed entry in a test agent's folder.
#include "corvane/catalog/content/local_content.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "../support/action_world.hpp"
#include "corvane/catalog/sources/source_check.hpp"
#include "corvane/catalog/sources/source_sync.hpp"

namespace corvane::catalog {
namespace local_content_test {

namespace fs = std::filesystem;

// Each test starts with skill c1, named pdf, added and enabled for the agent alpha. pdf_ keeps the
// snapshot from before any edit, so it goes on naming the old content after a save moves c1 to a
// new hash.
class LocalContentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // GTEST_SKIP returns from SetUp and keeps the test body from running, so no test meets an
    // empty pdf_.
    if (!world_.git_found()) GTEST_SKIP() << "no Git program on this machine";
    pdf_ = world_.catalog().add_skill("c1", "pdf");
    world_.enable("c1", "alpha");
  }

  // The snapshot's recorded hash says which folder to look in, and the result is the hash of what
  // that folder holds now. The two differ once the folder has been edited. An absent value becomes
  // an empty string, which equals no real hash.
  std::string stored_hash(const CenterSnapshot& center) {
    return world_.catalog()
        .catalog()
        ->stored_artifact_content_hash(center.artifact_hash)
        .value()
        .value_or("");
  }

  // Edits the stored content and saves it; the receipt's new hash.
  std::string edit_and_save(const std::string& notes) {
    // Reloaded because an earlier save may have moved c1 to another folder than the one pdf_
    // names.
    const CenterSnapshot current = world_.reload("c1");
    world_.edit_stored(current, "NOTES.md", notes);
    auto saved = save_skill_local_content(world_.service(), "c1");
    // A fatal ASSERT cannot be used in a function that returns a value, so a failure is only
    // recorded here and the next line returns an empty string.
    EXPECT_TRUE(saved.has_value()) << saved.error();
    return saved ? saved->center.artifact_hash : "";
  }

  testing::ActionWorld world_;
  CenterSnapshot pdf_;
};

TEST_F(LocalContentTest, SavingTakesWhatTheStoredFolderHoldsNow) {
  world_.edit_stored(pdf_, "NOTES.md", "written by the agent");
  // Taken before the save, so the expected hash comes from the edited folder and not from the
  // save's own answer.
  const std::string edited = stored_hash(pdf_);
  auto saved = save_skill_local_content(world_.service(), "c1");
  ASSERT_TRUE(saved.has_value()) << saved.error();
  EXPECT_EQ(saved->center.artifact_hash, edited);
  EXPECT_EQ(saved->agent_ids, std::vector<std::string>{"alpha"});
  EXPECT_EQ(world_.reload("c1").artifact_hash, edited);
  // read_symlink gives the link's own target without following it, so this proves that alpha's
  // entry was moved to the folder of the new hash.
  EXPECT_EQ(fs::read_symlink(world_.entry("alpha", "pdf")), world_.catalog().artifact(edited));
  // The folder named by the new hash also hashes to that name, so the edited files really arrived
  // there.
  EXPECT_EQ(stored_hash(world_.reload("c1")), edited);
  auto versions = world_.catalog().catalog()->list_content_versions("c1");
  ASSERT_TRUE(versions.has_value());
  ASSERT_FALSE(versions->empty());
  EXPECT_EQ(versions->front().artifact_hash, edited);
}

TEST_F(LocalContentTest, SavingGoesAheadWithoutGit) {
  struct Case {
    const char* what;
    std::function<void(testing::ActionWorld&)> arrange;
  };
  const std::vector<Case> cases = {
      {"no Git locator", [](auto& w) { w.rebuild(true, false); }},
      {"Git locator failing", [](auto& w) { w.service().with_git_probe(testing::failing_git()); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh world for each case, apart from the fixture's, keeps the row count below free of
    // anything an earlier case recorded.
    testing::ActionWorld world;
    const CenterSnapshot pdf = world.catalog().add_skill("c1", "pdf");
    c.arrange(world);
    world.edit_stored(pdf, "NOTES.md", "kept");
    auto saved = save_skill_local_content(world.service(), "c1");
    ASSERT_TRUE(saved.has_value()) << saved.error();
    EXPECT_NE(saved->center.artifact_hash, pdf.artifact_hash);
    EXPECT_EQ(world.reload("c1").artifact_hash, saved->center.artifact_hash);
    // Without Git the save still moves the skill to its new content, but no version is recorded,
    // so there is nothing to restore later.
    EXPECT_EQ(world.catalog().count("SELECT COUNT(*) FROM content_versions"), 0);
  }
}

TEST_F(LocalContentTest, SavingMissingContentIsRefused) {
  // Only the folder goes and the catalog still knows c1. That is why the refusal speaks of the
  // content, while the unknown id below is answered with skill_not_found.
  fs::remove_all(world_.catalog().artifact(pdf_.artifact_hash));
  EXPECT_EQ(save_skill_local_content(world_.service(), "c1").error(),
            SkillsActionError::unavailable("center_content_missing", "Center content is missing"));
  EXPECT_EQ(save_skill_local_content(world_.service(), "nope").error(),
            SkillsActionError::skill_not_found("nope"));
}

TEST_F(LocalContentTest, RestoringPutsTheSkillBackOnAnOlderVersion) {
  // A synchronisation records the content it replaces as the skill's first version.
  const CenterSnapshot sourced = world_.add_sourced_skill("c2", "docx");
  world_.enable("c2", "alpha");
  // The member and the revision both change before the check, so that the check finds an update
  // and hands out the confirmation the sync has to present.
  world_.edit_member("docx", "SKILL.md", testing::skill_text("docx", "Newer."));
  world_.provider().set_revision("r2");
  auto checked = check_source_inline(world_.service(), "c2");
  ASSERT_TRUE(checked.has_value()) << checked.error();
  ASSERT_TRUE(sync_skill_source(world_.service(), "c2", *checked->snapshot.confirmation));
  // If the sync had left the content as it was, the restore below would pass without doing
  // anything.
  ASSERT_NE(world_.reload("c2").artifact_hash, sourced.artifact_hash);
  auto versions = world_.catalog().catalog()->list_content_versions("c2");
  ASSERT_TRUE(versions.has_value());
  // Looked up by hash and not by position, since the list can also hold the content that the sync
  // brought in.
  const auto older = std::find_if(versions->begin(), versions->end(), [&](const auto& v) {
    return v.artifact_hash == sourced.artifact_hash;
  });
  ASSERT_NE(older, versions->end());

  auto restored = restore_skill_version(world_.service(), "c2", older->id);
  ASSERT_TRUE(restored.has_value()) << restored.error();
  EXPECT_EQ(restored->center.artifact_hash, sourced.artifact_hash);
  EXPECT_EQ(restored->agent_ids, std::vector<std::string>{"alpha"});
  EXPECT_EQ(world_.reload("c2").artifact_hash, sourced.artifact_hash);
  // Read through alpha's entry, so it shows that the agent sees the older text again and not
  // merely that the catalog row changed.
  EXPECT_EQ(testing::read_file(world_.entry("alpha", "docx") / "SKILL.md"),
            testing::skill_text("docx", "Does docx things."));
}

TEST_F(LocalContentTest, RestoringNeedsGitAndAVersionOfThisSkill) {
  const std::string saved = edit_and_save("notes");
  auto versions = world_.catalog().catalog()->list_content_versions("c1").value();
  ASSERT_FALSE(versions.empty());
  const std::string version = versions.front().id;

  const SkillsActionError no_git = SkillsActionError::unavailable(
      "git_unavailable", "Git is required to restore local versions");
  world_.rebuild(true, false);
  EXPECT_EQ(restore_skill_version(world_.service(), "c1", version).error(), no_git);
  world_.service().with_git_probe(testing::failing_git());
  EXPECT_EQ(restore_skill_version(world_.service(), "c1", version).error(), no_git);

  // Git is back from here on, so the refusals below come from the version and the skill id and not
  // from git_unavailable.
  world_.rebuild();
  world_.catalog().add_skill("c2", "docx");
  // The version exists but belongs to c1, so for c2 it counts as not found.
  auto other = restore_skill_version(world_.service(), "c2", version);
  ASSERT_FALSE(other.has_value());
  EXPECT_EQ(other.error().code(), "version_not_found");
  EXPECT_EQ(restore_skill_version(world_.service(), "nope", version).error(),
            SkillsActionError::skill_not_found("nope"));
  // None of the refused restores moved c1 off the content it had saved.
  EXPECT_EQ(world_.reload("c1").artifact_hash, saved);
}

}  // namespace local_content_test
}  // namespace corvane::catalog
