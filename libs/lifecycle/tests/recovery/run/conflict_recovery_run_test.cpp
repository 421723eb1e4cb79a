// Resolving an agent conflict (the agent's own folder kept as a saved original, the library's
// skill linked in its place) killed after each of its steps is settled by the store's recovery
// run with its defaults.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "../../conflicts/conflict_fixture.hpp"
#include "corvane/lifecycle/conflicts/agent_conflict_resolution.hpp"
#include "corvane/persistence/testing/temp_root.hpp"
#include "recovery_run_support.hpp"

namespace corvane::lifecycle::recovery_run {
namespace conflict_recovery_run_test {

using conflicts::AgentConflictStep;
using conflicts::test_support::ConflictFixture;
using conflicts::test_support::k_request_id;

constexpr const char* k_variable = "CORVANE_RECOVERY_RUN_CONFLICT";
// Past the last step: the resolution runs to its end.
constexpr int k_no_stop = 100;

// In the second process: "<step>|<root>".
[[maybe_unused]] const bool helper_ran = [] {
  const char* argument = std::getenv(k_variable);
  if (argument == nullptr) return false;
  const std::string text = argument;
  const int stop = std::stoi(text.substr(0, text.find('|')));
  ConflictFixture fixture;
  fixture.root = text.substr(text.find('|') + 1);
  auto request = fixture.open() ? fixture.resolution() : std::unexpected(std::string("no store"));
  if (!request) {
    corvane::test_support::say_ready("failed");
    ::_exit(0);
  }
  auto context = fixture.context();
  context.pending_scope = recovery::default_entry_scope_builder();
  context.after_step = [stop](AgentConflictStep step) {
    if (static_cast<int>(step) != stop) return;
    corvane::test_support::say_ready(std::to_string(::getpid()).c_str());
    corvane::test_support::wait_for_release();
  };
  auto resolved = conflicts::store_resolve_agent_conflict(*fixture.store, context, *request);
  corvane::test_support::say_ready(resolved ? "finished" : "failed");
  ::_exit(0);
}();

class ConflictRecoveryRunTest : public persistence::test_support::TempRootTest,
                                public ::testing::WithParamInterface<AgentConflictStep> {
 protected:
  static DiskListing listing(const ConflictFixture& f) {
    return disk_listing(
        f.root, {f.home(), f.store->content_root() / "sha256", f.original_folder().parent_path()});
  }
  // Runs the resolution of the built conflict in a second process up to `stop`.
  static std::string run(ConflictFixture& f, int stop) {
    f.store.reset();
    const std::string outcome =
        run_child_until_killed(k_variable, std::to_string(stop) + "|" + f.root.string());
    EXPECT_TRUE(f.open());
    return outcome;
  }
};

TEST_P(ConflictRecoveryRunTest, TheDefaultRunSettlesTheResolutionAtEitherEnd) {
  const DiskListing& after = reference_listing("resolve_agent_conflict", [&] {
    ConflictFixture reference;
    reference.build(root_ / "reference");
    EXPECT_EQ(run(reference, k_no_stop), "finished");
    return listing(reference);
  });

  ConflictFixture crashed;
  crashed.build(root_ / "crashed");
  const DiskListing before = listing(crashed);
  ASSERT_NE(before, after);
  ASSERT_EQ(run(crashed, static_cast<int>(GetParam())), "killed");
  expect_recovery_run_settles(*crashed.store, k_request_id, before, after,
                              [&] { return listing(crashed); });
}

INSTANTIATE_TEST_SUITE_P(
    EachStep, ConflictRecoveryRunTest,
    ::testing::Values(AgentConflictStep::journaled, AgentConflictStep::original_folder_recorded,
                      AgentConflictStep::original_stored, AgentConflictStep::creation_staged,
                      AgentConflictStep::moved_aside, AgentConflictStep::published,
                      AgentConflictStep::committed),
    [](const auto& info) { return "step_" + std::to_string(static_cast<int>(info.param)); });

}  // namespace conflict_recovery_run_test
}  // namespace corvane::lifecycle::recovery_run
