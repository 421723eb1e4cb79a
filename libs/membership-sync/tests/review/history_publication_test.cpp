// Publishing a history restore: a second device restores the first version the service keeps,
// keeping its own local state as a cloud version, over the loopback cloud with a history.
#include <gtest/gtest.h>

#include "../history/history_cloud.hpp"
#include "corvane/membership_sync/review/reviewed_apply.hpp"
#include "corvane/membership_sync/sync/review_preparation.hpp"
#include "corvane/snapshot_format/snapshot_digest.hpp"

namespace corvane::membership_sync::testing {
namespace history_publication_test {

using sync_contracts::SnapshotPendingProtection;

// Each test starts with the cloud on second_, first_ below it as an older version, and other_
// holding a restore candidate that has been committed but not published. The candidate has no
// reviewed intent yet, so a test that means to publish sets one on its own copy.
class HistoryPublicationTest : public HistoryCloudTest {
 protected:
  void SetUp() override {
    HistoryCloudTest::SetUp();
    // A fatal assertion in the base SetUp returns from that function alone, so without this check
    // the steps below would run on a device that was never opened.
    if (HasFatalFailure()) return;
    first_ = publish_version(device_, notes_library("first\n"), 1'700'000'000);
    second_ = publish_version(device_, notes_library("second\n"), 1'700'000'100);
    other_ = open_device(binding_, std::string(32, 'e'));
    ASSERT_NE(other_.repository, nullptr);
    // The local text "mine\n" is in neither published version, so the local state differs both
    // from the cloud head and from the version to restore.
    auto basis = prepare_review_context(other_.services, binding_, other_.credential,
                                        notes_library("mine\n"), 1'700'000'200);
    ASSERT_TRUE(basis) << code_of(basis);
    basis_ = std::move(*basis);
    auto lookup =
        lookup_restore_version(binding_, other_.credential, other_.services.history_remote.get(),
                               first_.accepted.revision);
    ASSERT_TRUE(lookup) << code_of(lookup);
    lookup_ = *lookup;
    const SnapshotRemoteAccess access{account_, binding_.git_uri, "main", binding_.generation};
    auto files = fetch_history_version_files(other_.services, access, other_.credential, lookup_);
    ASSERT_TRUE(files) << code_of(files);
    // The braces tie the candidate to the reviewed cloud head, local revision and local digest.
    // intent() later dereferences protected_revision unchecked, so it relies on this call, made
    // with the flag set to true, having filled it.
    auto candidate = commit_history_restore_candidate(
        *other_.repository,
        {basis_.cloud.accepted.revision, basis_.local_revision, basis_.local_digest}, lookup_,
        *files, true, 1'700'000'300);
    ASSERT_TRUE(candidate) << code_of(candidate);
    candidate_ = *candidate;
  }

  // Used both as the input of the publication and as the expected content of the pinned record, so
  // the two cannot drift apart.
  SnapshotReviewedSyncIntent intent() const {
    return {{},
            SnapshotPendingProtection{
                SnapshotPendingProtection::CloudVersion{*candidate_.protected_revision}},
            lookup_};
  }

  SnapshotSyncBaseline first_;
  SnapshotSyncBaseline second_;
  Device other_;
  SyncReviewBasis basis_;
  SnapshotHistoryLookup lookup_;
  HistoryRestoreCandidate candidate_;
};

TEST_F(HistoryPublicationTest, TheRestoredVersionBecomesTheCloudHeadAndTheProgressSaysSo) {
  HistoryRestoreCandidate published = candidate_;
  published.intent = intent();
  SnapshotHistoryRestoreProgress progress;
  auto baseline =
      publish_history_restore(other_.services, basis_, other_.credential,
                              *other_.services.history_remote, lookup_, published, progress);
  ASSERT_TRUE(baseline) << code_of(baseline);
  // The cloud head is the very commit made in SetUp: publishing pushes the candidate and does not
  // write another commit.
  EXPECT_EQ(cloud_main(), candidate_.candidate);
  // A restore pairs a new revision with old content: the revision is the candidate's, the digest
  // is that of "first\n".
  EXPECT_EQ(baseline->accepted,
            (SnapshotAcceptance{candidate_.candidate, first_.accepted.snapshot_digest}));
  EXPECT_EQ(baseline->local_projection_digest, first_.local_projection_digest);
  EXPECT_EQ(progress.candidate, candidate_.candidate);
  EXPECT_EQ(progress.accepted, baseline->accepted);
  EXPECT_EQ(progress.protection,
            (SnapshotImportProtectionReceipt{SnapshotImportProtectionReceipt::CloudVersion{
                *candidate_.protected_revision, baseline->accepted}}));
  // The record outlives the publication, since the local import has still to follow.
  auto pending = other_.repository->read_pending_sync().value();
  ASSERT_TRUE(pending);
  EXPECT_EQ(pending->candidate.text(), candidate_.candidate);
  EXPECT_EQ(pending->reviewed, intent());
}

// The three refusals share one progress object and one push count, so the checks at the end cover
// them together.
TEST_F(HistoryPublicationTest,
       ARestoreIsNotPublishedWithoutItsIntentOrForAVersionDescribedOtherwise) {
  const std::size_t pushed = pushes();
  SnapshotHistoryRestoreProgress progress;
  EXPECT_EQ(code_of(publish_history_restore(other_.services, basis_, other_.credential,
                                            *other_.services.history_remote, lookup_, candidate_,
                                            progress)),
            "snapshot_baseline_invalid");

  HistoryRestoreCandidate published = candidate_;
  published.intent = intent();
  // The revision still matches and the acceptance time is one microsecond off, which shows that
  // the description is compared beyond its revision.
  SnapshotHistoryLookup later = lookup_;
  later.version.accepted_at_unix_micros += 1;
  EXPECT_EQ(
      code_of(publish_history_restore(other_.services, basis_, other_.credential,
                                      *other_.services.history_remote, later, published, progress)),
      "snapshot_history_version_unavailable");

  // A candidate whose tree is not the version's.
  HistoryRestoreCandidate other_tree = published;
  // This commit exists in the device's repository but holds "mine\n" where the version holds
  // "first\n", so the refusal comes from the content and not from a missing object.
  other_tree.candidate = basis_.local_revision;
  EXPECT_EQ(code_of(publish_history_restore(other_.services, basis_, other_.credential,
                                            *other_.services.history_remote, lookup_, other_tree,
                                            progress)),
            "snapshot_sync_remote_content_mismatch");

  EXPECT_EQ(pushes(), pushed);
  EXPECT_EQ(cloud_main(), second_.accepted.revision);
  EXPECT_EQ(other_.repository->read_pending_sync().value(), std::nullopt);
  // Progress still equals a default-constructed one, so no refused call reported a step as done.
  EXPECT_EQ(progress, SnapshotHistoryRestoreProgress{});
}

}  // namespace history_publication_test
}  // namespace corvane::membership_sync::testing
