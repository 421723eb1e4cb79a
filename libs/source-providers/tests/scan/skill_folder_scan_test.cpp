/*
 * Runs the two skill walks, scan_project_skills and project_skill_candidates, over real temporary
 * folder trees and compares what each one reports. Where only the found folders matter, a case
 * builds its tree with TempDir and goes through project_paths and plain_paths, which reduce a
 * result to its relative paths in the order reported, so one expected list checks both content and
 * order. Cases about errors, warnings, the sink or cancellation call the walks directly, because
 * those helpers drop everything but the paths. Cases about permissions run their walks inside
 * where_permissions_bind, answer a single bool from there and judge it outside.
 */
#include "corvane/source_providers/scan/skill_folder_scan.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "../test_support.hpp"

namespace corvane::source_providers {
namespace skill_folder_scan_test {

using content_contracts::CancellationFlag;
using content_contracts::SourceObservationError;
using testing::TempDir;

CandidateSink accept_all() {
  // The return type is written out because a bare `{}` gives a lambda nothing to deduce from. An
  // empty expected<void> means success, so the walk goes on after each find.
  return [](const SkillFolderCandidate&) -> std::expected<void, SourceProviderError> { return {}; };
}

std::vector<std::string> paths_of(const std::vector<SkillFolderCandidate>& candidates) {
  std::vector<std::string> paths;
  for (const auto& candidate : candidates) paths.push_back(candidate.relative_path);
  return paths;
}

// Warnings are not looked at here, so a case that expects some has to call the walk itself.
std::vector<std::string> project_paths(const TempDir& dir) {
  CancellationFlag flag;
  auto result = scan_project_skills(dir.path(), flag, accept_all());
  // This has to be EXPECT: ASSERT_TRUE returns without a value, which does not compile in a
  // function that returns a vector. After a failure the caller gets an empty list.
  EXPECT_TRUE(result.has_value()) << (result ? "" : result.error().describe());
  return result ? paths_of(result->candidates) : std::vector<std::string>{};
}

std::vector<std::string> plain_paths(const TempDir& dir) {
  auto result = project_skill_candidates(dir.path());
  EXPECT_TRUE(result.has_value()) << (result ? "" : result.error().describe());
  return result ? paths_of(*result) : std::vector<std::string>{};
}

using Paths = std::vector<std::string>;

TEST(SkillFolderScan, RootThatIsASkillIsTheOneProjectCandidate) {
  TempDir dir;
  // An empty relative path puts SKILL.md straight into the temporary folder, which makes the
  // scanned root a skill.
  dir.skill("", "the root");
  dir.skill("inner");
  CancellationFlag flag;
  auto result = scan_project_skills(dir.path(), flag, accept_all());
  ASSERT_TRUE(result.has_value());
  // "inner" has its own manifest but lies inside the root skill, so it is not a second candidate.
  // The ASSERT also guards the index below.
  ASSERT_EQ(result->candidates.size(), 1u);
  const SkillFolderCandidate& root = result->candidates[0];
  // Candidate ids need a path: the root is named by its folder, its content is the root.
  EXPECT_EQ(root.relative_path, dir.path().filename().string());
  EXPECT_EQ(root.content_path, "");
  // The manifest that TempDir::skill writes says "name: skill", so this shows that the name comes
  // from the folder and not from the front matter.
  EXPECT_EQ(root.name, dir.path().filename().string());
  EXPECT_EQ(root.description, "the root");
  // The plain walk never reports the root, and does report what lies below it.
  EXPECT_EQ(plain_paths(dir), Paths{"inner"});
}

TEST(SkillFolderScan, ARootWhoseNameIsNoPathIsLabelledAsASkill) {
  struct Case {
    std::string_view name;
    std::string_view path;
  };
  // A leading dot is fine in a path and is kept. A backslash or an empty name, such as
  // path("/").filename() gives, cannot serve as one, and the label becomes "skill".
  for (const Case& c : {Case{"pdf-tools", "pdf-tools"}, Case{".dotfiles", ".dotfiles"},
                        Case{"back\\slash", "skill"}, Case{"", "skill"}}) {
    EXPECT_EQ(root_skill_relative_path(c.name), c.path) << c.name;
  }
}

// "a/b" is left out although it has a manifest, because "a" is already a skill. "c" has no
// manifest, so the walks pass through it and report "c/d".
TEST(SkillFolderScan, NestedSkillsBelongToTheOuterOne) {
  TempDir dir;
  dir.skill("a");
  dir.skill("a/b");
  dir.skill("c/d");
  EXPECT_EQ(project_paths(dir), (Paths{"a", "c/d"}));
  EXPECT_EQ(plain_paths(dir), (Paths{"a", "c/d"}));
}

TEST(SkillFolderScan, ProjectWalkDoesNotEnterAFoundSkill) {
  // mkdtemp creates the folder with mode 0700, so the mode is widened to let users other than the
  // owner reach the tree.
  TempDir dir;
  ::chmod(dir.path().c_str(), 0755);
  dir.skill("a");
  // With mode 0 this folder cannot be opened by an ordinary user, and an unreadable folder fails
  // the whole walk. A result of just "a" therefore proves that the walk stopped at "a" and never
  // tried what lies below it.
  const auto locked = dir.mkdir("a/locked");
  ::chmod(locked.c_str(), 0);
  auto verdict = testing::where_permissions_bind(dir.path(), [&] {
    CancellationFlag flag;
    auto result = scan_project_skills(dir.path(), flag, accept_all());
    return result.has_value() && paths_of(result->candidates) == Paths{"a"};
  });
  // Without a verdict the body had no process in which mode bits count, so the test is skipped and
  // not failed.
  if (!verdict) GTEST_SKIP() << "no unprivileged child";
  EXPECT_TRUE(*verdict);
}

TEST(SkillFolderScan, PruneListsDifferBetweenTheWalks) {
  TempDir dir;
  // Each skill lies one level below the pruned name, so it can only be found by entering that
  // folder. None of these appear in either list.
  for (const char* pruned_by_both : {"node_modules", ".git", "dist",
                                     ".corvane-0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b-0-disabled"}) {
    dir.skill(std::string(pruned_by_both) + "/s");
  }
  // These four names stop the project walk only, so their skills turn up in the plain list and not
  // in the project list.
  for (const char* pruned_by_project : {".venv", "out", "Pods", "playwright-report"}) {
    dir.skill(std::string(pruned_by_project) + "/s");
  }
  // Pruned names are compared with their case: "Node_Modules" is not "node_modules", and both
  // walks enter it.
  dir.skill("Node_Modules/s");
  // A leading dot alone does not prune a folder. ".claude" is walked like any other.
  dir.skill(".claude/skills/hidden");
  // A folder Corvane moved aside in an agent's skills folder is a skill folder itself.
  dir.skill(".corvane-0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b-1-disabled");
  EXPECT_EQ(project_paths(dir), (Paths{".claude/skills/hidden", "Node_Modules/s"}));
  EXPECT_EQ(plain_paths(dir), (Paths{".claude/skills/hidden", ".venv/s", "Node_Modules/s", "Pods/s",
                                     "out/s", "playwright-report/s"}));
}

TEST(SkillFolderScan, GitignoreHidesSkillsFromTheProjectWalkOnly) {
  TempDir dir;
  dir.write(".gitignore", "generated/\n");
  // The last matching rule wins: "*-draft" hides both draft folders, then "!keep-draft" brings one
  // back. The file sits in pkg, so its rules act on names below pkg.
  dir.write("pkg/.gitignore", "*-draft\n!keep-draft\n");
  dir.skill("generated/s");
  dir.skill("pkg/one-draft");
  dir.skill("pkg/keep-draft");
  dir.skill("pkg/real");
  // No Git repository anywhere: the files count all the same.
  EXPECT_EQ(project_paths(dir), (Paths{"pkg/keep-draft", "pkg/real"}));
  EXPECT_EQ(plain_paths(dir),
            (Paths{"generated/s", "pkg/keep-draft", "pkg/one-draft", "pkg/real"}));
}

// The walk applies each folder's ignore file to what lies below it, as Git does: the skills it
// finds are those whose manifests Git lists as untracked and not ignored.
TEST(SkillFolderScan, FindsTheSkillsGitDoesNotIgnore) {
  if (!testing::run_command("git --version >/dev/null 2>&1")) GTEST_SKIP() << "git is missing";
  TempDir dir;
  ASSERT_TRUE(testing::run_command(testing::git_command(dir.path(), "init -q")));
  // "drafts/" has no leading slash and matches at any depth, while "/top-only" matches only beside
  // this file, so nested/top-only stays. "**" also stands for no folder at all, so both lib/gen
  // and lib/a/gen are hidden, but the top-level gen is not.
  dir.write(".gitignore", "drafts/\n/top-only\n*.bak\n!keep.bak\nlib/**/gen\n");
  // The deeper file overrides the one above it: "!drafts/" brings apps/drafts/b back. "/local" is
  // tied to apps, so apps/local is hidden and apps/x/local is kept.
  dir.write("apps/.gitignore", "/local\n!drafts/\n[Ss]cratch*\n");
  // Everything is ignored, then folders and manifests are let back in. In apps/web/ui that leaves
  // SKILL.md listed and notes.txt hidden, and the skill still counts.
  dir.write("apps/web/.gitignore", "*\n!*/\n!SKILL.md\n");
  for (const char* path :
       {"top-only", "nested/top-only", "drafts/a", "apps/drafts/b", "apps/local", "apps/x/local",
        "apps/scratch-1", "apps/Scratch2", "apps/scrap", "tools/old.bak", "tools/keep.bak",
        "lib/a/gen", "lib/gen", "gen", "apps/web/ui", "docs/guide"}) {
    dir.skill(path);
  }
  // Without --directory, Git lists single files and not whole untracked folders, so every manifest
  // that is not ignored gets a line of its own.
  auto listed = testing::run_command(
      testing::git_command(dir.path(), "ls-files --others --exclude-standard"));
  ASSERT_TRUE(listed.has_value());
  std::vector<std::string> expected;
  std::stringstream lines(*listed);
  for (std::string line; std::getline(lines, line);) {
    // The 9 is the length of "/SKILL.md": "apps/scrap/SKILL.md" becomes "apps/scrap". Lines for
    // notes.txt and the ignore files are dropped.
    if (line.ends_with("/SKILL.md")) expected.push_back(line.substr(0, line.size() - 9));
  }
  // Git orders whole file paths, which can differ from the order of the folders: "a-b/SKILL.md"
  // comes before "a/SKILL.md", yet "a" comes before "a-b".
  std::sort(expected.begin(), expected.end());
  // Keeps an empty listing from agreeing with an empty walk. By the rules above, 8 of the 16
  // folders remain.
  ASSERT_GT(expected.size(), 5u);
  EXPECT_EQ(project_paths(dir), expected);
}

TEST(SkillFolderScan, BrokenIgnoreRuleWarnsOnlyAboveTheRoot) {
  TempDir dir;
  dir.write(".gitignore", "[broken\n");
  // This file belongs to the scanned root. Its broken first line yields no warning, and the valid
  // "skip/" after it still takes effect.
  dir.write("project/.gitignore", "[also-broken\nskip/\n");
  dir.skill("project/skip/s");
  dir.skill("project/kept");
  CancellationFlag flag;
  auto result = scan_project_skills(dir.path() / "project", flag, accept_all());
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(paths_of(result->candidates), Paths{"kept"});
  // Two rules are broken but only one warning comes back, the one for the file above the root.
  ASSERT_EQ(result->warnings.size(), 1u);
  const SourceProviderError& warning = result->warnings[0];
  EXPECT_EQ(warning.code, "invalid_ignore_rule");
  EXPECT_TRUE(warning.message.starts_with("an ignore rule was skipped: ")) << warning.message;
  EXPECT_NE(warning.message.find("[broken"), std::string::npos);
  EXPECT_TRUE(warning.warning_only);
  EXPECT_FALSE(warning.retryable);
  EXPECT_FALSE(warning.field.has_value());
  // Rules of the folders above the root are read but never applied.
  dir.write(".gitignore", "project/\nkept\n");
  // Both new rules would hide everything if they were applied from above, so finding "kept" shows
  // that they are not.
  auto again = scan_project_skills(dir.path() / "project", flag, accept_all());
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(paths_of(again->candidates), Paths{"kept"});
  // The root's own file still holds "[also-broken", so the empty list confirms that a broken rule
  // there stays silent.
  EXPECT_TRUE(again->warnings.empty());
}

TEST(SkillFolderScan, LinksAreNeverFollowed) {
  TempDir dir;
  TempDir outside;
  outside.skill("elsewhere");
  dir.skill("real");
  // The target is a valid skill inside the same tree, so following the link would report it a
  // second time as "alias".
  dir.symlink(dir.str() + "/real", "alias");
  dir.symlink(outside.str(), "out-link");
  dir.mkdir("fake");
  // Here the folder is real and only the manifest is a link, which is not enough to make the
  // folder a skill.
  dir.symlink(dir.str() + "/real/SKILL.md", "fake/SKILL.md");
  dir.skill("manifest-dir");
  // The manifest file gives way to a folder of the same name: an entry called SKILL.md counts only
  // when it is a regular file.
  std::filesystem::remove(dir.path() / "manifest-dir/SKILL.md");
  dir.mkdir("manifest-dir/SKILL.md");
  EXPECT_EQ(project_paths(dir), Paths{"real"});
  EXPECT_EQ(plain_paths(dir), Paths{"real"});
}

TEST(SkillFolderScan, CandidatesAreOrderedByteWise) {
  TempDir dir;
  // By byte value 'Z' (0x5a) comes before 'a' (0x61), and '-' (0x2d) before '/' (0x2f). So "a-b"
  // precedes "a/b", although visiting names folder by folder would reach "a" first.
  for (const char* path : {"alpha", "Zeta", "a/b", "a-b"}) dir.skill(path);
  EXPECT_EQ(project_paths(dir), (Paths{"Zeta", "a-b", "a/b", "alpha"}));
  EXPECT_EQ(plain_paths(dir), (Paths{"Zeta", "a-b", "a/b", "alpha"}));
}

TEST(SkillFolderScan, DescriptionIsReadFromManifestsUpToOneMebibyte) {
  TempDir dir;
  const std::string head = "---\ndescription: big one\n---\n";
  const std::size_t limit = 1024 * 1024;
  // The filler brings the file to exactly 1,048,576 bytes, front matter included. The next file is
  // one byte longer, so the two sit on either side of the limit.
  dir.write("exact/SKILL.md", head + std::string(limit - head.size(), 'x'));
  dir.write("over/SKILL.md", head + std::string(limit - head.size() + 1, 'x'));
  dir.write("none/SKILL.md", "no front matter\n");
  // The byte 0xff never occurs in UTF-8, so this description cannot be kept as text.
  dir.write("bad/SKILL.md", "---\ndescription: \xff\n---\n");
  CancellationFlag flag;
  auto result = scan_project_skills(dir.path(), flag, accept_all());
  ASSERT_TRUE(result.has_value());
  // The sorted order fixes the indexes used below: 0 is bad, 1 is exact, 2 is none and 3 is over.
  // All four are candidates, since a missing description does not disqualify a skill.
  ASSERT_EQ(paths_of(result->candidates), (Paths{"bad", "exact", "none", "over"}));
  EXPECT_EQ(result->candidates[0].description, std::nullopt);
  EXPECT_EQ(result->candidates[1].description, "big one");
  EXPECT_EQ(result->candidates[2].description, std::nullopt);
  // The front matter lies at the very start of the file, yet nothing is read from it once the
  // whole file is over the limit.
  EXPECT_EQ(result->candidates[3].description, std::nullopt);
  EXPECT_EQ(read_skill_description(dir.path() / "exact/SKILL.md"), "big one");
  EXPECT_EQ(read_skill_description(dir.path() / "missing/SKILL.md"), std::nullopt);
}

TEST(SkillFolderScan, SinkSeesEachFindAndCanStopTheWalk) {
  TempDir dir;
  for (const char* path : {"a", "b", "c"}) dir.skill(path);
  CancellationFlag flag;
  std::vector<std::string> seen;
  auto result = scan_project_skills(dir.path(), flag, [&](const SkillFolderCandidate& found) {
    seen.push_back(found.relative_path);
    return std::expected<void, SourceProviderError>{};
  });
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(seen, (Paths{"a", "b", "c"}));

  auto refused = scan_project_skills(dir.path(), flag, [](const SkillFolderCandidate&) {
    return std::expected<void, SourceProviderError>(
        std::unexpected(SourceProviderError::make("invalid_provider_result", "no more", false)));
  });
  ASSERT_FALSE(refused.has_value());
  // Only the message of the sink's error survives. Its code is replaced, because the walk reports
  // a refusal as unsafe content.
  EXPECT_EQ(refused.error(), SourceObservationError::unsafe_content("no more"));

  auto cancelled = scan_project_skills(dir.path(), flag, [](const SkillFolderCandidate&) {
    return std::expected<void, SourceProviderError>(
        std::unexpected(content_contracts::cancelled_provider_error()));
  });
  ASSERT_FALSE(cancelled.has_value());
  // A cancellation returned by the sink is told apart from other refusals and stays a
  // cancellation.
  EXPECT_TRUE(cancelled.error().is<SourceObservationError::Cancelled>());
}

TEST(SkillFolderScan, CancellationMidWalkDiscardsWhatWasFound) {
  TempDir dir;
  for (int i = 0; i < 20; ++i) dir.skill("group" + std::to_string(i) + "/s");
  CancellationFlag flag;
  int reported = 0;
  auto result = scan_project_skills(dir.path(), flag, [&](const SkillFolderCandidate&) {
    // The sink still answers success after setting the flag, so it is the walk itself that has to
    // notice the cancellation.
    if (++reported == 3) flag.cancel();
    return std::expected<void, SourceProviderError>{};
  });
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().is<SourceObservationError::Cancelled>());
  // The flag is looked at before another find is reported: with 20 skills in the tree, a fourth
  // call would show up here.
  EXPECT_EQ(reported, 3);
}

TEST(SkillFolderScan, RootMustBeARealFolder) {
  TempDir dir;
  dir.skill("real/s");
  // The link leads to a folder that would scan without trouble, so the refusal is about the link
  // itself.
  dir.symlink(dir.str() + "/real", "link");
  dir.write("file", "x");
  CancellationFlag flag;
  for (const char* root : {"link", "file"}) {
    auto project = scan_project_skills(dir.path() / root, flag, accept_all());
    ASSERT_FALSE(project.has_value());
    EXPECT_EQ(project.error(),
              SourceObservationError::unsafe_content("project root must be a real directory"));
    auto plain = project_skill_candidates(dir.path() / root);
    ASSERT_FALSE(plain.has_value());
    // Both walks must refuse such a root with the same error.
    EXPECT_EQ(plain.error(), project.error());
  }
  auto missing = scan_project_skills(dir.path() / "missing", flag, accept_all());
  ASSERT_FALSE(missing.has_value());
  // A missing root is an I/O error that keeps its cause, not unsafe content, so a caller can tell
  // "not there" from "not allowed".
  const auto* io = missing.error().get_if<SourceObservationError::Io>();
  ASSERT_NE(io, nullptr);
  EXPECT_TRUE(io->error.is_not_found());
}

// A skill folder whose path the library cannot keep (not UTF-8, or holding a backslash) is left
// out, never converted, with a warning that names it; the walk goes on and every other skill is
// found. Only a root that is not UTF-8 refuses the whole walk.
TEST(SkillFolderScan, AFolderNameThatCannotBeKeptLeavesOutThatSkillAlone) {
  TempDir dir;
  dir.mkdir("plain\xff");  // walked through: no skill inside
  dir.skill("ok");
  EXPECT_EQ(project_paths(dir), Paths{"ok"});
  EXPECT_EQ(plain_paths(dir), Paths{"ok"});

  dir.skill("bad\xfe/s");
  // On POSIX systems a backslash is an ordinary character in a file name, so this is one folder
  // and not two levels.
  dir.skill("back\\slash");
  dir.skill("tools/zeta");
  CancellationFlag flag;
  std::vector<std::string> sunk;
  auto project = scan_project_skills(dir.path(), flag, [&](const SkillFolderCandidate& found) {
    sunk.push_back(found.relative_path);
    return std::expected<void, SourceProviderError>();
  });
  ASSERT_TRUE(project.has_value()) << project.error().describe();
  EXPECT_EQ(paths_of(project->candidates), (Paths{"ok", "tools/zeta"}));
  // Sorted before comparing, so the test does not depend on the order in which the sink hears of
  // the finds.
  std::ranges::sort(sunk);
  EXPECT_EQ(sunk, (Paths{"ok", "tools/zeta"}));
  std::vector<std::string> left_out;
  for (const SourceProviderError& warning : project->warnings) {
    EXPECT_EQ(warning.code, k_unusable_skill_path_code);
    EXPECT_TRUE(warning.warning_only);
    ASSERT_TRUE(warning.field.has_value());
    // The field carries the path alone, and the message is the fixed text followed by that same
    // path.
    EXPECT_EQ(warning.message, std::string(k_unusable_skill_path) + *warning.field);
    left_out.push_back(*warning.field);
  }
  std::ranges::sort(left_out);
  // Warnings name absolute canonical paths, while candidates carry paths relative to the root.
  const std::string root = std::filesystem::canonical(dir.path()).string();
  // The bytes ef bf bd are U+FFFD, the replacement character that stands in for the byte 0xfe. The
  // name is altered only for display in the warning, and no candidate gets it.
  EXPECT_EQ(left_out, (Paths{root + "/back\\slash", root + "/bad\xef\xbf\xbd/s"}));
  EXPECT_EQ(plain_paths(dir), (Paths{"ok", "tools/zeta"}));

  TempDir other;
  other.skill("root\xfd/s");
  auto root_scan = scan_project_skills(other.path() / "root\xfd", flag, accept_all());
  ASSERT_FALSE(root_scan.has_value());
  const auto* root_error = root_scan.error().get_if<SourceObservationError::UnsafeContent>();
  ASSERT_NE(root_error, nullptr);
  EXPECT_TRUE(root_error->message.starts_with("project path is not UTF-8: "));
}

TEST(SkillFolderScan, DeepTreesAreWalkedWithBoundedDescriptors) {
  TempDir dir;
  std::string deep;
  // Builds "d0/d1/.../d39", 40 levels, with a slash before each part but the first.
  for (int i = 0; i < 40; ++i)
    deep += (deep.empty() ? "" : "/") + std::string("d") + std::to_string(i);
  dir.skill(deep);
  dir.skill("d0/d1/d2/side");
  // Cutting at the last slash puts this skill in d38, beside d39, so the walk has to carry on in a
  // folder after coming back from the one below it.
  dir.skill(deep.substr(0, deep.rfind('/')) + "/sibling");
  EXPECT_EQ(project_paths(dir).size(), 3u);
  EXPECT_EQ(plain_paths(dir).size(), 3u);
}

// Builds `depth` nested folders below `root` through descriptors (their paths grow past what
// path calls take) and removes them the same way.
class VeryDeepTree {
 public:
  // Holds one level open at a time: the child is opened relative to its parent, and then the
  // parent is closed. A failed open gives -1 and ends the loop.
  VeryDeepTree(const std::filesystem::path& root, int depth) : root_(root), depth_(depth) {
    int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY);
    for (int i = 0; i < depth && fd >= 0; ++i) {
      ::mkdirat(fd, "d", 0755);
      const int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY);
      ::close(fd);
      fd = next;
    }
    if (fd >= 0) ::close(fd);
  }
  // A folder must be empty before it can be removed, so this opens the levels from the top down
  // and then removes them from the bottom up, each one through its parent's descriptor.
  ~VeryDeepTree() {
    std::vector<int> fds{::open(root_.c_str(), O_RDONLY | O_DIRECTORY)};
    for (int i = 0; i < depth_ && fds.back() >= 0; ++i) {
      fds.push_back(::openat(fds.back(), "d", O_RDONLY | O_DIRECTORY));
    }
    // Stops before index 0, which is the root: that descriptor is only closed, since the folder
    // belongs to the caller.
    for (std::size_t i = fds.size() - 1; i > 0; --i) {
      if (fds[i] >= 0) ::close(fds[i]);
      if (fds[i - 1] >= 0) ::unlinkat(fds[i - 1], "d", AT_REMOVEDIR);
    }
    if (fds[0] >= 0) ::close(fds[0]);
  }

 private:
  std::filesystem::path root_;
  int depth_;
};

TEST(SkillFolderScan, TreeDeeperThanAnyPathFailsInsteadOfCrashing) {
  TempDir dir;
  dir.skill("ok");
  // 2100 levels of "/d" come to 4200 bytes, past the 4096 of PATH_MAX on Linux. Being declared
  // after dir, this object is destroyed first, before TempDir removes its folder by path.
  VeryDeepTree deep(dir.path(), 2100);
  CancellationFlag flag;
  auto project = scan_project_skills(dir.path(), flag, accept_all());
  ASSERT_FALSE(project.has_value());
  const auto* unsafe = project.error().get_if<SourceObservationError::UnsafeContent>();
  ASSERT_NE(unsafe, nullptr);
  // The valid skill "ok" does not rescue the result: a tree that cannot be read to the end yields
  // an error and no partial list.
  EXPECT_TRUE(unsafe->message.starts_with("cannot completely enumerate project: "));
  auto plain = project_skill_candidates(dir.path());
  ASSERT_FALSE(plain.has_value());
  // The plain walk fails on the same tree with a different kind of error, Io.
  EXPECT_TRUE(plain.error().is<SourceObservationError::Io>());
}

TEST(SkillFolderScan, UnreadableFoldersFailTheWalk) {
  TempDir dir;
  ::chmod(dir.path().c_str(), 0755);
  dir.skill("fine");
  // Unlike the locked folder inside a skill, this one lies on the way of both walks. TempDir's
  // destructor gives the mode back before it removes the tree.
  const auto locked = dir.mkdir("locked");
  ::chmod(locked.c_str(), 0);
  auto verdict = testing::where_permissions_bind(dir.path(), [&] {
    CancellationFlag flag;
    auto project = scan_project_skills(dir.path(), flag, accept_all());
    if (project.has_value()) return false;
    const auto* io = project.error().get_if<SourceObservationError::Io>();
    if (io == nullptr || !io->error.is_permission_denied()) return false;
    // The error must also keep its cause when it is mapped to the code that providers report.
    if (content_contracts::map_source_io_error(project.error()).code !=
        "source_permission_denied") {
      return false;
    }
    auto plain = project_skill_candidates(dir.path());
    return !plain.has_value() && plain.error().is<SourceObservationError::Io>();
  });
  if (!verdict) GTEST_SKIP() << "no unprivileged child";
  EXPECT_TRUE(*verdict);
}

// A folder that may be read but not searched: whether it holds a SKILL.md cannot be told, and
// both walks fail for the permission, as for a folder that cannot be opened at all.
TEST(SkillFolderScan, AFolderThatCannotBeSearchedFailsTheWalkForThePermission) {
  TempDir dir;
  ::chmod(dir.path().c_str(), 0755);
  dir.skill("fine");
  // Mode 0444 allows listing the names in the folder but not reaching them, so SKILL.md is visible
  // as a name and cannot be examined.
  const auto sealed = dir.skill("sealed");
  ::chmod(sealed.c_str(), 0444);
  auto verdict = testing::where_permissions_bind(dir.path(), [&] {
    auto denied = [](const SourceObservationError& error) {
      const auto* io = error.get_if<SourceObservationError::Io>();
      return io != nullptr && io->error.is_permission_denied();
    };
    CancellationFlag flag;
    auto project = scan_project_skills(dir.path(), flag, accept_all());
    if (project.has_value() || !denied(project.error())) return false;
    auto plain = project_skill_candidates(dir.path());
    if (plain.has_value() || !denied(plain.error())) return false;
    // The same folder as the root of a project walk.
    auto root = scan_project_skills(sealed, flag, accept_all());
    return !root.has_value() && denied(root.error());
  });
  if (!verdict) GTEST_SKIP() << "no unprivileged child";
  EXPECT_TRUE(*verdict);
}

}  // namespace skill_folder_scan_test
}  // namespace corvane::source_providers
