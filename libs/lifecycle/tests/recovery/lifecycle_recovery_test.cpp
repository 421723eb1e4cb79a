#include "corvane/lifecycle/recovery/lifecycle_recovery.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "recovery_test_support.hpp"

namespace corvane::lifecycle::recovery {
namespace lifecycle_recovery_test {

// Recoverers that only record what they were handed, and fail for one chosen id.
class LifecycleRecoveryTest : public test_support::RecoveryTest {
 protected:
  // The kind is captured by value because the callback outlives the parameter. A call is noted
  // before the failure is decided, so the failing entry is in the list too, as in
  // "conflict:02:prepared:b".
  MutationRecoverer recorder(std::string kind) {
    return [this, kind](const persistence::StateStore&, std::string_view id, std::string_view state,
                        std::string_view payload) -> base::MessageResult<void> {
      calls_.push_back(kind + ":" + std::string(id) + ":" + std::string(state) + ":" +
                       std::string(payload));
      if (id == failing_) return std::unexpected(std::string("stuck on ") + std::string(id));
      return {};
    };
  }
  LifecycleRecoverers all() {
    // The recoverers are given by position and all have the same type, so a changed order would
    // still compile and only show as wrong kinds in calls_.
    return LifecycleRecoverers{recorder("sync"),     recorder("restore"),  recorder("remove"),
                               recorder("preserve"), recorder("conflict"), recorder("original")};
  }

  std::vector<std::string> calls_;
  // While this is empty it matches no seeded id, and every recorder succeeds.
  std::string failing_;
};

TEST_F(LifecycleRecoveryTest, HandsEachListedEntryToItsKindInIdOrder) {
  // Rows are seeded out of order so that the sorting by id shows. Completed rows of the preserve
  // and original kinds are handed out again, but the completed removal 05 is not, nor are the
  // rolled back 08 and the foreign kind 09.
  seed_mutation("07", "restore_agent_original", "completed", "o");
  seed_mutation("01", "sync_skill", "prepared", "s1");
  seed_mutation("05", "remove_skill", "completed", "gone");
  seed_mutation("03", "resolve_agent_conflict", "committed", "c");
  seed_mutation("02", "restore_skill", "committed", "r");
  seed_mutation("04", "remove_skill", "prepared", "rm");
  seed_mutation("06", "preserve_source_conflict", "completed", "p");
  seed_mutation("08", "sync_skill", "rolled_back", "never");
  seed_mutation("09", "set_skill_applications", "prepared", "not ours");

  ASSERT_TRUE(recover_lifecycle_mutations(store(), all()));
  EXPECT_EQ(calls_,
            (std::vector<std::string>{"sync:01:prepared:s1", "restore:02:committed:r",
                                      "conflict:03:committed:c", "remove:04:prepared:rm",
                                      "preserve:06:completed:p", "original:07:completed:o"}));
  // The step itself moves no state: that is each kind's own work.
  EXPECT_EQ(state_of("01"), "prepared");
  EXPECT_EQ(state_of("03"), "committed");
}

TEST_F(LifecycleRecoveryTest, StopsAtTheFirstFailureAndResumesOnTheNextRun) {
  seed_mutation("01", "sync_skill", "prepared", "a");
  seed_mutation("02", "resolve_agent_conflict", "prepared", "b");
  seed_mutation("03", "restore_skill", "prepared", "c");
  failing_ = "02";

  auto first = recover_lifecycle_mutations(store(), all());
  ASSERT_FALSE(first);
  // The recoverer's message comes through unchanged, and 03 is not tried after the failure.
  EXPECT_EQ(first.error(), "stuck on 02");
  EXPECT_EQ(calls_, (std::vector<std::string>{"sync:01:prepared:a", "conflict:02:prepared:b"}));

  // The first entry settled meanwhile; once the second is fixed the run goes on to the end.
  exec("UPDATE mutations SET state = 'rolled_back' WHERE id = '01'");
  // Resuming needs nothing but the journal: 01 is skipped because its row is settled, not because
  // the earlier run is remembered.
  failing_.clear();
  calls_.clear();
  ASSERT_TRUE(recover_lifecycle_mutations(store(), all()));
  EXPECT_EQ(calls_, (std::vector<std::string>{"conflict:02:prepared:b", "restore:03:prepared:c"}));
}

TEST_F(LifecycleRecoveryTest, AnEntryWhoseKindHasNoRecovererStopsTheRun) {
  seed_mutation("01", "restore_skill", "prepared", "a");
  seed_mutation("02", "preserve_source_conflict", "committed", "b");
  auto recoverers = all();
  // The gap is noticed only when the run gets to an entry of that kind, so 01 is still handed out
  // before the error.
  recoverers.preserve_source_conflict = nullptr;

  auto result = recover_lifecycle_mutations(store(), recoverers);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "no recovery step for preserve_source_conflict");
  EXPECT_EQ(calls_, (std::vector<std::string>{"restore:01:prepared:a"}));

  exec("DELETE FROM mutations WHERE id = '02'");
  // Row 01 is still "prepared", since the recorder moved no state, so an empty set of recoverers
  // fails on it.
  EXPECT_FALSE(recover_lifecycle_mutations(store(), LifecycleRecoverers{}));
  exec("DELETE FROM mutations");
  EXPECT_TRUE(recover_lifecycle_mutations(store(), LifecycleRecoverers{}));  // nothing to do
}

}  // namespace lifecycle_recovery_test
}  // namespace corvane::lifecycle::recovery
