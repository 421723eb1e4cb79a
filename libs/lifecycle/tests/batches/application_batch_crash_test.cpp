// A process killed at each journaled step of an application batch leaves a journal row from
// which the next process's recovery brings the agents' folders and the store to one of two
// ends: nothing changed (a "prepared" row, rolled back) or everything applied (a row that had
// committed, carried forward). A second recovery then changes nothing.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "batch_crash_scenario.hpp"
#include "batch_test_support.hpp"
#include "corvane/lifecycle/batches/application_batch_recovery.hpp"
#include "corvane/lifecycle/batches/application_batches.hpp"
#include "corvane/lifecycle/batches/batch_disk_steps.hpp"
#include "corvane/lifecycle/entries/entry_primitives.hpp"
#include "corvane/persistence/artifacts/content_scan.hpp"
#include "corvane/platform/testing/helper_child.hpp"

namespace corvane::lifecycle {
namespace application_batch_crash_test {

namespace fs = std::filesystem;
using namespace batch_scenario;

constexpr const char* crash_variable = "CORVANE_APPLICATION_BATCH_TEST_CRASH";

ApplicationBatchContext context_with(BatchStepObserver observe) {
  ApplicationBatchContext context;
  context.planners = lifecycle_batch_target_planners();
  context.pending_scope = [](std::string_view kind, std::string_view payload)
      -> base::MessageResult<std::optional<persistence::MutationScope>> {
    if (kind != "set_skill_applications") return std::optional<persistence::MutationScope>();
    auto scope = pending_set_skill_applications_scope(payload);
    if (!scope) return std::unexpected(scope.error());
    return std::optional(std::move(*scope));
  };
  context.observe = std::move(observe);
  return context;
}

// In the second process: runs the batch and, at the observed step numbered by the argument,
// reports its pid and waits to be killed; a batch that ends first reports how many steps it saw.
[[maybe_unused]] const bool helper_ran = [] {
  const char* argument = std::getenv(crash_variable);
  if (argument == nullptr) return false;
  const std::string text = argument;
  const fs::path root = text.substr(0, text.find('|'));
  const int stop_at = std::stoi(text.substr(text.find('|') + 1));
  auto scenario = open_scenario(root);
  if (!scenario) {
    corvane::test_support::say_ready("failed");
    ::_exit(0);
  }
  int seen = 0;
  auto context = context_with([&](BatchStep, std::size_t) {
    if (++seen == stop_at) {
      corvane::test_support::say_ready(std::to_string(::getpid()).c_str());
      corvane::test_support::wait_for_release();
    }
  });
  auto done = store_set_skill_applications(scenario->store, context, scenario->batch());
  corvane::test_support::say_ready(done ? ("done:" + std::to_string(seen)).c_str() : "failed");
  ::_exit(0);
}();

class ApplicationBatchCrashTest : public ::testing::Test {
 protected:
  void TearDown() override {
    for (const auto& root : roots_) fs::remove_all(root);
  }

  // A fresh store in which "b" and "c" have the old content applied and the skill has moved on.
  Scenario fresh_scenario() {
    std::string pattern = (fs::temp_directory_path() / "corvane-batch-crash-XXXXXX").string();
    EXPECT_NE(::mkdtemp(pattern.data()), nullptr);
    roots_.emplace_back(pattern);
    auto scenario = open_scenario(roots_.back());
    EXPECT_TRUE(scenario.has_value());
    seed_scenario(*scenario, context_with({}));
    return std::move(*scenario);
  }

  // Runs the batch in a second process stopped at `step`; "done:<n>" when it ended first.
  std::string crash_at(const Scenario& scenario, int step) {
    corvane::test_support::HelperChild child(crash_variable,
                                             scenario.root.string() + "|" + std::to_string(step));
    EXPECT_TRUE(child.started());
    const std::string ready = child.wait_ready();
    EXPECT_FALSE(ready.empty());
    EXPECT_NE(ready, "failed");
    if (ready.empty() || ready == "failed" || ready.starts_with("done:")) return ready;
    EXPECT_EQ(::kill(static_cast<pid_t>(std::stol(ready)), SIGKILL), 0);
    EXPECT_EQ(child.wait_exit(std::chrono::seconds(10)), 128);
    return ready;
  }

  static std::string state_of(const persistence::StateStore& store) {
    auto guard = store.lock_connection();
    auto state = guard->connection().query_optional("SELECT state FROM mutations WHERE id = ?1",
                                                    persistence::read_first_column<std::string>,
                                                    test_support::request_uuid(batch_number));
    return state && *state ? **state : std::string("none");
  }

  static std::string applications(const persistence::StateStore& store) {
    auto guard = store.lock_connection();
    auto rows = guard->connection().query_all(
        "SELECT agent_id || '=' || applied_artifact_hash FROM agent_applications ORDER BY agent_id",
        persistence::read_first_column<std::string>);
    std::string out;
    for (const auto& row : rows.value_or(std::vector<std::string>{})) out += row.substr(0, 7) + ";";
    return out;
  }

  static std::string journal(const persistence::StateStore& store) {
    auto guard = store.lock_connection();
    auto rows =
        guard->connection().query_all("SELECT id || state || payload FROM mutations ORDER BY id",
                                      persistence::read_first_column<std::string>);
    std::string out;
    for (const auto& row : rows.value_or(std::vector<std::string>{})) out += row + "\n";
    return out;
  }

  static void expect_no_working_names(const Scenario& scenario) {
    for (const auto& [path, what] : test_support::tree_picture(scenario.home())) {
      EXPECT_EQ(fs::path(path).filename().string().find(".corvane-"), std::string::npos) << path;
    }
    EXPECT_FALSE(fs::exists(batch_staging_path(scenario.store.content_root(),
                                               test_support::request_uuid(batch_number))));
  }

  std::vector<fs::path> roots_;
};

TEST_F(ApplicationBatchCrashTest, EveryInterruptionEndsAllUndoneOrAllAppliedAfterRecovery) {
  int steps = 0;
  for (int step = 1; steps == 0 && step < 40; ++step) {
    SCOPED_TRACE(step);
    Scenario scenario = fresh_scenario();
    const auto before = test_support::tree_picture(scenario.home());
    const auto adopted = read_entry_identity(scenario.entry("d"));
    const std::string ready = crash_at(scenario, step);
    if (ready.starts_with("done:")) {
      steps = std::stoi(ready.substr(5));
      EXPECT_EQ(steps, step - 1);
      continue;
    }
    const std::string found = state_of(scenario.store);
    ASSERT_NE(found, "none");
    auto recovered = recover_application_batches(scenario.store);
    ASSERT_TRUE(recovered.has_value()) << found << ": " << recovered.error();
    const auto after = test_support::tree_picture(scenario.home());
    const std::string rows = applications(scenario.store);
    if (found == "prepared") {
      EXPECT_EQ(state_of(scenario.store), "rolled_back");
      EXPECT_EQ(after, before);
      EXPECT_EQ(rows, "b=v2-aa;c=v2-aa;");
      // The agent's own folder was moved aside and back, never copied or deleted.
      EXPECT_EQ(read_entry_identity(scenario.entry("d")), adopted);
    } else {
      EXPECT_EQ(state_of(scenario.store), "completed") << found;
      const fs::path target = persistence::artifact_path(scenario.store.content_root(), new_hash());
      for (const char* agent : {"a", "c", "d"}) {
        EXPECT_EQ(fs::read_symlink(scenario.entry(agent)), target) << agent;
      }
      EXPECT_FALSE(fs::exists(fs::symlink_status(scenario.entry("b"))));
      EXPECT_EQ(rows, "a=v2-bb;c=v2-bb;d=v2-bb;");
    }
    expect_no_working_names(scenario);
    const std::string settled = journal(scenario.store);
    ASSERT_TRUE(recover_application_batches(scenario.store).has_value());
    EXPECT_EQ(test_support::tree_picture(scenario.home()), after);
    EXPECT_EQ(journal(scenario.store), settled);
  }
  // Journaled, three targets staged (before and after each link is made), their staging
  // journaled, four published (before, after), and the three steps after the commit.
  EXPECT_EQ(steps, 1 + 3 * 2 + 1 + 4 * 2 + 3);
}

TEST_F(ApplicationBatchCrashTest, AFolderAtTheNewEntryAfterAnyInterruptionIsKeptAndRecoveryEnds) {
  // After every kill, the user (or a sync tool) puts a folder of their own where the skill is
  // being enabled, taking the place of the batch's link if it was already there.
  for (int step = 1; step < 40; ++step) {
    SCOPED_TRACE(step);
    Scenario scenario = fresh_scenario();
    const auto before = test_support::tree_picture(scenario.home());
    const std::string ready = crash_at(scenario, step);
    if (ready.starts_with("done:")) break;
    const std::string found = state_of(scenario.store);
    ASSERT_NE(found, "none");
    const fs::path entry = scenario.entry("a");
    if (fs::is_symlink(fs::symlink_status(entry))) fs::remove(entry);
    test_support::write_file(entry / "SKILL.md", "the user's own");
    const auto users = test_support::tree_picture(entry);

    auto recovered = recover_application_batches(scenario.store);
    ASSERT_TRUE(recovered.has_value()) << found << ": " << recovered.error();
    EXPECT_EQ(test_support::tree_picture(entry), users);
    expect_no_working_names(scenario);
    if (found == "prepared") {
      EXPECT_EQ(state_of(scenario.store), "rolled_back");
      auto after = test_support::tree_picture(scenario.home());
      for (const auto& [path, what] : test_support::tree_picture(entry)) {
        after.erase((fs::path("a") / ".x/skills/pdf" / path).string());
      }
      after.erase("a/.x/skills/pdf");
      auto expected = before;
      // The skill folder made for "a" stays, since it now holds the user's folder.
      for (const char* made : {"a", "a/.x", "a/.x/skills"}) expected.emplace(made, "dir");
      EXPECT_EQ(after, expected);
      EXPECT_EQ(applications(scenario.store), "b=v2-aa;c=v2-aa;");
    } else {
      EXPECT_EQ(state_of(scenario.store), "completed") << found;
      EXPECT_EQ(applications(scenario.store), "a=v2-bb;c=v2-bb;d=v2-bb;");
    }
    // Nothing waits for the user: recovery has nothing left, and it stays that way.
    const std::string settled = journal(scenario.store);
    ASSERT_TRUE(recover_application_batches(scenario.store).has_value());
    EXPECT_EQ(journal(scenario.store), settled);
  }
}

TEST_F(ApplicationBatchCrashTest, ALinkTakenAwayAfterTheCommitIsLeftMissingAndRecoveryEnds) {
  // After a kill once the batch has committed, the user takes away the links the batch swapped
  // in for "c" (moved to the new content) and "d" (its own folder adopted).
  bool committed_seen = false;
  for (int step = 1; step < 40; ++step) {
    SCOPED_TRACE(step);
    Scenario scenario = fresh_scenario();
    const std::string ready = crash_at(scenario, step);
    if (ready.starts_with("done:")) break;
    if (state_of(scenario.store) != "committed") continue;
    committed_seen = true;
    for (const char* agent : {"c", "d"}) {
      const fs::path entry = scenario.entry(agent);
      if (fs::is_symlink(fs::symlink_status(entry))) fs::remove(entry);
    }

    auto recovered = recover_application_batches(scenario.store);
    ASSERT_TRUE(recovered.has_value()) << recovered.error();
    EXPECT_EQ(state_of(scenario.store), "completed");
    expect_no_working_names(scenario);
    for (const char* agent : {"c", "d"}) {
      EXPECT_FALSE(fs::exists(fs::symlink_status(scenario.entry(agent)))) << agent;
    }
    const std::string settled = journal(scenario.store);
    ASSERT_TRUE(recover_application_batches(scenario.store).has_value());
    EXPECT_EQ(journal(scenario.store), settled);
  }
  EXPECT_TRUE(committed_seen);
}

}  // namespace application_batch_crash_test
}  // namespace corvane::lifecycle
