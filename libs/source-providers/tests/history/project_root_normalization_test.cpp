/*
 * Builds real folder trees under a temporary home and checks which project roots
 * normalize_history_projects makes of them. The tests create their folders first, then pass
 * absolute paths with locators plus the home folder, and compare the returned projects and
 * problems. A folder that cannot be resolved lands in problems while the other inputs still become
 * projects, so the two lists are read together.
 */
#include "corvane/source_providers/history/project_root_normalization.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../test_support.hpp"
#include "corvane/content_contracts/identifiers.hpp"

namespace corvane::source_providers {
namespace project_root_normalization_test {

using extension_runtime::HistoryCapability;
using testing::TempDir;

HistoryCapability locator(const std::string& id) { return HistoryCapability{id, "Agent " + id}; }

// Keeps the order of project.locators, so a comparison with this list pins the order of the ids as
// well as their set.
std::vector<std::string> ids(const HistoryProject& project) {
  std::vector<std::string> out;
  for (const auto& l : project.locators) out.push_back(l.id);
  return out;
}

class ProjectRootNormalization : public ::testing::Test {
 protected:
  ProjectRootNormalization() { home_ = dir_.mkdir("home"); }

  // Creates the folder as well as naming it, with missing parents: at("repo/.git") alone is enough
  // to turn repo into a repository.
  std::filesystem::path at(const std::string& relative) { return dir_.mkdir("home/" + relative); }

  TempDir dir_;
  std::filesystem::path home_;
};

TEST_F(ProjectRootNormalization, FoldersRiseToTheirRepositoryAndMerge) {
  at("repo/.git");
  const auto inner = at("repo/src/app");
  const auto other = at("repo/docs");
  auto result = normalize_history_projects(
      {{inner, {locator("codex")}}, {other, {locator("claude"), locator("codex")}}}, home_);
  EXPECT_TRUE(result.problems.empty());
  ASSERT_EQ(result.projects.size(), 1u);
  EXPECT_EQ(result.projects[0].root, home_ / "repo");
  // Both inputs carry codex, yet it appears once, and claude comes first although the first input
  // brought codex. The merge therefore drops duplicates and does not simply append in input order.
  EXPECT_EQ(ids(result.projects[0]), (std::vector<std::string>{"claude", "codex"}));
}

TEST_F(ProjectRootNormalization, OutermostRepositoryAndLinkedWorktrees) {
  at("outer/.git");
  at("outer/inner/.git");
  const auto deep = at("outer/inner/src");
  // The marker here is a regular file, not a folder. The expected root is the folder holding that
  // file, not the gitdir path written in it.
  dir_.write("home/worktree/.git", "gitdir: /elsewhere\n");
  const auto in_worktree = at("worktree/pkg");
  auto result =
      normalize_history_projects({{deep, {locator("a")}}, {in_worktree, {locator("b")}}}, home_);
  ASSERT_EQ(result.projects.size(), 2u);
  // Climbing from outer/inner/src meets inner/.git first, so stopping at the nearest marker would
  // give outer/inner and fail here.
  EXPECT_EQ(result.projects[0].root, home_ / "outer");
  EXPECT_EQ(result.projects[1].root, home_ / "worktree");
}

TEST_F(ProjectRootNormalization, MarkerThatIsALinkIsAProblem) {
  at("real/.git");
  const auto linked = at("linked");
  dir_.symlink((home_ / "real/.git").string(), "home/linked/.git");
  const auto fine = at("plain");
  auto result =
      normalize_history_projects({{linked, {locator("a")}}, {fine, {locator("b")}}}, home_);
  ASSERT_EQ(result.problems.size(), 1u);
  const SourceProviderError& problem = result.problems[0];
  EXPECT_EQ(problem.code, "project_normalization_failed");
  EXPECT_EQ(problem.message, "Git marker is a symbolic link: " + (linked / ".git").string());
  // The field is an id derived from the input folder, which ties the problem to the input that
  // caused it.
  EXPECT_EQ(problem.field, content_contracts::source_id("project-history", linked.string()));
  EXPECT_TRUE(problem.retryable);
  ASSERT_EQ(result.projects.size(), 1u);
  EXPECT_EQ(result.projects[0].root, fine);
}

TEST_F(ProjectRootNormalization, HomeIsABoundaryNeverExamined) {
  // Without the boundary, the climb from work/site would find this marker and make the whole home
  // the project.
  dir_.mkdir("home/.git");
  const auto project = at("work/site");
  auto result = normalize_history_projects({{project, {locator("a")}}}, home_);
  ASSERT_EQ(result.projects.size(), 1u);
  EXPECT_EQ(result.projects[0].root, project);
}

TEST_F(ProjectRootNormalization, NestedRootsFoldIntoTheOuterOfTheSameKind) {
  at("repo/.git");
  const auto plain_around_repo = at("box");
  const auto repo_inside_box = at("box/repo");
  at("box/repo/.git");
  const auto outer_plain = at("notes");
  const auto inner_plain = at("notes/sub");
  auto result = normalize_history_projects({{inner_plain, {locator("x")}},
                                            {plain_around_repo, {locator("gone")}},
                                            {repo_inside_box, {locator("r")}},
                                            {outer_plain, {locator("y")}}},
                                           home_);
  // Four inputs end as two projects and no problem: notes/sub folds into notes, and box gives way
  // to box/repo. The first repo is not an input, so its marker adds nothing.
  EXPECT_TRUE(result.problems.empty());
  ASSERT_EQ(result.projects.size(), 2u);
  // Ordered by root; the folder around a repository is dropped with its locators.
  EXPECT_EQ(result.projects[0].root, repo_inside_box);
  EXPECT_EQ(ids(result.projects[0]), std::vector<std::string>{"r"});
  EXPECT_EQ(result.projects[1].root, outer_plain);
  EXPECT_EQ(ids(result.projects[1]), (std::vector<std::string>{"x", "y"}));
}

TEST_F(ProjectRootNormalization, FoldersOutsideHomeStopBelowTheFileSystemRoot) {
  // A second temporary folder lies outside home_, so the home boundary cannot be what ends this
  // climb.
  TempDir outside;
  outside.mkdir("repo/.git");
  const auto folder = outside.mkdir("repo/lib");
  auto result = normalize_history_projects({{folder, {locator("a")}}}, home_);
  ASSERT_EQ(result.projects.size(), 1u);
  EXPECT_EQ(result.projects[0].root, outside.path() / "repo");
}

TEST_F(ProjectRootNormalization, UnreadableMarkerIsAProblem) {
  ::chmod(dir_.path().c_str(), 0755);
  const auto locked = at("locked");
  // The project folder has to exist before its parent loses all permissions, and the mode is
  // restored after the call so that the tree can be entered again.
  const auto project = at("locked/project");
  ::chmod(locked.c_str(), 0);
  // Permission bits do not hold back a privileged user, hence the wrapper. The checks fold into
  // one bool: an empty verdict means they could not run and skips the test, while false fails it.
  auto verdict = testing::where_permissions_bind(dir_.path(), [&] {
    auto result = normalize_history_projects({{project, {locator("a")}}}, home_);
    return result.problems.size() == 1 && result.projects.empty() &&
           result.problems[0].message.starts_with("Git marker cannot be inspected at " +
                                                  (project / ".git").string() + ": ");
  });
  ::chmod(locked.c_str(), 0755);
  if (!verdict) GTEST_SKIP() << "no unprivileged child";
  EXPECT_TRUE(*verdict);
}

}  // namespace project_root_normalization_test
}  // namespace corvane::source_providers
