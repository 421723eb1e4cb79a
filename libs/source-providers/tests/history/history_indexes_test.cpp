/*
 * Collects the project folders named by several history indexes into one cleaned, merged and
 * ordered list, and turns indexes that could not be read into problems. Scripted histories stand
 * in for the agents' own: each gives a prepared answer, can fail, or can be held until it is
 * released or cancelled. The first tests follow reported paths through filtering, merging by real
 * folder and ordering. The last ones run the collection on a second thread to fix its batching,
 * two indexes at a time, and how it reacts to cancellation.
 */
#include "corvane/source_providers/history/history_indexes.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "../support/builtin_agents.hpp"
#include "../test_support.hpp"

namespace corvane::source_providers {
namespace history_indexes_test {

namespace fs = std::filesystem;
using extension_runtime::HistoryCapability;
using extension_runtime::HistoryIndexStatus;
using testing::ScriptedHistory;

// Prepares an index that answers with the given folders. Tests that care about overlap pass one
// shared Calls record to several indexes, so starts and simultaneous calls are counted across
// them.
std::shared_ptr<ScriptedHistory> index_of(const std::string& id, std::vector<fs::path> projects,
                                          std::shared_ptr<ScriptedHistory::Calls> calls = nullptr) {
  auto history = std::make_shared<ScriptedHistory>(id, "Agent " + id, std::move(calls));
  history->answer(HistoryIndexStatus::available, std::move(projects));
  return history;
}

std::vector<std::string> roots_of(const HistoryProjects& collected) {
  std::vector<std::string> roots;
  for (const HistoryProject& project : collected.projects) roots.push_back(project.root.string());
  return roots;
}

TEST(HistoryIndexes, NoIndexesGiveEmptyListsOrNothingOnceCancelled) {
  testing::TempDir home;
  CancellationFlag flag;
  auto collected = collect_history_projects(home.path(), {}, flag);
  ASSERT_TRUE(collected.has_value());
  EXPECT_TRUE(collected->indexes.empty());
  EXPECT_TRUE(collected->projects.empty());
  flag.cancel();
  // Cancellation gives no result at all, which differs from the empty result above even though
  // there was nothing to ask.
  EXPECT_FALSE(collect_history_projects(home.path(), {}, flag).has_value());
}

TEST(HistoryIndexes, KeepOnlyRealFoldersThatCanHoldAProject) {
  testing::TempDir dir;
  const fs::path home = dir.mkdir("home");
  const fs::path inside = dir.mkdir("home/work/app");
  // Differs in case from src/target next to it. The name target is excluded exactly as written, so
  // this folder is kept while the other is dropped.
  const fs::path upper = dir.mkdir("src/Target");
  dir.mkdir("src/target");
  dir.mkdir("src/app/node_modules/pkg");
  dir.mkdir("src/real");
  dir.write("src/file.txt", "x");
  dir.symlink(dir.str() + "/src/real", "src/link");
  // All but the last two must go: a relative path, the file system's root, a file, a link, a
  // missing path, the home folder itself, and folders named target or lying under node_modules. A
  // folder below home is fine.
  const std::vector<fs::path> reported = {
      "relative/app",
      "/",
      dir.path() / "src/file.txt",
      dir.path() / "src/link",
      dir.path() / "src/missing",
      home,
      dir.path() / "src/target",
      dir.path() / "src/app/node_modules/pkg",
      inside,
      upper,
  };
  CancellationFlag flag;
  auto collected = collect_history_projects(home, {index_of("codex", reported)}, flag);
  ASSERT_TRUE(collected.has_value());
  EXPECT_EQ(roots_of(*collected), (std::vector<std::string>{inside.string(), upper.string()}));
}

TEST(HistoryIndexes, OneFolderNamedTwiceThroughALinkIsOneProjectWithBothIndexes) {
  testing::TempDir dir;
  const fs::path home = dir.mkdir("home");
  const fs::path app = dir.mkdir("work/app");
  // Here a parent of the project is the link, not the project's own last component, which is the
  // case refused in the test above. Such a path is resolved to the real folder and kept.
  dir.symlink(dir.str() + "/work", "link");
  CancellationFlag flag;
  // The later index comes first in id order.
  auto collected = collect_history_projects(
      home, {index_of("zeta", {app}), index_of("alpha", {dir.path() / "link/app"})}, flag);
  ASSERT_TRUE(collected.has_value());
  ASSERT_EQ(collected->projects.size(), 1u);
  EXPECT_EQ(collected->projects[0].root, app);
  // Locators are sorted by id, alpha before zeta, whereas the list of indexes below keeps the
  // order in which they were passed in.
  EXPECT_EQ(collected->projects[0].locators,
            (std::vector<HistoryCapability>{{"alpha", "Agent alpha"}, {"zeta", "Agent zeta"}}));
  ASSERT_EQ(collected->indexes.size(), 2u);
  EXPECT_EQ(collected->indexes[0].capability.id, "zeta");
}

// The folders are reported in the order "a b", a/b, a, so the expected result cannot come from
// keeping it. Compared by components, "a" is less than "a b", and this settles the matter before b
// is looked at; as plain text the space (0x20) would sort before the slash (0x2F).
TEST(HistoryIndexes, ProjectsAreOrderedComponentByComponent) {
  testing::TempDir dir;
  const fs::path spaced = dir.mkdir("a b");
  const fs::path nested = dir.mkdir("a/b");
  const fs::path plain = dir.mkdir("a");
  CancellationFlag flag;
  auto collected =
      collect_history_projects(dir.path() / "home", {index_of("x", {spaced, nested, plain})}, flag);
  ASSERT_TRUE(collected.has_value());
  // "a b" sorts after "a/b" although its text sorts before it.
  EXPECT_EQ(roots_of(*collected),
            (std::vector<std::string>{plain.string(), nested.string(), spaced.string()}));
}

TEST(HistoryIndexes, UnreadableIndexesArePassedOnAsProblems) {
  testing::TempDir dir;
  auto crashed = index_of("crash", {dir.path()});
  // Overrides the answer prepared above, so the folder it named must not show up in the result.
  crashed->fail();
  auto missing = index_of("missing", {});
  missing->answer(HistoryIndexStatus::missing, {});
  auto incompatible = index_of("odd", {});
  incompatible->answer(HistoryIndexStatus::incompatible, {});
  CancellationFlag flag;
  auto collected = collect_history_projects(dir.path(), {crashed, missing, incompatible}, flag);
  ASSERT_TRUE(collected.has_value());
  ASSERT_EQ(collected->indexes.size(), 3u);
  // A failing index does not fail the collection. It keeps its place in the list, with the status
  // unreadable and no projects.
  EXPECT_EQ(collected->indexes[0].status, HistoryIndexStatus::unreadable);
  EXPECT_TRUE(collected->indexes[0].projects.empty());
  EXPECT_EQ(collected->indexes[0].capability.id, "crash");

  const auto problems = history_index_problems(collected->indexes);
  // The unreadable and the incompatible index are problems. The missing one is not.
  ASSERT_EQ(problems.size(), 2u);
  EXPECT_EQ(problems[0].code, "history_index_unavailable");
  EXPECT_EQ(problems[0].message, "Agent crash history index is unavailable");
  EXPECT_EQ(problems[0].field, "crash");
  EXPECT_TRUE(problems[0].retryable);
  EXPECT_FALSE(problems[0].warning_only);
  EXPECT_EQ(problems[1].field, "odd");
}

TEST(HistoryIndexes, AtMostTwoIndexesAreAskedAtOnceAndBatchesRunInOrder) {
  testing::TempDir dir;
  auto calls = std::make_shared<ScriptedHistory::Calls>();
  auto first = index_of("first", {}, calls);
  auto second = index_of("second", {}, calls);
  auto third = index_of("third", {}, calls);
  // Holding both calls makes sure they overlap; without it the first could end before the second
  // begins, and the count of two would depend on timing.
  first->hold();
  second->hold();
  CancellationFlag flag;
  std::optional<HistoryProjects> collected;
  std::thread collector([&] {
    collected = collect_history_projects(dir.path(), {first, second, third}, flag);
  });
  ASSERT_TRUE(first->wait_started());
  ASSERT_TRUE(second->wait_started());
  // Both calls of the first batch are known to be running at this point, and the third index has
  // not been asked.
  EXPECT_EQ(third->call_count(), 0);
  first->release();
  // The third waits for the whole first batch, not for a free slot.
  EXPECT_EQ(third->call_count(), 0);
  second->release();
  collector.join();
  ASSERT_TRUE(collected.has_value());
  EXPECT_EQ(calls->most_at_once, 2);
  EXPECT_EQ(calls->started.back(), "third");
  ASSERT_EQ(collected->indexes.size(), 3u);
  EXPECT_EQ(collected->indexes[2].capability.id, "third");
}

TEST(HistoryIndexes, CancellationDuringABatchStopsBeforeTheNextAndReachesTheRunningCalls) {
  testing::TempDir dir;
  auto first = index_of("first", {dir.path()});
  auto third = index_of("third", {});
  first->hold();  // released only by the cancellation handed on to it
  CancellationFlag flag;
  std::optional<HistoryProjects> collected;
  std::thread collector([&] {
    collected = collect_history_projects(dir.path(), {first, index_of("second", {}), third}, flag);
  });
  ASSERT_TRUE(first->wait_started());
  // Cancelled after the first call is known to be running. Earlier, the collection could stop
  // before asking any index, and the hand-over to running calls would go untested.
  flag.cancel();
  collector.join();
  EXPECT_FALSE(collected.has_value());
  // With two indexes to a batch, the third belongs to the second batch, which must not start any
  // more.
  EXPECT_EQ(third->call_count(), 0);
}

}  // namespace history_indexes_test
}  // namespace corvane::source_providers
