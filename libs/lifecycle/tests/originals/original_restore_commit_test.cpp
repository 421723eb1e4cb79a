// The commit at the end of a restore, reached through the restore itself: a statement of the
// commit that fails reports the database's own words, as the other lifecycle commits do.
#include <gtest/gtest.h>

#include "corvane/lifecycle/originals/original_restore.hpp"
#include "corvane/persistence/db/state_database.hpp"
#include "corvane/persistence/db/state_store_error.hpp"
#include "corvane/persistence/testing/temp_root.hpp"
#include "original_restore_fixture.hpp"

namespace corvane::lifecycle::originals {
namespace original_restore_commit_test {

using namespace restore_fixture;

class RestoreFlowCommitTest : public persistence::test_support::TempRootTest {
 protected:
  void SetUp() override {
    persistence::test_support::TempRootTest::SetUp();
    fixture_.build(root_);
  }
  Fixture fixture_;
};

TEST_F(RestoreFlowCommitTest, AFailedStatementOfTheCommitReportsTheDatabasesOwnText) {
  // Once the copy is staged, the saved original's row can no longer be deleted.
  fixture_.on_check = [this](int check) {
    if (check == 2) {
      auto created = persistence::with_immediate_transaction<persistence::TextFamily>(
          fixture_.store->database(), [](persistence::Connection& c) -> base::MessageResult<void> {
            return persistence::text_result(
                c.execute_batch("CREATE TRIGGER keep_original BEFORE DELETE ON "
                                "agent_original_contents BEGIN SELECT RAISE(ABORT, "
                                "'original is held'); END"));
          });
      ASSERT_TRUE(created.has_value()) << created.error();
    }
  };
  auto outcome =
      store_restore_agent_original(*fixture_.store, fixture_.context(), fixture_.restore_request());
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error(), "original is held");
  EXPECT_TRUE(std::filesystem::is_symlink(fixture_.entry()));
  EXPECT_EQ(fixture_.mutation_state(), "rolled_back");
  EXPECT_EQ(fixture_.count("agent_applications"), 1);
  EXPECT_EQ(fixture_.count("agent_original_contents"), 1);
}

}  // namespace original_restore_commit_test
}  // namespace corvane::lifecycle::originals
