/*
 * Checks how a conflict preview reacts as answers are added to one fixed three-way merge. The
 * fixture builds base, local and remote snapshots in memory, and each test passes them with a list
 * of answers to the preview function. One test walks from no answers to a full set and compares
 * what is open with what is decided. The other expects a specific error code for each kind of
 * unfit answer.
 */
#include "corvane/membership_sync/conflicts/conflict_preview.hpp"

#include <gtest/gtest.h>

#include "../merge/git_snapshot_fixture.hpp"
#include "../merge/snapshot_builder.hpp"
#include "corvane/snapshot_format/snapshot_keys.hpp"

namespace corvane::membership_sync::testing {
namespace conflict_preview_test {

using Kind = sync_contracts::SnapshotConflictKind;
using Choice = sync_contracts::SnapshotConflictChoice;
using Value = sync_contracts::SnapshotConflictValue;
using sync_contracts::SnapshotConflict;

class ConflictPreviewTest : public GitSnapshotTest {
 protected:
  // Each call builds a fresh library, so the edits made to the local and remote copies in SetUp
  // leave the base as it is.
  static SnapshotBuilder library() {
    SnapshotBuilder b;
    b.skill("Alpha", {{"notes.md", {"one\n", false}}});
    b.skill("Beta", {{"notes.md", {"beta\n", false}}});
    return b;
  }

  void SetUp() override {
    // GoogleTest calls only the most derived SetUp, so the parent fixture's has to be called here.
    GitSnapshotTest::SetUp();
    // Locally Beta is deleted and Alpha's notes edited; in the cloud Alpha's notes are edited
    // otherwise and a new subagent uses Beta.
    SnapshotBuilder local = library(), remote = library();
    local.without_skill("Beta").skill_file("Alpha", "notes.md", "local\n");
    remote.subagent("Reviewer", {"Beta"}).skill_file("Alpha", "notes.md", "remote\n");
    base_ = library().files();
    local_ = local.files();
    remote_ = remote.files();
  }

  SyncResult<ConflictResolutionPreview> preview(
      const std::vector<SnapshotConflictResolution>& resolutions) {
    return preview_conflict_resolutions(base_, local_, remote_, merger_, resolutions);
  }

  // Members are initialized in declaration order: these paths must stay above the conflicts built
  // from them. The file names are appended directly, so object_directory has to end its result
  // with a slash.
  const std::string alpha_ = object_directory("skills", "Alpha");
  const std::string beta_ = object_directory("skills", "Beta");
  const std::string reviewer_ = object_directory("subagents", "Reviewer") + "object.json";
  const SnapshotConflict notes_{alpha_ + "content/notes.md", "", Kind::file};
  // Located at the missing skill's directory, not at the subagent that names it; that use appears
  // under `related`.
  const SnapshotConflict beta_reference_{beta_, "", Kind::invalid_references};
  SnapshotFiles base_, local_, remote_;
};

TEST_F(ConflictPreviewTest, OpenConflictsShowTheirThreeSidesAndAnswersTheirResolvedValue) {
  auto open = preview({});
  ASSERT_TRUE(open) << code_of(open);
  EXPECT_TRUE(open->decisions.empty());
  // Beta is already missing locally while Reviewer needs it, yet only the notes conflict is
  // reported until it is answered.
  ASSERT_EQ(open->open.size(), 1u);
  EXPECT_EQ(open->open[0].conflict, notes_);
  EXPECT_EQ(open->open[0].base, Value::from_file("one\n", false));
  EXPECT_EQ(open->open[0].local, Value::from_file("local\n", false));
  EXPECT_EQ(open->open[0].remote, Value::from_file("remote\n", false));

  // The notes answered: the missing Beta is the conflict now, shown with where it is used.
  const SnapshotConflictResolution notes{notes_, {Choice::Text{"merged\n", false}}};
  auto second = preview({notes});
  ASSERT_TRUE(second) << code_of(second);
  ASSERT_EQ(second->decisions.size(), 1u);
  EXPECT_EQ(second->decisions[0].conflict, notes_);
  EXPECT_EQ(second->decisions[0].value, Value::from_file("merged\n", false));
  ASSERT_EQ(second->open.size(), 1u);
  EXPECT_EQ(second->open[0].conflict, beta_reference_);
  // Beta's files: none here, all of them in the base and the cloud.
  EXPECT_EQ(second->open[0].local, (Value{Value::Object{}}));
  const auto* in_remote = std::get_if<Value::Object>(&second->open[0].remote.value);
  ASSERT_NE(in_remote, nullptr);
  EXPECT_FALSE(in_remote->files.empty());
  // The remote edits never touch Beta, so its files there equal the base's.
  EXPECT_EQ(second->open[0].base, second->open[0].remote);
  ASSERT_EQ(second->open[0].related.size(), 1u);
  EXPECT_EQ(second->open[0].related[0].location,
            (SnapshotConflict{reviewer_, "/skills", Kind::invalid_references}));

  // Everything answered: nothing open, the reference decision first.
  auto done = preview({notes, {beta_reference_, {Choice::Remote{}}}});
  ASSERT_TRUE(done) << code_of(done);
  EXPECT_TRUE(done->open.empty());
  ASSERT_EQ(done->decisions.size(), 2u);
  // Decisions do not follow the order of the request, which gave the notes answer first.
  EXPECT_EQ(done->decisions[0].conflict, beta_reference_);
  EXPECT_TRUE(std::holds_alternative<Value::Object>(done->decisions[0].value.value));
  ASSERT_EQ(done->decisions[0].related.size(), 1u);
  EXPECT_EQ(done->decisions[1].conflict, notes_);
}

TEST_F(ConflictPreviewTest, AnswersThatDoNotFitTheConflictsAreRefused) {
  const SnapshotConflictResolution notes{notes_, {Choice::Local{}}};
  // The same answer is accepted above alongside the notes answer; alone it names a conflict that
  // has not come up yet.
  EXPECT_EQ(code_of(preview({{beta_reference_, {Choice::Remote{}}}})),
            "snapshot_resolution_unknown_conflict");
  // Repeating a conflict is refused even when both answers agree.
  EXPECT_EQ(code_of(preview({notes, notes})), "snapshot_resolution_duplicate");
  EXPECT_EQ(code_of(preview({{notes_, {Choice::Json{json::Value(1)}}}})),
            "snapshot_resolution_invalid_choice");
  // Text is a valid choice for a file, so here the refusal comes from the conflict marker in its
  // content.
  EXPECT_EQ(code_of(preview({{notes_, {Choice::Text{"<<<<<<< ours\n", false}}}})),
            "snapshot_resolution_unresolved_markers");
}

}  // namespace conflict_preview_test
}  // namespace corvane::membership_sync::testing
