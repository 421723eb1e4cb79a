// A skill removal killed at each of its journaled steps is settled by the store's recovery run
// with its defaults.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "../../removal/removal_fixture.hpp"
#include "corvane/lifecycle/removal/skill_removal.hpp"
#include "corvane/persistence/testing/temp_root.hpp"
#include "recovery_run_support.hpp"

namespace corvane::lifecycle::recovery_run {
namespace removal_recovery_run_test {

using removal_test::RemovalStore;
using removal_test::skill_bundle;

// A process started with this variable set runs no tests: the initializer below takes the value as
// its orders and then ends the process.
constexpr const char* k_variable = "CORVANE_RECOVERY_RUN_REMOVAL";

// The names serve as stop words in the helper's argument and as test name suffixes, so they must
// differ and hold only letters, digits and underscores. The last one is "finished_step" because
// the helper already says "finished" when a removal has run to its end.
const char* step_name(RemovalStep step) {
  switch (step) {
    case RemovalStep::journaled:
      return "journaled";
    case RemovalStep::staged:
      return "staged";
    case RemovalStep::committed:
      return "committed";
    case RemovalStep::finished:
      return "finished_step";
  }
  return "";
}

// In the second process: "<root>|<step>" removes c1 and waits at the step to be killed; any
// other step name lets it run to its end.
[[maybe_unused]] const bool helper_ran = [] {
  const char* argument = std::getenv(k_variable);
  // In the ordinary test run the variable is unset, so the initializer returns here and the tests
  // go on. Past this line the helper leaves through _exit, before main is reached.
  if (argument == nullptr) return false;
  const std::string text(argument);
  const auto bar = text.find('|');
  RemovalStore s;
  // This does the work of RemovalStore::open, whose ASSERT_TRUE expects a running test; here a
  // failure has to be told to the parent in a word.
  auto opened = persistence::StateStore::open(std::filesystem::path(text.substr(0, bar)) / "store",
                                              platform::create_process_host());
  if (!opened) {
    corvane::test_support::say_ready("failed");
    ::_exit(0);
  }
  s.root = text.substr(0, bar);
  s.store.emplace(std::move(*opened));
  s.store->with_active_agents({"claude", "codex", "opencode"});
  const std::string stop = text.substr(bar + 1);
  auto context = s.context();
  // Takes the place of the fixture's builder, which gives a scope for remove_skill alone.
  context.pending_scope = recovery::default_entry_scope_builder();
  context.observer = [&](RemovalStep step) {
    // For "r|staged" the observer lets journaled pass, then reports the process id at staged and
    // waits to be killed. "none" equals no step name, so that removal is not stopped.
    if (stop == step_name(step)) {
      corvane::test_support::say_ready(std::to_string(::getpid()).c_str());
      corvane::test_support::wait_for_release();
    }
  };
  auto impact = query_managed_skill(*s.store, "c1");
  const bool removed =
      impact && remove_skill_locked(*s.store, context, SkillRemovalRequest{*impact, {}});
  corvane::test_support::say_ready(removed ? "finished" : "failed");
  ::_exit(0);
}();

class RemovalRecoveryRunTest : public persistence::test_support::TempRootTest,
                               public ::testing::WithParamInterface<RemovalStep> {
 protected:
  // A skill linked into two agents, one of which holds a folder the user made in its place,
  // with a version ref.
  static void build(RemovalStore& s, const std::filesystem::path& root) {
    s.open(root);
    const std::string hash = s.publish(skill_bundle("helper", "helper"));
    s.center("c1", "helper", hash);
    s.apply("c1", "claude", "helper", hash);
    const auto codex = s.apply("c1", "codex", "helper", hash);
    // This takes away the link itself, not the artifact it points to. The managed_entries row
    // written by apply stays, so the store still expects its link where the user's folder now is.
    std::filesystem::remove(codex);
    std::filesystem::create_directory(codex);
    std::ofstream(codex / "SKILL.md") << "mine";
    s.version_ref("c1");
  }
  static DiskListing listing(const RemovalStore& s) {
    return disk_listing(s.root, {s.home(), s.store->content_root() / "sha256"});
  }
};

TEST_P(RemovalRecoveryRunTest, TheDefaultRunSettlesTheRemovalAtEitherEnd) {
  const DiskListing& after = reference_listing("remove_skill", [&] {
    const std::filesystem::path reference = root_ / "reference";
    RemovalStore s;
    build(s, reference);
    // Closed before the child opens the same folder, and opened again afterwards to list what the
    // child left.
    s.store.reset();
    EXPECT_EQ(run_child_until_killed(k_variable, reference.string() + "|none"), "finished");
    s.open(reference);
    return listing(s);
  });

  const std::filesystem::path crashed = root_ / "crashed";
  RemovalStore s;
  build(s, crashed);
  const DiskListing before = listing(s);
  // If the two were equal, settling at either end would prove nothing.
  ASSERT_NE(before, after);
  ASSERT_EQ(run_child_until_killed(k_variable, crashed.string() + "|" + step_name(GetParam())),
            "killed");
  const std::string id = only_mutation_id(*s.store, "remove_skill");
  expect_recovery_run_settles(*s.store, id, before, after, [&] { return listing(s); });
}

// A new step needs a place both here and in step_name, or its crash is not tested.
INSTANTIATE_TEST_SUITE_P(EachJournaledStep, RemovalRecoveryRunTest,
                         ::testing::Values(RemovalStep::journaled, RemovalStep::staged,
                                           RemovalStep::committed, RemovalStep::finished),
                         [](const auto& info) { return std::string(step_name(info.param)); });

}  // namespace removal_recovery_run_test
}  // namespace corvane::lifecycle::recovery_run
