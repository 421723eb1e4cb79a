// Source conflicts of locally edited library skills, on a real store with real Git and a real
// folder source: the preview and its two confirmations, the resolution for every skill sharing
// the edited content, and what makes a preview stale.
#include "corvane/catalog/sources/source_conflicts.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "../support/action_world.hpp"
#include "../support/delegating_catalog_port.hpp"
#include "corvane/base/hex.hpp"
#include "corvane/base/sha256.hpp"
#include "corvane/catalog/sources/source_check.hpp"

namespace corvane::catalog {
namespace source_conflicts_test {

namespace fs = std::filesystem;
using persistence::SourceCheckState;

// Puts a locally edited skill with a source update on offer through its conflict: a check offers
// the update, an edit to the stored files makes the first synchronisation refuse, and that refusal
// records the conflict. A preview then describes it and issues two confirmations, and
// sync_skill_source, the call a plain update uses too, accepts the one that saves the edits first.
// The steps depend on that order, so the tests share a helper that runs them. Outcomes are read
// from the returned error or result, the skill's artifact hash and the rows in the mutations
// table.
SkillsActionError refused(std::string code, std::string message) {
  return SkillsActionError::unavailable(std::move(code), std::move(message));
}

// Both errors carry the code source_conflict_stale and differ only in their message. Comparing
// whole errors keeps a confirmation that does not fit the preview apart from a conflict that has
// ended.
const SkillsActionError k_preview_stale =
    refused("source_conflict_stale", "Source conflict preview is stale");
const SkillsActionError k_not_current =
    refused("source_conflict_stale", "Source conflict is no longer current");

class SourceConflictsTest : public ::testing::Test {
 protected:
  // GTEST_SKIP returns from here and also keeps the test body from running, so no test sees an
  // empty pdf_. Enabling alpha gives the skill the one managed entry that the previews list.
  void SetUp() override {
    if (!world_.git_found()) GTEST_SKIP() << "no Git program on this machine";
    pdf_ = world_.add_sourced_skill("c1", "pdf");
    world_.enable("c1", "alpha");
  }

  // The member offers an update, an agent edits the stored content, and a synchronisation
  // records the conflict. The confirmation of the check.
  std::string record_conflict(const std::string& member = testing::skill_text("pdf", "Newer."),
                              const std::string& edited = "edited through an agent") {
    world_.edit_member("pdf", "SKILL.md", member);
    world_.provider().set_revision("r2");
    auto checked = check_source_inline(world_.service(), "c1");
    EXPECT_TRUE(checked.has_value()) << checked.error();
    // The edit has to follow the check. It changes bytes inside the artifact folder but not the
    // artifact_hash in the skill's row, so the confirmation still fits and the refusal is
    // source_sync_conflict, not source_check_stale.
    world_.edit_stored(pdf_, "SKILL.md", edited);
    const std::string confirmation = checked ? checked->snapshot.confirmation.value_or("") : "";
    EXPECT_EQ(sync_skill_source(world_.service(), "c1", confirmation).error().code(),
              "source_sync_conflict");
    return confirmation;
  }

  SourceConflictPreview preview() {
    auto previewed = preview_source_conflict(world_.service(), "c1");
    EXPECT_TRUE(previewed.has_value()) << previewed.error();
    // A failed preview is reported above and then replaced by an empty one, so the caller's
    // comparisons fail instead of reading a value that is not there.
    return previewed.value_or(SourceConflictPreview{});
  }

  ActionResult<SourceSyncResult> sync(const std::string& confirmation) {
    return sync_skill_source(world_.service(), "c1", confirmation);
  }

  // Hashes the files as they lie in the folder now, although the folder is looked up by the hash
  // it was published under. After an edit the two hashes differ.
  std::string edited_hash() {
    return world_.catalog()
        .catalog()
        ->stored_artifact_content_hash(pdf_.artifact_hash)
        .value()
        .value_or("");
  }

  testing::ActionWorld world_;
  // Taken when the skill was added and not refreshed, so its artifact_hash stays the one from
  // before the edits; world_.reload reads the current row.
  CenterSnapshot pdf_;
};

TEST_F(SourceConflictsTest, ThePreviewBindsEachChoiceToWhatItShows) {
  const std::string check_confirmation = record_conflict();
  const SourceConflictPreview shown = preview();
  EXPECT_EQ(shown.center_id, "c1");
  // The saved hash is what the skill's row records and the actual hash is what the edited files
  // give. Their difference is the conflict.
  EXPECT_EQ(shown.saved_artifact_hash, pdf_.artifact_hash);
  EXPECT_EQ(shown.actual_content_hash, edited_hash());
  EXPECT_NE(shown.actual_content_hash, pdf_.artifact_hash);
  EXPECT_EQ(shown.source_revision, "r2");
  EXPECT_TRUE(shown.git_available);
  ASSERT_EQ(shown.affected_centers.size(), 1u);
  EXPECT_EQ(shown.affected_centers[0],
            (AffectedCenter{"c1", "pdf", {world_.entry("alpha", "pdf")}}));
  // Sixty-four hex digits are the length of a SHA-256 digest, 32 bytes at two digits each. The two
  // digests must differ, or agreeing to one choice would authorise the other.
  EXPECT_TRUE(base::is_lower_hex(shown.keep_center_confirmation, 64));
  EXPECT_TRUE(base::is_lower_hex(shown.save_center_then_sync_confirmation, 64));
  EXPECT_NE(shown.keep_center_confirmation, shown.save_center_then_sync_confirmation);
  // Previewing changes nothing and gives the same confirmations again.
  EXPECT_EQ(preview(), shown);

  // Synchronising accepts neither the confirmation for keeping the center content nor the one from
  // the earlier check, and both refusals come before anything is saved.
  EXPECT_EQ(sync(shown.keep_center_confirmation).error(), k_preview_stale);
  EXPECT_EQ(sync(check_confirmation).error(), k_preview_stale);
  EXPECT_EQ(world_.reload("c1").artifact_hash, pdf_.artifact_hash);
}

TEST_F(SourceConflictsTest, TheResolutionSavesTheEditsForEverySharingSkillThenSyncs) {
  // Another skill stored under the same content shares the edited folder.
  world_.catalog().exec(
      "INSERT INTO centers (id, kind, name, normalized_name, artifact_hash) "
      "VALUES ('c0', 'skill', 'pdf-twin', 'pdf-twin', ?1)",
      pdf_.artifact_hash);
  world_.enable("c0", "beta");
  record_conflict();
  const SourceConflictPreview shown = preview();
  // Both skills are listed because the edited folder belongs to both. c0 comes first although c1
  // was added before it.
  ASSERT_EQ(shown.affected_centers.size(), 2u);
  EXPECT_EQ(shown.affected_centers[0].center_id, "c0");
  EXPECT_EQ(shown.affected_centers[0].managed_entry_paths,
            std::vector<fs::path>{world_.entry("beta", "pdf-twin")});
  EXPECT_EQ(shown.affected_centers[1].center_id, "c1");

  auto resolved = sync(shown.save_center_then_sync_confirmation);
  ASSERT_TRUE(resolved.has_value()) << resolved.error();
  EXPECT_TRUE(resolved->center_saved);
  EXPECT_TRUE(resolved->source_synced);
  EXPECT_TRUE(resolved->version_recorded);
  // This is the hash between the two steps: the save moves c0 and c1 to the edited content, then
  // the synchronisation moves c1 alone on to the source's content.
  EXPECT_EQ(resolved->saved_artifact_hash, shown.actual_content_hash);
  // After a resolution this lists the skills that were saved, whereas a plain synchronisation
  // lists agents such as "alpha".
  EXPECT_EQ(resolved->affected, (std::vector<std::string>{"c0", "c1"}));
  EXPECT_FALSE(resolved->source_error_code.has_value());

  // The twin keeps the edits; the skill took the source's content after saving them.
  EXPECT_EQ(world_.reload("c0").artifact_hash, shown.actual_content_hash);
  EXPECT_EQ(world_.reload("c1").artifact_hash, shown.source_content_hash);
  EXPECT_EQ(testing::read_file(world_.entry("beta", "pdf-twin") / "SKILL.md"),
            "edited through an agent");
  auto check = world_.catalog().catalog()->load_source_check("c1").value();
  ASSERT_TRUE(check.has_value());
  EXPECT_EQ(check->state, SourceCheckState::unchanged);
  EXPECT_FALSE(check->reason_code.has_value());
  // The resolution's last operation is the synchronisation, not the preservation.
  EXPECT_EQ(world_.catalog().count("SELECT COUNT(*) FROM mutations WHERE kind = "
                                   "'preserve_source_conflict' AND state = 'completed'"),
            1);
  EXPECT_EQ(world_.catalog().count("SELECT COUNT(*) FROM mutations WHERE kind = 'sync_skill'"), 1);
}

TEST_F(SourceConflictsTest, UndoneEditsEndTheConflictUntilAnotherCheck) {
  record_conflict();
  // These are the very bytes add_sourced_skill wrote by default, "Does " + "pdf" + " things.", so
  // the folder hashes to pdf_.artifact_hash again and nothing is left to save.
  world_.edit_stored(pdf_, "SKILL.md", testing::skill_text("pdf", "Does pdf things."));
  EXPECT_EQ(preview_source_conflict(world_.service(), "c1").error(), k_not_current);
  // The conflict record is still stored and still routes the call to the resolution, which is why
  // the answer is not source_check_stale yet.
  EXPECT_EQ(sync("whatever").error(), k_not_current);
  // A new check replaces the record.
  ASSERT_TRUE(check_source_inline(world_.service(), "c1").has_value());
  EXPECT_EQ(preview_source_conflict(world_.service(), "c1").error(), k_not_current);
  // With the record replaced, the same call takes the plain path, where "whatever" is not the
  // confirmation of the new check.
  EXPECT_EQ(sync("whatever").error().code(), "source_check_stale");
}

TEST_F(SourceConflictsTest, EditsThatAlreadyAreTheSourcesContentAreSavedAndConfirmed) {
  const std::string same = testing::skill_text("pdf", "Both sides agree.");
  // The member and the stored folder get identical bytes, so the content differs from the saved
  // artifact but not from the source.
  record_conflict(same, same);
  const SourceConflictPreview shown = preview();
  EXPECT_EQ(shown.actual_content_hash, shown.source_content_hash);
  auto resolved = sync(shown.save_center_then_sync_confirmation);
  ASSERT_TRUE(resolved.has_value()) << resolved.error();
  EXPECT_TRUE(resolved->center_saved);
  EXPECT_TRUE(resolved->source_synced);
  EXPECT_EQ(world_.reload("c1").artifact_hash, shown.actual_content_hash);
  // Saving the edits already brings the skill to the source's content. No sync_skill operation
  // follows, source_synced is still true, and operation_id names the preservation.
  EXPECT_EQ(world_.catalog().count("SELECT COUNT(*) FROM mutations WHERE kind = 'sync_skill'"), 0);
  EXPECT_EQ(world_.catalog().count("SELECT COUNT(*) FROM mutations WHERE id = '" +
                                   resolved->operation_id +
                                   "' AND kind = "
                                   "'preserve_source_conflict'"),
            1);
  EXPECT_EQ(world_.catalog().catalog()->load_source_check("c1").value()->state,
            SourceCheckState::unchanged);
}

TEST_F(SourceConflictsTest, ASourceThatMovedOnIsReportedAfterTheSave) {
  record_conflict();
  const SourceConflictPreview shown = preview();
  // A new source revision does not make the preview stale. The confirmation is accepted, the edits
  // are saved, and only the synchronisation after that finds r3 where r2 was checked.
  world_.provider().set_revision("r3");
  auto resolved = sync(shown.save_center_then_sync_confirmation);
  ASSERT_TRUE(resolved.has_value()) << resolved.error();
  EXPECT_TRUE(resolved->center_saved);
  // The call succeeds although the second step was refused, because the save stands. The refusal
  // is carried in the source_error fields, and callers have to look there.
  EXPECT_FALSE(resolved->source_synced);
  EXPECT_EQ(resolved->source_error_code, "source_check_stale");
  EXPECT_EQ(resolved->source_error_message, "source_check_stale");
  EXPECT_EQ(world_.catalog().count("SELECT COUNT(*) FROM mutations WHERE id = '" +
                                   resolved->operation_id +
                                   "' AND kind = "
                                   "'preserve_source_conflict'"),
            1);
  EXPECT_EQ(world_.reload("c1").artifact_hash, shown.actual_content_hash);
}

TEST_F(SourceConflictsTest, AnyChangeAfterThePreviewMakesItsConfirmationStale) {
  struct Case {
    const char* what;
    std::function<void(testing::ActionWorld&)> change;
  };
  // Each change touches a different part of the preview: the actual content hash, the managed
  // entry paths and git_available. In the last one, the first argument of rebuild keeps the
  // operation store and the second leaves the Git probe out.
  const std::vector<Case> cases = {
      {"edited again", [](auto& w) { w.edit_stored(w.reload("c1"), "SKILL.md", "edited twice"); }},
      {"new managed entry", [](auto& w) { w.enable("c1", "beta"); }},
      {"Git disappeared", [](auto& w) { w.rebuild(true, false); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A world for each case keeps one change from making the next case stale. The fixture's own
    // world_ only decides in SetUp whether Git is there.
    testing::ActionWorld world;
    const CenterSnapshot pdf = world.add_sourced_skill("c1", "pdf");
    world.enable("c1", "alpha");
    world.edit_member("pdf", "SKILL.md", "newer");
    world.provider().set_revision("r2");
    auto checked = check_source_inline(world.service(), "c1");
    ASSERT_TRUE(checked.has_value());
    // The next call is made for the conflict it records, and its refusal is dropped; the preview
    // below depends on that record.
    world.edit_stored(pdf, "SKILL.md", "edited");
    (void)sync_skill_source(world.service(), "c1", *checked->snapshot.confirmation);
    auto shown = preview_source_conflict(world.service(), "c1");
    ASSERT_TRUE(shown.has_value()) << shown.error();
    c.change(world);
    EXPECT_EQ(
        sync_skill_source(world.service(), "c1", shown->save_center_then_sync_confirmation).error(),
        k_preview_stale);
    // The confirmation is compared before the save, so the row still names the artifact from
    // before the edit.
    EXPECT_EQ(world.reload("c1").artifact_hash, pdf.artifact_hash);
  }
}

TEST_F(SourceConflictsTest, WithoutGitThePreviewSaysSoAndTheResolutionRefuses) {
  record_conflict();
  // Git goes away before the preview here, so the confirmation is bound to git_available being
  // false and is not stale. That lets the call get as far as the Git requirement.
  world_.rebuild(true, false);
  const SourceConflictPreview shown = preview();
  EXPECT_FALSE(shown.git_available);
  EXPECT_TRUE(base::is_lower_hex(shown.save_center_then_sync_confirmation, 64));
  EXPECT_EQ(sync(shown.save_center_then_sync_confirmation).error(),
            refused("source_conflict_requires_git",
                    "Git is required to save center changes before using the source"));
  EXPECT_EQ(world_.reload("c1").artifact_hash, pdf_.artifact_hash);
}

// The store as it would answer for an agent folder whose name is no longer UTF-8.
class NonTextEntryCatalog final : public testing::DelegatingCatalogPort {
 public:
  using DelegatingCatalogPort::DelegatingCatalogPort;
  // Adds a path with the byte 0xFF, which cannot occur in UTF-8, to the real answer. Only the
  // returned copy changes, and an error from the real catalog passes through as it is.
  base::MessageResult<lifecycle::ContentRemovalImpact> load_managed_skill(
      const std::string& center_id) const override {
    auto impact = real_->load_managed_skill(center_id);
    if (impact) impact->managed_entry_paths.push_back("/home/ada/.gamma/\xff/pdf");
    return impact;
  }
};

TEST_F(SourceConflictsTest, AnEntryPathThatIsNotTextRefusesThePreviewInsteadOfBindingNothing) {
  record_conflict();
  // The wrapper takes effect at the rebuild below, so the conflict was recorded through the real
  // catalog, and both work on the same store.
  world_.use_catalog(std::make_shared<NonTextEntryCatalog>(world_.catalog().catalog()));
  world_.rebuild();
  const SkillsActionError unwritable =
      SkillsActionError::state_failed("path contains invalid UTF-8 characters");
  EXPECT_EQ(preview_source_conflict(world_.service(), "c1").error(), unwritable);
  // Neither the digest of empty input nor anything else resolves the conflict.
  EXPECT_EQ(sync(base::sha256_hex("")).error(), unwritable);
  EXPECT_EQ(world_.reload("c1").artifact_hash, pdf_.artifact_hash);
  // No preservation was even started: the path is refused before any operation is recorded.
  EXPECT_EQ(world_.catalog().count(
                "SELECT COUNT(*) FROM mutations WHERE kind = 'preserve_source_conflict'"),
            0);
}

}  // namespace source_conflicts_test
}  // namespace corvane::catalog
