// Whole synchronizations of two devices of one account against one cloud (sync_world.hpp), and
// what each outcome leaves in the device's activity record.
#include "corvane/membership_sync/sync/account_synchronization.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "corvane/snapshot_format/snapshot_digest.hpp"
#include "sync_world.hpp"

namespace corvane::membership_sync {
namespace account_synchronization_test {

namespace sf = snapshot_format;
using sync_testing::PushCutTransport;
using sync_testing::SyncDevice;
using sync_testing::SyncWorldTest;

SnapshotAcceptance accepted_of(const AccountSyncResult<SyncOutcome>& result) {
  EXPECT_TRUE(result.has_value()) << (result ? "" : result.error().code());
  if (!result) return {};
  const auto* confirmed = std::get_if<SyncOutcome::Confirmed>(&result->outcome);
  EXPECT_NE(confirmed, nullptr) << "the outcome is not Confirmed";
  return confirmed ? confirmed->baseline.accepted : SnapshotAcceptance{};
}

// The cloud for everything, but the first look at the cloud's head first changes the device's
// library, as a setting saved while a synchronization runs does: the library moves after the
// pass read it and before it takes the cloud's state in.
class EditOnObserveTransport final : public sync_testing::ForwardingTransport {
 public:
  EditOnObserveTransport(std::shared_ptr<SnapshotGitTransport> inner, std::function<void()> edit)
      : ForwardingTransport(std::move(inner)), edit_(std::move(edit)) {}
  host_services::TransferResult<std::optional<std::string>> observe_remote(
      const SnapshotRemoteAccess& access, const SyncCredential& credential) override {
    if (edit_) std::exchange(edit_, nullptr)();
    return ForwardingTransport::observe_remote(access, credential);
  }
  bool edited() const { return !edit_; }

 private:
  std::function<void()> edit_;
};

class AccountSynchronizationTest : public SyncWorldTest {
 protected:
  // Both devices agree on the first cloud state: A published it into the empty cloud, B found
  // its own (equally empty) library equal to it.
  void agree_first() {
    const SnapshotAcceptance first = accepted_of(sync(a_));
    ASSERT_EQ(cloud_main(), first.revision);
    ASSERT_EQ(accepted_of(sync(b_)), first);
  }

  void expect_confirmed_status(const SyncDevice& device, const SnapshotAcceptance& accepted) {
    const auto activity = status(device);
    ASSERT_TRUE(activity) << device.name;
    EXPECT_EQ(activity->last_attempt_at, clock_) << device.name;
    EXPECT_EQ(activity->last_success_at, clock_) << device.name;
    EXPECT_EQ(activity->consecutive_failures, 0u) << device.name;
    EXPECT_EQ(activity->problem, std::nullopt) << device.name;
    EXPECT_EQ(activity->report, SnapshotSyncReport{SnapshotSyncReport::Confirmed{accepted}})
        << device.name;
  }
};

TEST_F(AccountSynchronizationTest, TwoDevicesInitializeThenCarryEachOthersEditsAcross) {
  // The first synchronization initializes the empty cloud with A's library.
  const SnapshotAcceptance first = accepted_of(sync(a_));
  EXPECT_EQ(cloud_main(), first.revision);
  EXPECT_EQ(baseline(a_)->accepted, first);
  expect_confirmed_status(a_, first);

  // B's library is the same: its first synchronization only records the agreement.
  EXPECT_EQ(accepted_of(sync(b_)), first);
  expect_confirmed_status(b_, first);
  const std::size_t pushes_after_agreement = pushes();
  EXPECT_EQ(pushes_after_agreement, 1u);

  // A edits; its synchronization publishes the edit over the baseline.
  set_preference(a_, "theme", "\"dark\"");
  const SnapshotAcceptance edited = accepted_of(sync(a_));
  EXPECT_NE(edited, first);
  EXPECT_EQ(cloud_main(), edited.revision);

  // Only the cloud moved for B: its synchronization imports the edit without asking.
  EXPECT_EQ(accepted_of(sync(b_)), edited);
  EXPECT_EQ(preference(b_, "theme"), "dark");
  EXPECT_EQ(baseline(b_)->accepted, edited);
  EXPECT_EQ(b_.repository->read_pending_sync().value(), std::nullopt);
  EXPECT_EQ(b_.repository->read_account_head().value(), edited.revision);
  expect_confirmed_status(b_, edited);

  // Concurrent edits of different settings merge without a decision: A publishes first, B
  // merges both, publishes the merge and imports it; A then takes the merge.
  set_preference(a_, "sourceScanConcurrency", "3");
  set_preference(b_, "agentInvocationConcurrency", "2");
  const SnapshotAcceptance from_a = accepted_of(sync(a_));
  const SnapshotAcceptance merged = accepted_of(sync(b_));
  EXPECT_NE(merged, from_a);
  EXPECT_EQ(cloud_main(), merged.revision);
  EXPECT_EQ(preference(b_, "sourceScanConcurrency"), "3");
  EXPECT_EQ(preference(b_, "agentInvocationConcurrency"), "2");
  EXPECT_EQ(b_.repository->read_pending_sync().value(), std::nullopt);
  EXPECT_EQ(accepted_of(sync(a_)), merged);
  EXPECT_EQ(preference(a_, "agentInvocationConcurrency"), "2");
  EXPECT_EQ(library_digest(a_), library_digest(b_));
  expect_confirmed_status(a_, merged);

  // Nothing left to do: both confirm the same state without pushing.
  const std::size_t before = pushes();
  EXPECT_EQ(accepted_of(sync(a_)), merged);
  EXPECT_EQ(accepted_of(sync(b_)), merged);
  EXPECT_EQ(pushes(), before);
}

TEST_F(AccountSynchronizationTest, EditsOfTheSameSettingAreConflictsAndChangeNothing) {
  ASSERT_NO_FATAL_FAILURE(agree_first());
  set_preference(a_, "theme", "\"dark\"");
  set_preference(b_, "theme", "\"light\"");
  const SnapshotAcceptance from_a = accepted_of(sync(a_));
  const std::string b_before = library_digest(b_);

  auto result = sync(b_);
  ASSERT_TRUE(result.has_value()) << result.error().code();
  const auto* conflicts = std::get_if<SyncOutcome::Conflicts>(&result->outcome);
  ASSERT_NE(conflicts, nullptr);
  EXPECT_EQ(conflicts->remote, from_a);
  EXPECT_FALSE(conflicts->conflicts.empty());
  EXPECT_EQ(cloud_main(), from_a.revision);
  EXPECT_EQ(library_digest(b_), b_before);
  EXPECT_EQ(preference(b_, "theme"), "light");

  // Not a failure, and no success either.
  const auto activity = status(b_);
  ASSERT_TRUE(activity);
  EXPECT_EQ(activity->consecutive_failures, 0u);
  EXPECT_EQ(activity->last_success_at, clock_ - 2);
  EXPECT_EQ(activity->report, sync_report_from_outcome(*result));
}

// Only the cloud moved when the pass read the library, but a setting was saved before the
// cloud's state was taken in: nothing is taken over the new setting, and the synchronization
// reads the library again and merges the two edits rather than failing as if a preview the
// user never saw had gone stale.
TEST_F(AccountSynchronizationTest, ALibraryEditedWhileTheCloudStateIsTakenIsReadAgainAndMerged) {
  ASSERT_NO_FATAL_FAILURE(agree_first());
  set_preference(a_, "theme", "\"dark\"");
  ASSERT_TRUE(sync(a_).has_value());
  auto transport = std::make_shared<EditOnObserveTransport>(
      b_.services.git.transport, [this] { set_preference(b_, "sourceScanConcurrency", "3"); });
  b_.services.git.transport = transport;

  const SnapshotAcceptance merged = accepted_of(sync(b_));
  EXPECT_TRUE(transport->edited());
  EXPECT_EQ(cloud_main(), merged.revision);
  EXPECT_EQ(preference(b_, "theme"), "dark");
  EXPECT_EQ(preference(b_, "sourceScanConcurrency"), "3");
  EXPECT_EQ(baseline(b_)->accepted, merged);
  EXPECT_EQ(b_.repository->read_pending_sync().value(), std::nullopt);
  expect_confirmed_status(b_, merged);

  // The other device takes the merge as it is.
  EXPECT_EQ(accepted_of(sync(a_)), merged);
  EXPECT_EQ(library_digest(a_), library_digest(b_));
}

// Without a baseline the cloud state is never taken unasked, even when the account branch shows
// that only the cloud moved: the outcome goes back for a review.
TEST_F(AccountSynchronizationTest, ADeviceWithoutABaselineIsAskedBeforeTheCloudStateIsTaken) {
  ASSERT_NO_FATAL_FAILURE(agree_first());
  set_preference(a_, "theme", "\"dark\"");
  ASSERT_TRUE(sync(a_).has_value());
  ASSERT_TRUE(sync(b_).has_value());
  const std::uint64_t last_success = clock_;
  agents_testing::exec(*b_.agent, "DELETE FROM sync_baselines");
  set_preference(a_, "sourceScanConcurrency", "3");
  const SnapshotAcceptance cloud = accepted_of(sync(a_));
  const std::string b_before = library_digest(b_);
  const std::size_t before = pushes();

  auto result = sync(b_);
  ASSERT_TRUE(result.has_value()) << result.error().code();
  const auto* apply = std::get_if<SyncOutcome::ApplyRequired>(&result->outcome);
  ASSERT_NE(apply, nullptr);
  EXPECT_EQ(apply->cloud_baseline.accepted, cloud);
  EXPECT_EQ(apply->previous, std::nullopt);
  EXPECT_EQ(apply->expected_local_digest,
            sf::snapshot_digest(encode_local_projection(*b_.services.ports).value()));
  EXPECT_EQ(library_digest(b_), b_before);
  EXPECT_EQ(preference(b_, "sourceScanConcurrency"), "unset");
  EXPECT_EQ(baseline(b_), std::nullopt);
  EXPECT_EQ(pushes(), before);
  const auto activity = status(b_);
  ASSERT_TRUE(activity);
  EXPECT_EQ(activity->report, sync_report_from_outcome(*result));
  EXPECT_EQ(activity->consecutive_failures, 0u);
  EXPECT_EQ(activity->last_success_at, last_success);
}

TEST_F(AccountSynchronizationTest, ADeferredUploadIsAFailureUntilTheServiceTakesItAgain) {
  ASSERT_NO_FATAL_FAILURE(agree_first());
  const std::uint64_t agreed_at = clock_;
  set_preference(a_, "theme", "\"dark\"");
  const std::string before = cloud_main();
  refuse_pushes_with("sync_upload_deferred_before_publication\n");

  for (std::uint32_t failures = 1; failures <= 2; ++failures) {
    auto deferred = sync(a_);
    ASSERT_FALSE(deferred.has_value());
    EXPECT_EQ(deferred.error().code(), "snapshot_sync_upload_deferred");
    // The deferral withdrew the pin: nothing is left to resume.
    EXPECT_EQ(a_.repository->read_pending_sync().value(), std::nullopt);
    const auto activity = status(a_);
    ASSERT_TRUE(activity);
    EXPECT_EQ(activity->consecutive_failures, failures);
    EXPECT_EQ(activity->problem, (SnapshotSyncProblem{"snapshot_sync_upload_deferred", true}));
    EXPECT_EQ(activity->report, std::nullopt);
    EXPECT_EQ(activity->last_success_at, agreed_at - 1);
    EXPECT_EQ(activity->last_attempt_at, clock_);
  }
  EXPECT_EQ(cloud_main(), before);

  std::filesystem::remove(cloud_repository_ / "hooks" / "pre-receive");
  const SnapshotAcceptance published = accepted_of(sync(a_));
  EXPECT_EQ(cloud_main(), published.revision);
  expect_confirmed_status(a_, published);
  EXPECT_EQ(accepted_of(sync(b_)), published);
  EXPECT_EQ(preference(b_, "theme"), "dark");
}

TEST_F(AccountSynchronizationTest, APublicationCutBetweenPinAndPushIsResumedByTheNextRun) {
  ASSERT_NO_FATAL_FAILURE(agree_first());
  set_preference(a_, "theme", "\"dark\"");
  const std::string before = cloud_main();
  auto cut = std::make_shared<PushCutTransport>(a_.services.git.transport);
  a_.services.git.transport = cut;
  auto interrupted = sync(a_);
  ASSERT_FALSE(interrupted.has_value());
  EXPECT_EQ(cut->cut, 1);
  EXPECT_EQ(cloud_main(), before);
  // What the dead process left: the candidate pinned over the cloud head it expected.
  const auto pinned = a_.repository->read_pending_sync().value();
  ASSERT_TRUE(pinned);
  EXPECT_EQ(pinned->format_version, 1);
  EXPECT_EQ(pinned->expected_remote->text(), before);
  EXPECT_EQ(status(a_)->consecutive_failures, 1u);

  // The next run (a new process: a fresh transport) publishes the same candidate.
  a_.services.git.transport = a_.remote;
  const SnapshotAcceptance published = accepted_of(sync(a_));
  EXPECT_EQ(
      published.snapshot_digest,
      sf::snapshot_digest(a_.repository->read_snapshot_tree(pinned->candidate.text()).value()));
  EXPECT_EQ(cloud_main(), published.revision);
  EXPECT_EQ(a_.repository->read_pending_sync().value(), std::nullopt);
  expect_confirmed_status(a_, published);
}

}  // namespace account_synchronization_test
}  // namespace corvane::membership_sync
