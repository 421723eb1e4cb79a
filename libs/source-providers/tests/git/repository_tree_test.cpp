// Tree entries, the manifest batch and skill labels.
#include "corvane/source_providers/git/repository_tree.hpp"

#include <gtest/gtest.h>

#include "git_test_support.hpp"

namespace corvane::source_providers {
namespace repository_tree_test {

using testing::fake_git;
using testing::GitCacheFixture;
using testing::GitRepo;
using testing::system_git;

// Pins down how the long output of git ls-tree becomes entries relative to a base path, and how
// the manifests found that way are read in one batch. The parser and label tests work on strings
// alone, with this object id filled into handmade records. The ManifestBatch fixture takes the
// full path through real Git: commit, open the cache, list the tree, build requests from the
// entries, read them. The last two tests put a shell script in Git's place to control the output
// to the byte.
const std::string k_object = "587be6b4c3f93f93c489c0111bba5596147a26cb";

TEST(LsTreeEntry, ParsesARegularFileBelowTheBase) {
  // The size column is padded with spaces, and the tab ends the metadata. The base "skills" is cut
  // off together with its slash, which leaves "a/SKILL.md".
  auto entry =
      parse_ls_tree_entry("100644 blob " + k_object + "      12\tskills/a/SKILL.md", "skills");
  ASSERT_TRUE(entry) << entry.error().describe();
  EXPECT_EQ(entry->path, "a/SKILL.md");
  EXPECT_EQ(entry->size, 12u);
  EXPECT_EQ(entry->object, k_object);
  EXPECT_EQ(entry->kind, "100644 blob");
  EXPECT_TRUE(entry->regular);
  EXPECT_FALSE(entry->executable);
  EXPECT_FALSE(entry->content);

  // A record whose path is the base itself gets an empty path and is not refused. Mode 100755 sets
  // the executable mark.
  auto base = parse_ls_tree_entry("100755 blob " + k_object + " 1\tskills", "skills");
  ASSERT_TRUE(base);
  EXPECT_EQ(base->path, "");
  EXPECT_TRUE(base->executable);
}

TEST(LsTreeEntry, LinksAndSubmodulesAreNotRegular) {
  // A submodule is a commit, not a blob, so Git prints "-" for its size. The link below is a blob
  // holding its target's text: it keeps its size of 7 and is still not regular.
  auto submodule = parse_ls_tree_entry("160000 commit " + k_object + "       -\tvendor/x", "");
  ASSERT_TRUE(submodule);
  EXPECT_FALSE(submodule->size);
  EXPECT_FALSE(submodule->regular);
  auto link = parse_ls_tree_entry("120000 blob " + k_object + "       7\tlink", "");
  ASSERT_TRUE(link);
  EXPECT_FALSE(link->regular);
  EXPECT_EQ(link->size, 7u);
}

struct RefusedEntry {
  std::string record;
  std::string base;
  std::string message;

  friend void PrintTo(const RefusedEntry& c, std::ostream* out) { *out << c.record; }
};

class RefusedLsTreeEntry : public ::testing::TestWithParam<RefusedEntry> {};

TEST_P(RefusedLsTreeEntry, IsUnsafeContent) {
  auto entry = parse_ls_tree_entry(GetParam().record, GetParam().base);
  ASSERT_FALSE(entry) << GetParam().record;
  // The entire error is compared, so the wording of each message is part of what is tested.
  EXPECT_EQ(entry.error(), SourceObservationError::unsafe_content(GetParam().message));
}

// "skills2/a" begins with the text "skills" but is not below that folder, so the base has to match
// up to a slash. Incomplete records are quoted in the message when they contain the tab; without a
// tab the message stands alone.
INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedLsTreeEntry,
    ::testing::Values(
        RefusedEntry{"100644 blob " + k_object + " 1\ta\\b", "", "repository path escapes source"},
        RefusedEntry{"100644 blob " + k_object + " 1\t/etc/passwd", "",
                     "repository path escapes source"},
        RefusedEntry{"100644 blob " + k_object + " 1\ta/../b", "",
                     "repository path escapes source"},
        RefusedEntry{"100644 blob " + k_object + " 1\tskills2/a", "skills",
                     "repository path escapes subpath"},
        RefusedEntry{
            "100644 blob " + k_object + " 1 extra\tpath", "",
            "repository tree entry is incomplete: 100644 blob " + k_object + " 1 extra\tpath"},
        RefusedEntry{"100644 blob\tpath", "",
                     "repository tree entry is incomplete: 100644 blob\tpath"},
        // A long listing always carries the size ("-" where there is none).
        RefusedEntry{"100644 blob " + k_object + "\tpath", "",
                     "repository tree entry is incomplete: 100644 blob " + k_object + "\tpath"},
        RefusedEntry{"100644 blob " + k_object + " 1 path", "",
                     "repository tree entry is incomplete"},
        RefusedEntry{"100644 blob " + k_object + " 1\t\xff", "", "repository path is not UTF-8"}));

TEST(LsTreeEntry, AnUnreadableSizeIsAbsentNotAnError) {
  // The last value has 23 digits and does not fit in 64 bits. It counts as absent, like text that
  // is not a number; it is neither cut short nor wrapped around.
  for (std::string size : {"-", "+", "1x", "99999999999999999999999"}) {
    auto entry = parse_ls_tree_entry("100644 blob " + k_object + " " + size + "\tf", "");
    ASSERT_TRUE(entry) << size;
    EXPECT_FALSE(entry->size) << size;
  }
  // A leading plus sign is accepted when digits follow it.
  EXPECT_EQ(parse_ls_tree_entry("100644 blob " + k_object + " +5\tf", "")->size, 5u);
}

TEST(LsTreeOutput, SkipsEmptyPiecesAndParsesALastPieceWithoutNul) {
  const std::string record = "100644 blob " + k_object + " 1\t";
  // The two NUL bytes enclose an empty piece, which must not become an entry. They are built by
  // count because a "\0" in a literal would end the string there.
  auto entries = parse_ls_tree_output(record + "a" + std::string(2, '\0') + record + "b", "");
  ASSERT_TRUE(entries);
  ASSERT_EQ(entries->size(), 2u);
  EXPECT_EQ((*entries)[1].path, "b");
}

TEST(SkillLabel, NamesTheRootAfterTheBaseOrSkill) {
  EXPECT_EQ(skill_directory_label("a/b", "tools"), "a/b");
  EXPECT_EQ(skill_directory_label("", "tools/pdf"), "pdf");
  EXPECT_EQ(skill_directory_label("", ""), "skill");
  // With the skill at the base, the name and the relative path are both the base's last part,
  // while the content path stays the full "tools/pdf". For "a/b" below "tools" the name is "b" and
  // the content path joins the two.
  const RepositorySkillCandidate at_base = new_skill_candidate("", "tools/pdf");
  EXPECT_EQ(at_base.name, "pdf");
  EXPECT_EQ(at_base.relative_path, "pdf");
  EXPECT_EQ(at_base.content_path, "tools/pdf");
  const RepositorySkillCandidate nested = new_skill_candidate("a/b", "tools");
  EXPECT_EQ(nested.name, "b");
  EXPECT_EQ(nested.relative_path, "a/b");
  EXPECT_EQ(nested.content_path, "tools/a/b");
  EXPECT_EQ(new_skill_candidate("", "").content_path, "");
}

class ManifestBatch : public ::testing::Test {
 protected:
  GitCacheFixture fixture;
  GitRepo remote{fixture.dir.path() / "remote"};
  CancellationFlag flag;

  // Call it after the first commit: until then the remote's HEAD points at nothing that could be
  // fetched.
  GitRepositoryCache cache() {
    auto cache = ensure_repository_cache(fixture.owner, system_git(), fixture.cache_path(),
                                         remote.url(), "HEAD", flag);
    EXPECT_TRUE(cache) << cache.error().describe();
    return *cache;
  }
};

TEST_F(ManifestBatch, ReadsTheDescriptionsInRequestOrder) {
  remote.skill("a", "First");
  remote.skill("b", "Second");
  // Neither byte can occur in valid UTF-8.
  remote.write("c/SKILL.md", std::string("\xff\xfe", 2));
  remote.commit();
  GitRepositoryCache opened = cache();
  // This ref names the fetched commit inside the cache. An empty path lists the full tree, which
  // here holds nothing but the three SKILL.md files, so the entries can be requested without
  // filtering.
  auto listed = list_repository_path(opened, "refs/corvane/source", "");
  ASSERT_TRUE(listed);
  std::vector<ManifestRequest> requests;
  for (std::size_t i = 0; i < listed->size(); ++i) {
    // The numbers start at 10, so the check below can tell the caller's own index handed back from
    // a mere position in the answers.
    requests.push_back({(*listed)[i].object, 10 + i, *(*listed)[i].size});
  }
  auto descriptions = read_repository_manifests(opened, requests, flag);
  ASSERT_TRUE(descriptions) << descriptions.error().describe();
  ASSERT_EQ(descriptions->size(), 3u);
  EXPECT_EQ((*descriptions)[0],
            std::make_pair(std::size_t{10}, std::optional<std::string>("First")));
  EXPECT_EQ((*descriptions)[1].second, "Second");
  EXPECT_FALSE((*descriptions)[2].second);  // not UTF-8: no description, no error
}

TEST_F(ManifestBatch, AMissingObjectFailsTheBatch) {
  remote.skill("a");
  remote.commit();
  GitRepositoryCache opened = cache();
  auto listed = list_repository_path(opened, "refs/corvane/source", "a/SKILL.md");
  ASSERT_TRUE(listed && listed->size() == 1);
  // The first request is good and the second names an object the repository does not have; no
  // partial list comes back.
  std::vector<ManifestRequest> requests{{(*listed)[0].object, 0, *(*listed)[0].size},
                                        {std::string(40, '0'), 1, 10}};
  auto descriptions = read_repository_manifests(opened, requests, flag);
  ASSERT_FALSE(descriptions);
  // Git answers a missing object with two words only.
  EXPECT_EQ(descriptions.error(),
            SourceObservationError::unsafe_content("Git manifest size is invalid"));
}

TEST(ManifestBatchCap, IsTheSumOfSizesPlus128PerRequest) {
  GitCacheFixture fixture;
  const std::vector<ManifestRequest> requests{{"a", 0, 10}, {"b", 1, 20}, {"c", 2, 30}};
  CancellationFlag flag;
  // The cap is 10 + 20 + 30 + 3 * 128 = 444 bytes. Output of exactly 444 passes the cap and fails
  // later because zero bytes are no valid answer; 445 is one too many.
  for (auto [bytes, over] : {std::pair{444, false}, std::pair{445, true}}) {
    // The script reads its input to the end before it answers, so the requests are not written
    // into a closed pipe.
    const auto program =
        fake_git(fixture.dir, "git-" + std::to_string(bytes),
                 "cat >/dev/null; head -c " + std::to_string(bytes) + " /dev/zero");
    GitRepositoryCache cache{program, fixture.cache_path(), fixture.cache_root, fixture.owner, {}};
    auto descriptions = read_repository_manifests(cache, requests, flag);
    ASSERT_FALSE(descriptions);
    // Both sizes must fail; only the kind of error tells whether the cap was hit.
    EXPECT_EQ(descriptions.error() == SourceObservationError::network("process_output_too_large"),
              over)
        << bytes << ": " << descriptions.error().describe();
  }
}

TEST(ManifestBatchAnswers, RefusesAnswersThatDoNotMatchTheRequests) {
  GitCacheFixture fixture;
  CancellationFlag flag;
  const std::vector<ManifestRequest> requests{{"abc", 0, 3}};
  struct Case {
    std::string output;
    std::string message;
  };
  // The request expects object "abc" with 3 bytes. "abc blob 3\nxyz" lacks the closing newline and
  // is incomplete, whereas "abc blob 4\nwxyz\n" is complete in itself but disagrees with the size
  // from the tree. The final case shows that a matching answer passes even without a description
  // in it.
  const std::vector<Case> cases{
      {"", "Git manifest batch is incomplete"},
      {"abc blob 3\nxyz", "Git manifest batch is incomplete"},
      {"abc missing\n", "Git manifest size is invalid"},
      {"abc blob x\nxyz\n", "Git manifest size is invalid"},
      {"abc blob 3 \nxyz\n", "Git manifest batch did not match the repository tree"},
      {"abd blob 3\nxyz\n", "Git manifest batch did not match the repository tree"},
      {"abc tree 3\nxyz\n", "Git manifest batch did not match the repository tree"},
      {"abc blob 4\nwxyz\n", "Git manifest batch did not match the repository tree"},
      {"abc blob 3\nxyz\nmore", "Git manifest batch contains unexpected output"},
      {"abc blob 3\nxyz\n", ""},
  };
  int index = 0;
  for (const Case& c : cases) {
    const std::string file = "answer-" + std::to_string(index);
    // The answer goes through a file, so the shell never has to quote its newlines.
    fixture.dir.write(file, c.output);
    // The index moves on only here, after the answer file took its name, so file and script of a
    // case share a number.
    const auto program =
        fake_git(fixture.dir, "git-" + std::to_string(index++),
                 "cat >/dev/null; cat '" + (fixture.dir.path() / file).string() + "'");
    GitRepositoryCache cache{program, fixture.cache_path(), fixture.cache_root, fixture.owner, {}};
    auto descriptions = read_repository_manifests(cache, requests, flag);
    if (c.message.empty()) {
      EXPECT_TRUE(descriptions) << c.output;
    } else {
      ASSERT_FALSE(descriptions) << c.output;
      EXPECT_EQ(descriptions.error(), SourceObservationError::unsafe_content(c.message))
          << c.output;
    }
  }
}

}  // namespace repository_tree_test
}  // namespace corvane::source_providers
