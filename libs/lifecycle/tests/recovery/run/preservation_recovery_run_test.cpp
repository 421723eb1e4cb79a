// Preserving a source conflict (the agents' edits of a shared stored folder kept as the skills'
// new content) killed at each point where its journal holds a new state is settled by the
// store's recovery run with its defaults.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "../../preservation/preservation_fixture.hpp"
#include "corvane/lifecycle/preservation/source_conflict_preservation.hpp"
#include "corvane/persistence/testing/temp_root.hpp"
#include "recovery_run_support.hpp"

namespace corvane::lifecycle::recovery_run {
namespace preservation_recovery_run_test {

using preservation::test_support::k_agents;
using preservation::test_support::Library;

constexpr const char* k_variable = "CORVANE_RECOVERY_RUN_PRESERVATION";

// In the second process: "<root>|<step>|<time>" stops the time-th time the step is reached.
[[maybe_unused]] const bool helper_ran = [] {
  const char* argument = std::getenv(k_variable);
  if (argument == nullptr) return false;
  const std::string text = argument;
  // For "/tmp/a|member_journaled|2" the two bars give the root "/tmp/a", the step
  // "member_journaled" and a count of 2.
  const auto first = text.find('|');
  const auto second = text.find('|', first + 1);
  Library library;
  library.root = text.substr(0, first);
  const std::string step = text.substr(first + 1, second - first - 1);
  int remaining = std::stoi(text.substr(second + 1));
  auto opened =
      persistence::StateStore::open(library.root / "store", platform::create_process_host());
  if (!opened) {
    corvane::test_support::say_ready("failed");
    ::_exit(0);
  }
  library.store.emplace(std::move(*opened));
  library.store->with_active_agents({k_agents.begin(), k_agents.end()});
  preservation::PreservationContext context = Library::context();
  // The same default builder that the parent's overlap checks use on the interrupted row.
  context.pending_scope = recovery::default_entry_scope_builder();
  context.step_reached = [&](std::string_view reached) {
    // The count falls only when the name matches, because || stops at the first true test. With
    // "member_journaled" and 2, the first arrival leaves 1 and goes on, the second leaves 0 and
    // stops.
    if (reached != step || --remaining != 0) return;
    corvane::test_support::say_ready(std::to_string(::getpid()).c_str());
    corvane::test_support::wait_for_release();
  };
  auto preserved =
      preservation::store_preserve_source_conflict(*library.store, library.request(), context);
  corvane::test_support::say_ready(preserved ? "finished" : "failed");
  ::_exit(0);
}();

// `time` counts from 1: the child decrements before comparing with 0, so a 0 would never stop it.
struct Point {
  const char* step;
  int time;
};

class PreservationRecoveryRunTest : public persistence::test_support::TempRootTest,
                                    public ::testing::WithParamInterface<Point> {
 protected:
  static DiskListing listing(const Library& library) {
    return disk_listing(library.root, {library.home(), library.store->content_root() / "sha256"});
  }
  static std::string run(Library& library, const Point& point) {
    // Closed before the child works on the same root; open() then gives the parent a new store for
    // the listing and the recovery.
    library.store.reset();
    const std::string outcome = run_child_until_killed(
        k_variable, library.root.string() + "|" + point.step + "|" + std::to_string(point.time));
    library.open();
    return outcome;
  }
};

TEST_P(PreservationRecoveryRunTest, TheDefaultRunSettlesThePreservationAtEitherEnd) {
  const DiskListing& after = reference_listing("preserve_source_conflict", [&] {
    Library reference;
    reference.build(root_ / "reference");
    // No step of the suite is called "never", so the child runs through and reports "finished".
    EXPECT_EQ(run(reference, {"never", 1}), "finished");
    return listing(reference);
  });

  Library crashed;
  crashed.build(root_ / "crashed");
  const DiskListing before = listing(crashed);
  ASSERT_NE(before, after);
  // A step reached fewer times than its point asks for makes the child report "finished", which
  // fails here instead of passing without an interruption.
  ASSERT_EQ(run(crashed, GetParam()), "killed");
  // The row is found by its kind, and there must be exactly one. Otherwise the id is empty, its
  // state reads "none" and the next call fails at once.
  const std::string id = only_mutation_id(*crashed.store, "preserve_source_conflict");
  // The expected end follows from the row's state after the kill, not from the step's name:
  // "prepared" must return to `before`, while "committed" or "completed" must reach `after`.
  expect_recovery_run_settles(*crashed.store, id, before, after, [&] { return listing(crashed); });
}

// Times are counted over the child's whole run, not per switch: member_journaled 4 is the fourth
// arrival overall.
INSTANTIATE_TEST_SUITE_P(
    EachJournaledPoint, PreservationRecoveryRunTest,
    ::testing::Values(Point{"journaled", 1}, Point{"staged", 1}, Point{"published", 1},
                      Point{"version_recorded", 1}, Point{"member_journaled", 1},
                      Point{"member_journaled", 2}, Point{"entries_switched", 1},
                      Point{"member_journaled", 4}, Point{"entries_switched", 2},
                      Point{"committed", 1}),
    [](const auto& info) {
      // The time keeps the names unique, as GoogleTest requires: member_journaled_1,
      // member_journaled_2 and member_journaled_4 share one step.
      return std::string(info.param.step) + "_" + std::to_string(info.param.time);
    });

}  // namespace preservation_recovery_run_test
}  // namespace corvane::lifecycle::recovery_run
