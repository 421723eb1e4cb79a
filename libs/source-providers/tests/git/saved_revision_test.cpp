// Reads at a saved revision: skill folders, refused entries, candidate files and their bounds,
// fingerprints and the README.
#include "corvane/source_providers/git/saved_revision.hpp"

#include <gtest/gtest.h>

#include "git_test_support.hpp"

namespace corvane::source_providers {
namespace saved_revision_test {

using testing::GitCacheFixture;
using testing::GitRepo;
using testing::system_git;

// Builds a listing entry by hand, so folder selection can be tested with no repository. With
// regular false the kind becomes 120000 blob, which is how Git lists a symbolic link.
RepositoryTreeEntry entry(std::string path, bool regular = true) {
  RepositoryTreeEntry e;
  e.path = std::move(path);
  e.size = 1;
  e.object = "o";
  e.kind = regular ? "100644 blob" : "120000 blob";
  e.regular = regular;
  return e;
}

TEST(SkillDirectories, KeepsTheOutermostFolders) {
  // The manifests come unsorted and a/b lies inside a. The nested folder is dropped and the rest
  // comes back sorted, so three manifests give two folders.
  EXPECT_EQ(skill_directories({entry("c/SKILL.md"), entry("a/b/SKILL.md"), entry("a/SKILL.md")}),
            (std::vector<std::string>{"a", "c"}));
  // A manifest at the root has the empty string as its folder, and that folder encloses every
  // other one, a included.
  EXPECT_EQ(skill_directories({entry("a/SKILL.md"), entry("SKILL.md")}),
            (std::vector<std::string>{""}));
  // Neither entry makes a skill: the first has the right name but is a link, the second is a
  // regular file whose name differs in case.
  EXPECT_TRUE(skill_directories({entry("a/SKILL.md", false), entry("a/skill.md")}).empty());
  // The text "a" is a prefix of "ab", but the folder a does not enclose ab. Enclosure has to be
  // decided on whole path components, or ab would be lost here.
  EXPECT_EQ(skill_directories({entry("ab/SKILL.md"), entry("a/SKILL.md")}),
            (std::vector<std::string>{"a", "ab"}));
}

TEST(SavedRevisionRule, AcceptsFortyOrSixtyFourHexDigitsOfEitherCase) {
  EXPECT_TRUE(is_saved_revision(std::string(40, 'a')));
  EXPECT_TRUE(is_saved_revision(std::string(40, 'F')));
  EXPECT_TRUE(is_saved_revision(std::string(64, '0')));
  // One digit short, one too many, the right length with a character that is not hex, an
  // abbreviated hash, and nothing at all.
  for (std::string bad : {std::string(39, 'a'), std::string(41, 'a'), std::string(39, 'a') + "g",
                          std::string("abcdef1"), std::string()}) {
    EXPECT_FALSE(is_saved_revision(bad)) << bad;
  }
}

TEST(LfsPointer, IsTheVersionLineAtTheStart) {
  const std::string line(k_lfs_pointer_version_line);
  // Pins the length that the cuts to 41 characters rely on, here and in the "short" skill further
  // down. If the version line changed its length, those cuts would no longer be one character
  // short.
  ASSERT_EQ(line.size(), 42u);
  EXPECT_TRUE(is_lfs_pointer(line + "\noid sha256:abc\nsize 12\n"));
  // The version line counts without a newline or any field after it, while the same text less its
  // last character does not.
  EXPECT_TRUE(is_lfs_pointer(line));
  EXPECT_FALSE(is_lfs_pointer(line.substr(0, 41)));
}

class SavedRevision : public ::testing::Test {
 protected:
  GitCacheFixture fixture;
  // Built from fixture.dir, so it has to be declared after fixture; members are initialized in
  // declaration order.
  GitRepo remote{fixture.dir.path() / "remote"};
  CancellationFlag flag;

  // Brings the cache up to the remote's HEAD. The tests call it again after each commit, before
  // they read at the new head.
  GitRepositoryCache cache() {
    auto cache = ensure_repository_cache(fixture.owner, system_git(), fixture.cache_path(),
                                         remote.url(), "HEAD", flag);
    EXPECT_TRUE(cache) << cache.error().describe();
    return *cache;
  }
  // Reads at whatever commit is the remote's head at the time of the call, so a test has to commit
  // its files first. The subpath is the folder the source is based at, and path names the
  // candidate as seen from there.
  GitResult<std::vector<CandidateFile>> read(std::string_view subpath, std::string_view path,
                                             const RepositoryReadLimits& limits = {}) {
    return read_repository_candidate(cache(), remote.head(), subpath, path, limits);
  }
};

TEST_F(SavedRevision, ReadsACandidatesFilesWithTheirExecutableFlags) {
  remote.skill("tools/pdf");
  remote.write("tools/pdf/bin/run.sh", "#!/bin/sh\n", true);
  // Begins with the manifest's name but is an ordinary file of the skill. It is the third file
  // counted below, beside the manifest and the script; elsewhere.txt lies outside the folder and
  // is left out.
  remote.write("tools/pdf/SKILL.md.bak", "x");
  remote.write("elsewhere.txt", "x");
  remote.commit();
  auto files = read("", "tools/pdf");
  ASSERT_TRUE(files) << files.error().describe();
  ASSERT_EQ(files->size(), 3u);
  // Files come in byte order, where upper case precedes lower case: SKILL.md, SKILL.md.bak,
  // bin/run.sh.
  EXPECT_EQ((*files)[0].relative_path, "SKILL.md");
  EXPECT_EQ((*files)[2], (CandidateFile{"bin/run.sh", "#!/bin/sh\n", true}));
  // The same skill read as the skill at the base of its own folder.
  auto at_base = read("tools/pdf", "pdf");
  ASSERT_TRUE(at_base) << at_base.error().describe();
  // Equality covers relative paths, bytes and executable flags, so how the location is split
  // between subpath and path leaves no trace in the result.
  EXPECT_EQ(*at_base, *files);
}

TEST_F(SavedRevision, AMissingCandidateIsNotFound) {
  remote.skill("a");
  remote.commit();
  auto files = read("", "b");
  ASSERT_FALSE(files);
  const auto* io = files.error().get_if<SourceObservationError::Io>();
  ASSERT_NE(io, nullptr);
  // The kind of the I/O error has to survive, not just its text, so that a caller can tell an
  // absent candidate from a failing read.
  EXPECT_TRUE(io->error.is_not_found());
  EXPECT_EQ(io->error.message, "content path is not present in repository: b");
  EXPECT_EQ(content_contracts::map_source_io_error(files.error()).code, "source_io");
}

TEST_F(SavedRevision, RefusesNestedSkillsLinksSubmodulesCaseCollisionsAndLfsPointers) {
  remote.skill("nested");
  remote.skill("nested/inner");
  // Differs from the manifest beside it only in case, so this folder also holds a collision. The
  // error expected below is still the one about the nested Skill.
  remote.write("nested/inner/skill.md", "ordinary");
  remote.skill("cased");
  // The two paths differ as bytes but are equal once case is ignored, so on a case-insensitive
  // file system one file would overwrite the other.
  remote.write("cased/Docs/x.md", "1");
  remote.write("cased/docs/X.md", "2");
  remote.skill("linked");
  remote.symlink("SKILL.md", "linked/alias.md");
  remote.skill("lfs");
  remote.write("lfs/model.bin",
               std::string(k_lfs_pointer_version_line) + "\noid sha256:00\nsize 1\n");
  remote.skill("short");
  // The first 41 of the line's 42 characters, which makes this an ordinary file. Its skill must be
  // readable and give two files, the manifest and this one.
  remote.write("short/almost.txt", std::string(k_lfs_pointer_version_line).substr(0, 41));
  remote.skill("sub");
  // A submodule entry points at a commit, so there has to be one first. Its hash then serves as
  // the entry's target in the second commit.
  const std::string head = remote.commit();
  remote.submodule_entry("sub/vendor", head);
  remote.commit("with a submodule", false);

  struct Case {
    std::string path;
    std::string message;
  };
  // Each case reads a single folder, so the bad content of one does not affect another. Paths in
  // the messages start at the repository's root, not at the candidate.
  for (const Case& c :
       std::vector<Case>{{"nested", "repository contains a nested Skill at nested/inner/SKILL.md"},
                         {"cased", "repository contains a case-colliding path"},
                         {"linked", "unsupported repository entry linked/alias.md (120000 blob)"},
                         {"lfs", "repository contains an LFS pointer at lfs/model.bin"},
                         {"sub", "unsupported repository entry sub/vendor (160000 commit)"}}) {
    auto files = read("", c.path);
    ASSERT_FALSE(files) << c.path;
    EXPECT_EQ(files.error(), SourceObservationError::unsafe_content(c.message)) << c.path;
  }
  auto short_file = read("", "short");
  ASSERT_TRUE(short_file) << short_file.error().describe();
  EXPECT_EQ(short_file->size(), 2u);
}

TEST_F(SavedRevision, RefusesACandidateBeyondItsBoundsBeforeReadingIt) {
  remote.skill("big");
  remote.write("big/data.bin", std::string(2000, 'x'));
  remote.write("big/more.bin", std::string(2000, 'y'));
  remote.commit();
  // The limit is one byte below the 2000 bytes of data.bin. more.bin is just as large, and the
  // error names the first of the two.
  auto per_file = read("", "big", RepositoryReadLimits{1999, 1'000'000});
  ASSERT_FALSE(per_file);
  EXPECT_EQ(per_file.error(),
            SourceObservationError::unsafe_content("Skill file is too large: big/data.bin"));
  // Each file now fits its own limit exactly, but the two data files alone make 4000 bytes, one
  // more than the 3999 allowed in total.
  auto total = read("", "big", RepositoryReadLimits{2000, 3999});
  ASSERT_FALSE(total);
  EXPECT_EQ(total.error(),
            SourceObservationError::unsafe_content("Skill content is too large: big"));
  // A file exactly as large as the per-file limit is accepted.
  EXPECT_TRUE(read("", "big", RepositoryReadLimits{2000, 1'000'000}));
}

TEST_F(SavedRevision, FingerprintsFollowTheSkillsTreeOnly) {
  remote.skill("a");
  remote.write("a/tool.sh", "echo\n");
  remote.skill("a/inner");
  remote.skill("b");
  remote.write("outside.txt", "1");
  remote.commit();
  GitRepositoryCache opened = cache();
  auto first = list_saved_content_fingerprints(opened, remote.head());
  ASSERT_TRUE(first) << first.error().describe();
  // The entries are a and b. The folder a/inner has a manifest too but lies inside a, so it gets
  // no fingerprint of its own.
  ASSERT_EQ(first->size(), 2u);
  EXPECT_EQ(first->at("a").size(), 64u);

  remote.write("outside.txt", "2");
  remote.commit();
  GitRepositoryCache second_cache = cache();
  auto outside_changed = list_saved_content_fingerprints(second_cache, remote.head());
  ASSERT_TRUE(outside_changed);
  // The commit is a new one, yet the whole map is equal, so a fingerprint must not depend on the
  // commit's hash or on files outside the skill.
  EXPECT_EQ(*outside_changed, *first);

  remote.write("a/tool.sh", "echo\n", true);  // only the mode changes
  // Both changes of this commit lie under a, so a's fingerprint has to move while b's stays as it
  // was.
  remote.write("a/inner/notes.md", "nested content counts in the outer skill");
  remote.commit();
  GitRepositoryCache third_cache = cache();
  auto mode_changed = list_saved_content_fingerprints(third_cache, remote.head());
  ASSERT_TRUE(mode_changed);
  EXPECT_NE(mode_changed->at("a"), first->at("a"));
  EXPECT_EQ(mode_changed->at("b"), first->at("b"));

  auto root_skill = GitRepo(fixture.dir.path() / "root");
  root_skill.skill("");
  root_skill.commit();
  // A different remote needs a cache path of its own beside the one used above.
  auto root_cache = ensure_repository_cache(fixture.owner, system_git(), fixture.cache_path("root"),
                                            root_skill.url(), "HEAD", flag);
  ASSERT_TRUE(root_cache);
  auto root = list_saved_content_fingerprints(*root_cache, root_skill.head());
  ASSERT_TRUE(root);
  EXPECT_EQ(root->size(), 1u);
  // A skill at the repository's root has no folder name to serve as its key, so it is stored under
  // the fixed label "skill".
  EXPECT_TRUE(root->contains("skill"));

  // One digit short of a full hash. This is refused as unsafe content rather than reported as a
  // revision that was not found.
  auto refused = list_saved_content_fingerprints(opened, remote.head().substr(0, 39));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            SourceObservationError::unsafe_content("saved source revision is not a Commit"));
}

TEST_F(SavedRevision, ReadsOnlyASmallUtf8ReadmeAtTheRoot) {
  remote.write("docs/README.md", "not this one");
  // The name is matched without regard to case, but just at the root: docs/README.md is there as
  // well and must not be picked.
  remote.write("ReadMe.MD", "Hello there");
  remote.commit();
  GitRepositoryCache opened = cache();
  EXPECT_EQ(read_saved_readme(opened, remote.head()).value_or(std::nullopt), "Hello there");

  remote.remove("ReadMe.MD");
  // Exactly 1 MiB, which is still accepted. One byte more, further down, counts as having no
  // README.
  remote.write("README.md", std::string(1024 * 1024, 'r'));
  remote.commit();
  opened = cache();
  auto exact = read_saved_readme(opened, remote.head());
  // The result has two layers: the outer one says the read succeeded, the inner one that there is
  // a README.
  ASSERT_TRUE(exact && *exact);
  EXPECT_EQ((*exact)->size(), 1024u * 1024);

  remote.write("README.md", std::string(1024 * 1024 + 1, 'r'));
  remote.commit();
  opened = cache();
  // The fallback "x" keeps an error apart from an absent README: a failed read would yield "x" and
  // miss the expected nullopt.
  EXPECT_EQ(read_saved_readme(opened, remote.head()).value_or("x"), std::nullopt);

  // The byte 0xff cannot occur in UTF-8. Such a README is treated as absent, not as an error.
  remote.write("README.md", std::string("\xff\xfe", 2));
  remote.commit();
  opened = cache();
  EXPECT_EQ(read_saved_readme(opened, remote.head()).value_or("x"), std::nullopt);
}

}  // namespace saved_revision_test
}  // namespace corvane::source_providers
