/*
 * Tests how a repository keeps a pending sync record as a JSON file in the git directory, together
 * with a reference that keeps the commits it names reachable. Pin and clear work as compare and
 * swap: the caller passes the record it believes is stored, and a mismatch changes nothing. The
 * fixture makes four commits before each test, and many outcomes are then inspected with git
 * itself. A parameterised suite varies a reviewed record and expects it to be checked against
 * those commits.
 */
#include <gtest/gtest.h>

#include "corvane/host_services/snapshot_git/local_snapshot_repository.hpp"
#include "corvane/platform/fs/file_ops.hpp"
#include "snapshot_test_support.hpp"

namespace corvane::host_services {
namespace pending_sync_store_test {

namespace fs = std::filesystem;
using testing::code_of;
using testing::git_revision;
using testing::sample_files;
using testing::value_of;

// The history is base, then local on base, candidate on local, and other on base. So candidate
// descends from local, while other and local have diverged.
class PendingSyncStoreTest : public testing::SnapshotRepositoryTest {
 protected:
  void SetUp() override {
    repository_ = open_ok();
    ASSERT_TRUE(repository_);
    dir_ = repository_->repository_directory();
    base_ = commit(*repository_, sample_files("base"));
    local_ = commit(*repository_, sample_files("local"), {base_});
    candidate_ = commit(*repository_, sample_files("candidate"), {local_});
    other_ = commit(*repository_, sample_files("other"), {base_});
  }

  SnapshotPendingSync record(const std::string& local, const std::string& candidate) {
    return testing::pending_record(local, candidate);
  }

  SnapshotPendingSync reviewed(const std::string& local, const std::string& candidate,
                               SnapshotPendingProtection protection = {
                                   SnapshotPendingProtection::DirectOverwrite{}}) {
    SnapshotPendingSync r = record(local, candidate);
    // A record with an intent has to be version 2. The default protection, a direct overwrite,
    // brings no revision or digest for the repository to check.
    r.format_version = 2;
    r.reviewed = SnapshotReviewedSyncIntent{{}, std::move(protection), std::nullopt};
    return r;
  }

  std::optional<std::string> pin_ref() {
    platform::ProcessCommand command(testing::k_git);
    command.args({"--git-dir=" + dir_.native(), "rev-parse", "--verify", "--quiet",
                  "refs/corvane/pending-sync"});
    auto output = platform::run_owned_process(owner_, command);
    // Git exits non-zero when the reference is absent. A git that could not be run gives the same
    // nullopt, so the two look alike here.
    if (!output || output->exit_code != 0) return std::nullopt;
    // The output is 40 hex digits and a line feed; taking 40 characters drops the line feed.
    return output->stdout.substr(0, 40);
  }

  bool reachable(const std::string& revision, const std::string& from) {
    platform::ProcessCommand command(testing::k_git);
    // Git answers through the exit code, 0 meaning ancestor. Errors such as an unknown revision
    // also read as not reachable.
    command.args({"--git-dir=" + dir_.native(), "merge-base", "--is-ancestor", revision, from});
    auto output = platform::run_owned_process(owner_, command);
    return output && output->exit_code == 0;
  }

  std::optional<SnapshotPendingSync> stored() { return value_of(repository_->read_pending_sync()); }

  fs::path record_file() const { return dir_ / "sync-operation.json"; }

  std::shared_ptr<LocalSnapshotRepository> repository_;
  fs::path dir_;
  std::string base_, local_, candidate_, other_;
};

TEST_F(PendingSyncStoreTest, WithoutARecordReadGivesNoneClearIsRefusedAndPinCreatesBoth) {
  SnapshotPendingSync first = record(local_, candidate_);
  EXPECT_EQ(stored(), std::nullopt);
  // Clearing names a record too, so with nothing stored it fails like any other mismatch instead
  // of succeeding quietly.
  EXPECT_EQ(code_of(repository_->clear_pending_sync(first)), "snapshot_git_head_changed");
  ASSERT_TRUE(repository_->pin_pending_sync(std::nullopt, first));
  EXPECT_EQ(stored(), first);
  EXPECT_EQ(testing::read_text(record_file()), serialize_pending_sync(first).value());
  // The local revision is an ancestor of the candidate: the pin is the candidate itself.
  EXPECT_EQ(pin_ref(), candidate_);
}

TEST_F(PendingSyncStoreTest, APinNamesTheRecordItExpectsAndChangesNothingOtherwise) {
  SnapshotPendingSync first = record(local_, candidate_);
  ASSERT_TRUE(repository_->pin_pending_sync(std::nullopt, first));
  SnapshotPendingSync next = record(local_, local_);
  EXPECT_EQ(code_of(repository_->pin_pending_sync(std::nullopt, next)),
            "snapshot_git_head_changed");
  // Differs from the stored record in the device id alone while its revisions match, so the whole
  // record is compared and not just the commits.
  SnapshotPendingSync stale = first;
  stale.device_id = std::string(32, 'f');
  EXPECT_EQ(code_of(repository_->pin_pending_sync(stale, next)), "snapshot_git_head_changed");
  EXPECT_EQ(code_of(repository_->clear_pending_sync(stale)), "snapshot_git_head_changed");
  EXPECT_EQ(stored(), first);
  EXPECT_EQ(pin_ref(), candidate_);
}

TEST_F(PendingSyncStoreTest,
       ADivergedReviewedPinMakesOneCommitWithBothParentsAndTheCandidatesTree) {
  // Without a review, diverged revisions are refused, and neither file nor reference may be left
  // behind by the attempt.
  EXPECT_EQ(code_of(repository_->pin_pending_sync(std::nullopt, record(local_, other_))),
            "snapshot_git_repository_invalid");
  EXPECT_FALSE(fs::exists(record_file()));
  EXPECT_EQ(pin_ref(), std::nullopt);

  SnapshotPendingSync diverged = reviewed(local_, other_);
  ASSERT_TRUE(repository_->pin_pending_sync(std::nullopt, diverged));
  std::optional<std::string> pinned = pin_ref();
  ASSERT_TRUE(pinned);
  // The listing prints the commit and then its parents. Neither local nor other reaches the other
  // one, so it takes a new commit to hold both.
  EXPECT_EQ(git(dir_, {"rev-list", "--parents", "-n", "1", *pinned}),
            *pinned + " " + local_ + " " + other_ + "\n");
  EXPECT_EQ(git(dir_, {"rev-parse", *pinned + "^{tree}"}),
            git(dir_, {"rev-parse", other_ + "^{tree}"}));
  // A commit's header ends in the committer line, and the blank line after it starts the message.
  // The match shows a time of 0 in UTC there, so the clock has no part in that line.
  std::string object = git(dir_, {"cat-file", "commit", *pinned});
  EXPECT_NE(object.find(" 0 +0000\n\nPin pending synchronization candidates"), std::string::npos)
      << object;
  EXPECT_EQ(stored(), diverged);
}

TEST_F(PendingSyncStoreTest, ARecordPinnedOverAnotherKeepsTheEarlierRevisionsReachable) {
  SnapshotPendingSync first = record(local_, candidate_);
  ASSERT_TRUE(repository_->pin_pending_sync(std::nullopt, first));
  // Base is an ancestor of other, so other alone would cover this record, but local and candidate
  // cannot be reached from it. The new pin must also take in the earlier one.
  SnapshotPendingSync second = reviewed(base_, other_);
  ASSERT_TRUE(repository_->pin_pending_sync(first, second));
  std::optional<std::string> pinned = pin_ref();
  ASSERT_TRUE(pinned);
  for (const auto& revision : {local_, candidate_, base_, other_}) {
    EXPECT_TRUE(reachable(revision, *pinned)) << revision;
  }
  EXPECT_EQ(stored(), second);
}

TEST_F(PendingSyncStoreTest, ClearingRemovesTheFileAndThePinReference) {
  SnapshotPendingSync first = record(local_, candidate_);
  ASSERT_TRUE(repository_->pin_pending_sync(std::nullopt, first));
  ASSERT_TRUE(repository_->clear_pending_sync(first));
  EXPECT_FALSE(fs::exists(record_file()));
  EXPECT_EQ(pin_ref(), std::nullopt);
  EXPECT_EQ(stored(), std::nullopt);
  EXPECT_EQ(code_of(repository_->clear_pending_sync(first)), "snapshot_git_head_changed");
}

TEST_F(PendingSyncStoreTest, NoRecordIsStoredThatItsReaderWouldRefuse) {
  SnapshotPendingSync big = reviewed(local_, candidate_);
  // Measures the text with an empty value first, so the key and quotes are counted. Each p then
  // adds one byte, as JSON leaves it unescaped, which brings the text to exactly 1,048,576 bytes.
  big.reviewed->mappings["source"] = "";
  std::size_t plain = serialize_pending_sync(big).value().size();
  big.reviewed->mappings["source"] = std::string(1'048'576 - plain, 'p');
  ASSERT_EQ(serialize_pending_sync(big).value().size(), 1'048'576u);
  ASSERT_TRUE(repository_->pin_pending_sync(std::nullopt, big));
  EXPECT_EQ(stored(), big);

  SnapshotPendingSync bigger = big;
  bigger.reviewed->mappings["source"] += "p";
  EXPECT_EQ(code_of(repository_->pin_pending_sync(big, bigger)), "snapshot_git_resource_limit");
  EXPECT_EQ(stored(), big);
}

TEST_F(PendingSyncStoreTest, AStoredRecordThatIsNotItsOwnMakesTheRepositoryInvalid) {
  SnapshotPendingSync first = record(local_, candidate_);
  ASSERT_TRUE(repository_->pin_pending_sync(std::nullopt, first));
  std::string text = serialize_pending_sync(first).value();

  // A repeated key.
  ASSERT_TRUE(
      platform::replace_file_durably(record_file(), "{\"formatVersion\":1," + text.substr(1)));
  // Dropping the opening brace and prefixing a new one with a version gives that key twice. All
  // three operations refuse the file even for a caller naming the original record, so clear does
  // not remove a damaged one.
  EXPECT_EQ(code_of(repository_->read_pending_sync()), "snapshot_git_repository_invalid");
  EXPECT_EQ(code_of(repository_->pin_pending_sync(first, first)),
            "snapshot_git_repository_invalid");
  EXPECT_EQ(code_of(repository_->clear_pending_sync(first)), "snapshot_git_repository_invalid");

  // A link in place of the file.
  fs::remove(record_file());
  // The target holds valid text, so only the link can be the reason for the refusal.
  ASSERT_TRUE(platform::create_new_file(data_.path() / "elsewhere.json", text));
  fs::create_symlink(data_.path() / "elsewhere.json", record_file());
  EXPECT_EQ(code_of(repository_->read_pending_sync()), "snapshot_git_repository_invalid");

  // The pin reference deleted behind the system's back.
  fs::remove(record_file());
  ASSERT_TRUE(platform::create_new_file(record_file(), text));
  // Confirms that the restored file and the untouched reference work again, so the failure below
  // comes from the deleted reference.
  EXPECT_EQ(stored(), first);
  git(dir_, {"update-ref", "-d", "refs/corvane/pending-sync"});
  EXPECT_EQ(code_of(repository_->read_pending_sync()), "snapshot_git_repository_invalid");
}

TEST_F(PendingSyncStoreTest, AMissingRecordIsNeverCreatedByReadingIt) {
  EXPECT_EQ(value_of(read_repository_file(record_file())), std::nullopt);
  EXPECT_FALSE(fs::exists(record_file()));
  fs::create_directory(record_file());
  EXPECT_EQ(code_of(read_repository_file(record_file())), "snapshot_git_repository_invalid");
}

// The commits besides the record's own: its local state's parent, and a sibling of it.
struct OtherCommits {
  std::string base;
  std::string other;
};

// The change function is a plain function pointer and cannot capture the fixture, so the digests
// and commit ids it may need come in as arguments.
struct ReviewCase {
  const char* name;
  void (*change)(SnapshotPendingSync&, const testing::TestFormatChecks&, const OtherCommits&);
  const char* result;
};

class ReviewedRecordTest : public PendingSyncStoreTest,
                           public ::testing::WithParamInterface<ReviewCase> {};

TEST_P(ReviewedRecordTest, TheReviewIsHeldAgainstTheRepository) {
  SnapshotPendingSync r = reviewed(local_, candidate_);
  GetParam().change(r, *checks_, OtherCommits{base_, other_});
  EXPECT_EQ(code_of(repository_->pin_pending_sync(std::nullopt, r)), GetParam().result);
}

// Account, generation and revision are copied from the record, which leaves the digest as the one
// part a case can get wrong through this helper.
SnapshotHistoryLookup lookup_of(const SnapshotPendingSync& r, const std::string& digest) {
  return SnapshotHistoryLookup{r.binding.account_id,
                               r.binding.generation,
                               {r.candidate.text(), digest, 1'700'000'000'000'000, false}};
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReviewedRecordTest,
    ::testing::Values(
        ReviewCase{"DirectOverwrite", [](SnapshotPendingSync&, const auto&, const auto&) {}, "ok"},
        ReviewCase{"CloudVersionWithOtherContent",
                   [](SnapshotPendingSync& r, const auto&, const OtherCommits& commits) {
                     // Base is in the history of the local state but has other files, so being an
                     // ancestor is not enough; the next case names the local state itself and
                     // passes.
                     r.reviewed->protection.protection =
                         SnapshotPendingProtection::CloudVersion{commits.base};
                   },
                   "snapshot_git_repository_invalid"},
        ReviewCase{"CloudVersionOfTheLocalState",
                   [](SnapshotPendingSync& r, const auto&, const auto&) {
                     r.reviewed->protection.protection =
                         SnapshotPendingProtection::CloudVersion{r.local_revision.text()};
                   },
                   "ok"},
        ReviewCase{"LocalBackup",
                   [](SnapshotPendingSync& r, const auto&, const auto&) {
                     // The test makes no such backup, and the pin succeeds all the same. The two
                     // cases below fail on form: an upper-case digest and a relative destination.
                     r.reviewed->protection.protection = SnapshotPendingProtection::LocalBackup{
                         "/backups/b", {1, 1, std::string(64, 'c')}};
                   },
                   "ok"},
        ReviewCase{"LocalBackupUpperCaseDigest",
                   [](SnapshotPendingSync& r, const auto&, const auto&) {
                     r.reviewed->protection.protection = SnapshotPendingProtection::LocalBackup{
                         "/backups/b", {1, 1, std::string(64, 'C')}};
                   },
                   "snapshot_git_repository_invalid"},
        ReviewCase{"LocalBackupRelativeDestination",
                   [](SnapshotPendingSync& r, const auto&, const auto&) {
                     r.reviewed->protection.protection = SnapshotPendingProtection::LocalBackup{
                         "backups/b", {1, 1, std::string(64, 'c')}};
                   },
                   "snapshot_git_repository_invalid"},
        ReviewCase{
            "SelectedVersionOfTheCandidate",
            [](SnapshotPendingSync& r, const testing::TestFormatChecks& checks, const auto&) {
              r.reviewed->selected =
                  lookup_of(r, checks.snapshot_digest(sample_files("candidate")));
            },
            "ok"},
        ReviewCase{
            "SelectedVersionOfOtherContent",
            [](SnapshotPendingSync& r, const testing::TestFormatChecks& checks, const auto&) {
              // The revision is still the candidate's, so the digest is compared with the commit's
              // content and not merely checked for form.
              r.reviewed->selected = lookup_of(r, checks.snapshot_digest(sample_files("other")));
            },
            "snapshot_git_repository_invalid"},
        ReviewCase{
            "SelectedVersionOfAnotherGeneration",
            [](SnapshotPendingSync& r, const testing::TestFormatChecks& checks, const auto&) {
              r.reviewed->selected =
                  lookup_of(r, checks.snapshot_digest(sample_files("candidate")));
              r.reviewed->selected->generation = 2;
            },
            "snapshot_git_repository_invalid"},
        ReviewCase{"ExpectedRemoteAnAncestor",
                   [](SnapshotPendingSync& r, const auto&, const OtherCommits& commits) {
                     r.expected_remote = git_revision(commits.base);
                   },
                   "ok"},
        ReviewCase{"ExpectedRemoteNotAnAncestor",
                   [](SnapshotPendingSync& r, const auto&, const OtherCommits& commits) {
                     r.expected_remote = git_revision(commits.other);
                   },
                   "snapshot_git_repository_invalid"},
        ReviewCase{"ExpectedRemoteUnknown",
                   [](SnapshotPendingSync& r, const auto&, const auto&) {
                     // Well formed but naming no commit, which gives a different code from a
                     // commit in the wrong place.
                     r.expected_remote = git_revision(std::string(40, 'e'));
                   },
                   "snapshot_git_revision_invalid"},
        ReviewCase{
            "FallbackInOrder",
            [](SnapshotPendingSync& r, const auto&, const OtherCommits& commits) {
              r.fallback = SnapshotSyncRecoveryBasis{git_revision(commits.base), r.local_revision};
            },
            "ok"},
        ReviewCase{
            "FallbackOutOfOrder",
            [](SnapshotPendingSync& r, const auto&, const OtherCommits& commits) {
              // The same two commits swapped: local is not an ancestor of base, so the order of
              // the pair matters.
              r.fallback = SnapshotSyncRecoveryBasis{r.local_revision, git_revision(commits.base)};
            },
            "snapshot_git_repository_invalid"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PendingSyncStoreTest, AnOperationLeftAbnormallyBreaksTheHandleUntilItIsReleased) {
  // An exception that escapes in the middle of a pin leaves the handle marked broken, and later
  // reads of the record through it are refused.
  checks_->throw_on_digest = true;
  EXPECT_THROW((void)repository_->pin_pending_sync(std::nullopt, reviewed(local_, candidate_)),
               std::runtime_error);
  // Switched off again so the refusal below stems from the broken handle and not from another
  // throw.
  checks_->throw_on_digest = false;
  EXPECT_TRUE(repository_->operation_lock_broken());
  EXPECT_EQ(code_of(repository_->read_pending_sync()), "snapshot_git_unavailable");
  // Other operations do not take the operation lock.
  EXPECT_TRUE(repository_->read_account_head());
  // The broken state belongs to the handle, so it is released before another is opened. The new
  // one reads no record: the interrupted pin stored nothing.
  repository_.reset();
  auto reopened = open_ok();
  ASSERT_TRUE(reopened);
  EXPECT_EQ(value_of(reopened->read_pending_sync()), std::nullopt);
}

}  // namespace pending_sync_store_test
}  // namespace corvane::host_services
