/*
 * These tests run publish_candidate, publish_merge and confirm_cloud_acceptance against a real
 * bare Git repository and a scripted account service. A test first calls observe to get a
 * SyncContext, may turn the observed heads into cloud content with verify_cloud_head, and then
 * publishes. Results are checked in three places that must agree: the cloud's main branch, the
 * pending record in the device's repository and the baseline in its store. The context is a
 * picture of one moment, so what a test does between observing and publishing decides which path
 * it exercises.
 */
#include "corvane/membership_sync/publication/candidate_publication.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "cloud_fixture.hpp"
#include "corvane/membership_sync/merge/snapshot_merge.hpp"
#include "corvane/membership_sync/state/sync_state_checks.hpp"
#include "corvane/snapshot_format/snapshot_digest.hpp"

namespace corvane::membership_sync::testing {
namespace candidate_publication_test {

class PublicationTest : public CloudTest {
 protected:
  // The local library published into the empty cloud; gives the confirmed baseline.
  SnapshotSyncBaseline publish_first(Device& device, const SnapshotFiles& files) {
    // The last argument of publish_candidate is the cloud head it expects to replace; the empty
    // value means that the cloud has no head yet, so this helper fits only a test whose cloud is
    // still empty.
    SyncContext context = observe(device, files);
    auto outcome = publish_candidate(device.services, context, context.local_revision, files, {});
    // EXPECT is used because ASSERT returns without a value and so cannot stand in a function that
    // returns a baseline.
    EXPECT_TRUE(outcome) << code_of(outcome);
    auto* confirmed = outcome ? std::get_if<SyncOutcome::Confirmed>(&outcome->outcome) : nullptr;
    EXPECT_NE(confirmed, nullptr);
    // A failed publication has already been recorded above; the empty baseline lets the caller go
    // on without dereferencing null.
    return confirmed ? confirmed->baseline : SnapshotSyncBaseline{};
  }
};

TEST_F(PublicationTest, PublishingIntoAnEmptyCloudStoresTheBaselineAndClearsTheRecord) {
  const SnapshotFiles files = notes_library();
  SyncContext context = observe(device_, files);
  EXPECT_EQ(context.git_head, std::nullopt);
  EXPECT_EQ(context.cloud_head, std::nullopt);
  // The result has two layers: the outer one says whether the check worked, the inner one whether
  // there is a cloud head. An empty cloud is therefore a success holding nullopt, not an error.
  auto cloud =
      verify_cloud_head(*device_.repository, context, context.git_head, context.cloud_head);
  ASSERT_TRUE(cloud);
  EXPECT_EQ(*cloud, std::nullopt);

  auto outcome = publish_candidate(device_.services, context, context.local_revision, files, {});
  ASSERT_TRUE(outcome) << code_of(outcome);
  auto* confirmed = std::get_if<SyncOutcome::Confirmed>(&outcome->outcome);
  ASSERT_NE(confirmed, nullptr);
  EXPECT_EQ(cloud_main(), context.local_revision);
  EXPECT_EQ(confirmed->baseline.binding, binding_);
  // The acceptance pairs the revision with the digest of the files, so a baseline naming the right
  // commit with other content would fail here.
  EXPECT_EQ(confirmed->baseline.accepted,
            (SnapshotAcceptance{context.local_revision, snapshot_format::snapshot_digest(files)}));
  EXPECT_EQ(confirmed->baseline.local_projection_digest,
            snapshot_format::decode_snapshot_map(files).value());
  // Reading the baseline back from the store proves that it was saved, not merely returned to the
  // caller.
  EXPECT_EQ(device_.baselines->load_binding_baseline(binding_).value(), confirmed->baseline);
  EXPECT_EQ(device_.repository->read_pending_sync().value(), std::nullopt);
  EXPECT_EQ(sync_report_from_outcome(*outcome),
            (SnapshotSyncReport{SnapshotSyncReport::Confirmed{confirmed->baseline.accepted}}));
}

// Walks through the whole merge sequence by hand: observe, verify the cloud head, load the base
// tree, merge, publish.
TEST_F(PublicationTest, AMergeAdvancesTheCloudFromTheHeadItWasBuiltOn) {
  const SnapshotSyncBaseline first = publish_first(device_, notes_library());
  const SnapshotFiles edited = notes_library("second\n");
  SyncContext context = observe(device_, edited, 1'700'000'100);
  ASSERT_EQ(context.baseline, first);
  auto cloud =
      verify_cloud_head(*device_.repository, context, context.git_head, context.cloud_head);
  // Both layers are tested because the code below dereferences the result and then the optional
  // inside it.
  ASSERT_TRUE(cloud && *cloud) << code_of(cloud);
  // The base of the three-way merge is the revision both sides last agreed on. Here the cloud
  // still stands at that revision, so the local edit is the only change and the merge result
  // carries it.
  auto base = merge_base_tree(device_.services, context, first.accepted.revision);
  ASSERT_TRUE(base && *base) << code_of(base);
  auto merged = merge_snapshots(**base, edited, (*cloud)->files, *device_.services.text_merger);
  ASSERT_TRUE(merged);
  const auto& files = std::get<SnapshotMergeOutcome::Merged>(merged->outcome).files;

  // publish_first has already pushed once, so the test compares with a count taken here instead of
  // expecting a fixed number.
  const std::size_t before = pushes();
  // The last argument tells publish_merge whether the merged files equal the cloud's. It is false
  // here, which leads to a new commit and a push; the import test below passes true and gets
  // neither.
  auto outcome =
      publish_merge(device_.services, context, (*cloud)->baseline, files, files == (*cloud)->files);
  ASSERT_TRUE(outcome) << code_of(outcome);
  auto* confirmed = std::get_if<SyncOutcome::Confirmed>(&outcome->outcome);
  ASSERT_NE(confirmed, nullptr);
  EXPECT_EQ(pushes(), before + 1);
  // The merge commit, on the local commit and the cloud head, is now the cloud's and the
  // account branch's head.
  const std::string merge = confirmed->baseline.accepted.revision;
  EXPECT_EQ(cloud_main(), merge);
  EXPECT_EQ(device_.repository->read_account_head().value(), merge);
  // With --parents, rev-list prints the commit followed by its parents on one line, so this fixes
  // their order too: the local commit first, the accepted cloud head second.
  EXPECT_EQ(plain_git({"--git-dir=" + cloud_repository_.native(), "rev-list", "--parents", "-n",
                       "1", merge}),
            merge + " " + context.local_revision + " " + first.accepted.revision + "\n");
  EXPECT_EQ(device_.baselines->load_scope_baseline(binding_).value(), confirmed->baseline);
}

TEST_F(PublicationTest, ACloudThatMovedMeanwhileIsRefusedWithoutAPush) {
  const SnapshotSyncBaseline first = publish_first(device_, notes_library());
  // This context must be taken before the other device publishes. Observed later, it would already
  // know the new head and there would be no conflict to refuse.
  SyncContext context = observe(device_, notes_library("mine\n"), 1'700'000'100);

  // Another device of the account publishes first.
  Device other = open_device(binding_, std::string(32, 'e'));
  SyncContext theirs = observe(other, notes_library("theirs\n"), 1'700'000'050);
  // The second device starts with a data folder of its own, yet sees the head that the first one
  // published, which shows that both share one cloud.
  ASSERT_EQ(theirs.cloud_head->revision, first.accepted.revision);
  auto cloud = verify_cloud_head(*other.repository, theirs, theirs.git_head, theirs.cloud_head);
  ASSERT_TRUE(cloud && *cloud);
  SnapshotFiles their_files = *theirs.local_files;
  ASSERT_TRUE(publish_merge(other.services, theirs, (*cloud)->baseline, their_files,
                            their_files == (*cloud)->files));
  const std::string moved = cloud_main();
  // Without this check the refusal below could not be put down to a moved head.
  ASSERT_NE(moved, first.accepted.revision);

  const std::size_t before = pushes();
  // The expected head is still the first revision while the cloud is at the other device's commit,
  // so the mismatch has to be noticed before anything is sent.
  auto outcome = publish_candidate(device_.services, context, context.local_revision,
                                   *context.local_files, first.accepted.revision);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().code(), "snapshot_git_remote_changed");
  EXPECT_EQ(pushes(), before);
  EXPECT_EQ(cloud_main(), moved);
  // The pinned record stays for the next pass to find.
  auto pending = device_.repository->read_pending_sync().value();
  ASSERT_TRUE(pending);
  // The record names what was to be published, the head it was meant to replace and the baseline
  // before it, so a later pass can work out what happened.
  EXPECT_EQ(pending->candidate.text(), context.local_revision);
  EXPECT_EQ(pending->expected_remote->text(), first.accepted.revision);
  EXPECT_EQ(pending->previous, first);
  EXPECT_EQ(device_.baselines->load_scope_baseline(binding_).value(), first);
}

TEST_F(PublicationTest, AMergeEqualToTheCloudAsksForAnImportWithoutPushing) {
  const SnapshotSyncBaseline first = publish_first(device_, notes_library());
  SyncContext context = observe(device_, notes_library("local\n"), 1'700'000'100);
  auto cloud =
      verify_cloud_head(*device_.repository, context, context.git_head, context.cloud_head);
  ASSERT_TRUE(cloud && *cloud);
  const std::size_t before = pushes();
  // The account branch is read beforehand because an import request must leave it where it was,
  // just like the cloud.
  const std::optional<std::string> head = device_.repository->read_account_head().value();
  // The candidate is the cloud's own content, so there is nothing to upload. The local files
  // differ from it, so the outcome asks the device to take the cloud's files over.
  auto outcome =
      publish_merge(device_.services, context, (*cloud)->baseline, (*cloud)->files, true);
  ASSERT_TRUE(outcome);
  // The outcome carries the digest of the local files as they were observed, along with both
  // baselines and the files to import.
  EXPECT_EQ(*outcome, (SyncOutcome{SyncOutcome::ApplyRequired{
                          snapshot_format::snapshot_digest(*context.local_files),
                          (*cloud)->baseline, first, (*cloud)->files}}));
  EXPECT_EQ(pushes(), before);
  EXPECT_EQ(device_.repository->read_account_head().value(), head);
  // The report is a shorter form of the outcome: it keeps the local digest and the accepted pair,
  // and leaves out the previous baseline and the files.
  EXPECT_EQ(sync_report_from_outcome(*outcome),
            (SnapshotSyncReport{SnapshotSyncReport::ApplyRequired{
                snapshot_format::snapshot_digest(*context.local_files), first.accepted}}));
}

TEST_F(PublicationTest, ACandidateOtherThanTheLocalFilesIsPublishedForImport) {
  const SnapshotSyncBaseline first = publish_first(device_, notes_library());
  const SnapshotFiles local = notes_library("local\n");
  SyncContext context = observe(device_, local, 1'700'000'100);
  SnapshotBuilder more;
  // The candidate holds the local edit to Alpha plus a Skill, Beta, that neither the device nor
  // the cloud has. It therefore equals neither side, and needs both a push and an import.
  more.skill("Alpha", {{"notes.md", {"local\n", false}}}).skill("Beta");
  const SnapshotFiles candidate_files = more.files();
  auto outcome = publish_merge(device_.services, context, first, candidate_files,
                               candidate_files == notes_library());
  ASSERT_TRUE(outcome) << code_of(outcome);
  auto* apply = std::get_if<SyncOutcome::ApplyRequired>(&outcome->outcome);
  ASSERT_NE(apply, nullptr);
  EXPECT_EQ(apply->files, candidate_files);
  EXPECT_EQ(apply->previous, first);
  // The cloud already points at the candidate although the import is still to be done, so the
  // upload comes first.
  EXPECT_EQ(apply->cloud_baseline.accepted.revision, cloud_main());
  EXPECT_EQ(apply->expected_local_digest, snapshot_format::snapshot_digest(local));
  // Nothing stored yet: the record waits for the import.
  EXPECT_EQ(device_.baselines->load_scope_baseline(binding_).value(), first);
  EXPECT_TRUE(device_.repository->read_pending_sync().value());
}

TEST_F(PublicationTest, ADeferredUploadWithdrawsTheRecord) {
  const SnapshotFiles files = notes_library();
  SyncContext context = observe(device_, files);
  // The hook must be in place before the publication starts, since it is the cloud that turns the
  // push down.
  refuse_pushes_with("sync_upload_deferred_before_publication\n");
  auto outcome = publish_candidate(device_.services, context, context.local_revision, files, {});
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().code(), "snapshot_sync_upload_deferred");
  // The candidate is recorded before the push. A deferred upload published nothing and there was
  // no earlier record to go back to, so none may remain.
  EXPECT_EQ(device_.repository->read_pending_sync().value(), std::nullopt);
  EXPECT_EQ(cloud_main(), "");
}

TEST_F(PublicationTest, ADeferredUploadReturnsTheRecordToItsFallback) {
  // An earlier candidate the cloud holds, still recorded: the new record keeps it as fallback.
  const SnapshotSyncBaseline first = publish_first(device_, notes_library());
  SyncContext context = observe(device_, notes_library("second\n"), 1'700'000'100);
  // Candidate and local revision are both the first published commit. The new publication uses
  // context.local_revision instead, so the checks at the end can tell which of the two records is
  // left.
  SnapshotPendingSync earlier{1,
                              binding_,
                              device_.credential.device_id,
                              first,
                              sync_contracts::GitRevision::parse(first.accepted.revision).value(),
                              sync_contracts::GitRevision::parse(first.accepted.revision).value(),
                              std::nullopt,
                              std::nullopt,
                              std::nullopt};
  // The first argument is the record expected to be there now. It is nullopt because publish_first
  // left none; the test with the replaced record passes the pinned one instead.
  ASSERT_TRUE(device_.repository->pin_pending_sync(std::nullopt, earlier));
  // The marker comes twice, once behind a "remote:" prefix like the one Git puts before a server's
  // output, and the refusal must still be recognised as a deferral.
  refuse_pushes_with(
      "remote: sync_upload_deferred_before_publication\nsync_upload_deferred_before_publication\n");
  auto outcome = publish_candidate(device_.services, context, context.local_revision,
                                   *context.local_files, first.accepted.revision);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().code(), "snapshot_sync_upload_deferred");
  auto pending = device_.repository->read_pending_sync().value();
  ASSERT_TRUE(pending);
  // The fields are those of the earlier record: its candidate is back, and it has neither an
  // expected head nor a fallback of its own.
  EXPECT_EQ(pending->candidate.text(), first.accepted.revision);
  EXPECT_EQ(pending->local_revision.text(), first.accepted.revision);
  EXPECT_EQ(pending->expected_remote, std::nullopt);
  EXPECT_EQ(pending->fallback, std::nullopt);
  EXPECT_EQ(cloud_main(), first.accepted.revision);
}

// The device's own transport, with something that happens just before it pushes.
class TransportBeforePush final : public host_services::SnapshotGitTransport {
 public:
  // Takes a share in the wrapped transport, so that one lives at least as long as this wrapper.
  TransportBeforePush(std::shared_ptr<host_services::SnapshotGitTransport> transport,
                      std::function<void()> before)
      : transport_(std::move(transport)), before_(std::move(before)) {}

  host_services::TransferResult<std::optional<std::string>> observe_remote(
      const SnapshotRemoteAccess& access, const SyncCredential& credential) override {
    return transport_->observe_remote(access, credential);
  }
  host_services::TransferResult<std::string> fetch_remote(const SnapshotRemoteAccess& access,
                                                          const SyncCredential& credential,
                                                          const std::string& revision) override {
    return transport_->fetch_remote(access, credential, revision);
  }
  host_services::TransferResult<std::string> push_candidate(
      const SnapshotRemoteAccess& access, const SyncCredential& credential,
      const std::string& candidate, const std::optional<std::string>& expected) override {
    // The callback runs on each push, before the wrapped transport sends anything. Observing and
    // fetching are passed straight on, so they do not trigger it.
    before_();
    return transport_->push_candidate(access, credential, candidate, expected);
  }

 private:
  std::shared_ptr<host_services::SnapshotGitTransport> transport_;
  std::function<void()> before_;
};

TEST_F(PublicationTest, ADeferredUploadWhoseRecordWasReplacedMeanwhileLeavesItAlone) {
  const SnapshotFiles files = notes_library();
  SyncContext context = observe(device_, files);
  refuse_pushes_with("sync_upload_deferred_before_publication\n");
  // While the push is under way, another device's record takes the place of the one pinned.
  const std::string other_device(32, 'e');
  // Only the transport in the services is replaced; the probe was built on device_.remote and
  // keeps using it. The callback captures locals of this test by reference, so it must not run
  // after the test body ends.
  device_.services.transport = std::make_shared<TransportBeforePush>(device_.remote, [&] {
    auto pinned = device_.repository->read_pending_sync().value();
    // ASSERT inside the lambda leaves just the lambda; the push then goes on, and the checks after
    // it still run.
    ASSERT_TRUE(pinned);
    SnapshotPendingSync theirs = *pinned;
    // The device id is the one field changed, which is enough to make this a different record from
    // the one the publication pinned.
    theirs.device_id = other_device;
    ASSERT_TRUE(device_.repository->pin_pending_sync(pinned, theirs));
  });
  auto outcome = publish_candidate(device_.services, context, context.local_revision, files, {});
  ASSERT_FALSE(outcome);
  // The stale error takes the place of the deferred one, because the record to be withdrawn is no
  // longer the one this publication wrote.
  EXPECT_EQ(outcome.error().code(), "snapshot_baseline_stale");
  auto pending = device_.repository->read_pending_sync().value();
  ASSERT_TRUE(pending);
  EXPECT_EQ(pending->device_id, other_device);
  EXPECT_EQ(cloud_main(), "");
}

TEST_F(PublicationTest, AServiceTooBusyToConfirmLeavesThePublicationPending) {
  const SnapshotFiles files = notes_library();
  SyncContext context = observe(device_, files);
  // The push itself is not affected by this reply. Only the status question that follows it is
  // answered with 409, so the commit reaches the cloud without being confirmed.
  service_.script("/sync/repository/status",
                  host_services::testing::reply(409, R"({"code":"sync_repository_busy"})"));
  auto outcome = publish_candidate(device_.services, context, context.local_revision, files, {});
  ASSERT_TRUE(outcome) << code_of(outcome);
  // Pending confirmation counts as a success that names the pushed revision. The record stays and
  // no baseline is stored, since acceptance has not been proved.
  EXPECT_EQ(*outcome, (SyncOutcome{SyncOutcome::ConfirmationPending{context.local_revision}}));
  EXPECT_EQ(cloud_main(), context.local_revision);
  EXPECT_TRUE(device_.repository->read_pending_sync().value());
  EXPECT_EQ(device_.baselines->load_scope_baseline(binding_).value(), std::nullopt);
}

TEST_F(PublicationTest, TheServiceMustConfirmExactlyTheCandidate) {
  const SnapshotSyncBaseline first = publish_first(device_, notes_library());
  auto& probe = *device_.services.remote_probe;
  // The access repeats the account, address and generation of the binding, so each failing case
  // below differs from the good one in a single respect.
  const SnapshotRemoteAccess access{account_, binding_.git_uri, "main", k_cloud_generation};
  EXPECT_EQ(code_of(confirm_cloud_acceptance(probe, access, device_.credential,
                                             first.accepted.revision, notes_library())),
            "ok");
  // The revision is the accepted one but the files are not, so a matching commit alone does not
  // count as confirmation.
  EXPECT_EQ(code_of(confirm_cloud_acceptance(probe, access, device_.credential,
                                             first.accepted.revision, notes_library("other\n"))),
            "snapshot_acceptance_content_mismatch");
  // The credential's account now differs from the account in the access, and the error is about
  // the binding, not the token.
  SyncCredential stranger = device_.credential;
  stranger.account_id = std::string(64, 'b');
  EXPECT_EQ(code_of(confirm_cloud_acceptance(probe, access, stranger, first.accepted.revision,
                                             notes_library())),
            "snapshot_remote_binding_mismatch");
  SyncCredential padded = device_.credential;
  // One added character makes this token differ from the one the service was given, while the
  // account still matches.
  padded.access_token = platform::SecretText(std::string(token_) + "=");
  EXPECT_EQ(code_of(confirm_cloud_acceptance(probe, access, padded, first.accepted.revision,
                                             notes_library())),
            "account_credentials_invalid");
  // A revision the cloud's head does not contain is not accepted (yet).
  const std::string unknown =
      device_.repository
          ->write_snapshot_commit(notes_library("elsewhere\n"), {}, {"Test snapshot", 1})
          .value();
  EXPECT_EQ(code_of(confirm_cloud_acceptance(probe, access, device_.credential, unknown,
                                             notes_library("elsewhere\n"))),
            "snapshot_publication_pending");
}

}  // namespace candidate_publication_test
}  // namespace corvane::membership_sync::testing
