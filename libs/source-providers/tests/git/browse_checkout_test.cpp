// Browse checkouts: the first browse writes, later ones verify; a checkout changed in a file
// manager is written again; the checks of entries and of the browse folder's parents.
#include "corvane/source_providers/git/browse_checkout.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "corvane/source_providers/git/saved_revision.hpp"
#include "git_test_support.hpp"

namespace corvane::source_providers {
namespace browse_checkout_test {

namespace fs = std::filesystem;
using testing::GitCacheFixture;
using testing::GitRepo;
using testing::system_git;

// A file that cannot be opened gives an empty string, so comparing it with expected text fails
// without a separate check for existence.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Writes to a read-only checkout file the way a user who insists would.
void overwrite(const fs::path& path, const std::string& bytes) {
  ::chmod(path.c_str(), 0644);
  // Opening fails for an ordinary user while the file is read-only, so the mode has to be changed
  // first. Truncating drops the old bytes when the new content is shorter.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Gives each test a remote with one commit and an open cache of it. The member order matters:
// remote is built inside the folder owned by fixture, so fixture must be constructed first and
// destroyed last.
class BrowseCheckout : public ::testing::Test {
 protected:
  GitCacheFixture fixture;
  GitRepo remote{fixture.dir.path() / "remote"};
  CancellationFlag flag;
  std::optional<GitRepositoryCache> opened;

  // The commit holds one skill with an executable script and a README outside the skill, so tests
  // can tell a skill checkout from a whole one. A failed ASSERT here keeps the test body from
  // running with opened still empty.
  void SetUp() override {
    remote.skill("tools/pdf");
    remote.write("tools/pdf/scripts/fill.sh", "#!/bin/sh\necho fill\n", true);
    remote.write("README.md", "readme\n");
    remote.commit();
    auto cache = ensure_repository_cache(fixture.owner, system_git(), fixture.cache_path(),
                                         remote.url(), "HEAD", flag);
    ASSERT_TRUE(cache) << cache.error().describe();
    opened = *cache;
  }
  // The commit id is part of the path, so another revision would get another folder. Nothing is
  // created here.
  fs::path browse_path(const std::string& name) const {
    return fixture.cache_root / "browse" / "source" / remote.head() / name;
  }
  // Without a candidate the whole repository is staged; otherwise the candidate is the skill
  // folder inside it. opened must be set, which SetUp has done.
  GitResult<fs::path> stage(const std::optional<std::string>& candidate, const fs::path& where) {
    return stage_browse_checkout(*opened, remote.head(), candidate, where, flag);
  }
};

TEST_F(BrowseCheckout, WritesOnceReadOnlyThenVerifies) {
  const fs::path where = browse_path("skill-x");
  auto first = stage(std::string("tools/pdf"), where);
  ASSERT_TRUE(first) << first.error().describe();
  EXPECT_EQ(*first, fs::canonical(where));
  EXPECT_EQ(read_file(where / "scripts/fill.sh"), "#!/bin/sh\necho fill\n");
  // This is mode 0555: the executable bit recorded by Git survives, and the write bits are gone
  // for everyone.
  EXPECT_EQ(fs::status(where / "scripts/fill.sh").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
  EXPECT_EQ(fs::status(where / "SKILL.md").permissions() & fs::perms::owner_write, fs::perms::none);
  // README.md lies outside tools/pdf and is not part of the skill. The skill's own files sit
  // directly under the checkout, without the tools/pdf part.
  EXPECT_FALSE(fs::exists(where / "README.md"));

  // Writing the checkout again would normally create new files with other inode numbers, so the
  // number is taken before the second call and compared after it.
  struct stat before {};
  ::stat((where / "SKILL.md").c_str(), &before);
  auto second = stage(std::string("tools/pdf"), where);
  ASSERT_TRUE(second) << second.error().describe();
  EXPECT_EQ(*second, *first);
  struct stat after {};
  ::stat((where / "SKILL.md").c_str(), &after);
  EXPECT_EQ(before.st_ino, after.st_ino);  // verified, not written again
  EXPECT_TRUE(fixture.leftovers().empty());
}

// One way to damage a finished checkout. The name becomes part of the test name, so it must be
// unique and made of letters, digits or underscores.
struct Tampering {
  std::string name;
  std::function<void(const fs::path&)> change;

  // GoogleTest finds this by argument lookup and prints the name in place of the raw bytes of the
  // struct.
  friend void PrintTo(const Tampering& c, std::ostream* out) { *out << c.name; }
};

class ChangedCheckout : public BrowseCheckout, public ::testing::WithParamInterface<Tampering> {};

TEST_P(ChangedCheckout, IsWrittenAgainFromTheRevision) {
  const fs::path where = browse_path("skill-x");
  ASSERT_TRUE(stage(std::string("tools/pdf"), where));
  // The expected text is read before the damage, while the file still comes from the revision.
  const std::string manifest = read_file(where / "SKILL.md");
  GetParam().change(where);
  auto again = stage(std::string("tools/pdf"), where);
  ASSERT_TRUE(again) << again.error().describe();
  EXPECT_EQ(read_file(where / "SKILL.md"), manifest);
  EXPECT_EQ(read_file(where / "scripts/fill.sh"), "#!/bin/sh\necho fill\n");
  // Both extra names are checked in every case, whichever change was made. exists follows links,
  // and /etc exists, so a link left behind would be noticed.
  EXPECT_FALSE(fs::exists(where / "extra.txt"));
  EXPECT_FALSE(fs::exists(where / "link"));
  // A successful return from stage is not taken as proof: the folder is verified once more against
  // the entries of the commit. The same candidate goes to the selection and to the verification,
  // so that repository paths map onto the skill's folder.
  EXPECT_TRUE(
      verify_browse_checkout(*opened, where,
                             *check_stage_entries(*list_repository_path(*opened, remote.head(), ""),
                                                  std::string("tools/pdf")),
                             std::string("tools/pdf"), flag));
  EXPECT_TRUE(fixture.leftovers().empty());
}

// Each case makes a single kind of change, so a failure points at one check. The last argument
// takes the test name from the case.
INSTANTIATE_TEST_SUITE_P(
    Cases, ChangedCheckout,
    ::testing::Values(
        Tampering{"OneByteEdited",
                  [](const fs::path& where) {
                    // The size stays the same, so comparing lengths cannot find this change; the
                    // content has to be read.
                    std::string bytes = read_file(where / "SKILL.md");
                    // The new byte must differ from the old one: an 'x' becomes 'y', and any other
                    // byte becomes 'x'.
                    bytes[0] = bytes[0] == 'x' ? 'y' : 'x';
                    overwrite(where / "SKILL.md", bytes);
                  }},
        Tampering{"FileAdded",
                  [](const fs::path& where) { std::ofstream(where / "extra.txt") << "mine"; }},
        Tampering{"FileDeleted",
                  [](const fs::path& where) { fs::remove(where / "scripts/fill.sh"); }},
        Tampering{"FileResized", [](const fs::path& where) { overwrite(where / "SKILL.md", "x"); }},
        Tampering{"LinkAdded",
                  [](const fs::path& where) { fs::create_symlink("/etc", where / "link"); }}),
    [](const auto& info) { return info.param.name; });

// Calls the verification directly, because stage would repair the folder and hide the reason.
TEST_F(BrowseCheckout, TheVerificationItselfReportsWhatDiffers) {
  const fs::path where = browse_path("repository");
  ASSERT_TRUE(stage(std::nullopt, where));
  auto entries =
      check_stage_entries(*list_repository_path(*opened, remote.head(), ""), std::nullopt);
  ASSERT_TRUE(entries);
  // Old and new text are both seven bytes long, so the difference lies in the content alone.
  overwrite(where / "README.md", "README\n");
  EXPECT_EQ(verify_browse_checkout(*opened, where, *entries, std::nullopt, flag).error(),
            SourceObservationError::unsafe_content("prepared content was modified"));
  // The right content goes back first, so that the added file is the one thing left to report.
  overwrite(where / "README.md", "readme\n");
  std::ofstream(where / "mine.txt") << "x";
  EXPECT_EQ(
      verify_browse_checkout(*opened, where, *entries, std::nullopt, flag).error(),
      SourceObservationError::unsafe_content("prepared directory contains unexpected content"));
  // The extra file is removed before README.md, otherwise its error could hide the missing file. A
  // missing file is expected as an Io error and not as unsafe content.
  fs::remove(where / "mine.txt");
  fs::remove(where / "README.md");
  auto missing = verify_browse_checkout(*opened, where, *entries, std::nullopt, flag);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is<SourceObservationError::Io>());
}

// With no candidate the files keep their full repository paths, in contrast to a skill checkout,
// which starts at the skill's folder.
TEST_F(BrowseCheckout, TheWholeRepositoryKeepsItsPaths) {
  const fs::path where = browse_path("repository");
  auto staged = stage(std::nullopt, where);
  ASSERT_TRUE(staged) << staged.error().describe();
  EXPECT_EQ(read_file(where / "README.md"), "readme\n");
  EXPECT_TRUE(fs::is_regular_file(where / "tools/pdf/SKILL.md"));
}

TEST_F(BrowseCheckout, RefusesABrowseFolderThatIsALinkOrAFile) {
  const fs::path elsewhere = fixture.dir.mkdir("elsewhere");
  const fs::path where = browse_path("skill-x");
  // The parents are ordinary folders here, so the refusal can come from the last part of the path
  // alone.
  fs::create_directories(where.parent_path());
  fs::create_directory_symlink(elsewhere, where);
  auto linked = stage(std::string("tools/pdf"), where);
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error(),
            SourceObservationError::unsafe_content("browse cache is not an ordinary directory"));
  // An empty target shows that nothing was written through the link before the refusal.
  EXPECT_TRUE(fs::is_empty(elsewhere));
  // Removes the link itself, not the folder it leads to, and frees the name for an ordinary file.
  fs::remove(where);
  std::ofstream(where) << "file";
  EXPECT_EQ(stage(std::string("tools/pdf"), where).error(),
            SourceObservationError::unsafe_content("browse cache is not an ordinary directory"));
}

TEST_F(BrowseCheckout, RefusesParentsOutsideTheCacheRootOrBehindALink) {
  // This path is inside the temporary folder but beside the cache root. It must be refused before
  // any parent is created, which the last check of this part confirms.
  auto escaping = stage(std::string("tools/pdf"), fixture.dir.path() / "outside" / "skill-x");
  ASSERT_FALSE(escaping);
  EXPECT_EQ(escaping.error(),
            SourceObservationError::unsafe_content("browse cache escapes provider root"));
  EXPECT_FALSE(fs::exists(fixture.dir.path() / "outside"));

  const fs::path elsewhere = fixture.dir.mkdir("elsewhere");
  // By its text the path is still below the cache root, but its browse part leads elsewhere. The
  // parents therefore have to be checked on disk as well as by name.
  fs::create_directory_symlink(elsewhere, fixture.cache_root / "browse");
  auto linked = stage(std::string("tools/pdf"), browse_path("skill-x"));
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error(),
            SourceObservationError::unsafe_content("browse cache contains a link or file"));
  EXPECT_TRUE(fs::is_empty(elsewhere));
}

TEST_F(BrowseCheckout, ACancelledBrowsePublishesNothing) {
  const fs::path where = browse_path("skill-x");
  // SetUp uses the same flag to fill the cache, so it can be cancelled only from here on.
  flag.cancel();
  auto staged = stage(std::string("tools/pdf"), where);
  ASSERT_FALSE(staged);
  EXPECT_TRUE(staged.error().is<SourceObservationError::Cancelled>());
  // Neither the final folder nor a stage folder may remain after the cancellation.
  EXPECT_FALSE(fs::exists(where));
  EXPECT_TRUE(fixture.leftovers().empty());
}

TEST_F(BrowseCheckout, RefusesAbsentSkillsAndRevisionsThatAreNotCommits) {
  // An unknown skill is an Io error with a message of its own, not unsafe content.
  auto absent = stage(std::string("nothing"), browse_path("skill-x"));
  ASSERT_FALSE(absent);
  const auto* io = absent.error().get_if<SourceObservationError::Io>();
  ASSERT_NE(io, nullptr);
  EXPECT_EQ(io->error.message, "skill is absent at saved revision");
  // Git itself can resolve seven digits of an id, but a saved revision has to be the full commit
  // id.
  auto abbreviated = stage_browse_checkout(*opened, remote.head().substr(0, 7), std::nullopt,
                                           browse_path("r"), flag);
  ASSERT_FALSE(abbreviated);
  EXPECT_EQ(abbreviated.error(),
            SourceObservationError::unsafe_content("saved source revision is not a Commit"));
}

// Uses its own remote because the shared one has no LFS file.
TEST(BrowseCheckoutContent, AnLfsPointerPublishesNothing) {
  GitCacheFixture fixture;
  GitRepo remote(fixture.dir.path() / "remote");
  remote.skill("model");
  // The file starts with the version line that marks an LFS pointer. Publishing it would hand out
  // the pointer text in place of the real weights.
  remote.write("model/weights.bin",
               std::string(k_lfs_pointer_version_line) + "\noid sha256:00\nsize 1\n");
  remote.commit();
  CancellationFlag flag;
  auto cache = ensure_repository_cache(fixture.owner, system_git(), fixture.cache_path(),
                                       remote.url(), "HEAD", flag);
  ASSERT_TRUE(cache);
  const fs::path where = fixture.cache_root / "browse" / "source" / remote.head() / "repository";
  auto staged = stage_browse_checkout(*cache, remote.head(), std::nullopt, where, flag);
  ASSERT_FALSE(staged);
  EXPECT_EQ(staged.error(),
            SourceObservationError::unsafe_content("repository contains an LFS pointer"));
  EXPECT_FALSE(fs::exists(where));
  EXPECT_TRUE(fixture.leftovers().empty());
}

TEST(StageEntries, RefuseWhatCannotBeWrittenAsOrdinaryFiles) {
  // In Git's tree listing 100644 blob is an ordinary file and 160000 commit is a submodule, which
  // has no content of its own to write.
  auto entry = [](std::string path, bool regular = true) {
    RepositoryTreeEntry e;
    e.path = std::move(path);
    e.size = 1;
    e.object = "o";
    e.kind = regular ? "100644 blob" : "160000 commit";
    e.regular = regular;
    return e;
  };
  struct Case {
    std::vector<RepositoryTreeEntry> entries;
    std::string message;
  };
  // Docs/a.md and docs/b.md are different files, but their folders would merge on a file system
  // that ignores case. The name .git is refused in any mix of case tried here, both at the top and
  // deeper in the path.
  for (const Case& c : std::vector<Case>{
           {{entry("Docs/a.md"), entry("docs/b.md")}, "case-colliding repository directory"},
           {{entry("A.md"), entry("a.md")}, "case-colliding repository directory"},
           {{entry("vendor/lib", false)}, "unsupported repository path: vendor/lib"},
           {{entry(".GIT/config")}, "unsupported repository path: .GIT/config"},
           {{entry("x/.Git/y")}, "unsupported repository path: x/.Git/y"}}) {
    auto selected = check_stage_entries(c.entries, std::nullopt);
    ASSERT_FALSE(selected) << c.message;
    EXPECT_EQ(selected.error(), SourceObservationError::unsafe_content(c.message));
  }
  // With "a" selected, the second SKILL.md lies inside that skill and is refused; the message
  // gives its full repository path.
  auto in_skill =
      check_stage_entries({entry("a/SKILL.md"), entry("a/b/SKILL.md")}, std::string("a"));
  ASSERT_FALSE(in_skill);
  EXPECT_EQ(in_skill.error(), SourceObservationError::unsafe_content(
                                  "repository contains a nested Skill at a/b/SKILL.md"));
}

TEST(SavedSkillLookup, FindsASkillByItsLabelFolderOrDot) {
  auto entry = [](std::string path) {
    RepositoryTreeEntry e;
    e.path = std::move(path);
    e.regular = true;
    return e;
  };
  // One skill sits at the root and another inside it, so the root skill takes in the inner folder.
  const std::vector<RepositoryTreeEntry> root{entry("SKILL.md"), entry("inner/SKILL.md")};
  // An empty string means the skill at the repository root. It is not the same as no value, which
  // a lookup without a candidate returns as a success.
  EXPECT_EQ(locate_saved_skill(std::string("skill"), root).value(), std::optional<std::string>(""));
  EXPECT_EQ(locate_saved_skill(std::string("."), root).value(), std::optional<std::string>(""));
  EXPECT_EQ(locate_saved_skill(std::nullopt, root).value(), std::nullopt);
  // A skill inside another is never a skill of its own.
  EXPECT_FALSE(locate_saved_skill(std::string("inner"), root));
}

}  // namespace browse_checkout_test
}  // namespace corvane::source_providers
