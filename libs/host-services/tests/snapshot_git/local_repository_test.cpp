/*
 * Opens local snapshot repositories in a temporary data folder with a real Git and checks what
 * opening creates, finishes or refuses. The fixture derives the lock and repository paths from a
 * binding, so a test can plant a link, a leftover folder or a held lock before calling open. Error
 * codes are compared as text, with "ok" for success. A handle keeps its lock until it is
 * destroyed, so tests drop one handle before expecting another opening to succeed. Further tests
 * cover the layout walk, the packing of loose objects, and the rules for identities and bindings.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>

#include "corvane/host_services/snapshot_git/config_check.hpp"
#include "corvane/host_services/snapshot_git/local_snapshot_repository.hpp"
#include "corvane/platform/fs/file_ops.hpp"
#include "corvane/platform/testing/helper_child.hpp"
#include "snapshot_test_support.hpp"

namespace corvane::host_services {
namespace local_repository_test {

namespace fs = std::filesystem;
using testing::code_of;
using testing::SnapshotRepositoryTest;
using testing::test_binding;

// One variable does two jobs: its presence turns this test binary into a lock holder, and its
// value is the lock file's path.
constexpr const char* k_hold_variable = "CORVANE_SNAPSHOT_LOCK_HOLD";

// In a helper child: holds the lock file named by the variable until the parent lets go.
[[maybe_unused]] const bool helper_ran = [] {
  // Runs while static objects are initialised, so a helper child takes the lock and leaves before
  // any test starts. Without the variable the result is false and the tests run as usual.
  const char* path = std::getenv(k_hold_variable);
  if (path == nullptr) return false;
  // The outcome is reported either way, so the parent sees "failed" at its next check instead of
  // waiting for a word that never comes.
  auto guard = platform::acquire_file_lock(path, std::chrono::seconds(5));
  test_support::say_ready(guard.has_value() ? "locked" : "failed");
  // The guard must stay alive across this wait. The _exit after it skips destructors and exit
  // handlers, so the lock goes with the process.
  if (guard.has_value()) test_support::wait_for_release();
  ::_exit(0);
}();

// Adds the lock file's location and a way to open a prepared leftover folder to the shared
// repository fixture.
class LocalRepositoryTest : public SnapshotRepositoryTest {
 protected:
  // The lock lies beside the repository folder, not inside it, and is named by the binding's key.
  // Building the path here lets a test plant something there before anything was opened.
  fs::path lock_path(const SnapshotSyncBinding& binding = test_binding()) const {
    return data_.path() / "account-sync" / (repository_key(binding) + ".lock");
  }

  // A repository folder left in some state, then opened.
  std::string open_with(const std::vector<std::string>& entries) {
    // The folder is made even for an empty list, so "no entries" means an existing empty folder,
    // not an absent one.
    fs::create_directories(repository_path());
    for (const auto& entry : entries) {
      if (entry == "snapshot-owner") {
        EXPECT_TRUE(platform::create_new_file(repository_path() / entry, k_snapshot_owner_marker));
      } else if (entry == "objects" || entry == "refs") {
        fs::create_directories(repository_path() / entry);
      } else {
        // Gives HEAD a well-formed symbolic reference, though to another branch than the
        // refs/heads/account of a finished repository. For other names the text is mere filler.
        EXPECT_TRUE(platform::create_new_file(repository_path() / entry, "ref: refs/heads/x\n"));
      }
    }
    // The handle is a temporary, so its lock is released again before the caller compares the
    // code.
    return code_of(open());
  }
};

TEST_F(LocalRepositoryTest, ANewRepositoryIsBareWithItsMarkerAndNoAccountHeadYet) {
  auto repository = open_ok();
  ASSERT_TRUE(repository);
  fs::path dir = repository->repository_directory();
  // The handle reports the resolved path. Comparing with the canonical form keeps this true when
  // the temporary folder is itself reached through a link.
  EXPECT_EQ(dir, fs::canonical(repository_path()));
  EXPECT_EQ(testing::read_text(dir / "snapshot-owner"), "account-snapshot-git-v1\n");
  // HEAD names a branch that has no commit yet. Git still answers symbolic-ref for it, while
  // reading the head below succeeds with an empty optional instead of failing.
  EXPECT_EQ(git(dir, {"symbolic-ref", "HEAD"}), "refs/heads/account\n");
  auto head = repository->read_account_head();
  ASSERT_TRUE(head);
  EXPECT_FALSE(head->has_value());
  // Nothing from a template: no hooks, no description.
  EXPECT_FALSE(fs::exists(dir / "hooks"));
  EXPECT_FALSE(fs::exists(dir / "description"));
  EXPECT_TRUE(check_repository_config(dir));
  // SHA-1 object names have 40 hex digits, the length of the revisions used throughout these
  // tests.
  EXPECT_EQ(git(dir, {"rev-parse", "--show-object-format"}), "sha1\n");
  EXPECT_TRUE(fs::is_regular_file(lock_path()));
}

TEST_F(LocalRepositoryTest, ASecondOpeningIsBusyUntilTheFirstHandleGoes) {
  auto first = open_ok();
  ASSERT_TRUE(first);
  // The conflict must arise between two handles of the same process as well, which classic
  // per-process fcntl record locks would not give.
  EXPECT_EQ(code_of(open()), "snapshot_git_busy");
  // The first handle keeps working.
  EXPECT_TRUE(first->read_account_head());
  // The path is copied out first because the handle that owns the context is gone by the time the
  // folder's removal is checked.
  fs::path isolated = first->context().isolated_directory;
  EXPECT_TRUE(fs::is_directory(isolated));
  first.reset();
  EXPECT_FALSE(fs::exists(isolated));
  // The lock file outlives its holder. If it were deleted on release, one process could hold the
  // deleted file while another locks a new one of the same name.
  EXPECT_TRUE(fs::exists(lock_path()));
  EXPECT_TRUE(open_ok());
}

TEST_F(LocalRepositoryTest, AnotherProcessHoldingTheLockMakesOpeningBusy) {
  ASSERT_TRUE(open_ok());  // creates the folders and the lock file, then lets go
  {
    test_support::HelperChild child(k_hold_variable, lock_path().native());
    // Waiting for the child's word fixes the order: the lock is held before the opening below is
    // tried.
    ASSERT_EQ(child.wait_ready(), "locked");
    EXPECT_EQ(code_of(open()), "snapshot_git_busy");
  }
  // The child's scope has ended, and the lock with it, so the same path opens again.
  EXPECT_TRUE(open_ok());
}

TEST_F(LocalRepositoryTest, EachBindingAndGenerationHasARepositoryOfItsOwn) {
  // All three handles are alive together, so shared folders or lock files would show up as a busy
  // error. The second differs from the first by generation, the third by account.
  auto first = open_ok(test_binding(1));
  auto second = open_ok(test_binding(2));  // not busy: another lock file
  auto other_account = open_ok(test_binding(1, 'b'));
  ASSERT_TRUE(first && second && other_account);
  EXPECT_NE(first->repository_directory(), second->repository_directory());
  EXPECT_NE(first->repository_directory(), other_account->repository_directory());
  EXPECT_EQ(repository_key(test_binding(1)), repository_key(test_binding(1)));
  // The exact bytes matter because the key is their SHA-256. Another field order or one added
  // space would give the same binding a new key, and so a new folder and a new lock.
  EXPECT_EQ(binding_json(test_binding(7)),
            "{\"accountId\":\"" + std::string(64, 'a') +
                "\",\"serviceOrigin\":\"https://sync.example.test\",\"gitUri\":\"https://"
                "git.example.test/m-" +
                std::string(32, 'a') + "/center-library.git\",\"generation\":7}");
  EXPECT_EQ(repository_key(test_binding(7)), base::sha256_hex(binding_json(test_binding(7))));
}

TEST_F(LocalRepositoryTest, LinksInPlaceOfTheRootOrTheSyncFolderAreRefused) {
  // The link's target is a real, usable folder, so the refusal is owed to the link and not to a
  // missing target.
  fs::path real = data_.path() / "real";
  fs::create_directories(real);
  fs::create_directory_symlink(real, data_.path() / "linked-root");
  EXPECT_EQ(code_of(open_account_sync_repository(
                testing::k_git, owner_, data_.path() / "linked-root", test_binding(), checks_)),
            "snapshot_git_repository_invalid");

  // Now the root itself is sound and the link sits one level deeper, where the sync folder
  // belongs.
  fs::create_directory_symlink(real, data_.path() / "account-sync");
  EXPECT_EQ(code_of(open()), "snapshot_git_repository_invalid");
  // fs::remove takes away the link and leaves its target. A plain file then stands where the
  // folder should be, and it gets the same code.
  fs::remove(data_.path() / "account-sync");
  ASSERT_TRUE(platform::create_new_file(data_.path() / "account-sync", ""));
  EXPECT_EQ(code_of(open()), "snapshot_git_repository_invalid");
  // A root that does not exist is reported as unavailable, not invalid: opening does not create
  // the data folder.
  EXPECT_EQ(code_of(open_account_sync_repository(testing::k_git, owner_, data_.path() / "missing",
                                                 test_binding(), checks_)),
            "snapshot_git_unavailable");
}

TEST_F(LocalRepositoryTest, ALinkInPlaceOfTheLockFileOrTheRepositoryIsRefused) {
  fs::create_directories(data_.path() / "account-sync");
  ASSERT_TRUE(platform::create_new_file(data_.path() / "elsewhere", ""));
  // The target exists and is an ordinary file, so following the link would have found something
  // that could be locked.
  fs::create_symlink(data_.path() / "elsewhere", lock_path());
  EXPECT_EQ(code_of(open()), "snapshot_git_repository_invalid");
  // The first link has to go, or the second opening would stop at the lock file and never reach
  // the repository folder.
  fs::remove(lock_path());
  fs::create_directories(data_.path() / "other.git");
  fs::create_directory_symlink(data_.path() / "other.git", repository_path());
  EXPECT_EQ(code_of(open()), "snapshot_git_repository_invalid");
}

TEST_F(LocalRepositoryTest, AnInvalidBindingOpensNothing) {
  SnapshotSyncBinding binding = test_binding();
  binding.generation = 0;
  EXPECT_EQ(code_of(open(binding)), "snapshot_git_repository_invalid");
  // The binding is checked before anything is written, so a refused one leaves no sync folder
  // behind.
  EXPECT_FALSE(fs::exists(data_.path() / "account-sync"));
}

// One leftover state of the repository folder. The name becomes part of the test's name, so it
// must be unique and made of letters and digits.
struct PartialCase {
  const char* name;
  std::vector<std::string> entries;
  const char* result;
};

// Takes the parameter through WithParamInterface because LocalRepositoryTest already brings in
// ::testing::Test. TestWithParam would add that base a second time.
class PartialRepositoryTest : public LocalRepositoryTest,
                              public ::testing::WithParamInterface<PartialCase> {};

TEST_P(PartialRepositoryTest, AnInterruptedCreationIsFinishedOnlyWhenItHoldsNothingElse) {
  EXPECT_EQ(open_with(GetParam().entries), GetParam().result);
}

// The first three cases are growing prefixes of a creation that stopped early, and each is
// completed. A description is not something creation leaves, so the folder is refused. Without the
// marker nothing is adopted, not even an empty folder.
INSTANTIATE_TEST_SUITE_P(
    Cases, PartialRepositoryTest,
    ::testing::Values(PartialCase{"MarkerOnly", {"snapshot-owner"}, "ok"},
                      PartialCase{"MarkerAndHead", {"snapshot-owner", "HEAD"}, "ok"},
                      PartialCase{"MarkerHeadObjects", {"snapshot-owner", "HEAD", "objects"}, "ok"},
                      PartialCase{"WithDescription",
                                  {"snapshot-owner", "HEAD", "description"},
                                  "snapshot_git_repository_invalid"},
                      PartialCase{"NoMarker", {"HEAD"}, "snapshot_git_repository_invalid"},
                      PartialCase{"EmptyFolder", {}, "snapshot_git_repository_invalid"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LocalRepositoryTest, ACompleteRepositoryWithExtraEntriesOpensWithoutInitialisation) {
  ASSERT_TRUE(open_ok());
  // The same entry makes a half-made folder invalid. Here the repository is complete, so opening
  // has nothing to finish and tolerates it.
  ASSERT_TRUE(platform::create_new_file(repository_path() / "description", "x"));
  EXPECT_TRUE(open_ok());
  // Unchanged content shows that reopening did not write over the extra file.
  EXPECT_EQ(testing::read_text(repository_path() / "description"), "x");
}

TEST_F(LocalRepositoryTest, TheMarkerMustBeExactlyItsTwentyFourBytes) {
  ASSERT_TRUE(open_ok());
  fs::path marker = repository_path() / "snapshot-owner";
  // Each text misses the marker in one way: a carriage return makes 25 bytes, a missing newline
  // leaves 23, and the last has the right 24 bytes but another version digit. So neither a length
  // check nor a trimmed comparison would do.
  for (const std::string& text :
       {std::string("account-snapshot-git-v1\r\n"), std::string("account-snapshot-git-v1"),
        std::string("account-snapshot-git-v2\n")}) {
    fs::remove(marker);
    ASSERT_TRUE(platform::create_new_file(marker, text));
    EXPECT_EQ(code_of(open()), "snapshot_git_repository_invalid") << text;
  }
  fs::remove(marker);
  // After the loop the marker is absent altogether. Even a repository that is otherwise complete
  // is then refused, by opening and by the direct check alike.
  EXPECT_EQ(code_of(open()), "snapshot_git_repository_invalid");
  EXPECT_EQ(code_of(check_snapshot_owner_marker(repository_path())),
            "snapshot_git_repository_invalid");
}

TEST_F(LocalRepositoryTest, AlternatesAreRefusedAtOpeningAndAtEveryLaterOperation) {
  auto repository = open_ok();
  ASSERT_TRUE(repository);
  // An alternates file makes Git read objects from another store. It is planted while the handle
  // is open, so a check made at opening alone would miss it.
  fs::create_directories(repository_path() / "objects/info");
  ASSERT_TRUE(platform::create_new_file(repository_path() / "objects/info/alternates", "/tmp\n"));
  EXPECT_EQ(code_of(repository->read_account_head()), "snapshot_git_repository_invalid");
  EXPECT_EQ(code_of(repository->read_pending_sync()), "snapshot_git_repository_invalid");
  // The handle must go first; otherwise the opening below would report a busy lock instead of the
  // invalid repository.
  repository.reset();
  EXPECT_EQ(code_of(open()), "snapshot_git_repository_invalid");
}

TEST_F(LocalRepositoryTest, TheLayoutCheckRefusesLinksAndALinkedRepositoryFile) {
  auto repository = open_ok();
  ASSERT_TRUE(repository);
  fs::path dir = repository->repository_directory();
  fs::create_directories(data_.path() / "outside");
  // The link sits among the branches, where Git would follow it and read references from outside
  // the repository.
  fs::create_directory_symlink(data_.path() / "outside", dir / "refs/heads/sneaky");
  EXPECT_EQ(code_of(check_repository_layout(*repository)), "snapshot_git_repository_invalid");
  // Removes the link alone. The check then passes on the same handle, so an earlier refusal is not
  // remembered.
  fs::remove(dir / "refs/heads/sneaky");
  EXPECT_TRUE(check_repository_layout(*repository));
  // A commondir file tells Git to take objects, references and configuration from another
  // directory. Its presence is enough for a refusal; the folder it names does not exist here.
  ASSERT_TRUE(platform::create_new_file(dir / "commondir", "../other\n"));
  EXPECT_EQ(code_of(check_repository_layout(*repository)), "snapshot_git_repository_invalid");
}

TEST_F(LocalRepositoryTest, TheEntryWalkCountsEveryEntryUpToItsLimit) {
  auto repository = open_ok();
  ASSERT_TRUE(repository);
  fs::path dir = repository->repository_directory();
  std::size_t count = 0;
  for (const char* top : {"objects", "refs"}) {
    // Counts files and folders below the two top folders, but not those two themselves. This is
    // the number the walk has to arrive at.
    for (auto it = fs::recursive_directory_iterator(dir / top); it != fs::end(it); ++it) ++count;
  }
  // The limit is inclusive: with n entries a limit of n passes and n - 1 fails.
  EXPECT_TRUE(scan_repository_entries(dir, nullptr, count));
  EXPECT_EQ(code_of(scan_repository_entries(dir, nullptr, count - 1)),
            "snapshot_git_resource_limit");
  // The flag is set before the walk starts, so cancellation is noticed even though the walk would
  // otherwise succeed.
  auto cancel = std::make_shared<std::atomic<bool>>(true);
  EXPECT_EQ(code_of(scan_repository_entries(dir, cancel)), "snapshot_git_cancelled");
}

// Loose objects are never collected by Git here, so the layout check packs them before the
// walk's cap is reached: nothing is lost (a pinned candidate, an object no reference names),
// and a repository already past the cap works again.
TEST_F(LocalRepositoryTest, CrowdedLooseObjectsArePackedWithoutLosingAny) {
  auto repository = open_ok();
  ASSERT_TRUE(repository);
  const fs::path dir = repository->repository_directory();
  // Three kinds of object are set up: base is held by the account head, pinned by the pending
  // record, and stray by nothing.
  const std::string base = commit(*repository, testing::sample_files("base"));
  ASSERT_TRUE(repository->advance_account_head(std::nullopt, base));
  const std::string pinned = commit(*repository, testing::sample_files("pinned"), {base});
  SnapshotPendingSync record = testing::pending_record(base, pinned);
  ASSERT_TRUE(repository->pin_pending_sync(std::nullopt, record));
  const std::string stray = blob(dir, "written by an operation that failed\n");
  // Counts loose object files. Files directly in pack or info are skipped, since those hold packs
  // and listings and not single objects.
  auto loose = [&dir] {
    std::size_t count = 0;
    for (auto it = fs::recursive_directory_iterator(dir / "objects"); it != fs::end(it); ++it) {
      count += it->is_regular_file() && it->path().parent_path().filename() != "pack" &&
               it->path().parent_path().filename() != "info";
    }
    return count;
  };
  // Measures what the layout walk measures, folders included, so its result can serve as a limit
  // below.
  auto entries = [&dir] {
    std::size_t count = 0;
    for (const char* top : {"objects", "refs"}) {
      for (auto it = fs::recursive_directory_iterator(dir / top); it != fs::end(it); ++it) ++count;
    }
    return count;
  };
  // Packing adds files of its own, so the total falls only when enough loose objects are there to
  // be replaced. This guards the comparison made after compaction.
  ASSERT_GT(loose(), 8u);
  const std::size_t before = entries();

  // Below the threshold nothing changes.
  ASSERT_TRUE(check_repository_layout(*repository, {before, before}));
  EXPECT_EQ(entries(), before);

  // Past the cap already: compacted, then within it.
  ASSERT_TRUE(check_repository_layout(*repository, {before - 1, before - 1}));
  EXPECT_EQ(loose(), 0u);
  EXPECT_LT(entries(), before);
  // The stray object is the hard case: a packing that gathers only what references reach would
  // leave it loose or lose it.
  for (const std::string& object : {base, pinned, stray}) {
    EXPECT_EQ(git(dir, {"cat-file", "-t", object}).empty(), false) << object;
  }
  EXPECT_EQ(repository->read_snapshot_tree(pinned).value(), testing::sample_files("pinned"));
  EXPECT_EQ(repository->read_pending_sync().value(), record);
  // The stray blob is dangling by design and fsck would print it, so that report is turned off and
  // the output must be empty.
  EXPECT_EQ(git(dir, {"fsck", "--no-dangling"}), "");

  // Packing again with nothing loose changes nothing; a walk past the cap after compaction is
  // still the resource limit.
  const std::size_t packed = entries();
  ASSERT_TRUE(compact_snapshot_repository(*repository));
  EXPECT_EQ(entries(), packed);
  EXPECT_EQ(code_of(check_repository_layout(*repository, {1, 2})), "snapshot_git_resource_limit");
}

TEST(SnapshotIdentityTest, NamesAndAddressesFollowTheIdentityRules) {
  std::string ok = "Account synchronization";
  EXPECT_TRUE(check_snapshot_identity(ok, "a@b.invalid"));
  // 200 characters is the longest name accepted; the list below starts with 201.
  EXPECT_TRUE(check_snapshot_identity(std::string(200, 'n'), "a@b.invalid"));
  // Besides length, blanks and angle brackets, the list holds an ASCII control (tab), U+0085 as a
  // control outside ASCII, and a byte that is not valid UTF-8.
  for (const std::string& bad :
       {std::string(201, 'n'), std::string("   "), std::string("a<b"), std::string("a>b"),
        std::string("tab\there"), std::string("c1\xc2\x85"), std::string("\xff")}) {
    // Each bad text is tried once as the name and once as the address, with a good partner, so
    // both arguments must be checked.
    EXPECT_EQ(code_of(check_snapshot_identity(bad, "a@b.invalid")),
              "snapshot_git_repository_invalid")
        << bad;
    EXPECT_EQ(code_of(check_snapshot_identity(ok, bad)), "snapshot_git_repository_invalid") << bad;
  }
}

// One change to a valid binding and whether the result should still pass. The lambdas capture
// nothing, which lets them convert to a plain function pointer.
struct BindingCase {
  const char* name;
  void (*change)(SnapshotSyncBinding&);
  bool valid;
};

class BindingValidationTest : public ::testing::TestWithParam<BindingCase> {};

TEST_P(BindingValidationTest, FollowsTheBindingShapeRules) {
  SnapshotSyncBinding binding = test_binding();
  // Starting from a valid binding means a refusal can come only from what the case changed.
  GetParam().change(binding);
  EXPECT_EQ(binding.validate().has_value(), GetParam().valid);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BindingValidationTest,
    ::testing::Values(
        BindingCase{"Valid", [](SnapshotSyncBinding&) {}, true},
        BindingCase{"GenerationZero", [](SnapshotSyncBinding& b) { b.generation = 0; }, false},
        BindingCase{"OriginWithPort",
                    [](SnapshotSyncBinding& b) { b.service_origin = "https://sync.test:8443"; },
                    true},
        BindingCase{"OriginTrailingSlash",
                    [](SnapshotSyncBinding& b) { b.service_origin = "https://sync.test/"; }, false},
        BindingCase{"OriginAlone", [](SnapshotSyncBinding& b) { b.service_origin = "https://"; },
                    false},
        BindingCase{"OriginNoBreakSpace",
                    [](SnapshotSyncBinding& b) { b.service_origin = "https://a\xc2\xa0"; }, false},
        BindingCase{"UriIdeographicSpace",
                    [](SnapshotSyncBinding& b) { b.git_uri.insert(8, "\xe3\x80\x80"); }, false},
        BindingCase{"UriLastHalfOfTheId",
                    [](SnapshotSyncBinding& b) {
                      // The address has to carry the first 32 characters of the account id. Here
                      // those are all 'a' while the address names the 'b' half.
                      b.account_id = std::string(32, 'a') + std::string(32, 'b');
                      b.git_uri = "https://h/m-" + std::string(32, 'b') + "/center-library.git";
                    },
                    false},
        BindingCase{"UriWithoutDotGit",
                    [](SnapshotSyncBinding& b) {
                      b.git_uri = "https://h/m-" + std::string(32, 'a') + "/center-library";
                    },
                    false},
        BindingCase{"AnyHostBeforeTheSuffix",
                    [](SnapshotSyncBinding& b) {
                      // Host, port and leading path are free, and need not match the service
                      // origin; only the ending "/m-<first 32>/center-library.git" is fixed.
                      b.git_uri =
                          "https://x.test:9/p/q/m-" + std::string(32, 'a') + "/center-library.git";
                    },
                    true},
        BindingCase{"UpperCaseAccount",
                    [](SnapshotSyncBinding& b) { b.account_id = std::string(64, 'A'); }, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace local_repository_test
}  // namespace corvane::host_services
