/*
 * Drives a LocalSnapshotRepository against real Git in a temporary data folder and checks head
 * moves, commits, reads, merge bases, pending records and clean-up after a failed import. SetUp
 * opens a handle into repository_ and keeps its folder in dir_. Tests write through the handle,
 * plant objects that it would refuse with the fixture's direct Git calls, and compare outcomes as
 * text from code_of. Two fixtures hand the handle a shell wrapper in place of Git, to log its
 * subcommands or to limit its file sizes. The direct calls run k_git itself, so they are neither
 * logged nor limited. A test that wants a fresh handle on the same folder drops the old one first.
 */
#include "corvane/host_services/snapshot_git/store_operations.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <set>
#include <thread>
#include <vector>

#include "corvane/host_services/snapshot_git/local_snapshot_repository.hpp"
#include "corvane/host_services/snapshot_git/tree_reading.hpp"
#include "corvane/platform/fs/file_ops.hpp"
#include "snapshot_test_support.hpp"

namespace corvane::host_services {
namespace store_operations_test {

namespace fs = std::filesystem;
using testing::code_of;
using testing::sample_files;
using testing::value_of;

// Opens the default binding before each test. CountedGitTest and FullDiskGitTest override SetUp
// without calling this one, so they must set repository_ and dir_ themselves.
class StoreOperationsTest : public testing::SnapshotRepositoryTest {
 protected:
  void SetUp() override {
    repository_ = open_ok();
    // A fatal failure in SetUp makes GoogleTest skip the test body, which is why the bodies
    // dereference repository_ without a check.
    ASSERT_TRUE(repository_);
    dir_ = repository_->repository_directory();
  }

  // Folds a failed read into nullopt, but records a test failure first, so a test that expects "no
  // head" can't pass on an error. Each call starts a for-each-ref process, which counts in
  // CountedGitTest.
  std::optional<std::string> head() {
    auto value = repository_->read_account_head();
    EXPECT_TRUE(value) << code_of(value);
    return value.value_or(std::nullopt);
  }

  // Counts files, not Git objects: a loose object is one file, while a pack holds many objects in
  // a few files. The number is useful just for comparing before and after, where an equal count
  // shows that no object file was added.
  std::size_t object_files() {
    std::size_t count = 0;
    for (auto it = fs::recursive_directory_iterator(dir_ / "objects"); it != fs::end(it); ++it) {
      if (it->is_regular_file()) ++count;
    }
    return count;
  }

  std::shared_ptr<LocalSnapshotRepository> repository_;
  // Stays right when a test drops the handle and opens it again, because the same binding leads to
  // the same folder.
  fs::path dir_;
};

// The first argument is the head the caller believes is there, with nullopt for "no head yet".
// After the move to c1, both nullopt and c2 are wrong guesses, so both calls are refused and the
// head stays at c1.
TEST_F(StoreOperationsTest, TheAccountHeadMovesOnlyFromTheExpectedValue) {
  EXPECT_EQ(head(), std::nullopt);
  std::string c1 = commit(*repository_, sample_files("one"));
  std::string c2 = commit(*repository_, sample_files("two"), {c1});
  ASSERT_TRUE(repository_->advance_account_head(std::nullopt, c1));
  EXPECT_EQ(head(), c1);
  EXPECT_EQ(code_of(repository_->advance_account_head(std::nullopt, c2)),
            "snapshot_git_head_changed");
  EXPECT_EQ(code_of(repository_->advance_account_head(c2, c1)), "snapshot_git_head_changed");
  EXPECT_EQ(head(), c1);
  ASSERT_TRUE(repository_->advance_account_head(c1, c2));
  EXPECT_EQ(head(), c2);
}

// A process that died inside `git update-ref` leaves Git's lock files; the next handle, which
// holds the repository's lock, clears them so that the account head can move again.
TEST_F(StoreOperationsTest, GitLockFilesOfAProcessThatDiedAreClearedByTheNextHandle) {
  std::string c1 = commit(*repository_, sample_files("one"));
  std::string c2 = commit(*repository_, sample_files("two"), {c1});
  ASSERT_TRUE(repository_->advance_account_head(std::nullopt, c1));
  // The handle goes before the lock files are made, so that they are met by a handle opened after
  // them, as when a process has died. The old one also still holds the repository's own lock.
  repository_.reset();
  // Git takes a lock by creating the file exclusively, so a leftover account.lock blocks every
  // later update of that reference. The packed-refs lock matters when that file is rewritten,
  // which a plain move need not do, hence the separate check at the end.
  for (const fs::path& lock :
       {dir_ / "refs" / "heads" / "account.lock", dir_ / "packed-refs.lock"}) {
    std::ofstream(lock).put('\n');
  }
  repository_ = open_ok();
  ASSERT_TRUE(repository_);
  ASSERT_TRUE(repository_->advance_account_head(c1, c2)) << "the stale lock is still there";
  EXPECT_EQ(head(), c2);
  EXPECT_FALSE(fs::exists(dir_ / "packed-refs.lock"));
}

TEST_F(StoreOperationsTest, OnlyACommitHoldingAValidSnapshotBecomesTheHead) {
  std::string c1 = commit(*repository_, sample_files());
  std::string blob_id = blob(dir_, "x");
  // rev-parse prints 40 hex digits and a line feed; the cut drops the line feed.
  std::string tree_id = git(dir_, {"rev-parse", c1 + "^{tree}"}).substr(0, 40);
  // write_snapshot_commit would refuse a file named INVALID, so this commit is built with Git
  // directly.
  std::string invalid = raw_commit(dir_, tree(dir_, "100644 blob " + blob_id + "\tINVALID\n"));
  // The first four are no commit id: an object of another type, twice, an id of no object, and a
  // name. The last is a real commit with a readable tree, so it gets as far as check_snapshot and
  // carries that check's code behind the prefix.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {blob_id, "snapshot_git_revision_invalid"},
      {tree_id, "snapshot_git_revision_invalid"},
      {std::string(40, 'e'), "snapshot_git_revision_invalid"},
      {"HEAD", "snapshot_git_revision_invalid"},
      {invalid, "invalid_snapshot: test_invalid"},
  };
  for (const auto& [revision, code] : cases) {
    EXPECT_EQ(code_of(repository_->advance_account_head(std::nullopt, revision)), code) << revision;
  }
  EXPECT_EQ(head(), std::nullopt);
}

// The reference "other" points at a valid commit, so the symbolic head does resolve. The read
// fails because the head is symbolic, not because it dangles.
TEST_F(StoreOperationsTest, ASymbolicAccountHeadMakesTheRepositoryInvalid) {
  std::string c1 = commit(*repository_, sample_files());
  git(dir_, {"update-ref", "refs/heads/other", c1});
  git(dir_, {"symbolic-ref", "refs/heads/account", "refs/heads/other"});
  EXPECT_EQ(code_of(repository_->read_account_head()), "snapshot_git_repository_invalid");
}

TEST_F(StoreOperationsTest, OfTwoAdvancesFromTheSameHeadOneWins) {
  std::string base = commit(*repository_, sample_files("base"));
  std::string left = commit(*repository_, sample_files("left"), {base});
  std::string right = commit(*repository_, sample_files("right"), {base});
  ASSERT_TRUE(repository_->advance_account_head(std::nullopt, base));
  // Each thread writes its own element, and both are read after the joins, so the array needs no
  // lock.
  SnapshotGitResult<void> results[2];
  std::thread a([&] { results[0] = repository_->advance_account_head(base, left); });
  std::thread b([&] { results[1] = repository_->advance_account_head(base, right); });
  a.join();
  b.join();
  // Either thread may win, so the checks below take the winner from results[0]. The loser finds
  // the head no longer at base and must report that instead of overwriting its sibling.
  EXPECT_NE(results[0].has_value(), results[1].has_value());
  const auto& lost = results[0] ? results[1] : results[0];
  EXPECT_EQ(code_of(lost), "snapshot_git_head_changed");
  EXPECT_EQ(head(), results[0] ? left : right);
}

TEST_F(StoreOperationsTest, CommitsAreDeterministicAndReadBackByteForByte) {
  SnapshotFileMap files = sample_files();
  // A commit id is a hash over tree, parents, identities, times and message. Equal input must
  // therefore give an equal id, and one second more must give another.
  std::string first = commit(*repository_, files, {}, "Save local account snapshot", 1'700'000'000);
  std::string again = commit(*repository_, files, {}, "Save local account snapshot", 1'700'000'000);
  EXPECT_EQ(first, again);
  // Another repository, another binding: the same commit.
  auto other = open_ok(testing::test_binding(2));
  ASSERT_TRUE(other);
  EXPECT_EQ(commit(*other, files, {}, "Save local account snapshot", 1'700'000'000), first);
  EXPECT_NE(commit(*repository_, files, {}, "Save local account snapshot", 1'700'000'001), first);

  // The identity and the +0000 zone are part of the hashed text, so they have to be fixed for the
  // ids above to agree between repositories.
  std::string object = git(dir_, {"cat-file", "commit", first});
  EXPECT_NE(object.find("\nauthor Account synchronization <account-sync@corvane.invalid> "
                        "1700000000 +0000\ncommitter Account synchronization "
                        "<account-sync@corvane.invalid> 1700000000 +0000\n\nSave local account "
                        "snapshot"),
            std::string::npos)
      << object;
  EXPECT_TRUE(object.ends_with("snapshot"));  // the message as given, no line feed added
  // The executable flag survives as the file mode: true is 100755 and false is 100644.
  EXPECT_EQ(git(dir_, {"ls-tree", "-r", "--format=%(objectmode) %(path)", first}),
            "100644 repository.json\n100644 skills/demo/SKILL.md\n"
            "100755 skills/demo/content/scripts/run.sh\n");
  auto read = repository_->read_snapshot_tree(first);
  ASSERT_TRUE(read) << code_of(read);
  EXPECT_EQ(*read, files);
}

TEST_F(StoreOperationsTest, ALargeSnapshotIsWrittenAsOnePackAndReadBackWhole) {
  SnapshotFileMap files = sample_files();
  // File 10 becomes skills/s3/content/d1/f10.txt, not executable, and file 20 becomes
  // skills/s6/content/d2/f20.txt, executable. Both hold "same\n", so one blob also has to serve
  // two modes.
  for (int i = 0; i < 300; ++i) {
    std::string dir = "skills/s" + std::to_string(i % 7) + "/content/d" + std::to_string(i % 3);
    // Every tenth file repeats another's bytes: one blob serves both.
    std::string bytes = i % 10 == 0 ? std::string("same\n") : "file " + std::to_string(i) + "\n";
    files.emplace(dir + "/f" + std::to_string(i) + ".txt", SnapshotFile{bytes, i % 4 == 0});
  }
  std::string revision = commit(*repository_, files);
  // By default fast-import unpacks an import of fewer than 100 objects into loose files. The 300
  // files, of which 270 have bytes of their own, go well past that, so a .pack file must remain.
  bool packed = false;
  for (const auto& entry : fs::directory_iterator(dir_ / "objects/pack")) {
    packed = packed || entry.path().extension() == ".pack";
  }
  EXPECT_TRUE(packed);
  auto read = repository_->read_snapshot_tree(revision);
  ASSERT_TRUE(read) << code_of(read);
  EXPECT_EQ(*read, files);
  // fsck prints nothing for a sound repository. No reference points at the commit, so without the
  // option it would be reported as dangling.
  EXPECT_EQ(git(dir_, {"fsck", "--no-dangling"}), "");
}

// One request and its expected outcome. The test makes `parents` commits itself; with
// equal_parents they share one content and, as commits are deterministic, one id. The result is
// "ok" or the error's text, and the name becomes part of the test's name.
struct CommitRequestCase {
  const char* name;
  std::size_t parents;
  bool equal_parents;
  std::string message;
  std::int64_t time;
  const char* result;
};

class CommitRequestTest : public StoreOperationsTest,
                          public ::testing::WithParamInterface<CommitRequestCase> {};

TEST_P(CommitRequestTest, TheRequestIsCheckedBeforeAnythingIsWritten) {
  const auto& c = GetParam();
  std::vector<std::string> parents;
  for (std::size_t i = 0; i < c.parents; ++i) {
    parents.push_back(
        commit(*repository_, sample_files("p" + std::to_string(c.equal_parents ? 0 : i))));
  }
  // Counted after the parents are written, so that their objects don't hide or imitate a write by
  // the request under test.
  std::size_t before = object_files();
  auto written =
      repository_->write_snapshot_commit(sample_files("new"), parents, {c.message, c.time});
  EXPECT_EQ(code_of(written), c.result);
  // An accepted request has to add objects, so the count is compared for refusals alone.
  if (!written) {
    EXPECT_EQ(object_files(), before);
  }
}

// The edges lie between 2 and 3 parents, 1024 and 1025 bytes of message, and time 0 and -1. The
// text with a NUL is built with its length of 3, since a plain literal would end at "a".
INSTANTIATE_TEST_SUITE_P(
    Cases, CommitRequestTest,
    ::testing::Values(
        CommitRequestCase{"TwoParents", 2, false, "Merge account snapshots", 0, "ok"},
        CommitRequestCase{"ThreeParents", 3, false, "m", 0, "snapshot_git_revision_invalid"},
        CommitRequestCase{"EqualParents", 2, true, "m", 0, "snapshot_git_revision_invalid"},
        CommitRequestCase{"BlankMessage", 0, false, " \t\n", 0, "snapshot_git_revision_invalid"},
        CommitRequestCase{"EmptyMessage", 0, false, "", 0, "snapshot_git_revision_invalid"},
        CommitRequestCase{"Message1024", 0, false, std::string(1024, 'm'), 0, "ok"},
        CommitRequestCase{"Message1025", 0, false, std::string(1025, 'm'), 0,
                          "snapshot_git_revision_invalid"},
        CommitRequestCase{"NulInMessage", 0, false, std::string("a\0b", 3), 0,
                          "snapshot_git_revision_invalid"},
        CommitRequestCase{"NegativeTime", 0, false, "m", -1, "snapshot_git_revision_invalid"}),
    [](const auto& info) { return std::string(info.param.name); });

// The Git processes a handle starts, by subcommand, through a wrapper that records each start.
class CountedGitTest : public StoreOperationsTest {
 protected:
  // The script logs the first argument that is neither an option nor the value after -c, then runs
  // the real Git with the same arguments. For "-c k=v --git-dir=x mktree" it skips k=v and the
  // option and logs mktree; without the skip it would log k=v. The temporary stream closes at the
  // end of its statement, so the script is complete before it is started.
  void SetUp() override {
    log_ = data_.path() / "git-starts";
    wrapper_ = data_.path() / "git";
    std::ofstream(wrapper_) << "#!/bin/sh\nskip=\nfor a in \"$@\"; do\n"
                               "  if [ -n \"$skip\" ]; then skip=; continue; fi\n"
                               "  case \"$a\" in -c) skip=1 ;; -*) ;; *) echo \"$a\" >> '"
                            << log_.native() << "'; break ;; esac\ndone\nexec "
                            << testing::k_git.native() << " \"$@\"\n";
    fs::permissions(wrapper_, fs::perms::owner_all);
    auto opened = open_account_sync_repository(wrapper_, owner_, data_.path(),
                                               testing::test_binding(), checks_);
    ASSERT_TRUE(opened) << code_of(opened);
    repository_ = *opened;
    dir_ = repository_->repository_directory();
  }

  // The subcommands started since the last call, in order.
  std::vector<std::string> started() {
    std::vector<std::string> names;
    std::ifstream in(log_);
    for (std::string line; std::getline(in, line);) names.push_back(line);
    // The file is missing when nothing was started since the last call, which gives an empty list
    // and is no error. Removing it starts the next count from zero.
    std::error_code ignored;
    fs::remove(log_, ignored);
    return names;
  }

  fs::path log_;
  fs::path wrapper_;
};

TEST_F(CountedGitTest, EachOperationStartsAFixedFewProcessesWhateverTheSnapshotsSize) {
  // Opening a new repository in SetUp already started these two, and reading them here clears the
  // log for the commit below.
  EXPECT_EQ(started(), (std::vector<std::string>{"init", "rev-parse"}));
  SnapshotFileMap large = sample_files();
  for (int i = 0; i < 300; ++i) {
    large.emplace("skills/demo/content/f" + std::to_string(i),
                  SnapshotFile{std::to_string(i), false});
  }
  // Later operations never ask Git again whether the repository is bare.
  const std::string first = commit(*repository_, large);
  // The lists are the same for this commit of over 300 files and for the small one after it. A
  // single mktree process makes the trees of the nested folders too.
  EXPECT_EQ(started(), (std::vector<std::string>{"fast-import", "mktree", "commit-tree"}));
  // A parent this handle wrote is a commit without asking Git.
  const std::string second = commit(*repository_, sample_files("2"), {first});
  EXPECT_EQ(started(), (std::vector<std::string>{"fast-import", "mktree", "commit-tree"}));
  EXPECT_EQ(head(), std::nullopt);
  EXPECT_EQ(started(), std::vector<std::string>{"for-each-ref"});

  // A written commit is known as a snapshot: the head moves with its reference read twice.
  ASSERT_TRUE(repository_->advance_account_head(std::nullopt, first));
  EXPECT_EQ(started(), (std::vector<std::string>{"for-each-ref", "update-ref"}));
  EXPECT_EQ(head(), first);
  (void)started();

  // A read is one listing and one batch of objects; the same commit again is none.
  EXPECT_EQ(value_of(repository_->read_snapshot_tree(first)), large);
  // Writing a commit doesn't count as having read it: the first read still fetches the stored
  // bytes from Git, and the second is answered from what that read kept.
  EXPECT_EQ(started(), (std::vector<std::string>{"ls-tree", "cat-file"}));
  EXPECT_EQ(value_of(repository_->read_snapshot_tree(first)), large);
  EXPECT_EQ(started(), std::vector<std::string>{});
  // A parent of a commit this handle wrote is their merge base, and a commit its own.
  EXPECT_EQ(value_of(repository_->merge_base(first, second)), first);
  EXPECT_EQ(value_of(repository_->merge_base(second, first)), first);
  EXPECT_EQ(value_of(repository_->merge_base(second, second)), second);
  EXPECT_EQ(started(), std::vector<std::string>{});
  // Commits it knows nothing of are Git's to answer, once.
  const std::string tree_id = git(dir_, {"rev-parse", second + "^{tree}"}).substr(0, 40);
  const std::string left = raw_commit(dir_, tree_id, {first});
  const std::string right = raw_commit(dir_, tree_id, {second});
  // The parent of left is first, and the parent of right is second, whose own parent is first. The
  // raw commits bypassed the handle, so it must ask Git about them, and the repeat below shows
  // that it keeps the answer.
  EXPECT_EQ(value_of(repository_->merge_base(left, right)), first);
  EXPECT_EQ(started(), (std::vector<std::string>{"cat-file", "merge-base"}));
  EXPECT_EQ(value_of(repository_->merge_base(left, right)), first);
  EXPECT_EQ(started(), std::vector<std::string>{});
}

TEST_F(CountedGitTest, ARecordIsPinnedOverAndClearedWithThePinItWasReadWith) {
  const std::string base = commit(*repository_, sample_files("base"));
  const std::string local = commit(*repository_, sample_files("local"), {base});
  const std::string candidate = commit(*repository_, sample_files("candidate"), {local});
  (void)started();
  // The two records differ in their local revision alone: this one goes from local to candidate,
  // the later one from base to candidate. Replacing or clearing takes the record the caller last
  // saw as the expected old value, with nullopt for none.
  const SnapshotPendingSync first = testing::pending_record(local, candidate);
  ASSERT_TRUE(repository_->pin_pending_sync(std::nullopt, first));
  EXPECT_EQ(started(), (std::vector<std::string>{"for-each-ref", "update-ref"}));
  // The stored record's pin is resolved once: to check the record, then as the old value.
  const SnapshotPendingSync second = testing::pending_record(base, candidate);
  ASSERT_TRUE(repository_->pin_pending_sync(first, second));
  EXPECT_EQ(started(), (std::vector<std::string>{"for-each-ref", "update-ref"}));
  ASSERT_TRUE(repository_->clear_pending_sync(second));
  EXPECT_EQ(started(), (std::vector<std::string>{"for-each-ref", "update-ref"}));
  EXPECT_EQ(value_of(repository_->read_pending_sync()), std::nullopt);
  // The pins are references below refs/corvane, so an empty listing shows that clearing removed
  // the reference as well as the record.
  EXPECT_EQ(git(dir_, {"for-each-ref", "refs/corvane"}), "");
}

// A Git whose `fast-import` runs out of room while the switch file is there: a file-size limit
// makes each write past 64 KiB fail as a full disk does, so Git dies with its pack unfinished
// and writes its crash report.
class FullDiskGitTest : public StoreOperationsTest {
 protected:
  // The shell counts the limit in blocks of 512 bytes, so 128 blocks are 64 KiB. Ignoring XFSZ,
  // which carries over through exec, turns the kill at the limit into a failed write that Git can
  // handle. Other subcommands run without the limit even while the switch file exists, so opening
  // a repository isn't affected.
  void SetUp() override {
    full_ = data_.path() / "disk-full";
    const fs::path wrapper = data_.path() / "git";
    std::ofstream(wrapper) << "#!/bin/sh\nfor a in \"$@\"; do\n"
                              "  if [ \"$a\" = fast-import ] && [ -e '"
                           << full_.native()
                           << "' ]; then trap '' XFSZ; ulimit -f 128; break; fi\ndone\nexec "
                           << testing::k_git.native() << " \"$@\"\n";
    fs::permissions(wrapper, fs::perms::owner_all);
    auto opened = open_account_sync_repository(wrapper, owner_, data_.path(),
                                               testing::test_binding(), checks_);
    ASSERT_TRUE(opened) << code_of(opened);
    repository_ = *opened;
    dir_ = repository_->repository_directory();
  }

  void fill_disk(bool full) {
    if (full) {
      // The wrapper tests for existence alone, so an empty file is enough.
      std::ofstream(full_) << "";
    } else {
      fs::remove(full_);
    }
  }

  // Every file of the repository, relative to it.
  std::set<std::string> files() const {
    // Holds names, not contents or folders, so comparing two results shows files that were added
    // or removed but not files that were changed.
    std::set<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(dir_)) {
      if (entry.is_regular_file()) found.insert(fs::relative(entry.path(), dir_).string());
    }
    return found;
  }

  fs::path full_;
};

// Files that do not compress, so that the pack outgrows the limit.
SnapshotFileMap large_files() {
  SnapshotFileMap files = sample_files("large");
  // A xorshift generator with a fixed start gives the same bytes on each call, so the failed write
  // and its repeat carry identical data. The state must not start at zero, where it would stay for
  // good.
  std::uint64_t state = 88172645463325252u;
  std::string noise;
  // One byte a step makes 512 KiB, eight times the 64 KiB limit.
  for (int i = 0; i < 512 * 1024; ++i) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    noise += static_cast<char>(state & 0xff);
  }
  files.emplace("skills/demo/content/data.bin", SnapshotFile{std::move(noise), false});
  return files;
}

// One way of getting blobs into the repository, reduced to the text of its outcome so that the
// test can treat them alike. PrintTo makes GoogleTest show the name in its messages.
struct BlobWriter {
  const char* name;
  std::function<std::string(LocalSnapshotRepository&, const SnapshotFileMap&)> write;
  friend void PrintTo(const BlobWriter& writer, std::ostream* out) { *out << writer.name; }
};

class FailedImportTest : public FullDiskGitTest,
                         public ::testing::WithParamInterface<BlobWriter> {};

TEST_P(FailedImportTest, WhatAFailedImportLeftGoesAndWhatWasThereBeforeStays) {
  const std::string earlier = commit(*repository_, sample_files("earlier"));
  // A crash report and an unfinished pack of some run before this handle's.
  ASSERT_TRUE(platform::create_new_file(dir_ / "fast_import_crash_1", "crash\n"));
  ASSERT_TRUE(platform::create_new_file(dir_ / "objects/pack/tmp_pack_Earlier", "pack"));
  // Taken with the two planted files in place. A clean-up that deleted by name pattern alone would
  // remove them too and fail the comparison after the import.
  const std::set<std::string> before = files();

  fill_disk(true);
  EXPECT_EQ(GetParam().write(*repository_, large_files()), "snapshot_git_unavailable");
  // Equal sets show both halves at once: the failed run's crash report and partial pack are gone,
  // and the planted files and the earlier commit's objects are still there.
  EXPECT_EQ(files(), before);

  // With room again the same write succeeds and leaves nothing unfinished of its own.
  fill_disk(false);
  EXPECT_EQ(GetParam().write(*repository_, large_files()), "ok");
  for (const std::string& file : files()) {
    // The planted files bear the very names looked for below, so files known from before are
    // passed over.
    if (before.contains(file)) continue;
    EXPECT_FALSE(file.find("tmp_") != std::string::npos ||
                 file.find("fast_import_crash_") != std::string::npos)
        << file;
  }
  EXPECT_EQ(value_of(repository_->read_snapshot_tree(earlier)), sample_files("earlier"));
  EXPECT_EQ(git(dir_, {"fsck", "--no-dangling"}), "");
}

// The second writer stops after the blobs and builds no tree or commit, so the clean-up has to
// work for the import on its own as well.
INSTANTIATE_TEST_SUITE_P(
    Writers, FailedImportTest,
    ::testing::Values(
        BlobWriter{"ACommit",
                   [](LocalSnapshotRepository& repository, const SnapshotFileMap& files) {
                     return code_of(repository.write_snapshot_commit(files, {}, {"Save", 0}));
                   }},
        BlobWriter{"TheBlobsOfATree",
                   [](LocalSnapshotRepository& repository, const SnapshotFileMap& files) {
                     return code_of(write_snapshot_blobs(repository, files));
                   }}),
    [](const auto& info) { return std::string(info.param.name); });

// What a handle works out of the commits it wrote and read (a commit reachable from another
// through their parents is their merge base) agrees with Git's own answer, on a handle that
// wrote the history and on a new one that read only some of it.
TEST_F(StoreOperationsTest, MergeBasesFromKnownParentsAgreeWithGit) {
  // Two lines leave root: a1 then a2, and b1. Both merged and cross join a2 with b1, in opposite
  // parent order, which gives that pair two best common ancestors. The commit alone shares no
  // history with the rest.
  const std::string root = commit(*repository_, sample_files("root"));
  const std::string a1 = commit(*repository_, sample_files("a1"), {root});
  const std::string a2 = commit(*repository_, sample_files("a2"), {a1});
  const std::string b1 = commit(*repository_, sample_files("b1"), {root});
  const std::string merged = commit(*repository_, sample_files("m"), {a2, b1});
  const std::string cross = commit(*repository_, sample_files("x"), {b1, a2});
  const std::string alone = commit(*repository_, sample_files("alone"));
  const std::vector<std::string> all = {root, a1, a2, b1, merged, cross, alone};
  // Runs Git itself because git() demands exit code 0, while merge-base exits with 1 for unrelated
  // commits. One base is 40 digits and a line feed, 41 characters. For merged and cross it prints
  // two lines, 82 characters, which must match the handle's refusal.
  auto gits_answer = [&](const std::string& a, const std::string& b) {
    platform::ProcessCommand command(testing::k_git);
    command.args({"--git-dir=" + dir_.native(), "merge-base", "--all", a, b});
    auto output = platform::run_owned_process(owner_, command);
    if (!output || output->exit_code == 1) return std::string("none");
    if (output->stdout.size() != 41) return std::string("snapshot_git_revision_invalid");
    return output->stdout.substr(0, 40);
  };
  auto ours = [](LocalSnapshotRepository& repository, const std::string& a, const std::string& b) {
    auto base = repository.merge_base(a, b);
    if (!base) return base.error().text();
    return base->value_or("none");
  };
  // Round 0 asks the handle that wrote every commit. Round 1 asks a new one that has read just
  // merged, so it has to combine what it knows with Git's answers.
  for (int round = 0; round < 2; ++round) {
    if (round == 1) {
      repository_.reset();
      repository_ = open_ok();
      ASSERT_TRUE(repository_);
      ASSERT_TRUE(repository_->read_snapshot_tree(merged));
    }
    // Takes the 49 ordered pairs of the seven commits, so both argument orders and each commit
    // with itself are covered.
    for (const std::string& a : all) {
      for (const std::string& b : all) {
        EXPECT_EQ(ours(*repository_, a, b), gits_answer(a, b)) << round << " " << a << " " << b;
      }
    }
  }
}

// What the two-process read meets outside a valid snapshot's commit answers as the step by
// step read always did.
TEST_F(StoreOperationsTest, AReadAnswersEveryOddRevisionAsTheCommitCheckDoes) {
  const std::string good = commit(*repository_, sample_files());
  const std::string tree_id = git(dir_, {"rev-parse", good + "^{tree}"}).substr(0, 40);
  // An annotated tag on the good commit. Git's ls-tree accepts a tag or a tree as readily as a
  // commit, so a listing that succeeds doesn't prove the revision is a commit.
  const std::string tag =
      git(dir_, {"mktag"}, "object " + good + "\ntype commit\ntag t\ntagger T <t@t> 1 +0000\n\nt\n")
          .substr(0, 40);
  for (const std::string& revision : {tree_id, tag, std::string(40, 'e')}) {
    EXPECT_EQ(code_of(repository_->read_snapshot_tree(revision)), "snapshot_git_revision_invalid")
        << revision;
  }
  // A tree naming a blob the repository lacks.
  const std::string missing = std::string(40, '1');
  // The helper passes --missing to mktree, without which Git would refuse to name an absent blob.
  // Commit and listing are fine here, so the error is about the tree, not the revision.
  const std::string holed =
      raw_commit(dir_, tree(dir_, "100644 blob " + missing + "\trepository.json\n"));
  EXPECT_EQ(code_of(repository_->read_snapshot_tree(holed)), "snapshot_git_tree_invalid");
  EXPECT_EQ(value_of(repository_->read_snapshot_tree(good)), sample_files());
}

TEST_F(StoreOperationsTest, ParentsMustBeCommitsOfTheRepository) {
  std::string c1 = commit(*repository_, sample_files());
  std::string blob_id = blob(dir_, "x");
  // An object of the wrong type, an id of no object, and a name instead of an id.
  for (const std::string& parent : {blob_id, std::string(40, 'e'), std::string("HEAD")}) {
    const std::string parents[] = {parent};
    EXPECT_EQ(code_of(repository_->write_snapshot_commit(sample_files(), parents, {"m", 0})),
              "snapshot_git_revision_invalid")
        << parent;
  }
  // The same request with a real commit as parent goes through, so the refusals above were due to
  // the parent.
  const std::string parents[] = {c1};
  EXPECT_TRUE(repository_->write_snapshot_commit(sample_files("2"), parents, {"m", 0}));
}

TEST_F(StoreOperationsTest, AnInvalidSnapshotOrAPathThatIsAlsoAFolderWritesNoObject) {
  std::size_t before = object_files();
  SnapshotFileMap invalid = sample_files();
  invalid.emplace("INVALID", SnapshotFile{"x", false});
  EXPECT_EQ(code_of(repository_->write_snapshot_commit(invalid, {}, {"m", 0})),
            "invalid_snapshot: test_invalid");
  SnapshotFileMap clash = sample_files();
  // The sample already has files below skills/, so this name would be a file and a folder at once.
  // The test's format checks let it pass, so the refusal comes from the repository and has another
  // code than the cases around it.
  clash.emplace("skills", SnapshotFile{"a file where a folder is", false});
  EXPECT_EQ(code_of(repository_->write_snapshot_commit(clash, {}, {"m", 0})),
            "snapshot_git_tree_invalid");
  SnapshotFileMap unsafe = sample_files();
  // The path rule compares segments in lower case, so .GIT is refused just as .git is.
  unsafe.emplace("skills/.GIT/hooks", SnapshotFile{"x", false});
  EXPECT_EQ(code_of(repository_->write_snapshot_commit(unsafe, {}, {"m", 0})),
            "invalid_snapshot: unsafe_path");
  EXPECT_EQ(object_files(), before);
}

TEST_F(StoreOperationsTest, MergeBasesAreNoneTheAncestorOrRefusedWhenAmbiguous) {
  std::string a = commit(*repository_, sample_files("a"));
  std::string b = commit(*repository_, sample_files("b"));
  // Unrelated commits are a successful answer of "none", which callers must tell apart from the
  // refusal further down.
  EXPECT_EQ(value_of(repository_->merge_base(a, b)), std::nullopt);
  std::string child = commit(*repository_, sample_files("child"), {a});
  EXPECT_EQ(value_of(repository_->merge_base(a, child)), a);
  EXPECT_EQ(value_of(repository_->merge_base(child, a)), a);

  // Criss-cross: x and y both merge a and b, so a and b are two best common ancestors.
  std::string x = commit(*repository_, sample_files("x"), {a, b});
  std::string y = commit(*repository_, sample_files("y"), {b, a});
  // Choosing either ancestor would be arbitrary, so two candidates are an error and not a result.
  EXPECT_EQ(code_of(repository_->merge_base(x, y)), "snapshot_git_revision_invalid");

  std::string blob_id = blob(dir_, "x");
  // The bad revision is given once as the second argument and once as the first, so both have to
  // be checked.
  EXPECT_EQ(code_of(repository_->merge_base(a, blob_id)), "snapshot_git_revision_invalid");
  EXPECT_EQ(code_of(repository_->merge_base(std::string(40, 'e'), a)),
            "snapshot_git_revision_invalid");
}

TEST_F(StoreOperationsTest, TreesWithLinksSubmodulesOrEmptyFoldersAreNotSnapshots) {
  std::string blob_id = blob(dir_, "target");
  std::string empty_tree = tree(dir_, "");
  std::string good = commit(*repository_, sample_files());
  // Git accepts these trees, but a snapshot file is just bytes and an executable flag and can't
  // express them. An empty folder is easy to miss, as a recursive ls-tree prints no line for it,
  // so the read would otherwise drop it silently.
  const std::vector<std::string> inputs = {
      "120000 blob " + blob_id + "\tlink\n",
      "160000 commit " + good + "\tmodule\n",
      "100644 blob " + blob_id + "\tfile\n040000 tree " + empty_tree + "\tempty\n",
  };
  for (const auto& input : inputs) {
    std::string revision = raw_commit(dir_, tree(dir_, input));
    EXPECT_EQ(code_of(repository_->read_snapshot_tree(revision)), "snapshot_git_tree_invalid")
        << input;
  }
  std::string tree_id = git(dir_, {"rev-parse", good + "^{tree}"}).substr(0, 40);
  // This tree holds a valid snapshot, yet it is refused as a revision, because a read starts from
  // a commit.
  EXPECT_EQ(code_of(repository_->read_snapshot_tree(tree_id)), "snapshot_git_revision_invalid");
  EXPECT_EQ(code_of(repository_->read_snapshot_tree(blob_id)), "snapshot_git_revision_invalid");
}

}  // namespace store_operations_test
}  // namespace corvane::host_services
