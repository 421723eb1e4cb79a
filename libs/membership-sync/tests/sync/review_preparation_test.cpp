// What a reviewed operation is prepared against, on the devices of sync_world.hpp.
#include "corvane/membership_sync/sync/review_preparation.hpp"

#include <gtest/gtest.h>

#include "corvane/snapshot_format/snapshot_digest.hpp"
#include "sync_world.hpp"

namespace corvane::membership_sync {
namespace review_preparation_test {

namespace sf = snapshot_format;
using sync_testing::SyncWorldTest;

// Adds one step to the two-device world: taking a device's library as the snapshot files that both
// prepare calls expect. The tests hand those files over themselves, so they can compare a prepared
// context with exactly what went in.
class ReviewPreparationTest : public SyncWorldTest {
 protected:
  SnapshotFiles local_files(const sync_testing::SyncDevice& device) {
    auto files = encode_local_projection(*device.services.ports);
    EXPECT_TRUE(files.has_value());
    // The check above does not stop the test, so a failed encoding yields an empty set here
    // instead of reading a value that is not there; the test is already marked failed.
    return files.value_or(SnapshotFiles{});
  }
};

TEST_F(ReviewPreparationTest, NothingCanBeReviewedBeforeTheCloudHoldsAState) {
  const SnapshotFiles local = local_files(a_);
  auto review = prepare_review_context(a_.services.git, binding_, a_.credential, local, 1);
  ASSERT_FALSE(review.has_value());
  EXPECT_EQ(review.error().code(), "snapshot_sync_cloud_state_required");
  auto conflicts = prepare_conflict_context(a_.services.git, binding_, a_.credential, local, 1);
  ASSERT_FALSE(conflicts.has_value());
  EXPECT_EQ(conflicts.error().code(), "snapshot_sync_cloud_state_required");
  // Neither refused call may publish the local files as a first state: the cloud's main branch
  // still has no revision.
  EXPECT_EQ(cloud_main(), "");
}

TEST_F(ReviewPreparationTest, UnrelatedHistoriesCanBeReviewedButNotResolved) {
  // B is edited and never synchronized, so it shares no commit with A, and its digest differs from
  // the one A publishes. A mix-up of the local and cloud sides would show in the digests below.
  set_preference(b_, "theme", "\"light\"");
  auto published = sync(a_);
  ASSERT_TRUE(published.has_value()) << published.error().code();
  const SnapshotAcceptance cloud =
      std::get<SyncOutcome::Confirmed>(published->outcome).baseline.accepted;
  const SnapshotFiles local = local_files(b_);

  // Finding conflicts takes a three-way merge, and B has no agreed state to serve as its base. The
  // review below compares just two sides, so it succeeds with the same arguments.
  auto conflicts = prepare_conflict_context(b_.services.git, binding_, b_.credential, local, 2);
  ASSERT_FALSE(conflicts.has_value());
  EXPECT_EQ(conflicts.error().code(), "snapshot_sync_merge_base_required");

  auto review = prepare_review_context(b_.services.git, binding_, b_.credential, local, 2);
  ASSERT_TRUE(review.has_value()) << review.error().code();
  EXPECT_EQ(review->cloud.accepted, cloud);
  EXPECT_EQ(review->cloud.binding, binding_);
  EXPECT_EQ(sf::snapshot_digest(review->cloud_files), cloud.snapshot_digest);
  EXPECT_EQ(review->local_digest, sf::snapshot_digest(local));
  // Preparing a review also commits the local files to B's own repository, so they can be read
  // back by revision.
  EXPECT_EQ(b_.repository->read_snapshot_tree(review->local_revision).value(), local);
  EXPECT_EQ(review->previous, std::nullopt);
  // Nothing reached the cloud.
  EXPECT_EQ(cloud_main(), cloud.revision);
}

TEST_F(ReviewPreparationTest, AConflictIsPreparedFromTheAgreedBaseAndResolvedWithTheAnswers) {
  ASSERT_TRUE(sync(a_).has_value());
  ASSERT_TRUE(sync(b_).has_value());
  // Taken before either edit, since this is the base that the merge has to start from.
  const std::optional<SnapshotSyncBaseline> agreed = baseline(b_);
  // Both devices change the same key to different values and A alone publishes, which leaves B
  // with exactly one conflict.
  set_preference(a_, "theme", "\"dark\"");
  set_preference(b_, "theme", "\"light\"");
  ASSERT_TRUE(sync(a_).has_value());
  const SnapshotFiles local = local_files(b_);

  auto context = prepare_conflict_context(b_.services.git, binding_, b_.credential, local, 5);
  ASSERT_TRUE(context.has_value()) << context.error().code();
  EXPECT_EQ(context->basis.previous, agreed);
  // The base is the tree of the revision B last agreed on, not the one A has published since.
  EXPECT_EQ(context->base_files,
            b_.repository->read_snapshot_tree(agreed->accepted.revision).value());
  EXPECT_EQ(context->local_files, local);

  // Missing answers are not an error: the call succeeds and hands back the conflicts that are
  // still open.
  auto open = resolve_prepared_conflicts(b_.services.git, *context, {});
  ASSERT_TRUE(open.has_value()) << open.error().code();
  const auto* unresolved = std::get_if<ConflictResolutionOutcome::Unresolved>(&open->outcome);
  ASSERT_NE(unresolved, nullptr);
  ASSERT_EQ(unresolved->conflicts.size(), 1u);

  const SnapshotConflict conflict = unresolved->conflicts.front();
  const std::vector<SnapshotConflictResolution> take_cloud = {
      {conflict, {sync_contracts::SnapshotConflictChoice::Remote{}}}};
  auto resolved = resolve_prepared_conflicts(b_.services.git, *context, take_cloud);
  ASSERT_TRUE(resolved.has_value()) << resolved.error().code();
  const auto* files = std::get_if<ConflictResolutionOutcome::Resolved>(&resolved->outcome);
  ASSERT_NE(files, nullptr);
  // The theme is B's sole change since the base, so taking the cloud's value for it gives exactly
  // the snapshot A published.
  EXPECT_EQ(sf::snapshot_digest(files->files), context->basis.cloud.accepted.snapshot_digest);

  // An answer to a conflict that does not exist keeps the resolver's code.
  SnapshotConflict elsewhere = conflict;
  // Everything but the pointer still matches the real conflict, so the pointer alone must be
  // enough for a refusal.
  elsewhere.pointer = "/language";
  const std::vector<SnapshotConflictResolution> unknown = {
      {elsewhere, {sync_contracts::SnapshotConflictChoice::Remote{}}}};
  auto refused = resolve_prepared_conflicts(b_.services.git, *context, unknown);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code(), "snapshot_resolution_unknown_conflict");
}

}  // namespace review_preparation_test
}  // namespace corvane::membership_sync
