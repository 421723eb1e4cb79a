/*
 * Builds small folder trees in a temporary directory, observes them and checks the record that
 * comes back: candidates, read tokens, revision and errors. Most tests go through the observe
 * helper, which turns an unexpected error into a test failure. Tests that want the list of
 * left-out folders, or an error as the result, call observe_local_directory themselves. The
 * parameterised cases at the end feed normalize_relative_path alone and need no tree.
 */
#include "corvane/source_providers/scan/directory_observation.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../test_support.hpp"
#include "corvane/base/sha256.hpp"
#include "corvane/json/write.hpp"
#include "corvane/source_providers/scan/candidate_read.hpp"

namespace corvane::source_providers {
namespace directory_observation_test {

using content_contracts::CancellationFlag;
using content_contracts::SourceObservationError;
using testing::TempDir;

// Keeps the order the record holds, so comparing the result with a literal list checks the sorting
// as well as the set of folders.
std::vector<std::string> paths_of(const ProviderSourceRecord& record) {
  std::vector<std::string> paths;
  for (const auto& candidate : record.candidates) paths.push_back(candidate.relative_path);
  return paths;
}

// Uses EXPECT because the fatal ASSERT macros return without a value and so cannot stand in a
// function that returns a record. After a failure the caller goes on with an empty record.
ProviderSourceRecord observe(const TempDir& dir,
                             std::optional<std::string_view> prefix = std::nullopt,
                             RootSkillRule rule = RootSkillRule::plain) {
  auto record = observe_local_directory(dir.str(), "key", "name", prefix, rule);
  EXPECT_TRUE(record.has_value()) << (record ? "" : record.error().describe());
  return record ? *record : ProviderSourceRecord{};
}

TEST(DirectoryObservation, EmptyRootHasTheRevisionOfNoCandidates) {
  TempDir dir;
  const ProviderSourceRecord record = observe(dir);
  EXPECT_TRUE(record.candidates.empty());
  EXPECT_EQ(record.revision, base::sha256_hex(""));
  EXPECT_EQ(record.provider_key, "key");
  EXPECT_EQ(record.name, "name");
  EXPECT_EQ(record.locator, dir.str());
  EXPECT_EQ(json::to_compact_string(record.provider_state), "{\"version\":1}");
  EXPECT_EQ(json::to_compact_string(record.metadata), "{\"version\":1}");
}

// The revision is a digest over the kind and relative path of each skill folder, not over what the
// folders contain. A caller can therefore use it to notice added, removed or renamed skills, but
// not edited ones.
TEST(DirectoryObservation, RevisionFollowsTheSetOfSkillFoldersOnly) {
  TempDir dir;
  dir.skill("a");
  dir.skill("b");
  const std::string first = observe(dir).revision;
  // Each folder adds its kind, a zero byte, its path and another zero byte: 5 + 1 + 1 + 1 = 8
  // bytes, so 16 for two. The length must be given, since a string built from the bare literal
  // would end at the first zero byte.
  EXPECT_EQ(first, base::sha256_hex(std::string("Skill\0a\0Skill\0b\0", 16)));
  EXPECT_EQ(observe(dir).revision, first);
  dir.write("a/notes.txt", "edited\n");
  EXPECT_EQ(observe(dir).revision, first);
  // The count of folders stays at two, so the revision has to change because of the path alone.
  std::filesystem::rename(dir.path() / "b", dir.path() / "c");
  EXPECT_NE(observe(dir).revision, first);
}

// A skill folder whose name the library cannot keep (a backslash, bytes that are not UTF-8) is
// no candidate, and the caller hears of each one with its reason, unless the prefix would not
// have kept it anyway.
TEST(DirectoryObservation, NamesEachSkillFolderLeftOutForItsName) {
  TempDir dir;
  dir.skill("skills/ok");
  dir.skill("skills/back\\slash");
  dir.skill("skills/bad\xfe");
  // This folder and the next have unusable names too, but the prefix rules them out first: one
  // lies in a system folder below skills/, the other outside skills/ altogether. Neither may be
  // reported in the first call.
  dir.skill("skills/.system/odd\\name");
  dir.skill("elsewhere/un\\kept");
  std::vector<content_contracts::SourceProviderError> left_out;
  auto record =
      observe_local_directory(dir.str(), "key", "name", "skills/", RootSkillRule::plain, &left_out);
  ASSERT_TRUE(record.has_value()) << record.error().describe();
  EXPECT_EQ(paths_of(*record), (std::vector<std::string>{"skills/ok"}));
  std::vector<std::string> named;
  for (const auto& warning : left_out) {
    EXPECT_EQ(warning.code, k_unusable_skill_path_code);
    EXPECT_TRUE(warning.warning_only);
    ASSERT_TRUE(warning.field.has_value());
    // The field holds the path and the message repeats it after a fixed text, so a caller can show
    // the message as it is or use the path by itself.
    EXPECT_EQ(warning.message, std::string(k_unusable_skill_path) + *warning.field);
    named.push_back(*warning.field);
  }
  // The warnings carry absolute paths, so the expected ones are built on the resolved root. The
  // byte fe cannot stand in UTF-8 text and comes back as the three bytes ef bf bd, the replacement
  // character.
  const std::string root = std::filesystem::canonical(dir.path()).string();
  EXPECT_EQ(named, (std::vector<std::string>{root + "/skills/back\\slash",
                                             root + "/skills/bad\xef\xbf\xbd"}));

  // Without a prefix every such folder is named; a root that is itself a skill walks nothing.
  left_out.clear();
  ASSERT_TRUE(observe_local_directory(dir.str(), "key", "name", std::nullopt, RootSkillRule::plain,
                                      &left_out));
  // The four are back\slash, the name with the bad byte, odd\name and un\kept; skills/ok is a
  // candidate and so is not among them.
  EXPECT_EQ(left_out.size(), 4u);
}

TEST(DirectoryObservation, CandidatesAreSortedAndCarryTheirReadToken) {
  TempDir dir;
  for (const char* path : {"b", "a/z", "a-x/y"}) dir.skill(path, std::string("about ") + path);
  dir.skill("skills/demo", "about skills/demo");
  const ProviderSourceRecord record = observe(dir);
  // Paths are ordered by their bytes, not folder by folder: '-' is 2d and '/' is 2f, so a-x/y
  // comes before a/z.
  EXPECT_EQ(paths_of(record), (std::vector<std::string>{"a-x/y", "a/z", "b", "skills/demo"}));
  const ProviderCandidate& demo = record.candidates[3];
  EXPECT_EQ(demo.name, "demo");
  EXPECT_EQ(demo.description, "about skills/demo");
  // Observation leaves the hash unset, which fits a revision that does not follow file contents.
  EXPECT_FALSE(demo.content_hash.has_value());
  // Written in the order the token holds its members, so a change in that order fails here even
  // when the values are the same.
  EXPECT_EQ(json::to_compact_string(demo.read_token, json::KeyOrder::as_held),
            "{\"contentPath\":\"skills/demo\",\"relativePath\":\"skills/demo\",\"version\":1}");
}

// A manifest whose front matter cannot be read has no description; its candidate's read token
// says where reading stopped, so the page can tell before the skill is taken in. Every other
// token keeps its three members, and the token still reads back.
TEST(DirectoryObservation, AnUnreadableFrontMatterIsNotedInTheReadTokenWithItsLine) {
  TempDir dir;
  dir.write("broken/SKILL.md", "---\nname: broken\ndescription: [unclosed\n---\nBody\n");
  dir.write("plain/SKILL.md", "no front matter\n");
  dir.skill("fine", "all well");
  const ProviderSourceRecord record = observe(dir);
  ASSERT_EQ(paths_of(record), (std::vector<std::string>{"broken", "fine", "plain"}));
  const ProviderCandidate& broken = record.candidates[0];
  EXPECT_FALSE(broken.description.has_value());
  EXPECT_EQ(json::to_compact_string(broken.read_token, json::KeyOrder::as_held),
            "{\"contentPath\":\"broken\",\"relativePath\":\"broken\",\"version\":1,"
            "\"frontMatterIssue\":{\"file\":\"SKILL.md\",\"line\":4}}");
  EXPECT_EQ(parse_read_token(broken.read_token, "broken"), "broken");
  // Index 1 has front matter that reads well and index 2 has none at all. Having none is not an
  // issue, so neither token gets the extra member.
  for (const std::size_t clean : {std::size_t{1}, std::size_t{2}}) {
    EXPECT_EQ(record.candidates[clean].read_token.find(k_token_front_matter_issue), nullptr);
  }

  CancellationFlag flag;
  // The same finding is checked one layer down, on the walk that yields the folders. The callback
  // answers success each time, so it never stops the walk.
  auto walked = scan_project_skills(dir.path(), flag, [](const SkillFolderCandidate&) {
    return std::expected<void, SourceProviderError>();
  });
  ASSERT_TRUE(walked.has_value());
  ASSERT_TRUE(walked->candidates[0].front_matter_issue.has_value());
  EXPECT_EQ(walked->candidates[0].front_matter_issue->line, 4u);
  EXPECT_FALSE(walked->candidates[1].front_matter_issue.has_value());
  EXPECT_FALSE(walked->candidates[2].front_matter_issue.has_value());
}

TEST(DirectoryObservation, SkillsPrefixDropsSystemAndPluginFolders) {
  TempDir dir;
  // The second and third paths also start with skills/, so a bare prefix comparison would let them
  // through. Without a prefix all four are candidates.
  for (const char* path : {"skills/one", "skills/.system/sys", "skills/plugins/p", "other/x"}) {
    dir.skill(path);
  }
  EXPECT_EQ(paths_of(observe(dir, "skills/")), std::vector<std::string>{"skills/one"});
  EXPECT_EQ(paths_of(observe(dir)).size(), 4u);
}

// With the plain rule a skill file in the root itself is passed over and the folders below are
// reported. With the project rule the root becomes the single candidate, takes the folder's own
// name as its path, and hides the skill below it.
TEST(DirectoryObservation, RootSkillIsReportedUnderTheProjectRule) {
  TempDir dir;
  dir.skill("", "root skill");
  dir.skill("below");
  EXPECT_EQ(paths_of(observe(dir)), std::vector<std::string>{"below"});
  const ProviderSourceRecord record = observe(dir, std::nullopt, RootSkillRule::project);
  ASSERT_EQ(paths_of(record), std::vector<std::string>{dir.path().filename().string()});
  EXPECT_EQ(record.candidates[0].name, dir.path().filename().string());
  EXPECT_EQ(record.candidates[0].description, "root skill");
}

TEST(DirectoryObservation, RootMustBeARealFolder) {
  TempDir dir;
  dir.mkdir("real");
  dir.symlink(dir.str() + "/real", "link");
  // The link leads to a proper folder and is still refused, so the root itself is checked without
  // following it. A missing root is a different error, source_io, which lets callers tell the two
  // apart.
  auto linked = observe_local_directory(dir.str() + "/link", "k", "n", std::nullopt);
  ASSERT_FALSE(linked.has_value());
  const SourceProviderError mapped = content_contracts::map_source_io_error(linked.error());
  EXPECT_EQ(mapped.code, "unsafe_content");
  EXPECT_EQ(mapped.message, "local source must be a real directory");
  auto missing = observe_local_directory(dir.str() + "/missing", "k", "n", std::nullopt);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(content_contracts::map_source_io_error(missing.error()).code, "source_io");
}

// An output without a value means the input must be refused; an empty string is a valid output and
// not the same thing.
struct NormalizeCase {
  const char* input;
  std::optional<std::string> output;
};

class NormalizeRelativePath : public ::testing::TestWithParam<NormalizeCase> {};

TEST_P(NormalizeRelativePath, AcceptsOnlySafeRelativePaths) {
  const NormalizeCase& c = GetParam();
  auto normalized = normalize_relative_path(c.input);
  if (c.output) {
    ASSERT_TRUE(normalized.has_value()) << c.input;
    EXPECT_EQ(*normalized, *c.output);
  } else {
    ASSERT_FALSE(normalized.has_value()) << c.input;
    const SourceProviderError mapped = content_contracts::map_source_io_error(normalized.error());
    EXPECT_EQ(mapped.code, "invalid_input");
    // The refused path comes back unchanged as the message, so the user sees exactly what was
    // typed.
    EXPECT_EQ(mapped.message, c.input);
  }
}

// Doubled and trailing slashes and an inner dot are tidied away: a//b/ becomes a/b. A leading dot
// is refused, though, and so is any "..", even in a/../b, which would not leave the root. Drive
// letters and backslashes are refused whatever the platform.
INSTANTIATE_TEST_SUITE_P(
    Paths, NormalizeRelativePath,
    ::testing::Values(NormalizeCase{"", ""}, NormalizeCase{"a/b", "a/b"},
                      NormalizeCase{"a//b/", "a/b"}, NormalizeCase{"a/./b", "a/b"},
                      NormalizeCase{"../a", std::nullopt}, NormalizeCase{"./a", std::nullopt},
                      NormalizeCase{"a/../b", std::nullopt}, NormalizeCase{"/a", std::nullopt},
                      NormalizeCase{"C:/a", std::nullopt}, NormalizeCase{"a\\b", std::nullopt}));

}  // namespace directory_observation_test
}  // namespace corvane::source_providers
