/*
 * Tests the writes and small listings that work directly on discovery rows: changing a decision,
 * removing a source against a plan, and listing item ids and providers. The fixture inserts rows
 * by SQL so that present and absent sources and items can be combined freely. Refused calls are
 * followed by reads of the same tables to show that nothing changed.
 */
#include "corvane/persistence/discovery/discovery_rows.hpp"

#include <gtest/gtest.h>

#include "corvane/persistence/testing/journal_test_support.hpp"

namespace corvane::persistence {
namespace discovery_rows_test {

class DiscoveryRowsTest : public test_support::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    source("s1", "git", 1);
    source("s2", "local-directory", 1);
    source("gone", "git", 0);
    item("i1", "s1", 1);
    item("i2", "s1", 1);
    item("absent", "s1", 0);
    item("orphaned", "gone", 1);
    center("c1");
    center("c2");
    // The pairs are crossed on purpose: ordering by center gives i2 before i1, so a plan sorted by
    // item would not match.
    exec("INSERT INTO origins VALUES ('c1', 'i2'), ('c2', 'i1')");
  }
  void source(const std::string& id, const std::string& provider, int present) {
    exec(
        "INSERT INTO sources (id, provider_id, provider_key, name, locator, revision, "
        "provider_state_json, metadata_json, status, present) "
        "VALUES (?1, ?2, ?1, 'n', 'l', 'r', '{}', '{}', 'ready', ?3)",
        id, provider, present);
  }
  void item(const std::string& id, const std::string& source_id, int present) {
    exec(
        "INSERT INTO items (id, source_id, kind, name, relative_path, content_hash, "
        "read_token_json, present) VALUES (?1, ?2, 'skill', 'n', ?1, '', '{}', ?3)",
        id, source_id, present);
    // Absent items get a decision as well, so a test can see that a refused change left it at
    // "pending".
    exec("INSERT INTO decisions VALUES (?1, 'pending')", id);
  }
  void center(const std::string& id) {
    exec(
        "INSERT INTO centers (id, kind, name, normalized_name, artifact_hash) "
        "VALUES (?1, 'skill', ?1, ?1, 'h')",
        id);
  }
  std::string decision(const std::string& id) {
    auto guard = store().lock_connection();
    return guard->connection()
        .query_row("SELECT decision FROM decisions WHERE item_id = ?1",
                   read_first_column<std::string>, id)
        .value_or("<none>");
  }
};

TEST_F(DiscoveryRowsTest, DecisionsChangeOnlyForPresentItemsOfPresentSources) {
  EXPECT_TRUE(set_candidate_decision(store(), "i1", Decision::ignored));
  EXPECT_EQ(decision("i1"), "ignored");
  EXPECT_TRUE(set_candidate_decision(store(), "i1", Decision::ignored));  // same value counts
  // An absent item, a present item of an absent source and an unknown id are all refused with the
  // same message.
  for (const char* id : {"absent", "orphaned", "never"}) {
    EXPECT_EQ(set_candidate_decision(store(), id, Decision::managed),
              std::unexpected("candidate was not found: " + std::string(id)));
  }
  EXPECT_EQ(decision("absent"), "pending");
  EXPECT_EQ(decision("orphaned"), "pending");
}

TEST_F(DiscoveryRowsTest, ASourceIsRemovedOnlyWhileItsAssociationsMatchThePlan) {
  // These are the right pairs in the wrong order. The plan is compared as a sequence, by center c1
  // and then c2, so a caller must keep the order.
  const SourceRemovalPlan reordered = {{"c2", "i1"}, {"c1", "i2"}};
  EXPECT_EQ(remove_source_rows(store(), "s1", reordered),
            std::unexpected(std::string("source removal plan is stale for source: s1")));
  // An empty plan does not mean "remove whatever is there"; it states that there are no
  // associations, which is false for "s1".
  EXPECT_EQ(remove_source_rows(store(), "s1", {}),
            std::unexpected(std::string("source removal plan is stale for source: s1")));
  EXPECT_EQ(count("SELECT count(*) FROM origins"), 2);

  // With the matching plan the source's associations, its items, the absent one included, and
  // their decisions all go. The centers stay, since they only refer to the items.
  EXPECT_TRUE(remove_source_rows(store(), "s1", {{"c1", "i2"}, {"c2", "i1"}}));
  EXPECT_EQ(count("SELECT count(*) FROM origins"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM items WHERE source_id = 's1'"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM decisions WHERE item_id IN ('i1', 'i2', 'absent')"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM centers"), 2);

  // "s2" has no associations, so here the empty plan is the correct one.
  EXPECT_TRUE(remove_source_rows(store(), "s2", {}));
  EXPECT_EQ(remove_source_rows(store(), "never", {}),
            std::unexpected(std::string("source was not found: never")));
}

TEST_F(DiscoveryRowsTest, ListsItemIdsAndPresentProviders) {
  // Absent items are included and the ids come back sorted.
  EXPECT_EQ(list_source_item_ids(store(), "s1"), (std::vector<std::string>{"absent", "i1", "i2"}));
  EXPECT_EQ(list_present_provider_ids(store()),
            (std::vector<std::string>{"git", "local-directory"}));
  // One bad provider id fails the whole listing instead of being skipped.
  exec("UPDATE sources SET provider_id = 'Bad' WHERE id = 's2'");
  EXPECT_EQ(list_present_provider_ids(store()),
            std::unexpected(std::string("invalid source provider id: Bad")));
}

}  // namespace discovery_rows_test
}  // namespace corvane::persistence
