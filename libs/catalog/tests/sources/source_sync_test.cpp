// Synchronising library skills from a real folder source with real Git on a real store: the
// content change, each refusal and the order of the checks, a locally edited skill recording a
// source conflict, and a source that moved or serves other bytes than it was checked with.
#include "corvane/catalog/sources/source_sync.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "../support/action_world.hpp"
#include "corvane/catalog/sources/source_check.hpp"

namespace corvane::catalog {
namespace source_sync_test {

namespace fs = std::filesystem;
using persistence::SourceCheckState;

// Takes a skill from a check that offers an update to the synchronisation that applies it, and
// pins down what stops it on the way. A call needs the confirmation of the stored check; Git is
// then asked for before the stored content, and the stored content before the source is contacted.
// Success moves the skill and its agent entry to the checked content and uses the confirmation up.
// A refusal leaves the skill's content hash alone, but local edits also turn the check record into
// a conflict record, which sends later calls to the conflict's resolution.
SkillsActionError refused(std::string code, std::string message) {
  return SkillsActionError::unavailable(std::move(code), std::move(message));
}

class SourceSyncTest : public ::testing::Test {
 protected:
  // Without Git the test body does not run at all. The entry made for alpha is a symbolic link
  // into the artifact folder, and the tests follow it to see which content the agent gets.
  void SetUp() override {
    if (!world_.git_found()) GTEST_SKIP() << "no Git program on this machine";
    pdf_ = world_.add_sourced_skill("c1", "pdf");
    world_.enable("c1", "alpha");
  }

  // The member changes and a check offers the update; its confirmation.
  std::string offer_update(const std::string& description = "Newer.") {
    // Content and revision change together, and both before the check, so that the check records
    // the new hash under r2.
    world_.edit_member("pdf", "SKILL.md", testing::skill_text("pdf", description));
    world_.provider().set_revision("r2");
    auto checked = check_source_inline(world_.service(), "c1");
    EXPECT_TRUE(checked.has_value()) << checked.error();
    // A failed check, or one that offers nothing, gives an empty string, which a synchronisation
    // refuses, so the calling test fails without reading a missing value.
    if (!checked || !checked->snapshot.confirmation) return {};
    return *checked->snapshot.confirmation;
  }

  ActionResult<SourceSyncResult> sync(const std::string& confirmation) {
    return sync_skill_source(world_.service(), "c1", confirmation);
  }

  ContentSourceSnapshot stored_check() {
    auto loaded = world_.catalog().catalog()->load_source_check("c1");
    EXPECT_TRUE(loaded.has_value() && loaded->has_value());
    // Two things can be missing, the load itself and the record for the skill. Either one is
    // reported above and then replaced by an empty snapshot.
    return loaded && *loaded ? **loaded : ContentSourceSnapshot{};
  }

  // Reads where the link itself points, not the files behind it, and throws if the entry is not a
  // symbolic link.
  fs::path entry_target() { return fs::read_symlink(world_.entry("alpha", "pdf")); }

  testing::ActionWorld world_;
  CenterSnapshot pdf_;
};

TEST_F(SourceSyncTest, TakesTheSkillToTheCheckedContentAndRecordsAVersion) {
  const std::string confirmation = offer_update();
  // Read before the synchronisation, which rewrites the record, so the expected hash is the one
  // the check saw.
  const std::string member_hash = *stored_check().observed_content_hash;

  auto synced = sync(confirmation);
  ASSERT_TRUE(synced.has_value()) << synced.error();
  EXPECT_FALSE(synced->operation_id.empty());
  // Here the names are agents whose entries were moved, not skills.
  EXPECT_EQ(synced->affected, std::vector<std::string>{"alpha"});
  EXPECT_TRUE(synced->center_saved);
  EXPECT_TRUE(synced->source_synced);
  EXPECT_TRUE(synced->version_recorded);
  // This is the content the skill had before the update, saved as a version to return to; the new
  // content is in the reloaded row.
  EXPECT_EQ(synced->saved_artifact_hash, pdf_.artifact_hash);
  EXPECT_FALSE(synced->source_error_code.has_value());
  EXPECT_FALSE(synced->source_error_message.has_value());

  const CenterSnapshot after = world_.reload("c1");
  EXPECT_EQ(after.artifact_hash, member_hash);
  // The entry is pointed at the new artifact folder, so the agent reads the new text without being
  // enabled again.
  EXPECT_EQ(entry_target(), world_.catalog().artifact(member_hash));
  EXPECT_EQ(testing::read_file(world_.entry("alpha", "pdf") / "SKILL.md"),
            testing::skill_text("pdf", "Newer."));
  const ContentSourceSnapshot check = stored_check();
  EXPECT_EQ(check.state, SourceCheckState::unchanged);
  EXPECT_EQ(check.source_revision, "r2");
  // The checked and the observed hash are now the same, so no update is left to offer and the
  // record holds no confirmation. That is why the second call below is stale.
  EXPECT_EQ(check.checked_artifact_hash, member_hash);
  EXPECT_EQ(check.observed_content_hash, member_hash);
  EXPECT_FALSE(check.confirmation.has_value());
  EXPECT_FALSE(check.reason_code.has_value());
  auto versions = world_.catalog().catalog()->list_content_versions("c1");
  ASSERT_TRUE(versions.has_value());
  EXPECT_FALSE(versions->empty());

  // A confirmation authorises one synchronisation.
  EXPECT_EQ(sync(confirmation).error(),
            refused("source_check_stale", "Source check confirmation is missing or stale"));
}

TEST_F(SourceSyncTest, RefusesWithoutAConfirmationOfTheCurrentContent) {
  // No check has been stored yet, which has an error of its own; once there is a record, a wrong
  // or empty confirmation is source_check_stale.
  EXPECT_EQ(sync("anything").error(), refused("confirmation_required", "Check the source first"));
  const std::string confirmation = offer_update();
  EXPECT_EQ(sync(confirmation + "0").error(),
            refused("source_check_stale", "Source check confirmation is missing or stale"));
  EXPECT_EQ(sync("").error(),
            refused("source_check_stale", "Source check confirmation is missing or stale"));

  // The skill holds other content than the check saw.
  const std::string other =
      world_.catalog().publish("pdf", {{"SKILL.md", testing::skill_text("pdf", "Elsewhere.")}});
  // The row is changed behind the service's back. The confirmation text is still the stored one,
  // but the check was made for pdf_.artifact_hash and the skill now holds other content.
  world_.catalog().exec("UPDATE centers SET artifact_hash = ?1 WHERE id = 'c1'", other);
  EXPECT_EQ(sync(confirmation).error(),
            refused("source_check_stale", "Source check confirmation is missing or stale"));
  EXPECT_EQ(sync_skill_source(world_.service(), "nope", confirmation).error(),
            SkillsActionError::skill_not_found("nope"));
}

TEST_F(SourceSyncTest, GitIsAskedForBeforeTheStoredContentOrTheSource) {
  const std::string confirmation = offer_update();
  // With the content gone and Git taken away as well, two refusals are possible at once, and the
  // answer shows which is looked at first.
  fs::remove_all(world_.catalog().artifact(pdf_.artifact_hash));
  const int checks = world_.provider().checks();
  const SkillsActionError no_git =
      refused("git_unavailable", "Git is required to save a recoverable version before updating");

  world_.rebuild(true, false);
  EXPECT_EQ(sync(confirmation).error(), no_git);
  // A probe that is set but answers with an error has to be refused just like no probe at all.
  world_.service().with_git_probe(testing::failing_git());
  EXPECT_EQ(sync(confirmation).error(), no_git);

  // With Git the missing content answers, still before the source is contacted.
  world_.rebuild();
  EXPECT_EQ(sync(confirmation).error(),
            refused("center_content_missing", "Center content is missing"));
  // The counter was read after offer_update, so an unchanged value means that none of the three
  // calls asked the source.
  EXPECT_EQ(world_.provider().checks(), checks);
}

TEST_F(SourceSyncTest, ALocallyEditedSkillRecordsAConflictAndTheNextCallResolvesIt) {
  const std::string confirmation = offer_update();
  const ContentSourceSnapshot offered = stored_check();
  // The row keeps its hash and the confirmation stays valid; only the bytes in the folder no
  // longer match.
  world_.edit_stored(pdf_, "SKILL.md", "edited through an agent");

  EXPECT_EQ(sync(confirmation).error(),
            refused("source_sync_conflict", "Center content must be saved before synchronizing"));
  const ContentSourceSnapshot conflict = stored_check();
  // The state stays as it was and the reason code marks the conflict. Revision and observed hash
  // are kept because the resolution still needs to know what was checked, while the confirmation
  // is cleared.
  EXPECT_EQ(conflict.state, SourceCheckState::update_available);
  EXPECT_EQ(conflict.reason_code, "source_sync_conflict");
  EXPECT_FALSE(conflict.confirmation.has_value());
  EXPECT_EQ(conflict.source_revision, offered.source_revision);
  EXPECT_EQ(conflict.observed_content_hash, offered.observed_content_hash);
  EXPECT_EQ(conflict.checked_artifact_hash, pdf_.artifact_hash);
  EXPECT_EQ(world_.reload("c1").artifact_hash, pdf_.artifact_hash);

  // The same confirmation now goes to the conflict's resolution, which wants its own.
  EXPECT_EQ(sync(confirmation).error(),
            refused("source_conflict_stale", "Source conflict preview is stale"));
}

TEST_F(SourceSyncTest, ASourceThatMovedOrServesOtherBytesChangesNothing) {
  struct Case {
    const char* what;
    std::function<void(testing::ActionWorld&)> arrange;
    std::string message;
  };
  // The first two cases differ from what was checked, and the second keeps r2, so comparing
  // revisions alone would miss it. The third still agrees with the check and is caught only when
  // the bytes that were read are compared.
  const std::vector<Case> cases = {
      {"new revision", [](auto& w) { w.provider().set_revision("r3"); },
       "Source changed after it was checked"},
      {"new content",
       [](auto& w) { w.edit_member("pdf", "SKILL.md", testing::skill_text("pdf", "Newest.")); },
       "Source changed after it was checked"},
      {"other bytes served", [](auto& w) { w.provider().serve_other_bytes(true); },
       "Source bytes do not match the checked content"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // No agent is enabled in this world. The count at the end covers the whole mutations table, so
    // a set-up step that records an operation would break it.
    testing::ActionWorld world;
    world.add_sourced_skill("c1", "pdf");
    world.edit_member("pdf", "SKILL.md", testing::skill_text("pdf", "Newer."));
    world.provider().set_revision("r2");
    auto checked = check_source_inline(world.service(), "c1");
    ASSERT_TRUE(checked.has_value());
    const ContentSourceSnapshot offered = checked->snapshot;
    c.arrange(world);
    EXPECT_EQ(sync_skill_source(world.service(), "c1", *offered.confirmation).error(),
              refused("source_check_stale", c.message));
    EXPECT_EQ(world.reload("c1").artifact_hash, offered.checked_artifact_hash);
    // The whole record is compared, confirmation included: this refusal leaves the offer as it
    // was, unlike a local edit.
    EXPECT_EQ(*world.catalog().catalog()->load_source_check("c1"), offered);
    EXPECT_EQ(world.catalog().count("SELECT COUNT(*) FROM mutations"), 0);
  }
}

TEST_F(SourceSyncTest, AMemberUnderAnotherNameIsRefusedByTheLifecycle) {
  const std::string confirmation = offer_update();
  // The rename is set after the check, so the confirmation holds and the mismatch appears only
  // when the bundle is read. It comes back as state_failed, not as a stale check.
  world_.provider().rename_read_bundles("docx");
  auto synced = sync(confirmation);
  ASSERT_FALSE(synced.has_value());
  EXPECT_EQ(synced.error().code(), "state_failed");
  EXPECT_NE(skills_action_error_text(synced.error())
                .find("source bundle does not match the "
                      "center Skill"),
            std::string::npos)
      << synced.error();
  EXPECT_EQ(world_.reload("c1").artifact_hash, pdf_.artifact_hash);
  EXPECT_EQ(entry_target(), world_.catalog().artifact(pdf_.artifact_hash));
}

TEST_F(SourceSyncTest, ReadsThroughTheDiscoveryAccessWhenThereIsOne) {
  auto access = std::make_shared<testing::CountingSourceAccess>(world_.shared_provider());
  // The access has to be in place before the check, because the counts below include it.
  world_.rebuild(true, true, access);
  const std::string confirmation = offer_update();
  ASSERT_TRUE(sync(confirmation).has_value());
  EXPECT_EQ(access->reads.load(), 1);
  // One check comes from offer_update and one from the synchronisation, which asks the source
  // again before its single read. The provider counts that same read, since the access passes it
  // on.
  EXPECT_EQ(access->checks.load(), 2);
  EXPECT_EQ(world_.provider().reads(), 1);
}

TEST_F(SourceSyncTest, AConflictRecordRoutesTheCallWhateverItsState) {
  // Written by hand to pair the state failed with the conflict's error code. The row sets no
  // source revision, which is what the resolution's refusal names.
  world_.catalog().exec(
      "INSERT INTO source_checks (center_id, state, checked_artifact_hash, error_code, "
      "checked_at) VALUES ('c1', 'failed', ?1, 'source_sync_conflict', 5)",
      pdf_.artifact_hash);
  // The plain path would answer "source_check_stale"; the resolution finds no edits.
  EXPECT_EQ(sync("x").error(),
            refused("source_conflict_stale", "Source conflict has no checked revision"));
}

}  // namespace source_sync_test
}  // namespace corvane::catalog
