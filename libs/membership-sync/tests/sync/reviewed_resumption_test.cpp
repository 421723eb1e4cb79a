// A reviewed operation interrupted after its pin (the state a killed process leaves: the
// resolved candidate committed and pinned with the user's intent, nothing pushed), met by the
// next synchronization of the device.
#include "corvane/membership_sync/sync/reviewed_resumption.hpp"

#include <gtest/gtest.h>

#include "corvane/membership_sync/merge/snapshot_merge.hpp"
#include "corvane/membership_sync/state/sync_state_checks.hpp"
#include "corvane/snapshot_format/snapshot_digest.hpp"
#include "sync_world.hpp"

namespace corvane::membership_sync {
namespace reviewed_resumption_test {

namespace sf = snapshot_format;
using sync_contracts::GitRevision;
using sync_contracts::SnapshotPendingProtection;
using sync_contracts::SnapshotReviewedSyncIntent;
using sync_testing::SyncWorldTest;
namespace fs = std::filesystem;

// Builds the interrupted state by hand from the steps a reviewed resolution takes, and keeps each
// intermediate result so that the tests can tell which of them a later synchronization used,
// published or left alone.
class ReviewedResumptionTest : public SyncWorldTest {
 protected:
  // A and B agree; A then publishes an edit of the theme while B edits its agent concurrency; B
  // resolves the merge of both and is killed after pinning the resolution, before pushing it.
  void interrupt_a_resolution_on_b(const std::string& device_id) {
    // A publishes first and B joins that state, which gives both devices the common base the merge
    // needs.
    ASSERT_TRUE(sync(a_).has_value());
    ASSERT_TRUE(sync(b_).has_value());
    set_preference(a_, "theme", "\"dark\"");
    auto published = sync(a_);
    ASSERT_TRUE(published.has_value());
    cloud_ = std::get<SyncOutcome::Confirmed>(published->outcome).baseline.accepted;
    // A different key from A's edit, so the merge has no conflict and the Merged outcome can be
    // taken directly. B is not synchronized after this, so its baseline stays at the older agreed
    // state.
    set_preference(b_, "agentInvocationConcurrency", "2");

    auto local = encode_local_projection(*b_.services.ports);
    ASSERT_TRUE(local.has_value());
    local_files_ = *local;
    const std::string local_revision =
        commit_local_snapshot(*b_.repository, local_files_, static_cast<std::int64_t>(clock_))
            .value();
    const SnapshotRemoteAccess access{account_, binding_.git_uri, "main", binding_.generation};
    // Besides checking the cloud head, this is the one step here that brings A's new commit into
    // B's repository; the read of the cloud's tree below depends on it.
    ASSERT_EQ(b_.remote->observe_remote(access, b_.credential).value(), cloud_.revision);
    previous_ = baseline(b_);
    ASSERT_TRUE(previous_);
    const SnapshotFiles base =
        b_.repository->read_snapshot_tree(previous_->accepted.revision).value();
    const SnapshotFiles cloud = b_.repository->read_snapshot_tree(cloud_.revision).value();
    auto merged = merge_snapshots(base, local_files_, cloud, *b_.services.git.text_merger);
    ASSERT_TRUE(merged.has_value());
    resolved_ = std::get<SnapshotMergeOutcome::Merged>(merged->outcome).files;
    // With the cloud revision as a parent, the candidate descends from the cloud head and can be
    // pushed as a fast-forward. The local snapshot as the other parent keeps B's edit in the
    // history.
    const std::vector<std::string> parents = {local_revision, cloud_.revision};
    candidate_ = b_.repository
                     ->write_snapshot_commit(
                         resolved_, parents,
                         {"Resolve account synchronization", static_cast<std::int64_t>(clock_)})
                     .value();
    // The record ties the candidate to the state it was decided on: the local revision, the cloud
    // head it expects to replace and the baseline before it. The device id is taken as passed in,
    // so that a test can pin a record belonging to another device.
    record_ = SnapshotPendingSync{
        .format_version = 2,
        .binding = binding_,
        .device_id = device_id,
        .previous = previous_,
        .local_revision = *GitRevision::parse(local_revision),
        .candidate = *GitRevision::parse(candidate_),
        .expected_remote = *GitRevision::parse(cloud_.revision),
        .fallback = std::nullopt,
        .reviewed = SnapshotReviewedSyncIntent{
            {},
            SnapshotPendingProtection{SnapshotPendingProtection::DirectOverwrite{}},
            std::nullopt}};
    // The empty first argument says that no record is expected to be pinned yet. The helper ends
    // here, before any push or import.
    ASSERT_TRUE(b_.repository->pin_pending_sync(std::nullopt, *record_).has_value());
  }

  // The state A published, which is also the remote the pinned record expects to find.
  SnapshotAcceptance cloud_;
  std::optional<SnapshotSyncBaseline> previous_;
  SnapshotFiles local_files_;
  SnapshotFiles resolved_;
  std::string candidate_;
  // Kept whole, so that comparing it with the stored record reveals a change in any field.
  std::optional<SnapshotPendingSync> record_;
};

TEST_F(ReviewedResumptionTest, AResolutionKilledBeforeItsPushIsPublishedAndImportedNextTime) {
  // A fatal assertion inside the helper returns from the helper alone; this wrapper stops the test
  // too, before it works with half-built state.
  ASSERT_NO_FATAL_FAILURE(interrupt_a_resolution_on_b(b_.credential.device_id));
  EXPECT_EQ(cloud_main(), cloud_.revision);

  auto resumed = sync(b_);
  ASSERT_TRUE(resumed.has_value()) << resumed.error().code();
  const auto* confirmed = std::get_if<SyncOutcome::Confirmed>(&resumed->outcome);
  ASSERT_NE(confirmed, nullptr);
  // The revision itself must match, not just the content: the pinned commit is pushed as it is,
  // not rebuilt from the same files.
  EXPECT_EQ(confirmed->baseline.accepted.revision, candidate_);
  EXPECT_EQ(confirmed->baseline.accepted.snapshot_digest, sf::snapshot_digest(resolved_));
  EXPECT_EQ(cloud_main(), candidate_);
  EXPECT_EQ(b_.repository->read_pending_sync().value(), std::nullopt);
  EXPECT_EQ(b_.repository->read_account_head().value(), candidate_);
  EXPECT_EQ(baseline(b_), confirmed->baseline);
  // A's edit has reached B's library through the import, and on the next line B's own edit has
  // survived it.
  EXPECT_EQ(preference(b_, "theme"), "dark");
  EXPECT_EQ(preference(b_, "agentInvocationConcurrency"), "2");
  const auto activity = status(b_);
  ASSERT_TRUE(activity);
  // The sync helper advances the clock and records the attempt at that same second, so the success
  // time equals the current clock.
  EXPECT_EQ(activity->last_success_at, clock_);
  EXPECT_EQ(activity->consecutive_failures, 0u);

  // The ordinary pass runs again from here, and A takes the resolution.
  auto again = sync(b_);
  ASSERT_TRUE(again.has_value()) << again.error().code();
  // Nothing has changed since, so the second run settles on the same revision and adds no commit.
  EXPECT_EQ(std::get<SyncOutcome::Confirmed>(again->outcome).baseline.accepted.revision,
            candidate_);
  auto taken = sync(a_);
  ASSERT_TRUE(taken.has_value()) << taken.error().code();
  EXPECT_EQ(preference(a_, "agentInvocationConcurrency"), "2");
  EXPECT_EQ(library_digest(a_), library_digest(b_));
}

TEST_F(ReviewedResumptionTest, ALocalEditSinceTheInterruptionLeavesTheDecisionToTheUser) {
  ASSERT_NO_FATAL_FAILURE(interrupt_a_resolution_on_b(b_.credential.device_id));
  // This edit is made after the pin, so neither the pinned local revision nor the candidate
  // contains it. Finishing the import would put a state without it in the library.
  set_preference(b_, "sourceScanConcurrency", "4");
  // The second run has to meet the same situation as the first, which shows that asking the user
  // does not use up the record.
  for (int run = 0; run < 2; ++run) {
    auto result = sync(b_);
    ASSERT_TRUE(result.has_value()) << result.error().code();
    const auto* initialization = std::get_if<SyncOutcome::InitializationRequired>(&result->outcome);
    ASSERT_NE(initialization, nullptr);
    EXPECT_EQ(initialization->remote, cloud_);
    // The library with the new edit has been committed as the account head, and that is the
    // revision offered for the new review.
    EXPECT_EQ(b_.repository->read_account_head().value(), initialization->local_revision);
    // Nothing was pushed or imported; the record waits for a new review.
    EXPECT_EQ(cloud_main(), cloud_.revision);
    EXPECT_EQ(b_.repository->read_pending_sync().value(), record_);
    EXPECT_EQ(preference(b_, "theme"), "unset");
    // Waiting for the user's decision counts as a completed attempt, not as a failure.
    EXPECT_EQ(status(b_)->consecutive_failures, 0u);
  }
}

TEST_F(ReviewedResumptionTest, AnotherDevicesOperationIsNotFinishedHere) {
  // The devices' own ids are 32 times a and 32 times b, so this one belongs to neither of them.
  ASSERT_NO_FATAL_FAILURE(interrupt_a_resolution_on_b(std::string(32, 'c')));
  auto result = sync(b_);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().code(), "snapshot_sync_operation_identity_changed");
  EXPECT_EQ(cloud_main(), cloud_.revision);
  EXPECT_EQ(b_.repository->read_pending_sync().value(), record_);
  const auto activity = status(b_);
  ASSERT_TRUE(activity);
  EXPECT_EQ(activity->consecutive_failures, 1u);
  // The true comes from the sync helper, which sets it for every error it records.
  EXPECT_EQ(activity->problem,
            (SnapshotSyncProblem{"snapshot_sync_operation_identity_changed", true}));
}

// A repository whose pending record cannot be cleared: whatever the completion does, the next
// run meets the same record again.
class UnclearableStore final : public SnapshotGitStore {
 public:
  explicit UnclearableStore(std::shared_ptr<SnapshotGitStore> inner) : inner_(std::move(inner)) {}
  host_services::SnapshotGitResult<std::optional<SnapshotPendingSync>> read_pending_sync()
      override {
    return inner_->read_pending_sync();
  }
  // Pinning and the other calls go to the real repository, so the rest of the synchronization
  // works on real commits and a real record.
  host_services::SnapshotGitResult<void> pin_pending_sync(
      const std::optional<SnapshotPendingSync>& expected,
      const SnapshotPendingSync& record) override {
    return inner_->pin_pending_sync(expected, record);
  }
  // Reports success without touching the record, so the caller carries on as if it were gone while
  // the next read still returns it.
  host_services::SnapshotGitResult<void> clear_pending_sync(const SnapshotPendingSync&) override {
    ++clears;
    return {};
  }
  host_services::SnapshotGitResult<std::optional<std::string>> read_account_head() override {
    return inner_->read_account_head();
  }
  host_services::SnapshotGitResult<SnapshotFiles> read_snapshot_tree(
      const std::string& revision) override {
    return inner_->read_snapshot_tree(revision);
  }
  host_services::SnapshotGitResult<std::string> write_snapshot_commit(
      const SnapshotFiles& files, std::span<const std::string> parents,
      const host_services::SnapshotCommitRequest& request) override {
    return inner_->write_snapshot_commit(files, parents, request);
  }
  host_services::SnapshotGitResult<void> advance_account_head(
      const std::optional<std::string>& expected, const std::string& revision) override {
    return inner_->advance_account_head(expected, revision);
  }
  host_services::SnapshotGitResult<std::optional<std::string>> merge_base(
      const std::string& a, const std::string& b) override {
    return inner_->merge_base(a, b);
  }
  int clears = 0;

 private:
  std::shared_ptr<SnapshotGitStore> inner_;
};

// Covers the other half of an interruption: the candidate is already the cloud head, so there is
// nothing left to push and only the import has to be completed.
class InterruptedImportTest : public SyncWorldTest {
 protected:
  // B agreed with the cloud, then applied a review of the very state it agreed on and was
  // killed after the import had begun: the record names the agreed revision as its candidate.
  void interrupt_an_import_of_the_agreed_state(SnapshotPendingProtection protection) {
    ASSERT_TRUE(sync(a_).has_value());
    ASSERT_TRUE(sync(b_).has_value());
    agreed_ = baseline(b_);
    ASSERT_TRUE(agreed_);
    // The outer value is the result of the read, the inner one the head itself, which exists
    // because B has just synchronized.
    const std::string head = b_.repository->read_account_head().value().value();
    // Candidate, expected remote and previous baseline all name the agreed revision. The
    // protection is the part that varies between the tests.
    record_ = SnapshotPendingSync{
        .format_version = 2,
        .binding = binding_,
        .device_id = b_.credential.device_id,
        .previous = agreed_,
        .local_revision = *GitRevision::parse(head),
        .candidate = *GitRevision::parse(agreed_->accepted.revision),
        .expected_remote = *GitRevision::parse(agreed_->accepted.revision),
        .fallback = std::nullopt,
        .reviewed = SnapshotReviewedSyncIntent{{}, std::move(protection), std::nullopt}};
    ASSERT_TRUE(b_.repository->pin_pending_sync(std::nullopt, *record_).has_value());
  }

  std::optional<SnapshotSyncBaseline> agreed_;
  std::optional<SnapshotPendingSync> record_;
};

TEST_F(InterruptedImportTest, TheFollowUpAfterACompletedImportIsBoundedToOne) {
  ASSERT_NO_FATAL_FAILURE(interrupt_an_import_of_the_agreed_state(
      SnapshotPendingProtection{SnapshotPendingProtection::DirectOverwrite{}}));
  // Wraps the repository that already holds the pinned record. Replacing just the store leaves the
  // transport and the baselines as they were.
  auto store = std::make_shared<UnclearableStore>(b_.repository);
  b_.services.git.git_store = store;
  const std::size_t before = pushes();
  auto result = sync(b_);
  ASSERT_TRUE(result.has_value()) << result.error().code();
  EXPECT_EQ(std::get<SyncOutcome::Confirmed>(result->outcome).baseline, *agreed_);
  // The completion, and the one follow-up that met the record again and stopped there.
  EXPECT_EQ(store->clears, 2);
  // The candidate is already the cloud's head, so neither pass has a reason to push.
  EXPECT_EQ(pushes(), before);

  // With a repository that clears, the record goes and the ordinary pass follows.
  b_.services.git.git_store = b_.repository;
  auto cleared = sync(b_);
  ASSERT_TRUE(cleared.has_value()) << cleared.error().code();
  EXPECT_EQ(b_.repository->read_pending_sync().value(), std::nullopt);
  EXPECT_EQ(std::get<SyncOutcome::Confirmed>(cleared->outcome).baseline, *agreed_);
}

TEST_F(InterruptedImportTest, ALocalBackupThatIsGoneFailsWithWhereItWasKept) {
  // Nothing creates this folder, so the backup that the record promises cannot be found there.
  const fs::path destination = folder_.path() / "backups" / "before-review";
  const sync_contracts::SnapshotExportReceipt backup{3, 120, std::string(64, '7')};
  ASSERT_NO_FATAL_FAILURE(interrupt_an_import_of_the_agreed_state(
      SnapshotPendingProtection{SnapshotPendingProtection::LocalBackup{destination, backup}}));
  // Compared after the failure to show that the import did not start without its protection.
  const std::string before = library_digest(b_);
  auto result = sync(b_);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().code(), "snapshot_sync_saved_protection_unavailable");
  const auto* context = std::get_if<AccountSyncError::Context>(&result.error().value());
  ASSERT_NE(context, nullptr);
  // The error carries the same destination and receipt as the record, so the caller can tell the
  // user where the backup was kept.
  EXPECT_EQ(
      context->receipt,
      (sync_contracts::SnapshotImportProtectionReceipt{
          sync_contracts::SnapshotImportProtectionReceipt::LocalBackup{destination, backup}}));
  EXPECT_EQ(library_digest(b_), before);
  // The failure keeps the record, so the operation is still pending for a later run.
  EXPECT_EQ(b_.repository->read_pending_sync().value(), record_);
  EXPECT_EQ(status(b_)->consecutive_failures, 1u);
}

// Uses the fixture for its two devices alone; no interruption is set up, so the record and the
// other kept values stay empty.
TEST_F(ReviewedResumptionTest, TheChecksBeforeAnythingIsTouched) {
  ASSERT_TRUE(sync(a_).has_value());
  const std::string head = cloud_main();
  const int before = a_.sessions->loads;
  // Another account signed in than the binding's: refused before the session is even loaded.
  SyncCredential someone_else = a_.credential;
  someone_else.account_id = std::string(64, 'f');
  // Called directly, because the sync helper passes the fixture's binding and the device's own
  // credential. These attempts therefore do not appear in the device's activity.
  auto stale = synchronize_membership(a_.services, binding_, someone_else, clock_);
  ASSERT_FALSE(stale.has_value());
  EXPECT_EQ(stale.error().code(), "snapshot_baseline_stale");
  EXPECT_EQ(a_.sessions->loads, before);
  SnapshotSyncBinding other = binding_;
  // Zero is not a valid generation, and the binding is refused for it even with the right account.
  other.generation = 0;
  EXPECT_EQ(synchronize_membership(a_.services, other, a_.credential, clock_).error().code(),
            "snapshot_baseline_invalid");
  // Counted again after the two refusals, so the one extra load expected below belongs to the
  // signed-out attempt.
  const int loads = a_.sessions->loads;
  // A device that was signed out: the account's code, before the generation is recorded.
  a_.sessions->signed_out = true;
  const SnapshotSyncBinding next = binding_at(binding_.generation + 1);
  auto signed_out = synchronize_membership(a_.services, next, a_.credential, clock_);
  ASSERT_FALSE(signed_out.has_value());
  EXPECT_EQ(signed_out.error().code(), "account_login_required");
  EXPECT_EQ(a_.sessions->loads, loads + 1);
  EXPECT_EQ(a_.services.baseline_store->load_sync_observation(next).value().size(), 1u);
  // None of the three refused attempts moved the cloud.
  EXPECT_EQ(cloud_main(), head);
}

}  // namespace reviewed_resumption_test
}  // namespace corvane::membership_sync
