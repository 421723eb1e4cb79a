/*
 * Exercises the way content enters the artifact store, from the estimate of space and files to
 * staging, publishing, discarding and deletion. Staging writes a tree and a modes record under an
 * operation's name; publishing moves both to places named by the content hash, the modes first.
 * The tests repeat steps, interrupt them, and feed them edited records, links and malformed files,
 * then look at the disk to see what moved and what stayed. Free functions take the content root as
 * an argument, while the store object binds it once and adds a callback that tells whether a hash
 * is still referenced.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "corvane/persistence/artifacts/artifact_store.hpp"
#include "corvane/persistence/artifacts/content_scan.hpp"
#include "corvane/persistence/testing/artifact_test_support.hpp"
#include "corvane/platform/testing/small_file_system.hpp"

namespace corvane::persistence {
namespace staging_test {

namespace fs = std::filesystem;
using testing::read_file;
using testing::sample_bundle;
using testing::TempDir;
using testing::write_file;

// Starts with no content root on disk, so the first staging in a test has to create it. Files
// placed in the temporary folder beside the root serve as neighbours that the store must not
// touch.
class Staging : public ::testing::Test {
 protected:
  fs::path root() const { return dir_.path() / "content"; }
  // Where the modes lie after publishing. Before that they are under `.file-modes/.staging/` and
  // the operation's name, so a test has to look in the place that fits the step.
  fs::path modes_of(const std::string& hash) const { return root() / ".file-modes" / hash; }

  TempDir dir_;
};

// The fields are bytes, files, folders and bundles, in that order: one file in the root folder of
// one bundle.
IntakeExtent one_file_of(std::uint64_t bytes) { return {bytes, 1, 1, 1}; }

TEST(IntakeSpace, AnIntakeThatDoesNotFitSaysHowMuchItNeedsAndHowMuchIsFree) {
  // On this 4 MiB disk an intake of 1 MiB fits, while one of 2 MiB is refused because it needs
  // about 5 MiB. The need is thus well above the size of the content itself.
  corvane::test_support::SmallFileSystem disk(4 * 1024 * 1024);
  if (!disk.mounted()) GTEST_SKIP() << "no right to mount a small file system here";
  // The content folder does not exist before the first intake.
  const fs::path content = disk.path() / "store" / "content";
  EXPECT_TRUE(check_space_for_intake(content, one_file_of(1024 * 1024)).has_value());
  auto refused = check_space_for_intake(content, one_file_of(2 * 1024 * 1024));
  ASSERT_FALSE(refused.has_value());
  // The refusal has to be an I/O error carrying ENOSPC, so that callers can recognise a full disk
  // by its code and not by the text.
  const auto* io = refused.error().get_if<LibraryError::Io>();
  ASSERT_NE(io, nullptr);
  EXPECT_EQ(io->error.code, ENOSPC);
  // The message names the mounted disk's folder, which exists, and not the content folder, which
  // has yet to be made.
  EXPECT_EQ(io->error.message,
            "not enough free space for this intake: it needs about 5 MiB free "
            "in " +
                disk.path().string() + ", and 4 MiB are free");
  ContentRootArtifactStore store(content, [](std::string_view) { return false; });
  // The store object must give the very same error as the free function. Its callback plays no
  // part in this check.
  EXPECT_EQ(store.check_space_for_intake(one_file_of(2 * 1024 * 1024)), refused);
  // Asking about space is read-only: neither `store` nor `content` may appear as a side effect.
  EXPECT_TRUE(fs::is_empty(disk.path()));
}

// A disk out of inodes (or under a quota on their number) refuses every new file whatever bytes
// are free: the check says it is files that are short, and that freeing bytes would not help.
TEST(IntakeSpace, AnIntakeWithTheBytesButNotTheFileSlotsSaysFilesAreShort) {
  corvane::test_support::SmallFileSystem disk(64 * 1024 * 1024, 40);
  if (!disk.mounted()) GTEST_SKIP() << "no right to mount a small file system here";
  const fs::path content = disk.path() / "store" / "content";
  const IntakeExtent small = one_file_of(1024);
  const IntakeExtent many{1024, 30, 2, 1};
  // These two guards keep the test meaningful if the estimate changes: the small intake must stay
  // within the 40 files the disk is made with, and the large one must exceed them.
  ASSERT_LT(intake_files_needed(small), 38u);
  ASSERT_GT(intake_files_needed(many), 40u);

  EXPECT_TRUE(check_space_for_intake(content, small).has_value());
  // An empty optional means that files are not what the intake lacks; otherwise the value is the
  // number of files it needs.
  EXPECT_EQ(intake_files_short(content, small), std::nullopt);

  auto refused = check_space_for_intake(content, many);
  ASSERT_FALSE(refused.has_value());
  const auto* io = refused.error().get_if<LibraryError::Io>();
  ASSERT_NE(io, nullptr);
  EXPECT_EQ(io->error.code, ENOSPC);
  EXPECT_TRUE(io->error.is_out_of_space());
  EXPECT_TRUE(
      io->error.message.starts_with("no room for more files for this intake: it makes up to " +
                                    std::to_string(intake_files_needed(many)) +
                                    " files and folders in " + disk.path().string() + ", and "))
      << io->error.message;
  EXPECT_EQ(intake_files_short(content, many), intake_files_needed(many));
  ContentRootArtifactStore store(content, [](std::string_view) { return false; });
  EXPECT_EQ(store.intake_files_short(many), intake_files_needed(many));

  // Short of bytes as well: the bytes are what the user is told of first.
  const IntakeExtent large{128 * 1024 * 1024, 30, 2, 1};
  auto short_of_bytes = check_space_for_intake(content, large);
  ASSERT_FALSE(short_of_bytes.has_value());
  EXPECT_TRUE(short_of_bytes.error().message().find("not enough free space") != std::string::npos)
      << short_of_bytes.error().message();
  // The same 30 files are still too many for this disk, yet no shortage of files is reported,
  // because 128 MiB do not fit on 64 MiB and the bytes take precedence.
  EXPECT_EQ(intake_files_short(content, large), std::nullopt);
  EXPECT_TRUE(fs::is_empty(disk.path()));
}

TEST(IntakeSpace, TheFilesAnIntakeMakesCountItsEntriesBundlesAndLedger) {
  // Loose objects below Git's unpack limit take a file and at most a folder each; above it, a pack.
  const std::uint64_t few = intake_files_needed(IntakeExtent{10, 3, 1, 1});
  const std::uint64_t more = intake_files_needed(IntakeExtent{10, 4, 1, 1});
  // One more file raises the count by 3: up to two for its loose object and that object's folder,
  // which leaves one for the file in the stored tree.
  EXPECT_EQ(more - few, 3u);
  const std::uint64_t packed = intake_files_needed(IntakeExtent{10, 1000, 100, 10});
  // The 1000 files and 100 folders alone make 1100. Staying below 1250 shows that no loose object
  // is counted for each file any more, since at 3 a file the count would pass 3000.
  EXPECT_GE(packed, 1100u);
  EXPECT_LT(packed, 1250u);
  // The sum stops at the largest value. If it wrapped round, a huge intake would look like one
  // that needs hardly any files.
  EXPECT_EQ(intake_files_needed(IntakeExtent{0, UINT64_MAX, 2, 1}), UINT64_MAX);
}

// The bytes are 3 + 2 for the first bundle and 1 for the second, 6 in all, in 3 files. Folder `a`
// is both listed and implied by `a/b/c.txt` but counts once, while `empty` counts although only
// its child is listed.
TEST(IntakeSpace, TheExtentCountsEveryFolderAPathPassesThroughOnce) {
  ContentBundle first = sample_bundle();
  first.files = {{"SKILL.md", "abc", false}, {"a/b/c.txt", "de", false}};
  first.directories = {"a", "empty/inner"};
  ContentBundle second = first;
  second.files = {{"SKILL.md", "x", false}};
  second.directories = {};
  // Folders: the two roots, a, a/b, empty, empty/inner.
  EXPECT_EQ(intake_extent({first, second}), (IntakeExtent{6, 3, 6, 2}));
  EXPECT_EQ(intake_extent({}), IntakeExtent{});
}

TEST(IntakeSpace, TheStreamCountsOnlyWhenItSharesTheLibrarysDisk) {
  const IntakeExtent extent = one_file_of(24 * 1024 * 1024);
  // With the stream on the same disk the need grows by the content's bytes plus 1536; without it
  // that share is left out.
  EXPECT_EQ(intake_space_needed(extent, true) - intake_space_needed(extent, false),
            extent.bytes + 3 * 512);
  // Far from three times the skills' size: a copy, a pack, and their blocks.
  EXPECT_LT(intake_space_needed(extent, false), extent.bytes * 21 / 10);
  const IntakeExtent huge{UINT64_MAX / 2, UINT64_MAX / 2, 1, 1};
  // Doubling a size of half the range already comes close to the limit, so the sum has to stick at
  // the maximum. A wrapped result would let an impossible intake pass.
  EXPECT_EQ(intake_space_needed(huge, true), UINT64_MAX);
}

TEST_F(Staging, WritesTreeModesAndExecutableBits) {
  auto staged = stage_artifact(root(), "op1", sample_bundle());
  ASSERT_TRUE(staged) << staged.error().message();
  // The hash is computed from the bundle's content and fixes the final path, so the record knows
  // where the tree will go before anything is published.
  EXPECT_EQ(staged->artifact_hash, content_hash(sample_bundle()));
  EXPECT_EQ(staged->staged_path, root() / ".staging/op1");
  EXPECT_EQ(staged->final_path, root() / "sha256" / staged->artifact_hash);
  EXPECT_EQ(read_file(staged->staged_path / "scripts/run.sh"), "#!/bin/sh\necho hi\n");
  EXPECT_TRUE(fs::is_directory(staged->staged_path / "docs/deep"));

  struct stat info {};
  ASSERT_EQ(::stat((staged->staged_path / "scripts/run.sh").c_str(), &info), 0);
  // The mask drops the file type bits and leaves the nine permission bits, which are compared
  // exactly.
  EXPECT_EQ(info.st_mode & 0777, 0755u);
  ASSERT_EQ(::stat((staged->staged_path / "SKILL.md").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0644u);

  // The record lists the executable files alone; the others are known by their absence. The text
  // is compared byte for byte, down to the indentation and the last newline.
  EXPECT_EQ(
      read_file(root() / ".file-modes/.staging/op1/modes.json"),
      "{\n  \"formatVersion\": 1,\n  \"executableFiles\": [\n    \"scripts/run.sh\"\n  ]\n}\n");
}

// The same bundle goes through two separate roots, one with the ordinary calls and one with the
// unflushed ones, and the results are compared. The unflushed calls leave it to the caller to
// flush the content root after each stage.
TEST_F(Staging, UnflushedStagingAndPublishingLeaveTheSameArtifactAsTheFlushedOnes) {
  TempDir flushed;
  const fs::path other = flushed.path() / "content";
  auto expected = stage_artifact(other, "op1", sample_bundle());
  ASSERT_TRUE(expected);
  ASSERT_TRUE(publish_staged_artifact(other, *expected));

  auto staged = stage_artifact_unflushed(root(), "op1", sample_bundle());
  ASSERT_TRUE(staged) << staged.error().message();
  // This flush has to come before publishing: it makes the staged content durable before a rename
  // gives it its final name. The flush after publishing covers the renames themselves.
  ASSERT_TRUE(flush_content_root(root()));
  ASSERT_TRUE(publish_staged_artifact_unflushed(root(), *staged));
  ASSERT_TRUE(flush_content_root(root()));
  EXPECT_EQ(staged->artifact_hash, expected->artifact_hash);
  EXPECT_FALSE(fs::exists(staged->staged_path));

  const ContentObservation seen =
      inspect_stored_artifact(root(), staged->artifact_hash, "sample", "test");
  ASSERT_EQ(seen.kind, ContentObservation::Kind::observed) << seen.reason;
  // Reading the stored tree back and hashing it again proves the content, where comparing the two
  // records would only compare what staging claimed.
  EXPECT_EQ(content_hash(seen.bundle), expected->artifact_hash);
  EXPECT_EQ(read_file(modes_of(staged->artifact_hash) / "modes.json"),
            read_file(other / ".file-modes" / expected->artifact_hash / "modes.json"));
  struct stat info {};
  ASSERT_EQ(::stat((staged->final_path / "scripts/run.sh").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0755u);

  // A second staging of the same operation finds its folder taken and leaves it alone.
  auto again = stage_artifact_unflushed(root(), "op1", sample_bundle());
  // The name `op1` is free again because publishing moved its folder away, so staging it once more
  // works even though the same content is already stored.
  ASSERT_TRUE(again);
  auto clash = stage_artifact_unflushed(root(), "op1", sample_bundle());
  ASSERT_FALSE(clash);
  EXPECT_TRUE(fs::is_directory(again->staged_path));
  // A content root that does not exist is an error for the flush, not an empty success.
  EXPECT_FALSE(flush_content_root(dir_.path() / "missing"));
}

// The store's folder may be a link to a folder elsewhere (a data folder on another disk). The
// first staging makes the content root inside it, and the new name is made durable in the
// folder the link leads to. A content root that is itself a link is still refused.
TEST_F(Staging, TheFirstStagingIntoAStoreFolderThatIsALinkIsPublished) {
  // Both ways of writing must cope with the link, so the whole scenario runs once for each, in a
  // fresh folder.
  for (const bool deferred : {false, true}) {
    SCOPED_TRACE(deferred ? "unflushed" : "flushed");
    TempDir folder;
    const fs::path real = folder / "real";
    fs::create_directory(real);
    fs::create_directory_symlink(real, folder / "store");
    const fs::path content = folder / "store" / "content";
    ContentRootArtifactStore store(content, [](std::string_view) { return false; });

    auto staged = deferred ? store.stage_artifact_unflushed("op1", sample_bundle())
                           : store.stage_artifact("op1", sample_bundle());
    ASSERT_TRUE(staged) << staged.error().message();
    // The flush also runs in the ordinary variant, where it has to succeed as well, so callers can
    // use the same sequence for both.
    auto flushed = store.flush_artifact_writes();
    ASSERT_TRUE(flushed) << flushed.error().message();
    auto published = deferred ? store.publish_staged_artifact_unflushed(*staged)
                              : store.publish_staged_artifact(*staged);
    ASSERT_TRUE(published) << published.error().message();
    flushed = store.flush_artifact_writes();
    ASSERT_TRUE(flushed) << flushed.error().message();
    // The results are read through the real folder and not through the link, which shows that the
    // content landed where the link leads.
    EXPECT_EQ(read_file(real / "content/sha256" / staged->artifact_hash / "scripts/run.sh"),
              "#!/bin/sh\necho hi\n");
    EXPECT_TRUE(
        fs::is_regular_file(real / "content/.file-modes" / staged->artifact_hash / "modes.json"));
    EXPECT_TRUE(fs::is_empty(real / "content/.staging"));

    const fs::path elsewhere = folder / "elsewhere";
    fs::create_directory(elsewhere);
    // Here the last component, the content root itself, is the link; above, only its parent was
    // one.
    fs::create_directory_symlink(elsewhere, real / "linked-content");
    ContentRootArtifactStore linked(real / "linked-content",
                                    [](std::string_view) { return false; });
    // The ordinary staging must refuse by itself. The unflushed one may report the refusal either
    // at once or at the flush that follows, so the first error of the two is taken.
    auto refused = [&]() -> LibraryResult<void> {
      if (!deferred) {
        auto flushed = linked.stage_artifact("op2", sample_bundle());
        if (!flushed) return std::unexpected(flushed.error());
        return {};
      }
      auto unflushed = linked.stage_artifact_unflushed("op2", sample_bundle());
      if (!unflushed) return std::unexpected(unflushed.error());
      return linked.flush_artifact_writes();
    }();
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().is<LibraryError::Io>()) << refused.error().message();
    EXPECT_FALSE(fs::exists(elsewhere / "sha256"));
  }
}

// The folders are given out of order, and `b` exists only as the parent of `b/c`. The modes record
// is written even without executable files, since publishing treats missing modes as an error.
TEST_F(Staging, BundleWithoutFilesStillGetsSortedFoldersAndEmptyModes) {
  ContentBundle bundle;
  bundle.directories = {"b/c", "a"};
  auto staged = stage_artifact(root(), "op", bundle);
  ASSERT_TRUE(staged);
  EXPECT_TRUE(fs::is_directory(staged->staged_path / "a"));
  EXPECT_TRUE(fs::is_directory(staged->staged_path / "b/c"));
  EXPECT_EQ(read_file(root() / ".file-modes/.staging/op/modes.json"),
            "{\n  \"formatVersion\": 1,\n  \"executableFiles\": []\n}\n");
}

TEST_F(Staging, UnsafeOrDuplicatePathsLeaveNothingBehind) {
  struct Case {
    std::vector<std::string> directories;
    std::vector<ContentFile> files;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{"ok", "a/../../escape"},
       {},
       "artifact operation failed: unsafe artifact path a/../../escape"},
      {{},
       {{"/etc/passwd", "x", false}},
       "artifact operation failed: unsafe artifact path /etc/passwd"},
      {{}, {{"x", "1", false}, {"x", "2", false}}, "library I/O failed: File exists"},
  };
  // The cases share one operation name, so anything left behind by one would get in the way of the
  // next. In the duplicate case the second `x` meets the file just written for the first, so
  // staging has to clean up a tree it had already begun.
  for (const auto& c : cases) {
    ContentBundle bundle;
    bundle.directories = c.directories;
    bundle.files = c.files;
    auto staged = stage_artifact(root(), "op", bundle);
    ASSERT_FALSE(staged);
    EXPECT_EQ(staged.error().message(), c.error);
    EXPECT_FALSE(fs::exists(root() / ".staging/op"));
    EXPECT_FALSE(fs::exists(root() / ".file-modes/.staging/op"));
  }
  EXPECT_FALSE(fs::exists(dir_.path() / "escape"));
}

// The second bundle differs in content, so an overwrite would show. The failed call must also not
// clean up the folder it ran into, because that belongs to the first staging.
TEST_F(Staging, StagingTwiceUnderOneOperationLeavesTheFirstIntact) {
  ASSERT_TRUE(stage_artifact(root(), "op", sample_bundle()));
  ContentBundle other = sample_bundle();
  other.files[0].bytes = "different";
  auto again = stage_artifact(root(), "op", other);
  ASSERT_FALSE(again);
  const auto* io = again.error().get_if<LibraryError::Io>();
  ASSERT_NE(io, nullptr);
  EXPECT_EQ(io->error.code, EEXIST);
  EXPECT_EQ(read_file(root() / ".staging/op/SKILL.md"), sample_bundle().files[0].bytes);
  EXPECT_TRUE(fs::exists(root() / ".file-modes/.staging/op/modes.json"));
}

TEST_F(Staging, PublishMovesModesAndTreeAndIsIdempotent) {
  auto staged = stage_artifact(root(), "op", sample_bundle());
  ASSERT_TRUE(staged);
  ASSERT_TRUE(publish_staged_artifact(root(), *staged));
  EXPECT_FALSE(fs::exists(staged->staged_path));
  EXPECT_FALSE(fs::exists(root() / ".file-modes/.staging/op"));
  EXPECT_TRUE(fs::exists(modes_of(staged->artifact_hash) / "modes.json"));
  EXPECT_EQ(locate_staged_artifact(root(), *staged), StagedArtifactLocation::published);
  // Publishing again finds nothing in staging but the artifact and its modes in place, and accepts
  // that as done. Recovery depends on this when it repeats a step.
  EXPECT_TRUE(publish_staged_artifact(root(), *staged));

  ContentObservation read = inspect_stored_artifact(root(), staged->artifact_hash, "sample", "t");
  ASSERT_EQ(read.kind, ContentObservation::Kind::observed) << read.reason;
  EXPECT_EQ(content_hash(read.bundle), staged->artifact_hash);
}

// A stored folder's recorded executable files get their execute bits back where they lost them,
// and only those bits; a file reached through a link on the way, or a link in a file's place,
// is never changed, nor anything outside the store.
TEST_F(Staging, RecordedExecuteBitsComeBackWithoutFollowingALink) {
  auto staged = stage_artifact(root(), "op", sample_bundle());
  ASSERT_TRUE(staged && publish_staged_artifact(root(), *staged));
  const fs::path folder = staged->final_path;
  // The status is taken without following links, so a link in a file's place would report its own
  // mode and not that of its target.
  const auto mode_of = [](const fs::path& path) {
    return static_cast<unsigned>(fs::symlink_status(path).permissions());
  };
  const auto set_mode = [](const fs::path& path, unsigned mode) {
    fs::permissions(path, static_cast<fs::perms>(mode), fs::perm_options::replace);
  };
  // From 0600 the file goes to 0711, not to 0755: the three execute bits are added, and the read
  // bits lost for group and others are not given back.
  set_mode(folder / "scripts/run.sh", 0600);
  restore_recorded_execute_bits(root(), staged->artifact_hash);
  EXPECT_EQ(mode_of(folder / "scripts/run.sh"), 0711u);
  EXPECT_EQ(mode_of(folder / "SKILL.md"), 0644u);
  EXPECT_EQ(mode_of(folder / "docs/deep/notes.txt"), 0644u);

  // `scripts` swapped for a link to a folder elsewhere, which holds a file of that name.
  const fs::path elsewhere = dir_.path() / "elsewhere";
  fs::create_directories(elsewhere);
  write_file(elsewhere / "run.sh", "mine");
  set_mode(elsewhere / "run.sh", 0600);
  // The real folder is moved out of the way, so the only `run.sh` to be found under the recorded
  // path is the one behind the link. Had the link been followed, its mode would become 0711.
  fs::rename(folder / "scripts", dir_.path() / "scripts-aside");
  fs::create_directory_symlink(elsewhere, folder / "scripts");
  restore_recorded_execute_bits(root(), staged->artifact_hash);
  EXPECT_EQ(mode_of(elsewhere / "run.sh"), 0600u);

  // A link in the file's place is left, and so is what it leads to.
  fs::remove(folder / "scripts");
  fs::create_directory(folder / "scripts");
  fs::create_symlink(elsewhere / "run.sh", folder / "scripts/run.sh");
  restore_recorded_execute_bits(root(), staged->artifact_hash);
  EXPECT_EQ(mode_of(elsewhere / "run.sh"), 0600u);

  // The file gone, or no record at all: nothing to do, and nothing fails.
  fs::remove(folder / "scripts/run.sh");
  restore_recorded_execute_bits(root(), staged->artifact_hash);
  fs::remove_all(modes_of(staged->artifact_hash));
  restore_recorded_execute_bits(root(), staged->artifact_hash);
  EXPECT_FALSE(fs::exists(folder / "scripts/run.sh"));
}

// Equal content has one hash and so one final path. The second publication finds it taken, checks
// that the modes agree, and drops its own tree and modes instead of replacing what is stored.
TEST_F(Staging, PublishingContentThatAnotherOperationPublishedDropsTheCopy) {
  auto first = stage_artifact(root(), "op1", sample_bundle());
  auto second = stage_artifact(root(), "op2", sample_bundle());
  ASSERT_TRUE(first && second);
  ASSERT_TRUE(publish_staged_artifact(root(), *first));
  ASSERT_TRUE(publish_staged_artifact(root(), *second));
  EXPECT_FALSE(fs::exists(second->staged_path));
  EXPECT_FALSE(fs::exists(root() / ".file-modes/.staging/op2"));
  EXPECT_TRUE(fs::is_directory(second->final_path));
}

TEST_F(Staging, PublishRefusesModesThatDisagreeAndMovesNothing) {
  auto first = stage_artifact(root(), "op1", sample_bundle());
  ASSERT_TRUE(first);
  ASSERT_TRUE(publish_staged_artifact(root(), *first));
  auto second = stage_artifact(root(), "op2", sample_bundle());
  ASSERT_TRUE(second);
  // The tree stays the same, but the record now names `SKILL.md` as executable where the published
  // one names `scripts/run.sh`. The refusal keeps the staged tree and modes, so nothing is lost to
  // a conflict.
  write_file(root() / ".file-modes/.staging/op2/modes.json",
             "{\"formatVersion\": 1, \"executableFiles\": [\"SKILL.md\"]}");
  auto published = publish_staged_artifact(root(), *second);
  ASSERT_FALSE(published);
  EXPECT_EQ(published.error().message(),
            "artifact operation failed: logical artifact modes are missing or inconsistent");
  EXPECT_TRUE(fs::exists(second->staged_path));
  EXPECT_TRUE(fs::exists(root() / ".file-modes/.staging/op2/modes.json"));
}

TEST_F(Staging, CrashBetweenTheTwoRenamesIsClearedByRollback) {
  auto staged = stage_artifact(root(), "op", sample_bundle());
  ASSERT_TRUE(staged);
  // The modes went first; the tree is still in staging.
  fs::create_directories(root() / ".file-modes");
  // Builds by hand the state after the first of the two renames: modes under the hash, tree still
  // under the operation. Publishing again cannot finish from here, because it no longer finds the
  // modes in staging.
  fs::rename(root() / ".file-modes/.staging/op", modes_of(staged->artifact_hash));
  auto again = publish_staged_artifact(root(), *staged);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(),
            "artifact operation failed: logical artifact modes are missing or inconsistent");
  EXPECT_EQ(locate_staged_artifact(root(), *staged), StagedArtifactLocation::staged);

  // This variant also clears what was already put under the hash, which here is the modes folder
  // without a tree. The plain discard leaves published things alone and is not enough for this
  // state.
  ASSERT_TRUE(discard_staged_artifact_and_publication(root(), *staged));
  EXPECT_FALSE(fs::exists(staged->staged_path));
  EXPECT_FALSE(fs::exists(modes_of(staged->artifact_hash)));
  EXPECT_EQ(locate_staged_artifact(root(), *staged), StagedArtifactLocation::absent);
  EXPECT_TRUE(discard_staged_artifact_and_publication(root(), *staged));
}

TEST_F(Staging, PublishAfterDiscardFails) {
  auto staged = stage_artifact(root(), "op", sample_bundle());
  ASSERT_TRUE(staged);
  ASSERT_TRUE(discard_staged_artifact(root(), *staged));
  // Discarding twice is fine, as nothing left to remove counts as done. Publishing afterwards is
  // not, since the content is neither in staging nor in the store.
  ASSERT_TRUE(discard_staged_artifact(root(), *staged));
  EXPECT_EQ(publish_staged_artifact(root(), *staged).error().message(),
            "artifact operation failed: logical artifact modes are missing or inconsistent");
}

TEST_F(Staging, DiscardKeepsAPublishedArtifactAndItsModes) {
  auto staged = stage_artifact(root(), "op", sample_bundle());
  ASSERT_TRUE(staged);
  ASSERT_TRUE(publish_staged_artifact(root(), *staged));
  // After publishing there is nothing left in staging to drop, and the discard must not reach for
  // the final path that the record also carries.
  ASSERT_TRUE(discard_staged_artifact(root(), *staged));
  EXPECT_TRUE(fs::is_directory(staged->final_path));
  EXPECT_TRUE(fs::exists(modes_of(staged->artifact_hash)));

  ASSERT_TRUE(delete_stored_artifact(root(), staged->artifact_hash));
  EXPECT_FALSE(fs::exists(staged->final_path));
  EXPECT_FALSE(fs::exists(modes_of(staged->artifact_hash)));
  // Deleting a hash that is no longer stored succeeds, so a deletion can be repeated; a malformed
  // hash is an error.
  EXPECT_TRUE(delete_stored_artifact(root(), staged->artifact_hash));
  EXPECT_EQ(delete_stored_artifact(root(), "zz").error().message(),
            "artifact operation failed: invalid artifact hash");
}

// Validation takes a record whose paths are spelled otherwise (a trailing or doubled separator,
// a "." component); every step then works on the store's own folders, never on a parent the
// spelling makes up. Published under the hash's own name the content stays whole, also when the
// step is repeated, as recovery does.
TEST_F(Staging, ARecordSpelledOtherwiseIsPublishedAndDiscardedInTheStoresOwnFolders) {
  auto staged = stage_artifact(root(), "op", sample_bundle());
  ASSERT_TRUE(staged);
  StagedArtifact spelled = *staged;
  // Three spellings at once: a doubled separator, a `.` component and a trailing separator. The
  // checks below look at the plain paths of the original record.
  spelled.staged_path = root().string() + "//.staging/./op/";
  spelled.final_path = staged->final_path.string() + "/";
  ASSERT_TRUE(validate_staged_artifact(root(), spelled));
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto published = publish_staged_artifact(root(), spelled);
    ASSERT_TRUE(published) << attempt << ": " << published.error().message();
    EXPECT_EQ(read_file(staged->final_path / "SKILL.md"), sample_bundle().files[0].bytes);
    EXPECT_FALSE(fs::exists(staged->staged_path));
  }
  EXPECT_EQ(locate_staged_artifact(root(), spelled).value(), StagedArtifactLocation::published);
  ASSERT_TRUE(discard_staged_artifact(root(), spelled));
  EXPECT_EQ(read_file(staged->final_path / "SKILL.md"), sample_bundle().files[0].bytes);
  // Unlike the discard before it, this call removes the published tree and its modes as well,
  // again through the oddly spelled record.
  ASSERT_TRUE(discard_staged_artifact_and_publication(root(), spelled));
  EXPECT_FALSE(fs::exists(staged->final_path));
  EXPECT_FALSE(fs::exists(modes_of(staged->artifact_hash)));
}

TEST_F(Staging, EditedRecordsAreRefusedBeforeTheDiskIsTouched) {
  auto staged = stage_artifact(root(), "op", sample_bundle());
  ASSERT_TRUE(staged);
  fs::create_directories(dir_.path() / "victim");
  StagedArtifact edited = *staged;
  // A final path outside the store would make this call delete a foreign folder. The record is
  // checked as a whole first, so even the staged tree, whose path is still right, stays.
  edited.final_path = dir_.path() / "victim";
  EXPECT_EQ(discard_staged_artifact_and_publication(root(), edited).error().message(),
            "artifact operation failed: artifact operation escapes private storage");
  EXPECT_TRUE(fs::exists(dir_.path() / "victim"));
  EXPECT_TRUE(fs::exists(staged->staged_path));
}

// A hash that comes back from a journal is checked before its modes folder goes: a path in its
// place would remove the store, or what lies beside it.
TEST_F(Staging, RemovingModesRefusesAHashThatLeavesTheModesFolder) {
  auto staged = stage_artifact(root(), "op", sample_bundle());
  ASSERT_TRUE(staged);
  ASSERT_TRUE(publish_staged_artifact(root(), *staged));
  write_file(dir_.path() / "state.db", "kept");
  // Joined to the modes folder, `..` would be the content root, `../..` the temporary folder
  // holding `state.db`, and `../sha256` the published trees.
  for (const char* hash : {"..", "../..", "../sha256", ""}) {
    auto removed = remove_artifact_modes(root(), hash);
    ASSERT_FALSE(removed) << hash;
    EXPECT_EQ(removed.error().message(), "artifact operation failed: invalid artifact hash");
  }
  EXPECT_TRUE(fs::is_directory(staged->final_path));
  EXPECT_TRUE(fs::exists(modes_of(staged->artifact_hash)));
  EXPECT_EQ(read_file(dir_.path() / "state.db"), "kept");
  ASSERT_TRUE(remove_artifact_modes(root(), staged->artifact_hash));
  EXPECT_FALSE(fs::exists(modes_of(staged->artifact_hash)));
}

TEST_F(Staging, ReadingModesRefusesOtherVersionsUnsafePathsAndFolders) {
  const fs::path folder = dir_.path() / "modes";
  // A folder that does not exist is a success without a value, so the caller can tell "no record"
  // from a broken one. A folder that exists but lacks its file is an error, as checked further
  // down.
  auto absent = read_logical_modes(folder);
  ASSERT_TRUE(absent);
  EXPECT_FALSE(absent->has_value());

  write_file(folder / "modes.json", "{\"formatVersion\": 2, \"executableFiles\": []}");
  EXPECT_EQ(read_logical_modes(folder).error(), "unsupported logical artifact modes");

  write_file(folder / "modes.json", "{\"formatVersion\": 1, \"executableFiles\": [\"/abs\"]}");
  EXPECT_EQ(read_logical_modes(folder).error(),
            "artifact operation failed: unsafe artifact path /abs");

  // The repeated field has the same value both times and is still refused, so a record cannot be
  // read in two ways. Unknown fields are refused as well.
  write_file(folder / "modes.json",
             "{\"formatVersion\": 1, \"formatVersion\": 1, \"executableFiles\": []}");
  EXPECT_NE(read_logical_modes(folder).error().find("duplicate field `formatVersion`"),
            std::string::npos);
  write_file(folder / "modes.json", "{\"formatVersion\": 1, \"executableFiles\": [], \"x\": 1}");
  EXPECT_NE(read_logical_modes(folder).error().find("unknown field `x`"), std::string::npos);

  fs::remove(folder / "modes.json");
  EXPECT_EQ(read_logical_modes(folder).error(), "No such file or directory");
  fs::create_directory(folder / "modes.json");
  EXPECT_EQ(read_logical_modes(folder).error(), "saved metadata is not a regular file");

  fs::remove(folder / "modes.json");
  write_file(dir_.path() / "elsewhere.json", "{\"formatVersion\": 1, \"executableFiles\": []}");
  // The file behind the link would parse without complaint, so the refusal is due to the link
  // alone.
  fs::create_symlink(dir_.path() / "elsewhere.json", folder / "modes.json");
  EXPECT_EQ(read_logical_modes(folder).error(), "center content contains a redirected path");
}

TEST_F(Staging, PublishWrapsAModesErrorOnceMore) {
  auto staged = stage_artifact(root(), "op", sample_bundle());
  ASSERT_TRUE(staged);
  // The path error already carries the "artifact operation failed" prefix when the reader returns
  // it as text, and publishing puts that text into an error of the same kind. The doubled prefix
  // is expected.
  write_file(root() / ".file-modes/.staging/op/modes.json",
             "{\"formatVersion\": 1, \"executableFiles\": [\"/abs\"]}");
  EXPECT_EQ(publish_staged_artifact(root(), *staged).error().message(),
            "artifact operation failed: artifact operation failed: unsafe artifact path /abs");
}

TEST_F(Staging, ReleaseAsksWhetherTheHashIsStillReferenced) {
  bool referenced = true;
  ContentRootArtifactStore store(
      root(), [&](std::string_view) -> LibraryResult<bool> { return referenced; });
  auto staged = store.stage_artifact("op", sample_bundle());
  ASSERT_TRUE(staged);
  ASSERT_TRUE(store.publish_staged_artifact(*staged));
  // Releasing the staged record does not touch the published tree. The call after it asks the
  // callback, hears that the hash is in use, and reports success without deleting.
  ASSERT_TRUE(store.release_staged_artifact(*staged));
  EXPECT_TRUE(fs::is_directory(staged->final_path));
  ASSERT_TRUE(store.release_stored_artifact_if_unreferenced(staged->artifact_hash));
  EXPECT_TRUE(fs::is_directory(staged->final_path));

  referenced = false;
  ASSERT_TRUE(store.release_stored_artifact_if_unreferenced(staged->artifact_hash));
  EXPECT_FALSE(fs::exists(staged->final_path));
  EXPECT_FALSE(fs::exists(modes_of(staged->artifact_hash)));

  // The artifact is already gone at this point, yet the callback's failure still comes back
  // unchanged. A failed lookup is passed on as an error and is not taken for "unreferenced".
  ContentRootArtifactStore failing(root(), [](std::string_view) -> LibraryResult<bool> {
    return std::unexpected(LibraryError::repository("database lock is poisoned"));
  });
  EXPECT_EQ(
      failing.release_stored_artifact_if_unreferenced(staged->artifact_hash).error().message(),
      "library repository failed: database lock is poisoned");
}

}  // namespace staging_test
}  // namespace corvane::persistence
