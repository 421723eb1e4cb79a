// An application batch (enable into a folder not made yet, disable, move to new content, adopt
// an identical folder) killed at each of its observed steps is settled by the store's recovery
// run with its defaults.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "../../db/temp_root.hpp"
#include "../batches/batch_test_support.hpp"
#include "corvane/persistence/artifacts/content_scan.hpp"
#include "corvane/persistence/lifecycle/batches/application_batch_recovery.hpp"
#include "corvane/persistence/lifecycle/batches/application_batches.hpp"
#include "corvane/persistence/lifecycle/batches/batch_disk_steps.hpp"
#include "corvane/persistence/lifecycle/entry_primitives.hpp"
#include "recovery_run_support.hpp"

namespace corvane::persistence::recovery_run {
namespace {

namespace fs = std::filesystem;

// Names the environment variable that turns a run of this same test program into the second
// process; its value carries the store root and the step to stop at.
constexpr const char* k_variable = "CORVANE_RECOVERY_RUN_BATCH";
constexpr int batch_number = 9;
// Journaled, three targets staged (before and after each link), their staging journaled, four
// published (before and after), and the three steps after the commit.
constexpr int k_step_count = 1 + 3 * 2 + 1 + 4 * 2 + 3;

// A made-up value in the shape of a content hash, not the hash of the text written under it. It
// only has to differ from new_hash and name the same folder in the centers row and in the content
// root.
std::string old_hash() { return "v2-" + std::string(64, 'a'); }
std::string new_hash() { return "v2-" + std::string(64, 'b'); }
// Two calls with the same description give identical files, which is what lets the folder of agent
// "d" count as the same content as the new artifact.
std::string skill_text(const char* description) {
  return std::string("---\nname: pdf\ndescription: ") + description + "\n---\n# PDF\n";
}

// An empty observer is accepted too: the set-up batch passes {} because nothing has to stop it.
ApplicationBatchContext context_with(BatchStepObserver observe) {
  ApplicationBatchContext context;
  context.planners = lifecycle_batch_target_planners();
  context.pending_scope = recovery::default_entry_scope_builder();
  context.observe = std::move(observe);
  return context;
}

// The store, its one skill and four agents; shared by the test and its second process.
struct Scenario {
  fs::path root;
  StateStore store;

  fs::path home() const { return root / "home"; }
  // Agent "a" gets home/a/.x/skills/pdf and the others home/<agent>/skills/pdf. The set-up never
  // touches "a", so all of its parent folders are still missing when the batch starts.
  fs::path entry(const std::string& agent) const {
    return home() / agent / (agent == "a" ? ".x/skills" : "skills") / "pdf";
  }
  // Reads the row afresh on each call, so plans follow a changed artifact hash. A failed load and
  // a missing row both give an empty snapshot.
  CenterSnapshot center() const {
    auto loaded = load_center_with_origin(store, "c1");
    return loaded && *loaded ? **loaded : CenterSnapshot{};
  }

  AgentEntryPlan plan_for(const std::string& agent) const {
    AgentEntryPlan plan;
    plan.agent_id = agent;
    plan.home_path = home();
    plan.entry_path = entry(agent);
    plan.root_path = plan.entry_path.parent_path();
    // Follows the hash the center has now: the old artifact during set-up, the new one once
    // fresh_scenario has updated the row.
    plan.target_path = artifact_path(store.content_root(), center().artifact_hash);
    plan.create_root = true;
    return plan;
  }

  // Captures the stored application and the entry on disk as they are at the moment of the call,
  // so it must run after the state it describes is in place. A failed read becomes an empty value
  // and does not stop the test here.
  PlannedTarget planned(const std::string& agent, ApplicationPlanKind kind, bool remove) const {
    PlannedTarget target;
    target.entry = plan_for(agent);
    target.application = load_agent_application(store, "c1", agent).value_or(std::nullopt);
    target.observed = inspect_agent_entry(store, "c1", target.entry).value_or(EntryObservation{});
    target.plan = ApplicationPlan{kind, remove};
    return target;
  }

  // The one id made from n serves both the batch and its center application. Set-up uses 1 and the
  // batch under test uses 9, so recovery can be asked about the second alone.
  ApplicationBatchRequest request(int n, std::vector<PlannedTarget> targets) const {
    const std::string id = test_support::request_uuid(n);
    return ApplicationBatchRequest{
        id, "print", {CenterApplication{center(), targets, id, "print"}}};
  }

  // The batch under test: enable "a" into a skill folder that does not exist yet, disable "b",
  // move "c" to the new content, adopt the identical folder "d".
  ApplicationBatchRequest batch() const {
    // Adoption carries extra evidence: the identity of the folder now at the entry and the content
    // hash of the stored new artifact. If either cannot be read, it is passed as an empty text.
    auto adopt = planned("d", ApplicationPlanKind::adopt_same_content, false);
    adopt.adoption =
        SameContentAdoption{entry_identity_text_of_path(entry("d")).value_or(""),
                            stored_artifact_content_hash(store.content_root(), new_hash())
                                .value_or(std::nullopt)
                                .value_or("")};
    return request(batch_number,
                   {planned("a", ApplicationPlanKind::enable, false),
                    planned("b", ApplicationPlanKind::disable, true),
                    planned("c", ApplicationPlanKind::retarget_managed, false), adopt});
  }
};

std::optional<Scenario> open_scenario(const fs::path& root) {
  auto store = StateStore::open(root, platform::create_process_host());
  if (!store) return std::nullopt;
  return Scenario{root, std::move(*store)};
}

// In the second process: "<root>|<step>" runs the batch and waits to be killed at the numbered
// observed step (0: none).
[[maybe_unused]] const bool helper_ran = [] {
  // Runs while the program's globals are initialised, before main and so before a test can start.
  // In the test's own process the variable is unset and this returns at once; in the child it ends
  // in _exit, so no test runs there.
  const char* argument = std::getenv(k_variable);
  if (argument == nullptr) return false;
  const std::string text = argument;
  // For "/tmp/r/crashed|4" the root is "/tmp/r/crashed" and the step is 4. The split is at the
  // first bar, so the root itself must not contain one.
  const int stop_at = std::stoi(text.substr(text.find('|') + 1));
  auto scenario = open_scenario(text.substr(0, text.find('|')));
  if (!scenario) {
    corvane::test_support::say_ready("failed");
    ::_exit(0);
  }
  // Steps are counted from 1, which is why a stop_at of 0 never matches and lets the batch run to
  // its end.
  int seen = 0;
  auto context = context_with([&](BatchStep, std::size_t) {
    if (++seen == stop_at) {
      // Reports the process id in place of an outcome and then blocks inside the observer, so the
      // disk and database stay as this step left them until the kill.
      corvane::test_support::say_ready(std::to_string(::getpid()).c_str());
      corvane::test_support::wait_for_release();
    }
  });
  // The batch is planned here, in the child, from the state the parent prepared on disk.
  auto done = store_set_skill_applications(scenario->store, context, scenario->batch());
  corvane::test_support::say_ready(done ? "finished" : "failed");
  ::_exit(0);
}();

// The parameter is the number of the observed step at which the child is killed.
class BatchRecoveryRunTest : public persistence::test_support::TempRootTest,
                             public ::testing::WithParamInterface<int> {
 protected:
  // A fresh store in which "b" and "c" have the old content applied and the skill has moved on.
  static Scenario fresh_scenario(const fs::path& root) {
    fs::create_directories(root);
    auto scenario = open_scenario(root);
    EXPECT_TRUE(scenario.has_value());
    StateStore& store = scenario->store;
    {
      // The inner block gives the connection back before the store is used again below.
      auto guard = store.lock_connection();
      EXPECT_TRUE(guard->connection()
                      .execute("INSERT INTO centers (id, kind, name, normalized_name, "
                               "artifact_hash) VALUES ('c1', 'skill', 'pdf', 'pdf', ?1)",
                               old_hash())
                      .has_value());
    }
    test_support::write_file(artifact_path(store.content_root(), old_hash()) / "SKILL.md",
                             skill_text("Reads PDFs."));
    test_support::write_file(artifact_path(store.content_root(), new_hash()) / "SKILL.md",
                             skill_text("Reads PDFs better."));
    fs::create_directories(scenario->home());
    // Applied while the center still has the old hash, so the entries of "b" and "c" are made for
    // the old artifact.
    auto earlier =
        scenario->request(1, {scenario->planned("b", ApplicationPlanKind::enable, false),
                              scenario->planned("c", ApplicationPlanKind::enable, false)});
    auto enabled = store_set_skill_applications(store, context_with({}), earlier);
    EXPECT_TRUE(enabled.has_value()) << enabled.error();
    {
      // Moves the skill on only after the earlier batch; done before it, "c" would already be on
      // the new content and its retarget would have nothing to change.
      auto guard = store.lock_connection();
      EXPECT_TRUE(guard->connection()
                      .execute("UPDATE centers SET artifact_hash = ?1 WHERE id = 'c1'", new_hash())
                      .has_value());
    }
    // A plain folder the store knows nothing about, with the same text as the new artifact.
    test_support::write_file(scenario->entry("d") / "SKILL.md", skill_text("Reads PDFs better."));
    // The move is spelled out because *scenario is not a local variable's name, so a plain return
    // would ask for a copy.
    return std::move(*scenario);
  }

  static DiskListing listing(const Scenario& scenario) {
    return disk_listing(scenario.root, {scenario.home()});
  }
  // Returns the listing from before the child ran. The inner block closes this process's store
  // before the child opens the same root.
  static DiskListing run(const fs::path& root, int step, const char* expected) {
    DiskListing before;
    {
      Scenario scenario = fresh_scenario(root);
      before = listing(scenario);
    }
    EXPECT_EQ(run_child_until_killed(k_variable, root.string() + "|" + std::to_string(step)),
              expected);
    return before;
  }
};

TEST_P(BatchRecoveryRunTest, TheDefaultRunSettlesTheBatchAtEitherEnd) {
  // The far end of the batch, taken from a child that ran it whole in a separate root.
  const DiskListing& after = reference_listing("set_skill_applications", [&] {
    run(root_ / "reference", 0, "finished");
    return listing(*open_scenario(root_ / "reference"));
  });

  const DiskListing before = run(root_ / "crashed", GetParam(), "killed");
  // Were the two ends equal, a run that settled nothing would pass as well.
  ASSERT_NE(before, after);
  // Opens the store again after the kill, so recovery sees only what reached the disk.
  auto scenario = open_scenario(root_ / "crashed");
  ASSERT_TRUE(scenario.has_value());
  expect_recovery_run_settles(scenario->store, test_support::request_uuid(batch_number), before,
                              after, [&] { return listing(*scenario); });
}

// The upper bound of Range is left out, hence the + 1 that brings in the last step.
INSTANTIATE_TEST_SUITE_P(EachObservedStep, BatchRecoveryRunTest,
                         ::testing::Range(1, k_step_count + 1));

}  // namespace
}  // namespace corvane::persistence::recovery_run
