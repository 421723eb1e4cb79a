/*
 * Runs the three steps of a history restore against a loopback account service and a Git remote.
 * lookup_restore_version turns a revision into the service's description of it,
 * fetch_history_version_files gets the files that must match this description, and
 * commit_history_restore_candidate writes the resulting commits into the device's repository. The
 * fixture publishes three versions first, and no test here publishes a candidate, so the cloud
 * head stays at the third version. Where a case needs a long list, another generation or another
 * digest, the test edits the service's state directly.
 */
#include "corvane/membership_sync/history/history_candidate.hpp"

#include <gtest/gtest.h>

#include "history_cloud.hpp"

namespace corvane::membership_sync::testing {
namespace history_candidate_test {

class HistoryCandidateTest : public HistoryCloudTest {
 protected:
  void SetUp() override {
    HistoryCloudTest::SetUp();
    // An ASSERT that fails in the base SetUp returns from that function alone, so the failure has
    // to be checked here before the devices are used.
    if (HasFatalFailure()) return;
    // The order matters: each publication observes the cloud head left by the one before and
    // builds on it. The service's list ends up as third, second, first, and the tests below rely
    // on these positions.
    first_ = publish_version(device_, notes_library("first\n"), 1'700'000'000);
    second_ = publish_version(device_, notes_library("second\n"), 1'700'000'100);
    third_ = publish_version(device_, notes_library("third\n"), 1'700'000'200);
  }

  // The binding is the fixture's, while the credential and the remote are the given device's, so
  // one version can be looked up as seen from different devices.
  SyncResult<SnapshotHistoryLookup> lookup(const Device& device, const std::string& revision) {
    return lookup_restore_version(binding_, device.credential, device.services.history_remote.get(),
                                  revision);
  }

  SnapshotRemoteAccess access() const {
    return {account_, binding_.git_uri, "main", binding_.generation};
  }

  SnapshotSyncBaseline first_;
  SnapshotSyncBaseline second_;
  SnapshotSyncBaseline third_;
};

TEST_F(HistoryCandidateTest, TheHistoryIsListedPageByPageAndAnOldVersionFetchedOnAnotherDevice) {
  // 49 versions accepted between the first and the second: the first is now the 52nd.
  keep_unknown_versions(49, 1'700'000'099);
  // The list is now third, second, first and then the 49 unknown versions, so begin() + 2 is the
  // first version. It is copied before the erase, which invalidates the iterator. Moved to the
  // end, it matches its time: the unknown ones run from 1'700'000'099 down to 1'700'000'051, all
  // later than 1'700'000'000.
  service_.update([&](auto& state) {
    auto first = state.history.begin() + 2;
    auto kept = *first;
    state.history.erase(first);
    state.history.push_back(kept);
  });
  std::vector<std::string> listed;
  std::string cursor;
  int pages = 0;
  // An empty cursor asks for the first page, and an empty next_cursor marks the last one, so the
  // condition can be tested only after a request. A failed page ends the test through the ASSERT
  // instead of asking again.
  do {
    auto page = sync_client_->list_history_page(account_, token_, cursor);
    ASSERT_TRUE(page) << page.error().code();
    for (const auto& version : page->versions) listed.push_back(version.revision);
    cursor = page->next_cursor;
    ++pages;
  } while (!cursor.empty());
  EXPECT_EQ(pages, 2);
  ASSERT_EQ(listed.size(), 52u);
  EXPECT_EQ(listed.front(), third_.accepted.revision);
  EXPECT_EQ(listed.back(), first_.accepted.revision);

  // A device that never saw the first version fetches it from the retained versions.
  Device other = open_device(binding_, std::string(32, 'e'));
  // Precondition of the fetch below: if this repository already held the commit, the files could
  // come from there and the remote would not be exercised.
  ASSERT_FALSE(other.repository->read_snapshot_tree(first_.accepted.revision).has_value());
  auto found = lookup(other, listed.back());
  ASSERT_TRUE(found) << found.error().code();
  EXPECT_EQ(found->version.snapshot_digest, first_.accepted.snapshot_digest);
  EXPECT_EQ(found->generation, k_cloud_generation);
  auto files = fetch_history_version_files(other.services, access(), other.credential, *found);
  ASSERT_TRUE(files) << files.error().code();
  EXPECT_EQ(*files, notes_library("first\n"));
}

TEST_F(HistoryCandidateTest, AVersionIsTakenOnlyAsTheServiceDescribesItForThisBinding) {
  const std::string unknown(40, '9');
  EXPECT_EQ(code_of(lookup(device_, unknown)), "snapshot_history_version_unavailable");

  SyncCredential stranger = device_.credential;
  stranger.account_id = std::string(64, 'b');
  // The count before the call shows that a credential of another account is refused locally,
  // without a request to the service.
  const std::size_t asked = service_.request_count("/sync/history/version");
  EXPECT_EQ(
      code_of(lookup_restore_version(binding_, stranger, device_.services.history_remote.get(),
                                     first_.accepted.revision)),
      "snapshot_remote_binding_mismatch");
  EXPECT_EQ(service_.request_count("/sync/history/version"), asked);
  EXPECT_EQ(code_of(lookup_restore_version(binding_, device_.credential, nullptr,
                                           first_.accepted.revision)),
            "snapshot_remote_unavailable");

  service_.update([](auto& state) { state.generation = k_cloud_generation + 1; });
  EXPECT_EQ(code_of(lookup(device_, first_.accepted.revision)),
            "snapshot_remote_generation_changed");
  // Put back, because the lookup of the described version below would otherwise stop at the
  // generation check.
  service_.update([](auto& state) { state.generation = k_cloud_generation; });

  // The service describes the version with other content than the retained files have.
  service_.update(
      [&](auto& state) { state.history.back().snapshot_digest = std::string(64, 'f'); });
  Device other = open_device(binding_, std::string(32, 'e'));
  auto tampered = lookup(other, first_.accepted.revision);
  // The lookup still succeeds: it has no files to compare the digest with, so the mismatch comes
  // out in the two steps that do.
  ASSERT_TRUE(tampered) << tampered.error().code();
  EXPECT_EQ(
      code_of(fetch_history_version_files(other.services, access(), other.credential, *tampered)),
      "snapshot_sync_remote_content_mismatch");
  const HistoryRestoreBase base{third_.accepted.revision, third_.accepted.revision,
                                third_.accepted.snapshot_digest};
  // The files passed are the real ones of the first version, but their digest is not the 64 'f'
  // characters of the description. The commit step therefore checks for itself and does not depend
  // on an earlier fetch having done so.
  EXPECT_EQ(
      code_of(commit_history_restore_candidate(*device_.repository, base, *tampered,
                                               notes_library("first\n"), false, 1'700'000'300)),
      "snapshot_sync_remote_content_mismatch");
}

TEST_F(HistoryCandidateTest, TheRestoreCommitDescendsFromTheCloudHeadAndNamesTheVersion) {
  auto first = lookup(device_, first_.accepted.revision);
  ASSERT_TRUE(first) << first.error().code();
  const std::string head = third_.accepted.revision;
  const SnapshotFiles version = notes_library("first\n");

  // Without protection: on the cloud head, with the version as second parent.
  const HistoryRestoreBase base{head, head, third_.accepted.snapshot_digest};
  auto plain = commit_history_restore_candidate(*device_.repository, base, *first, version, false,
                                                1'700'000'300);
  ASSERT_TRUE(plain) << plain.error().code();
  EXPECT_EQ(plain->protected_revision, std::nullopt);
  EXPECT_EQ(plain->intent, std::nullopt);
  // The order of the parents counts: the head comes first, and the restored version V is recorded
  // as the second.
  EXPECT_EQ(parents_of(device_, plain->candidate),
            (std::vector<std::string>{head, first_.accepted.revision}));
  EXPECT_EQ(message_of(device_, plain->candidate),
            "Restore retained account synchronization version\n");
  EXPECT_EQ(device_.repository->read_snapshot_tree(plain->candidate).value(), version);

  // The version that is the cloud head: a single parent.
  auto current = lookup(device_, head);
  ASSERT_TRUE(current) << current.error().code();
  // Here V equals H, and the shared revision must be named once, not twice.
  auto same = commit_history_restore_candidate(*device_.repository, base, *current,
                                               notes_library("third\n"), false, 1'700'000'300);
  ASSERT_TRUE(same) << same.error().code();
  EXPECT_EQ(parents_of(device_, same->candidate), (std::vector<std::string>{head}));

  // With protection of a local state that is the cloud head: P on H alone, C on [P, V].
  auto kept = commit_history_restore_candidate(*device_.repository, base, *first, version, true,
                                               1'700'000'300);
  ASSERT_TRUE(kept) << kept.error().code();
  ASSERT_TRUE(kept->protected_revision.has_value());
  EXPECT_EQ(parents_of(device_, *kept->protected_revision), (std::vector<std::string>{head}));
  EXPECT_EQ(message_of(device_, *kept->protected_revision),
            "Protect local state before history restore\n");
  // H is no longer a direct parent but is still reached through P, so the candidate remains a
  // descendant of the cloud head.
  EXPECT_EQ(parents_of(device_, kept->candidate),
            (std::vector<std::string>{*kept->protected_revision, first_.accepted.revision}));

  // With protection of a local state of its own: P on [H, L].
  SyncContext edited = observe(device_, notes_library("local edit\n"), 1'700'000'400);
  const HistoryRestoreBase local_base{head, edited.local_revision,
                                      snapshot_format::snapshot_digest(*edited.local_files)};
  auto protected_local = commit_history_restore_candidate(*device_.repository, local_base, *first,
                                                          version, true, 1'700'000'500);
  ASSERT_TRUE(protected_local) << protected_local.error().code();
  EXPECT_EQ(parents_of(device_, *protected_local->protected_revision),
            (std::vector<std::string>{head, edited.local_revision}));
  EXPECT_EQ(device_.repository->read_snapshot_tree(*protected_local->protected_revision).value(),
            notes_library("local edit\n"));

  // A local state that is no longer the reviewed one is not protected.
  const HistoryRestoreBase stale{head, edited.local_revision, third_.accepted.snapshot_digest};
  EXPECT_EQ(code_of(commit_history_restore_candidate(*device_.repository, stale, *first, version,
                                                     true, 1'700'000'500)),
            "snapshot_sync_baseline_content_mismatch");
}

}  // namespace history_candidate_test
}  // namespace corvane::membership_sync::testing
