/*
 * Runs the journal listings on a fresh store whose mutations table is filled by hand. The tests
 * show which states each listing returns, how a cleanup check can drop a completed row, and what
 * error comes back when the connection is poisoned or a row cannot be decoded.
 */
#include "corvane/persistence/journal/journal_listings.hpp"

#include <gtest/gtest.h>

#include "corvane/persistence/catalog/content_versions.hpp"
#include "corvane/persistence/testing/artifact_test_support.hpp"

namespace corvane::persistence {
namespace journal_listings_test {

TEST(StateStoreArtifacts, ListingsReadTheStoresJournal) {
  testing::TempDir dir;
  auto store = StateStore::open(dir.path(), platform::create_process_host());
  ASSERT_TRUE(store) << store.error().text();
  {
    // The block ends the guard before the listings run, because they take the connection from the
    // store themselves.
    auto guard = store->lock_connection();
    ASSERT_TRUE(guard);
    ASSERT_TRUE(
        guard->connection().execute_batch("INSERT INTO mutations (id, kind, state, payload) VALUES "
                                          "('m1', 'sync_skill', 'completed', '{\"entries\":[]}'), "
                                          "('m2', 'remove_skill', 'prepared', '{}');"));
  }
  // A check that answers false says a completed change of its kind has nothing left to clean up,
  // so "m1" drops out. "m2" is prepared and is listed although no check exists for its kind.
  CleanupChecks nothing_left;
  nothing_left.by_kind.emplace("sync_skill",
                               [](std::string_view) -> base::MessageResult<bool> { return false; });
  auto unfinished = list_unfinished_mutations(*store, nothing_left);
  ASSERT_TRUE(unfinished) << unfinished.error().text();
  ASSERT_EQ(unfinished->size(), 1u);
  EXPECT_EQ((*unfinished)[0], (UnfinishedMutation{"m2", "remove_skill", "prepared"}));
  auto pending = list_pending_mutations(*store);
  ASSERT_TRUE(pending) << pending.error().text();
  EXPECT_EQ(*pending, (std::vector<JournalRow>{{"m2", "remove_skill", "prepared", "{}"}}));

  auto lifecycle = list_lifecycle_mutations(*store);
  ASSERT_TRUE(lifecycle) << lifecycle.error();
  // The lifecycle listing also returns the completed row, which the two listings above leave out.
  EXPECT_EQ(lifecycle->size(), 2u);
  // An id without versions gives an empty list, not an error.
  EXPECT_TRUE(list_content_versions(*store, "none")->empty());

  VersionLedger ledger = version_ledger_of(*store, platform::create_process_host());
  EXPECT_EQ(ledger.repository, dir.path() / "versions.git");
  EXPECT_EQ(ledger.content_root, dir.path() / "content");
}

TEST(StateStoreArtifacts, TheLifecycleListingOnAPoisonedConnectionIsTheLibraryLockError) {
  testing::TempDir dir;
  auto store = StateStore::open(dir.path(), platform::create_process_host());
  ASSERT_TRUE(store) << store.error().text();
  {
    auto guard = store->lock_connection();
    ASSERT_TRUE(guard);
    // The mark outlasts the guard, so the next attempt to lock the connection is the one that
    // reports it.
    guard->poison();
  }
  auto lifecycle = list_lifecycle_mutations(*store);
  ASSERT_FALSE(lifecycle);
  // This listing reports a plain string with its own prefix, whereas the other two carry a
  // StateStoreError.
  EXPECT_EQ(lifecycle.error(), "library repository failed: database lock is poisoned");
}

TEST(StateStoreArtifacts, AJournalRowThatCannotBeReadIsTheDatabasesFailure) {
  testing::TempDir dir;
  auto store = StateStore::open(dir.path(), platform::create_process_host());
  ASSERT_TRUE(store) << store.error().text();
  {
    auto guard = store->lock_connection();
    ASSERT_TRUE(guard);
    // The cast stores the two bytes as text without checking them. The first is "m" and the
    // second, 0xff, cannot occur in UTF-8, which is why the error names column 0 and byte index 1.
    ASSERT_TRUE(guard->connection().execute_batch(
        "INSERT INTO mutations (id, kind, state, payload) VALUES "
        "(CAST(x'6dff' AS TEXT), 'sync_skill', 'prepared', '{}')"));
  }
  const std::string failed =
      "state database failed: Conversion error from type Text at index: 0, invalid utf-8 "
      "sequence from index 1";
  // One undecodable row fails the whole listing, so unfinished work is not silently left out.
  auto unfinished = list_unfinished_mutations(*store, CleanupChecks{});
  ASSERT_FALSE(unfinished);
  EXPECT_EQ(unfinished.error().kind(), StateStoreError::Kind::database);
  EXPECT_EQ(unfinished.error().text(), failed);
  auto pending = list_pending_mutations(*store);
  ASSERT_FALSE(pending);
  EXPECT_EQ(pending.error().text(), failed);
}

}  // namespace journal_listings_test
}  // namespace corvane::persistence
