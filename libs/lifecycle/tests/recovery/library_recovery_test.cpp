/*
 * Runs the recovery of journaled library operations on a real store and checks the journal, the
 * tables and the artifact folders afterwards. Each test leaves an ingest or a removal half done
 * and then calls recover(), which works only from what the store and its folders hold. A prepared
 * operation is undone, a committed removal is carried through to its end, and the first failure
 * ends the run with the later rows untouched.
 */
#include <gtest/gtest.h>

#include "corvane/lifecycle/recovery/managed_state_composition.hpp"
#include "corvane/persistence/catalog/artifact_store_port.hpp"
#include "recovery_test_support.hpp"

namespace corvane::lifecycle {
namespace library_recovery_test {

namespace fs = std::filesystem;
using persistence::test_support::snapshot;

// The library's recovery on a real store: the repository and the artifact store over it.
class LibraryRecoveryTest : public test_support::RecoveryTest {
 protected:
  // Every test starts with one managed skill in the library, center 'c' with origin 'a', and its
  // artifact published at target().
  void SetUp() override {
    RecoveryTest::SetUp();
    seed_managed_skill();
  }

  // The repository and the artifact store are made anew over the same store for each call, so a
  // second call in a test behaves like a run after a restart and keeps nothing in memory.
  persistence::LibraryResult<void> recover() {
    persistence::StateStoreLibraryRepository library(store());
    auto artifacts = persistence::state_store_artifact_store(store());
    return recovery::recover_library_operations(library, *artifacts);
  }
};

TEST_F(LibraryRecoveryTest, PreparedIngestIsUndoneAndItsStagedCopyReleased) {
  auto staged = persistence::stage_artifact(store().content_root(), "ing",
                                            persistence::testing::sample_bundle());
  ASSERT_TRUE(staged.has_value());
  fs::remove_all(target());  // the ingest's own content, not yet in the library
  persistence::PreparedIngest ingest;
  ingest.operation_id = "ing";
  ingest.center = snapshot("new", "sample", staged->artifact_hash);
  ingest.origin_item_id = "b";
  ingest.artifact = *staged;
  ASSERT_TRUE(persistence::StateStoreLibraryRepository(store()).prepare_ingest(ingest));
  // With the seeded skill removed the table is empty, so a count of 0 below proves that undoing
  // the ingest added no center either.
  exec("DELETE FROM origins");
  exec("DELETE FROM centers");

  ASSERT_TRUE(recover());
  EXPECT_EQ(state("ing"), "rolled_back");
  EXPECT_FALSE(present(staged->staged_path));
  EXPECT_FALSE(present(staged->final_path));
  EXPECT_EQ(count("SELECT COUNT(*) FROM centers"), 0);
}

TEST_F(LibraryRecoveryTest, PreparedRemovalPutsTheArtifactBackAndKeepsTheSkill) {
  // The second argument leaves the removal uncommitted. Its artifact has already been moved aside,
  // which is why target() is missing before recovery runs.
  const auto removal = journal_managed_removal("r1", false);
  ASSERT_FALSE(present(target()));

  ASSERT_TRUE(recover());
  EXPECT_EQ(state("r1"), "rolled_back");
  EXPECT_TRUE(fs::is_directory(target()));
  EXPECT_FALSE(present(removal.staged_path));
  EXPECT_EQ(count("SELECT COUNT(*) FROM centers WHERE id = 'c'"), 1);
  EXPECT_EQ(decision("a"), "managed");
}

// The user was told the removal succeeded once it committed, and its artifact may be purged
// already: recovery finishes it rather than bring back a skill without content.
TEST_F(LibraryRecoveryTest, CommittedRemovalIsFinishedNeverBroughtBack) {
  for (bool purged_already : {false, true}) {
    SCOPED_TRACE(purged_already ? "artifact purged already" : "artifact in the removal area");
    // Both passes share one store. The first finds the seeded skill, where OR IGNORE skips the
    // inserts, and the second finds it removed by the first and puts it back.
    exec("DELETE FROM mutations");
    exec(
        "INSERT OR IGNORE INTO centers (id, kind, name, normalized_name, artifact_hash) "
        "VALUES ('c', 'skill', 'sample', 'sample', ?1)",
        artifact_.artifact_hash);
    exec("INSERT OR IGNORE INTO origins VALUES ('c', 'a')");
    exec("UPDATE decisions SET decision = 'managed' WHERE item_id = 'a'");
    // The first pass ends with the artifact gone, so the second has to publish it again before it
    // can be removed.
    if (!present(target())) {
      ASSERT_TRUE(persistence::publish_staged_artifact(
          store().content_root(),
          *persistence::stage_artifact(store().content_root(), "again",
                                       persistence::testing::sample_bundle())));
    }
    const auto removal = journal_managed_removal("r1", true);
    // With the files purged beforehand, recovery must accept a missing staged path and still
    // complete the rows.
    if (purged_already) {
      ASSERT_TRUE(persistence::purge_artifact_removal(store().content_root(), removal));
    }

    ASSERT_TRUE(recover());
    EXPECT_EQ(state("r1"), "completed");
    EXPECT_FALSE(present(removal.staged_path));
    EXPECT_FALSE(present(target()));
    EXPECT_EQ(count("SELECT COUNT(*) FROM centers"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM origins"), 0);
    EXPECT_EQ(decision("a"), "pending");

    ASSERT_TRUE(recover());  // nothing left to do
    EXPECT_EQ(state("r1"), "completed");
  }
}

TEST_F(LibraryRecoveryTest, FirstFailureStopsAndLeavesTheLaterEntries) {
  const auto removal = journal_managed_removal("r1", false);
  // The moved-aside artifact is gone and none is published: nothing can be put back.
  fs::remove_all(removal.staged_path);
  // This row comes after the failing one, so it shows whether the run goes on past a failure.
  seed_mutation("r2", "remove_managed", "prepared",
                "{\"operation_id\":\"r2\",\"item_id\":\"a\",\"decision\":\"pending\","
                "\"center\":null,\"artifact\":null}");

  auto result = recover();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(),
            "artifact operation failed: managed artifact cannot be restored");
  // The failed entry stays "prepared" too and will be tried again by the next run.
  EXPECT_EQ(state("r1"), "prepared");
  EXPECT_EQ(state("r2"), "prepared");

  seed_mutation("i0", "ingest", "prepared", "[]");
  EXPECT_FALSE(recover());  // an unreadable ingest stops the run before any removal
  EXPECT_EQ(state("r2"), "prepared");
}

}  // namespace library_recovery_test
}  // namespace corvane::lifecycle
