/*
 * Checks how content versions are recorded for a mutation and how they are listed for a center.
 * Recording goes through a store in a temporary directory, with an artifact staged and then
 * published in it first. Listing is tried through a store, whose connection lock can be poisoned,
 * and through a bare SQLite handle, where rows of the wrong type can be inserted by hand.
 */
#include "corvane/persistence/catalog/content_versions.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <memory>

#include "corvane/persistence/artifacts/artifact_store.hpp"
#include "corvane/persistence/testing/artifact_test_support.hpp"

namespace corvane::persistence {
namespace content_versions_test {

TEST(StateStoreArtifacts, AContentChangesNewContentIsRecordedOnTheCentersRef) {
  testing::TempDir dir;
  auto store = StateStore::open(dir.path(), platform::create_process_host());
  ASSERT_TRUE(store) << store.error().text();
  auto staged = stage_artifact(store->content_root(), "op1", testing::sample_bundle());
  ASSERT_TRUE(staged) << staged.error().message();
  ASSERT_TRUE(publish_staged_artifact(store->content_root(), *staged));

  // The mutation carries two hashes, the center's own and the new one. The recorded version must
  // take the new one, which is the hash of the artifact published above.
  ContentMutation mutation;
  mutation.center.id = "c1";
  mutation.center.artifact_hash = "v2-" + std::string(64, '0');
  mutation.new_artifact_hash = staged->artifact_hash;
  mutation.reason = "center_changes";
  auto recorded = record_mutation_content_version(*store, "/usr/bin/git", mutation);
  ASSERT_TRUE(recorded) << recorded.error();
  ASSERT_TRUE(recorded->version);
  EXPECT_EQ(recorded->version->center_id, "c1");
  EXPECT_EQ(recorded->version->artifact_hash, staged->artifact_hash);
  EXPECT_EQ(recorded->version->reason, "center_changes");
  EXPECT_FALSE(recorded->previous_version_ref);
}

TEST(ContentVersionListing, APoisonedConnectionIsTheLibraryLockError) {
  testing::TempDir dir;
  auto store = StateStore::open(dir.path(), platform::create_process_host());
  ASSERT_TRUE(store) << store.error().text();
  // This listing succeeds before the poisoning, so the later failure can only come from the
  // poisoned lock.
  EXPECT_TRUE(list_content_versions(*store, "c1").has_value());
  {
    // The inner block ends the guard's life before the next listing, which needs the same
    // connection lock.
    auto guard = store->lock_connection();
    ASSERT_TRUE(guard.has_value());
    guard->poison();
  }
  auto listed = list_content_versions(*store, "c1");
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error(), "library repository failed: database lock is poisoned");
}

// The listing reads its rows as every other query does: UTF-8 texts and an integer time.
TEST(ContentVersionListing, RowsAreReadByTheRulesOfEveryQuery) {
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &raw), SQLITE_OK);
  // Takes ownership of the handle, so a failing ASSERT that returns early still closes it; raw
  // stays usable as a plain alias until the test ends.
  std::unique_ptr<sqlite3, decltype(&sqlite3_close)> db(raw, &sqlite3_close);
  // created_at has no declared type, so SQLite stores each value as it is given: 1 stays an
  // integer and 3.5 stays a real.
  ASSERT_EQ(sqlite3_exec(raw,
                         "CREATE TABLE content_versions (id TEXT, center_id TEXT, "
                         "artifact_hash TEXT, git_revision TEXT, reason TEXT, created_at)",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(raw,
                         "INSERT INTO content_versions VALUES ('v1', 'c', 'h1', 'r1', 'baseline', "
                         "1), ('v2', 'c', 'h2', 'r2', 'sync', 2)",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  auto listed = list_content_versions(raw, "c");
  ASSERT_TRUE(listed) << listed.error();
  ASSERT_EQ(listed->size(), 2u);
  // Newest first: v2 with time 2 comes before v1 with time 1.
  EXPECT_EQ((*listed)[0].id, "v2");
  EXPECT_EQ((*listed)[1].created_at, 1);

  // Column indexes in the messages count from 0, so artifact_hash is 2, git_revision 3 and
  // created_at 5. In the first case the bytes are 72, a valid 'r', and ff, which can't occur in
  // UTF-8, hence "from index 1".
  const std::pair<const char*, std::string_view> cases[] = {
      {"INSERT INTO content_versions VALUES ('v3', 'c', 'h3', CAST(x'72ff' AS TEXT), 's', 3)",
       "Conversion error from type Text at index: 3, invalid utf-8 sequence from index 1"},
      {"INSERT INTO content_versions VALUES ('v3', 'c', NULL, 'r3', 's', 3)",
       "Invalid column type Null at index: 2, name: artifact_hash"},
      {"INSERT INTO content_versions VALUES ('v3', 'c', 'h3', 'r3', 's', 3.5)",
       "Invalid column type Real at index: 5, name: created_at"},
  };
  for (const auto& [insert, message] : cases) {
    // Removes the bad row of the previous case, so that each listing meets just one; in the first
    // round there is nothing to delete.
    ASSERT_EQ(sqlite3_exec(raw, "DELETE FROM content_versions WHERE id = 'v3'", nullptr, nullptr,
                           nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(raw, insert, nullptr, nullptr, nullptr), SQLITE_OK) << insert;
    auto broken = list_content_versions(raw, "c");
    ASSERT_FALSE(broken) << insert;
    EXPECT_EQ(broken.error(), message);
  }
}

}  // namespace content_versions_test
}  // namespace corvane::persistence
