// Finding skills in a sorted tree listing while Git writes it.
#include "corvane/source_providers/git/skill_listing.hpp"

#include <gtest/gtest.h>

#include "git_test_support.hpp"

namespace corvane::source_providers {
namespace skill_listing_test {

using testing::fake_git;
using testing::GitCacheFixture;
using testing::GitRepo;
using testing::RecordingSink;
using testing::system_git;

// Makes a listing entry for a given mode. Only 100644 and 100755 count as regular, so passing
// 120000 gives a link that must not become a skill, whatever its name.
RepositoryTreeEntry file(std::string path, std::uint64_t size = 10, std::string mode = "100644") {
  RepositoryTreeEntry entry;
  entry.path = std::move(path);
  entry.size = size;
  entry.object = "object-of-" + entry.path;
  entry.kind = mode + " blob";
  entry.regular = mode == "100644" || mode == "100755";
  return entry;
}

// One listing and the labels expected from it. The entries have to be in Git's byte order, because
// the consumer decides from that order when a folder can no longer be enclosed by a later one. The
// labels are compared unsorted.
struct ListingCase {
  std::string name;
  std::vector<RepositoryTreeEntry> entries;  // in Git's (byte) order
  std::string subpath;
  std::vector<std::string> listed;  // labels in the order they were finalized

  // GoogleTest finds this by its name and prints the case's name in place of the bytes of the
  // struct.
  friend void PrintTo(const ListingCase& c, std::ostream* out) { *out << c.name; }
};

class SkillListingConsumer : public ::testing::TestWithParam<ListingCase> {};

// Feeds the entries one by one, as they would arrive from Git, then signals the end and compares
// what was listed.
TEST_P(SkillListingConsumer, ListsTheOutermostSkillFolders) {
  RecordingSink sink;
  ProgressBatcher batcher(sink, "key", "name", "locator");
  SkillListingState state;
  for (const RepositoryTreeEntry& entry : GetParam().entries) {
    ASSERT_TRUE(consume_tree_entry(state, entry, GetParam().subpath, batcher));
  }
  // The nullopt stands for "no entry follows". Folders still held back because a later manifest
  // might have enclosed them are settled now, which is why none may be pending afterwards.
  ASSERT_TRUE(flush_completed_skills(state, std::nullopt, GetParam().subpath, batcher));
  std::vector<std::string> labels;
  for (const auto& skill : state.listed_skills) labels.push_back(skill.relative_path);
  EXPECT_EQ(labels, GetParam().listed);
  EXPECT_TRUE(state.pending_skill_folders.empty());
}

// The order of bytes is what makes these cases differ. In RootAfterAFolder "A" sorts before "S",
// so the folder is seen first and must give way to the root's manifest. In HyphenSortsBeforeSlash
// "-" (0x2D) sorts before "/" (0x2F), so a-b comes ahead of a, and both stay because neither
// encloses the other. In the link case, c/SKILL.md is a folder and so no manifest. With a subpath,
// the entries' paths are relative to it and its last component becomes the label.
INSTANTIATE_TEST_SUITE_P(
    Cases, SkillListingConsumer,
    ::testing::Values(
        ListingCase{"RootAfterAFolder", {file("A/SKILL.md"), file("SKILL.md")}, "", {"skill"}},
        ListingCase{"FolderAfterRoot", {file("SKILL.md"), file("docs/SKILL.md")}, "", {"skill"}},
        ListingCase{"NestedAfterOuter", {file("A/SKILL.md"), file("A/b/SKILL.md")}, "", {"A"}},
        ListingCase{"NestedBeforeOuter", {file("A/B/SKILL.md"), file("A/SKILL.md")}, "", {"A"}},
        ListingCase{
            "HyphenSortsBeforeSlash", {file("a-b/SKILL.md"), file("a/SKILL.md")}, "", {"a-b", "a"}},
        ListingCase{"LinkAndLowercaseNameNoSkill",
                    {file("a/skill.md"), file("b/SKILL.md", 5, "120000"), file("c/SKILL.md/x.md")},
                    "",
                    {}},
        ListingCase{"SkillAtTheSubpath", {file("SKILL.md"), file("x.md")}, "tools/pdf", {"pdf"}},
        ListingCase{"NothingToList", {file("README.md")}, "", {}}),
    [](const auto& info) { return info.param.name; });

TEST(SkillListingConsumer, ARootSkillIsNamedAfterItsRepository) {
  RecordingSink sink;
  ProgressBatcher batcher(sink, "key", "name", "locator");
  SkillListingState state;
  // Affects the display name of a skill at the root, not its label.
  state.root_skill_name = "pdf-tools";
  ASSERT_TRUE(consume_tree_entry(state, file("SKILL.md"), "", batcher));
  ASSERT_TRUE(flush_completed_skills(state, std::nullopt, "", batcher));
  ASSERT_EQ(state.listed_skills.size(), 1u);
  // The label stays what stored candidates were keyed by.
  EXPECT_EQ(state.listed_skills[0].relative_path, "skill");
  EXPECT_EQ(state.listed_skills[0].name, "pdf-tools");
  // Below a subpath the subpath's folder names it, as before.
  SkillListingState below;
  // Set here as well to show that it is ignored when there is a subpath: the name expected is
  // "pdf", from tools/pdf.
  below.root_skill_name = "pdf-tools";
  ASSERT_TRUE(consume_tree_entry(below, file("SKILL.md"), "tools/pdf", batcher));
  ASSERT_TRUE(flush_completed_skills(below, std::nullopt, "tools/pdf", batcher));
  EXPECT_EQ(below.listed_skills[0].name, "pdf");

  // The name is the last path component without its .git ending. A trailing slash is skipped, case
  // is kept, and the host:path form works like a URL. A component that is just ".git" leaves
  // nothing, which gives an empty name.
  for (const auto& [remote, name] : std::vector<std::pair<std::string, std::string>>{
           {"https://github.com/team/pdf-tools", "pdf-tools"},
           {"https://github.com/team/pdf-tools.git", "pdf-tools"},
           {"git@github.com:team/Slides.git", "Slides"},
           {"ssh://git@host/a/b/", "b"},
           {"https://github.com/team/.git", ""},
           {"", ""}}) {
    EXPECT_EQ(repository_name_of_remote(remote), name) << remote;
  }
}

TEST(SkillListingConsumer, ReportsASkillAsSoonAsNothingCanEncloseIt) {
  RecordingSink sink;
  ProgressBatcher batcher(sink, "key", "name", "locator");
  SkillListingState state;
  // "b/SKILL.md" comes after "SKILL.md": no manifest of an enclosing folder can follow.
  ASSERT_TRUE(consume_tree_entry(state, file("b/SKILL.md"), "", batcher));
  // Listed and reported with no flush, from this one entry alone.
  EXPECT_EQ(state.listed_skills.size(), 1u);
  EXPECT_EQ(sink.batches().size(), 1u);
  // "A/SKILL.md" sorts before "SKILL.md": the root could still swallow it.
  SkillListingState early;
  ASSERT_TRUE(consume_tree_entry(early, file("A/SKILL.md"), "", batcher));
  EXPECT_TRUE(early.listed_skills.empty());
  // An ordinary file is enough to move the listing on. Since "a.txt" sorts after "SKILL.md", a
  // root manifest can no longer appear, and the folder A that was held back is listed.
  ASSERT_TRUE(consume_tree_entry(early, file("a.txt"), "", batcher));
  EXPECT_EQ(early.listed_skills.size(), 1u);
}

TEST(SkillListingConsumer, RequestsManifestsOfAtMostOneMebibyte) {
  RecordingSink sink;
  ProgressBatcher batcher(sink, "key", "name", "locator");
  SkillListingState state;
  // 1048576 is 1024 * 1024, the largest manifest that is still requested. The next one is a single
  // byte larger: it is listed as a skill all the same, but its manifest is not asked for.
  ASSERT_TRUE(consume_tree_entry(state, file("a/SKILL.md", 1048576), "", batcher));
  ASSERT_TRUE(consume_tree_entry(state, file("b/SKILL.md", 1048577), "", batcher));
  ASSERT_TRUE(flush_completed_skills(state, std::nullopt, "", batcher));
  ASSERT_EQ(state.listed_skills.size(), 2u);
  ASSERT_EQ(state.manifest_requests.size(), 1u);
  // The index points into listed_skills, so that a manifest read later can be matched to its
  // skill; 0 is the folder a.
  EXPECT_EQ(state.manifest_requests[0].candidate_index, 0u);
  EXPECT_EQ(state.manifest_requests[0].size, 1048576u);
}

TEST(SkillListingConsumer, ASinkRefusalStopsTheListingAfterTheSkillsBefore) {
  // The first batch is taken and the second is refused.
  RecordingSink sink(2);
  ManualMonotonicClock clock;
  ProgressBatcher batcher(sink, "key", "name", "locator", clock);
  SkillListingState state;
  ASSERT_TRUE(consume_tree_entry(state, file("a/SKILL.md"), "", batcher));  // sent at once
  ASSERT_TRUE(consume_tree_entry(state, file("b/SKILL.md"), "", batcher));  // pending
  // Batches are spaced in time. Moving the manual clock makes the next one due without a real
  // wait, so the third entry triggers the batch that is refused.
  clock.advance(std::chrono::milliseconds(100));
  auto refused = consume_tree_entry(state, file("c/SKILL.md"), "", batcher);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "sink refused the batch");
  // The skills a and b were listed before the refusal and stay listed; c, whose entry met the
  // refusal, is not added.
  ASSERT_EQ(state.listed_skills.size(), 2u);
  EXPECT_EQ(state.listed_skills[1].relative_path, "b");
}

class RepositorySkills : public ::testing::Test {
 protected:
  GitCacheFixture fixture;
  GitRepo remote{fixture.dir.path() / "remote"};
  CancellationFlag flag;
  RecordingSink sink;

  // Uses the real Git on the fixture's remote, so a test has to commit before it calls this.
  GitRepositoryCache cache() {
    auto cache = ensure_repository_cache(fixture.owner, system_git(), fixture.cache_path(),
                                         remote.url(), "HEAD", flag);
    EXPECT_TRUE(cache) << cache.error().describe();
    return *cache;
  }
  // Starts a new batcher for each listing, while the sink is shared by all listings of a test.
  GitResult<std::vector<RepositorySkillCandidate>> list(const GitRepositoryCache& cache,
                                                        std::string_view subpath) {
    ProgressBatcher batcher(sink, "key", "name", "locator");
    return list_repository_skills(cache, remote.head(), subpath, flag, batcher);
  }
};

TEST_F(RepositorySkills, ListsSkillsWithDescriptionsSortedByLabel) {
  remote.skill("zeta", "Last");
  remote.skill("alpha", "First");
  remote.skill("alpha/inner");
  // Has a valid description, but at over 2,000,000 bytes the manifest is above the limit of 1 MiB.
  // The skill is therefore expected in the list with no description.
  remote.write("huge/SKILL.md", "---\ndescription: big\n---\n" + std::string(2'000'000, 'x'));
  remote.write("README.md", "readme");
  remote.commit();
  auto skills = list(cache(), "");
  ASSERT_TRUE(skills) << skills.error().describe();
  // The folders alpha, huge and zeta. alpha/inner belongs to alpha, and the README makes no skill.
  ASSERT_EQ(skills->size(), 3u);
  EXPECT_EQ((*skills)[0], (RepositorySkillCandidate{"alpha", "alpha", "alpha", "First"}));
  EXPECT_EQ((*skills)[1], (RepositorySkillCandidate{"huge", "huge", "huge", std::nullopt}));
  EXPECT_EQ((*skills)[2].description, "Last");
}

TEST_F(RepositorySkills, LabelsSkillsOfASubpathRelativeToIt) {
  remote.skill("tools/pdf");
  remote.skill("tools/pdf/forms");
  remote.skill("other");
  remote.commit();
  GitRepositoryCache opened = cache();
  auto at_base = list(opened, "tools/pdf");
  ASSERT_TRUE(at_base) << at_base.error().describe();
  ASSERT_EQ(at_base->size(), 1u);
  // The label is relative to the subpath, or its folder's name when the skill sits right at it,
  // while the content path stays relative to the repository's root. That is what allows the
  // content to be found again.
  EXPECT_EQ((*at_base)[0], (RepositorySkillCandidate{"pdf", "pdf", "tools/pdf", "A skill"}));
  auto below = list(opened, "tools");
  ASSERT_TRUE(below);
  ASSERT_EQ(below->size(), 1u);
  EXPECT_EQ((*below)[0].relative_path, "pdf");
  EXPECT_EQ((*below)[0].content_path, "tools/pdf");
  // A subpath that climbs out with ".." is an input error, told apart from a folder that merely is
  // not there.
  auto refused = list(opened, "../x");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().is<SourceObservationError::InvalidInput>());
}

TEST_F(RepositorySkills, ReportsProgressWhileGitIsStillWriting) {
  // The fake Git writes one skill and waits until the sink has seen it; a listing read only
  // after Git ended would never get there.
  const auto go = fixture.dir.path() / "go";
  // Each record is mode, type, object id, size, a tab, the path and a closing NUL, written as \000
  // for printf. The wait is bounded at 600 rounds of 0.05 seconds, about 30 seconds, after which
  // the script exits with 1, so the test fails instead of hanging. The lower-case folder name
  // matters: a/SKILL.md sorts after SKILL.md and is reported at once, whereas A/SKILL.md would be
  // held back until the next record, which the script would not yet write.
  const auto program = fake_git(fixture.dir, "git-stream",
                                "printf '100644 blob " + std::string(40, 'a') +
                                    " 5\\ta/SKILL.md\\000'\n"
                                    "i=0; while [ ! -e '" +
                                    go.string() +
                                    "' ] && [ $i -lt 600 ]; do sleep 0.05; i=$((i+1)); done\n"
                                    "[ -e '" +
                                    go.string() +
                                    "' ] || exit 1\n"
                                    "printf '100644 blob " +
                                    std::string(40, 'b') + " 5\\tb/SKILL.md\\000'");
  class SignallingSink final : public ProgressSink {
   public:
    explicit SignallingSink(std::filesystem::path go) : go_(std::move(go)) {}
    std::expected<void, SourceProviderError> report(ProgressBatch batch) override {
      // Batches without items are ignored, as they do not show that a skill has arrived. The
      // temporary stream is closed at the end of the statement, so the file the script waits for
      // exists once report returns.
      if (!batch.items.empty()) std::ofstream(go_) << "go";
      return {};
    }

   private:
    std::filesystem::path go_;
  } signalling(go);
  // Put together by hand with the fake program in place of Git, so no repository has to exist
  // behind it.
  GitRepositoryCache cache{program, fixture.cache_path(), fixture.cache_root, fixture.owner, {}};
  ProgressBatcher batcher(signalling, "key", "name", "locator");
  auto skills = list_repository_skills(cache, std::string(40, 'c'), "", flag, batcher);
  // The fake answers no manifest batch, which leaves the descriptions out.
  ASSERT_TRUE(skills) << skills.error().describe();
  EXPECT_EQ(skills->size(), 2u);
}

// A script that stands in for Git and the error its output must lead to. The error is compared
// whole, so its kind counts as well as its message.
struct BrokenListing {
  std::string name;
  std::string script;
  SourceObservationError error;

  friend void PrintTo(const BrokenListing& c, std::ostream* out) { *out << c.name; }
};

class BrokenRepositoryListing : public ::testing::TestWithParam<BrokenListing> {};

TEST_P(BrokenRepositoryListing, FailsWithTheListingsOwnError) {
  GitCacheFixture fixture;
  const auto program = fake_git(fixture.dir, "fake-git", GetParam().script);
  GitRepositoryCache cache{program, fixture.cache_path(), fixture.cache_root, fixture.owner, {}};
  RecordingSink sink;
  ProgressBatcher batcher(sink, "key", "name", "locator");
  CancellationFlag flag;
  auto skills = list_repository_skills(cache, std::string(40, 'c'), "", flag, batcher);
  ASSERT_FALSE(skills);
  EXPECT_EQ(skills.error(), GetParam().error) << skills.error().describe();
}

// The first record ends without the NUL that completes it. \377 is the byte 0xff, which is not
// valid in UTF-8. On a non-zero exit, what Git wrote to stderr goes into the message after the
// step that failed. 16777217 bytes is one more than 16 MiB.
INSTANTIATE_TEST_SUITE_P(
    Cases, BrokenRepositoryListing,
    ::testing::Values(
        BrokenListing{
            "RecordWithoutItsNul",
            "printf '100644 blob " + std::string(40, 'a') + " 5\\tREADME.md'",
            SourceObservationError::unsafe_content("repository tree entry is incomplete")},
        BrokenListing{"RecordNotUtf8",
                      "printf '100644 blob " + std::string(40, 'a') + " 5\\t\\377\\000'",
                      SourceObservationError::unsafe_content("repository path is not UTF-8")},
        BrokenListing{"NonZeroExit", "echo 'fatal: bad tree' >&2; exit 128",
                      SourceObservationError::network("read repository tree: fatal: bad tree")},
        BrokenListing{"MoreThanTheCap", "head -c 16777217 /dev/zero",
                      SourceObservationError::network("process_output_too_large")}),
    [](const auto& info) { return info.param.name; });

TEST(RepositoryListingCap, ExactlyTheCapIsAccepted) {
  GitCacheFixture fixture;
  // 16777216 bytes are exactly 16 MiB. Since all of them are NUL, the output is nothing but empty
  // records, which are passed over and give an empty list rather than an error.
  const auto program = fake_git(fixture.dir, "fake-git", "head -c 16777216 /dev/zero");
  GitRepositoryCache cache{program, fixture.cache_path(), fixture.cache_root, fixture.owner, {}};
  RecordingSink sink;
  ProgressBatcher batcher(sink, "key", "name", "locator");
  CancellationFlag flag;
  auto skills = list_repository_skills(cache, std::string(40, 'c'), "", flag, batcher);
  ASSERT_TRUE(skills) << skills.error().describe();
  EXPECT_TRUE(skills->empty());
}

TEST(RepositoryListingCancellation, ACancelledListingFailsAsCancelled) {
  GitCacheFixture fixture;
  // Writes nothing and would run for 30 seconds, so the listing is still waiting for output when
  // the flag is set 50 milliseconds in.
  const auto program = fake_git(fixture.dir, "fake-git", "sleep 30");
  GitRepositoryCache cache{program, fixture.cache_path(), fixture.cache_root, fixture.owner, {}};
  RecordingSink sink;
  ProgressBatcher batcher(sink, "key", "name", "locator");
  CancellationFlag flag;
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    flag.cancel();
  });
  auto skills = list_repository_skills(cache, std::string(40, 'c'), "", flag, batcher);
  // Joined before the assertions, because a failing ASSERT returns from the test and destroying a
  // thread that is still joinable ends the process.
  canceller.join();
  ASSERT_FALSE(skills);
  EXPECT_TRUE(skills.error().is<SourceObservationError::Cancelled>());
}

}  // namespace skill_listing_test
}  // namespace corvane::source_providers
