/*
 * Exercises taking a published artifact out of the store in steps: its tree is moved aside, then
 * either restored or purged. The fixture publishes a sample bundle and keeps one removal record,
 * whose two paths say where the tree is now and where it would go. The parameterized tests first
 * force the disk into one combination of stored tree and moved copy, then run a single step on it.
 * Modes live in a separate folder named by the hash, so they are checked apart from the tree.
 */
#include <gtest/gtest.h>

#include "corvane/persistence/artifacts/artifact_store.hpp"
#include "corvane/persistence/testing/artifact_test_support.hpp"

namespace corvane::persistence {
namespace removal_test {

namespace fs = std::filesystem;
using testing::sample_bundle;
using testing::TempDir;

class Removal : public ::testing::Test {
 protected:
  // The order matters: the hash is only known once the bundle is staged, and the removal record is
  // built from that hash. A fatal failure here keeps the test body from running.
  void SetUp() override {
    auto staged = stage_artifact(root(), "stage", sample_bundle());
    ASSERT_TRUE(staged);
    ASSERT_TRUE(publish_staged_artifact(root(), *staged));
    hash_ = staged->artifact_hash;
    auto removal = new_artifact_removal(root(), "rm", hash_);
    ASSERT_TRUE(removal);
    removal_ = *removal;
  }

  fs::path root() const { return dir_.path() / "content"; }
  fs::path modes() const { return root() / ".file-modes" / hash_; }
  bool artifact() const { return fs::is_directory(removal_.final_path); }
  bool removed_copy() const { return fs::is_directory(removal_.staged_path); }

  // Brings the disk into one of the four states of a removal.
  void arrange(bool with_artifact, bool with_removal) {
    // The move yields "copy only", and the other states follow from it: copying back gives both,
    // and dropping the copy then leaves the artifact alone, or nothing if it was not copied back.
    // The modes stay on disk in all four.
    ASSERT_TRUE(move_artifact_to_removal(root(), removal_));
    if (with_artifact)
      fs::copy(removal_.staged_path, removal_.final_path, fs::copy_options::recursive);
    if (!with_removal) fs::remove_all(removal_.staged_path);
  }

  TempDir dir_;
  std::string hash_;
  StagedArtifact removal_;
};

TEST_F(Removal, NewRemovalBuildsPathsWithoutTouchingTheDisk) {
  EXPECT_EQ(removal_.staged_path, root() / ".removals/rm");
  EXPECT_EQ(removal_.final_path, root() / "sha256" / hash_);
  // Building a record for a hash that was never stored succeeds; the absence only shows when the
  // move looks at the disk.
  auto none = new_artifact_removal(root(), "rm2", "v2-" + std::string(64, '0'));
  ASSERT_TRUE(none);
  EXPECT_EQ(move_artifact_to_removal(root(), *none).error().message(),
            "artifact operation failed: managed artifact is missing");
  // Both arguments are bad here, so the message also pins the order of the checks: the operation
  // identifier is judged before the hash.
  EXPECT_EQ(new_artifact_removal(root(), "a b", "zz").error().message(),
            "artifact operation failed: unsafe operation identifier");
}

TEST_F(Removal, MoveIsIdempotentAndKeepsTheModes) {
  ASSERT_TRUE(move_artifact_to_removal(root(), removal_));
  EXPECT_FALSE(artifact());
  EXPECT_TRUE(removed_copy());
  EXPECT_TRUE(fs::exists(modes()));
  // The second move finds the tree already aside and counts that as done, so a step can be
  // repeated after an interruption.
  ASSERT_TRUE(move_artifact_to_removal(root(), removal_));
  EXPECT_TRUE(removed_copy());
}

// A removal record spelled otherwise (trailing separators) moves the artifact aside and back
// whole: the folder it goes to is never made in its place first, so no repeat of a step finds an
// empty folder there and drops the content for it.
TEST_F(Removal, ARecordSpelledOtherwiseMovesTheArtifactAsideAndBackWhole) {
  StagedArtifact spelled = removal_;
  spelled.staged_path = removal_.staged_path.string() + "/";
  spelled.final_path = removal_.final_path.string() + "//";
  const std::string skill = sample_bundle().files[0].bytes;
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto moved = move_artifact_to_removal(root(), spelled);
    ASSERT_TRUE(moved) << attempt << ": " << moved.error().message();
    EXPECT_FALSE(artifact());
    EXPECT_EQ(testing::read_file(removal_.staged_path / "SKILL.md"), skill);
  }
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto restored = restore_artifact_from_removal(root(), spelled);
    ASSERT_TRUE(restored) << attempt << ": " << restored.error().message();
    EXPECT_FALSE(removed_copy());
    EXPECT_EQ(testing::read_file(removal_.final_path / "SKILL.md"), skill);
  }
  // The artifact is back in its place by now, so this purge has no copy to delete and must leave
  // the tree and its modes alone.
  ASSERT_TRUE(purge_artifact_removal(root(), spelled));
  EXPECT_EQ(testing::read_file(removal_.final_path / "SKILL.md"), skill);
  EXPECT_TRUE(fs::exists(modes()));
}

struct StateCase {
  const char* name;
  bool artifact;
  bool removal;
};

class RemovalStates : public Removal, public ::testing::WithParamInterface<StateCase> {};

// A lone copy is moved back. With both present the stored artifact wins and the copy is dropped;
// with the artifact alone there is nothing left to do. Only when both are gone does restoring
// fail.
TEST_P(RemovalStates, RestoreBringsBackOrDropsTheCopy) {
  arrange(GetParam().artifact, GetParam().removal);
  auto restored = restore_artifact_from_removal(root(), removal_);
  if (!GetParam().artifact && !GetParam().removal) {
    ASSERT_FALSE(restored);
    EXPECT_EQ(restored.error().message(),
              "artifact operation failed: managed artifact cannot be restored");
    return;
  }
  ASSERT_TRUE(restored) << restored.error().message();
  EXPECT_TRUE(artifact());
  EXPECT_FALSE(removed_copy());
  EXPECT_TRUE(fs::exists(modes()));
}

TEST_P(RemovalStates, PurgeRemovesTheCopyAndTheModesOnlyWhenTheArtifactIsGone) {
  arrange(GetParam().artifact, GetParam().removal);
  ASSERT_TRUE(purge_artifact_removal(root(), removal_));
  EXPECT_FALSE(removed_copy());
  EXPECT_EQ(artifact(), GetParam().artifact);
  // The modes go with the last tree: in the "Neither" case they are still on disk after the setup,
  // and the purge has to clear them.
  EXPECT_EQ(fs::exists(modes()), GetParam().artifact);
  ASSERT_TRUE(purge_artifact_removal(root(), removal_));
}

TEST_P(RemovalStates, MoveSucceedsUnlessNothingIsThere) {
  arrange(GetParam().artifact, GetParam().removal);
  auto moved = move_artifact_to_removal(root(), removal_);
  if (GetParam().artifact && !GetParam().removal) {
    ASSERT_TRUE(moved);
    EXPECT_FALSE(artifact());
  } else if (!GetParam().artifact && !GetParam().removal) {
    EXPECT_EQ(moved.error().message(), "artifact operation failed: managed artifact is missing");
  } else {
    ASSERT_TRUE(moved);
    // With only the copy left the move was already done. With both present it reports success but
    // leaves the stored artifact where it is.
    EXPECT_EQ(artifact(), GetParam().artifact);
  }
}

INSTANTIATE_TEST_SUITE_P(FourStates, RemovalStates,
                         ::testing::Values(StateCase{"ArtifactOnly", true, false},
                                           StateCase{"RemovalOnly", false, true},
                                           StateCase{"Both", true, true},
                                           StateCase{"Neither", false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Removal, EveryStepRefusesARecordPointingAtStaging) {
  StagedArtifact wrong = removal_;
  wrong.staged_path = root() / ".staging/rm";
  // The three steps share one signature, so one loop can call them through function pointers. The
  // purge runs last, and the artifact must still be there after it.
  for (auto step :
       {&move_artifact_to_removal, &restore_artifact_from_removal, &purge_artifact_removal}) {
    auto result = step(root(), wrong);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(),
              "artifact operation failed: artifact removal escapes private storage");
  }
  EXPECT_TRUE(artifact());
}

}  // namespace removal_test
}  // namespace corvane::persistence
