// The reviewed apply steps against a real snapshot repository and the loopback cloud: a second
// device of the account reviews the cloud head that the first device published.
#include "corvane/membership_sync/review/reviewed_apply.hpp"

#include <gtest/gtest.h>

#include "../publication/cloud_fixture.hpp"
#include "corvane/membership_sync/publication/candidate_publication.hpp"
#include "corvane/membership_sync/sync/review_preparation.hpp"
#include "corvane/snapshot_format/snapshot_codec.hpp"
#include "corvane/snapshot_format/snapshot_digest.hpp"

namespace corvane::membership_sync::testing {
namespace reviewed_apply_test {

using host_services::SnapshotGitResult;
using sync_contracts::GitRevision;
using sync_contracts::SnapshotPendingProtection;

// The repository, with a concurrent operation that pins its own record right after each read.
class RacingStore final : public SnapshotGitStore {
 public:
  // Takes the real repository and the record that the simulated competitor pins; sharing the
  // repository lets the test inspect the outcome directly.
  RacingStore(std::shared_ptr<SnapshotGitStore> inner, SnapshotPendingSync theirs)
      : inner_(std::move(inner)), theirs_(std::move(theirs)) {}

  // The caller receives the value read before the competing pin, so what it holds is already out
  // of date when it returns. A failed read is passed on without pinning.
  SnapshotGitResult<std::optional<SnapshotPendingSync>> read_pending_sync() override {
    auto read = inner_->read_pending_sync();
    if (read) {
      // The value just read is given as the expected one, so the competitor follows the same
      // compare-then-write rule as the code under test.
      EXPECT_TRUE(inner_->pin_pending_sync(*read, theirs_));
    }
    return read;
  }
  // Plain forwarding: a refusal seen by the caller is the real repository's comparison at work,
  // not something made up by this wrapper.
  SnapshotGitResult<void> pin_pending_sync(const std::optional<SnapshotPendingSync>& expected,
                                           const SnapshotPendingSync& record) override {
    return inner_->pin_pending_sync(expected, record);
  }
  SnapshotGitResult<void> clear_pending_sync(const SnapshotPendingSync& expected) override {
    return inner_->clear_pending_sync(expected);
  }
  SnapshotGitResult<std::optional<std::string>> read_account_head() override {
    return inner_->read_account_head();
  }
  SnapshotGitResult<SnapshotFiles> read_snapshot_tree(const std::string& revision) override {
    return inner_->read_snapshot_tree(revision);
  }
  SnapshotGitResult<std::string> write_snapshot_commit(
      const SnapshotFiles& files, std::span<const std::string> parents,
      const host_services::SnapshotCommitRequest& request) override {
    return inner_->write_snapshot_commit(files, parents, request);
  }
  SnapshotGitResult<void> advance_account_head(const std::optional<std::string>& expected,
                                               const std::string& revision) override {
    return inner_->advance_account_head(expected, revision);
  }
  SnapshotGitResult<std::optional<std::string>> merge_base(const std::string& a,
                                                           const std::string& b) override {
    return inner_->merge_base(a, b);
  }

 private:
  std::shared_ptr<SnapshotGitStore> inner_;
  SnapshotPendingSync theirs_;
};

// device_ has published the default notes library, which cloud_ describes, and other_ is a second
// device of the same binding with no baseline of its own. Tests review from other_ and use device_
// when the cloud has to move or a device with a baseline is needed.
class ReviewedApplyTest : public CloudTest {
 protected:
  void SetUp() override {
    CloudTest::SetUp();
    if (HasFatalFailure()) return;
    SyncContext context = observe(device_, notes_library());
    // The observed local revision is itself the candidate, so the first cloud head is the commit
    // that device_ recorded for its library.
    auto published =
        publish_candidate(device_.services, context, context.local_revision, notes_library(), {});
    ASSERT_TRUE(published) << code_of(published);
    // std::get throws if the outcome is anything but Confirmed, which fails the test here instead
    // of leaving cloud_ empty.
    cloud_ = std::get<SyncOutcome::Confirmed>(published->outcome).baseline;
    other_ = open_device(binding_, std::string(32, 'e'));
    ASSERT_NE(other_.repository, nullptr);
  }

  // A function that returns a value cannot use ASSERT macros, so a failure is recorded and an
  // empty basis returned; the test then runs on and may report follow-up failures, of which the
  // first is the one to read.
  SyncReviewBasis review(const SnapshotFiles& local, std::int64_t now = 1'700'000'000) {
    auto basis = prepare_review_context(other_.services, binding_, other_.credential, local, now);
    EXPECT_TRUE(basis) << code_of(basis);
    return basis ? std::move(*basis) : SyncReviewBasis{};
  }

  // Returns the line git prints for one commit: its own id, then its parents in their stored
  // order, then a newline. A commit c with parents p and q gives "c p q\n", so a comparison checks
  // the number and order of the parents too.
  std::string parents_of(const std::string& revision) {
    return plain_git(
        {"--git-dir=" + cloud_repository_.native(), "rev-list", "--parents", "-n", "1", revision});
  }

  // The simplest reviewed intent: no source mappings, nothing kept of the local state, and no
  // history version.
  SnapshotReviewedSyncIntent overwrite_intent() const {
    return {
        {}, SnapshotPendingProtection{SnapshotPendingProtection::DirectOverwrite{}}, std::nullopt};
  }

  SnapshotSyncBaseline cloud_;
  Device other_;
};

// The digest is computed from the files passed in, while the revision is read back from the
// repository, so the two halves of the local state are checked by separate routes.
TEST_F(ReviewedApplyTest, TheBasisIsTheCloudHeadAndTheRecordedLocalSnapshot) {
  const SyncReviewBasis basis = review(notes_library("mine\n"));
  EXPECT_EQ(basis.cloud, cloud_);
  EXPECT_EQ(basis.cloud_files, notes_library());
  EXPECT_EQ(basis.previous, std::nullopt);
  EXPECT_EQ(basis.local_digest, snapshot_format::snapshot_digest(notes_library("mine\n")));
  // Preparing a review is not free of writes: it records the local files as a commit and puts the
  // account head on it.
  EXPECT_EQ(other_.repository->read_account_head().value(), basis.local_revision);
}

TEST_F(ReviewedApplyTest, ConflictsNeedAMergeBaseWhereAReviewDoesNot) {
  // No baseline, and a local history unrelated to the cloud's.
  const SnapshotFiles local = notes_library("mine\n");
  // other_ recorded "mine\n" in a history of its own, so it shares no ancestor with the cloud
  // head, and it has no baseline to take a base from.
  auto conflicts =
      prepare_conflict_context(other_.services, binding_, other_.credential, local, 1'700'000'000);
  EXPECT_EQ(code_of(conflicts), "snapshot_sync_merge_base_required");
  // The same inputs are accepted by the plain review, so the refusal above belongs to conflict
  // preparation alone.
  EXPECT_EQ(review(local).cloud, cloud_);

  // The first device, whose baseline is the cloud head, has its base and the merge to resolve.
  auto context = prepare_conflict_context(device_.services, binding_, device_.credential,
                                          notes_library("second\n"), 1'700'000'100);
  ASSERT_TRUE(context) << code_of(context);
  EXPECT_EQ(context->base_files, notes_library());
  EXPECT_EQ(context->local_files, notes_library("second\n"));
  EXPECT_EQ(context->basis.previous, cloud_);
  // No decisions are passed because none are needed: base and cloud both hold the default library
  // and the local side alone changed to "second\n", so the three-way merge takes the local files.
  auto outcome = resolve_prepared_conflicts(device_.services, *context, {});
  ASSERT_TRUE(outcome) << code_of(outcome);
  const auto* resolved = std::get_if<ConflictResolutionOutcome::Resolved>(&outcome->outcome);
  ASSERT_NE(resolved, nullptr);
  EXPECT_EQ(resolved->files, notes_library("second\n"));
}

// Follows one resolution through its whole order: publish and pin, store the baseline as the
// import would, then finish. The account head and the pending record are checked between the steps
// because they may change in the last one and no earlier.
TEST_F(ReviewedApplyTest, AResolutionIsPublishedOnBothSidesAndFinishedAfterTheImport) {
  const SyncReviewBasis basis = review(notes_library("mine\n"));
  const SnapshotFiles resolved = notes_library("merged\n");
  auto baseline = publish_conflict_resolution(other_.services, basis, other_.credential, resolved,
                                              1'700'000'100, overwrite_intent());
  ASSERT_TRUE(baseline) << code_of(baseline);
  const std::string commit = baseline->accepted.revision;
  EXPECT_EQ(cloud_main(), commit);
  // The merge commit has the local revision as first parent and the reviewed cloud head as second,
  // so both histories stay reachable from the new cloud head.
  EXPECT_EQ(parents_of(commit),
            commit + " " + basis.local_revision + " " + cloud_.accepted.revision + "\n");
  EXPECT_EQ(baseline->binding, binding_);
  EXPECT_EQ(baseline->accepted.snapshot_digest, snapshot_format::snapshot_digest(resolved));
  EXPECT_EQ(baseline->local_projection_digest,
            snapshot_format::decode_snapshot_map(resolved).value());
  auto pending = other_.repository->read_pending_sync().value();
  ASSERT_TRUE(pending);
  // Records that carry a reviewed intent have format version 2; those built by hand below without
  // one use 1.
  EXPECT_EQ(pending->format_version, 2);
  EXPECT_EQ(pending->candidate.text(), commit);
  // The expected remote is the head that was reviewed, not the one just pushed, so the record
  // still tells which cloud state the push was meant to replace.
  EXPECT_EQ(pending->expected_remote->text(), cloud_.accepted.revision);
  EXPECT_EQ(pending->reviewed, overwrite_intent());

  // Before the import has stored the baseline, finishing changes nothing.
  EXPECT_EQ(code_of(finish_reviewed_sync(other_.services, *baseline)), "snapshot_baseline_stale");
  // The refused finish has left the account head on the recorded local snapshot, although the
  // cloud is already on the new commit.
  EXPECT_EQ(other_.repository->read_account_head().value(), basis.local_revision);

  // The import stores it; finishing moves the account branch and clears the record.
  ASSERT_TRUE(other_.baselines->save_sync_generation_port(binding_));
  // The nullopt is the baseline expected to be stored so far: this device has none, so the first
  // one is saved against an empty slot.
  ASSERT_TRUE(other_.baselines->save_sync_baseline_port(std::nullopt, *baseline));
  ASSERT_TRUE(finish_reviewed_sync(other_.services, *baseline)) << "finish";
  EXPECT_EQ(other_.repository->read_account_head().value(), commit);
  EXPECT_EQ(other_.repository->read_pending_sync().value(), std::nullopt);
}

// Covers the case where local state and cloud head are one commit, which would otherwise be named
// twice as a parent.
TEST_F(ReviewedApplyTest, TheProtectionCommitHasOneParentWhenTheLocalStateIsTheCloudHead) {
  // The same files at the same time make the same commit as the cloud head.
  const SyncReviewBasis basis = review(notes_library());
  // The rest of the test depends on this equality; if the recorded commit differed in files, time
  // or parents, the protection commit would have two distinct parents and the checks below would
  // test another case.
  ASSERT_EQ(basis.local_revision, cloud_.accepted.revision);
  auto published = publish_cloud_version_protection(other_.services, basis, other_.credential,
                                                    1'700'000'100, {{"k", "/mapped"}});
  ASSERT_TRUE(published) << code_of(published);
  const std::string retained = published->baseline.accepted.revision;
  // The chain is cloud head, then protection commit, then retaining commit, each with a single
  // parent. The local state is thus kept as an ancestor while the newest commit becomes the head.
  EXPECT_EQ(parents_of(published->protected_revision),
            published->protected_revision + " " + cloud_.accepted.revision + "\n");
  EXPECT_EQ(parents_of(retained), retained + " " + published->protected_revision + "\n");
  EXPECT_EQ(cloud_main(), retained);
  // The record names the retaining commit as candidate and the protection commit as the
  // protected revision.
  auto pending = other_.repository->read_pending_sync().value();
  ASSERT_TRUE(pending && pending->reviewed);
  EXPECT_EQ(pending->candidate.text(), retained);
  EXPECT_EQ(pending->reviewed->protection,
            (SnapshotPendingProtection{
                SnapshotPendingProtection::CloudVersion{published->protected_revision}}));
  // The mapping given to the publication is found in the record unchanged, so what the user
  // confirmed is still known when the operation is resumed from it.
  EXPECT_EQ(pending->reviewed->mappings.at("k"), std::filesystem::path("/mapped"));
}

TEST_F(ReviewedApplyTest, ACloudThatMovedIsRefusedBeforeAnyCommitPinOrPush) {
  const SyncReviewBasis basis = review(notes_library("mine\n"));
  // The first device publishes again meanwhile.
  SyncContext context = observe(device_, notes_library("second\n"), 1'700'000'050);
  // The moved commit is a child of the reviewed head, so the push below is an ordinary step
  // forward of the cloud.
  const std::vector<std::string> parents{cloud_.accepted.revision};
  const std::string moved =
      device_.repository
          ->write_snapshot_commit(notes_library("second\n"), parents, {"Moved", 1'700'000'050})
          .value();
  ASSERT_TRUE(device_.remote->push_candidate(context.access, device_.credential, moved,
                                             cloud_.accepted.revision));
  // Counted after device_ has pushed, so a later difference could come only from the calls on
  // other_.
  const std::size_t pushed = pushes();

  // The three calls use the same outdated basis: the bare check first, then the two publications,
  // which must give the same refusal before they write.
  EXPECT_EQ(code_of(confirm_remote_unchanged(other_.services, basis, other_.credential)),
            "snapshot_git_remote_changed");
  EXPECT_EQ(code_of(publish_cloud_version_protection(other_.services, basis, other_.credential,
                                                     1'700'000'100, {})),
            "snapshot_git_remote_changed");
  EXPECT_EQ(code_of(publish_conflict_resolution(other_.services, basis, other_.credential,
                                                notes_library("merged\n"), 1'700'000'100,
                                                overwrite_intent())),
            "snapshot_git_remote_changed");
  EXPECT_EQ(pushes(), pushed);
  EXPECT_EQ(cloud_main(), moved);
  EXPECT_EQ(other_.repository->read_pending_sync().value(), std::nullopt);

  // Another account's credential is refused before anything is asked.
  SyncCredential stranger = other_.credential;
  // Only the account differs; device and binding stay right, so the refusal can be put down to the
  // account id.
  stranger.account_id = std::string(64, 'b');
  const std::size_t requests = service_.requests().size();
  EXPECT_EQ(code_of(confirm_remote_unchanged(other_.services, basis, stranger)),
            "snapshot_remote_binding_mismatch");
  EXPECT_EQ(code_of(pin_reviewed_pending_sync(other_.services, basis, stranger, moved,
                                              overwrite_intent())),
            "snapshot_remote_binding_mismatch");
  // An unchanged request count shows that the credential is compared with the binding locally,
  // before the cloud service is contacted.
  EXPECT_EQ(service_.requests().size(), requests);
}

TEST_F(ReviewedApplyTest, ALocalTreeThatIsNoLongerTheReviewedOneIsNotPublished) {
  SyncReviewBasis basis = review(notes_library("mine\n"));
  // Only the digest in the basis is replaced, and it keeps its length of 64 characters;
  // local_revision still names a readable commit, whose content no longer agrees with the basis.
  basis.local_digest = std::string(64, '0');
  const std::size_t pushed = pushes();
  EXPECT_EQ(code_of(publish_cloud_version_protection(other_.services, basis, other_.credential,
                                                     1'700'000'100, {})),
            "snapshot_sync_baseline_content_mismatch");
  EXPECT_EQ(pushes(), pushed);
  // The mismatch is found before the record is pinned, so a refused publication leaves nothing for
  // a later synchronization to resume.
  EXPECT_EQ(other_.repository->read_pending_sync().value(), std::nullopt);
}

TEST_F(ReviewedApplyTest, APinRacingAnotherOperationLeavesTheOtherRecord) {
  const SyncReviewBasis basis = review(notes_library("mine\n"));
  // The competing record has no reviewed intent, and both of its revisions name the commit that
  // the review recorded, which this repository already holds.
  const SnapshotPendingSync theirs{1,
                                   binding_,
                                   other_.credential.device_id,
                                   std::nullopt,
                                   GitRevision::parse(basis.local_revision).value(),
                                   GitRevision::parse(basis.local_revision).value(),
                                   std::nullopt,
                                   std::nullopt,
                                   std::nullopt};
  // The services are copied and one port replaced, so other_ itself keeps the plain repository and
  // the final read does not trigger another competing pin.
  SnapshotSyncServices racing = other_.services;
  racing.git_store = std::make_shared<RacingStore>(other_.repository, theirs);
  // The read reports no record, the competitor pins its own, and the pin that still expects none
  // then meets the other record and is refused.
  EXPECT_EQ(code_of(pin_reviewed_pending_sync(racing, basis, other_.credential,
                                              cloud_.accepted.revision, overwrite_intent())),
            "snapshot_git_head_changed");
  // The loser must not overwrite: the record that came first is still there in full.
  EXPECT_EQ(other_.repository->read_pending_sync().value(), theirs);
}

// Finishing needs a pending record with a reviewed intent and a stored baseline equal to the
// applied one. The test breaks these conditions in turn, then meets them together with the same
// arguments to show that nothing else was in the way.
TEST_F(ReviewedApplyTest, FinishingRefusesARecordOrBaselineOtherThanTheAppliedOne) {
  const SyncReviewBasis basis = review(notes_library("mine\n"));
  // The head before any finish, on the "mine\n" snapshot; the refusals below are checked against
  // it.
  const std::string head = other_.repository->read_account_head().value().value();
  ASSERT_TRUE(other_.baselines->save_sync_generation_port(binding_));

  // No pending synchronization at all.
  EXPECT_EQ(code_of(finish_reviewed_sync(other_.services, cloud_)), "snapshot_baseline_stale");

  // A record without a reviewed intent, of the cloud head the device already holds.
  const SnapshotPendingSync automatic{1,
                                      binding_,
                                      other_.credential.device_id,
                                      std::nullopt,
                                      GitRevision::parse(cloud_.accepted.revision).value(),
                                      GitRevision::parse(cloud_.accepted.revision).value(),
                                      std::nullopt,
                                      std::nullopt,
                                      std::nullopt};
  auto pinned = other_.repository->pin_pending_sync(std::nullopt, automatic);
  ASSERT_TRUE(pinned) << pinned.error().text();
  // The stored baseline now equals the one passed to finish, which leaves the absent reviewed
  // intent as the reason for the refusal.
  ASSERT_TRUE(other_.baselines->save_sync_baseline_port(std::nullopt, cloud_));
  EXPECT_EQ(code_of(finish_reviewed_sync(other_.services, cloud_)), "snapshot_baseline_stale");
  EXPECT_EQ(other_.repository->read_account_head().value(), head);
  // Clearing names the exact record expected, and it empties the slot for the reviewed record
  // pinned next.
  ASSERT_TRUE(other_.repository->clear_pending_sync(automatic));

  // The reviewed record, while the store holds another valid baseline of the binding.
  ASSERT_TRUE(pin_reviewed_pending_sync(other_.services, basis, other_.credential,
                                        cloud_.accepted.revision, overwrite_intent()));
  const auto reviewed = other_.repository->read_pending_sync().value();
  // The applied baseline has the same accepted revision and digest as the stored one and differs
  // in the local projection digest alone, so comparing revisions would not be enough to refuse it.
  SnapshotSyncBaseline applied = cloud_;
  applied.local_projection_digest = std::string(64, '1');
  EXPECT_EQ(code_of(finish_reviewed_sync(other_.services, applied)), "snapshot_baseline_stale");
  EXPECT_EQ(other_.repository->read_account_head().value(), head);
  // The refused finish keeps the record, which is what lets the call below complete the same
  // operation without pinning again.
  EXPECT_EQ(other_.repository->read_pending_sync().value(), reviewed);

  // With the applied baseline stored, it finishes.
  ASSERT_TRUE(finish_reviewed_sync(other_.services, cloud_)) << "finish";
  // Success moves the head from the "mine\n" snapshot to the cloud head, and the record is cleared
  // with it.
  EXPECT_EQ(other_.repository->read_account_head().value(), cloud_.accepted.revision);
  EXPECT_EQ(other_.repository->read_pending_sync().value(), std::nullopt);
}

}  // namespace reviewed_apply_test
}  // namespace corvane::membership_sync::testing
