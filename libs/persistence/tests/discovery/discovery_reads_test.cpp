/*
 * Checks what discovery reads return after refreshes have been written: the full listing, single
 * candidates, lookups on prepared statements and the repository interfaces. Rows are written
 * through the real refresh and absence calls, and SQL is used only for states those calls are not
 * asked to produce. Presence is the common thread: refreshing or replacing a provider's sources
 * marks rows absent without deleting them, and the listing and candidate reads must then skip
 * them.
 */
#include "corvane/persistence/discovery/discovery_reads.hpp"

#include <gtest/gtest.h>

#include "corvane/json/reader.hpp"
#include "corvane/persistence/testing/journal_test_support.hpp"

namespace corvane::persistence {
namespace discovery_reads_test {

using test_support::ok;

// For valid JSON only, since a failed parse has no value to unwrap.
json::Value value(std::string_view text) { return json::parse_value(text).value(); }

RefreshedItem refreshed_item(std::string id, std::string path) {
  RefreshedItem item;
  item.id = std::move(id);
  // Reads item.id because the id parameter has just been moved from.
  item.name = "n-" + item.id;
  item.relative_path = std::move(path);
  // The keys are deliberately not in alphabetical order; the listing test compares the token with
  // the same object written the other way round.
  item.read_token = value(R"({"z":1,"a":[true]})");
  return item;
}

RefreshedSource refreshed_source(std::string id, std::string provider, std::string name,
                                 std::vector<RefreshedItem> items) {
  RefreshedSource source;
  source.id = std::move(id);
  source.provider_id = std::move(provider);
  source.provider_key = "key-" + source.id;
  source.name = std::move(name);
  source.locator = "loc";
  source.revision = "rev";
  source.provider_state = value(R"({"cursor":3})");
  source.metadata = value("{}");
  source.items = std::move(items);
  return source;
}

class DiscoveryReadsTest : public test_support::StoreTest {
 protected:
  void refresh(std::vector<RefreshedSource> sources) {
    auto written = record_source_refresh(store(), sources, {});
    ASSERT_TRUE(written) << written.error();
  }
  // Flattens the listing into one vector, with items indented by two spaces under their source, so
  // a single comparison covers order and nesting.
  std::vector<std::string> listed_ids() {
    auto sources = list_present_sources(store());
    EXPECT_TRUE(sources) << sources.error();
    std::vector<std::string> ids;
    for (const auto& source : sources.value_or(std::vector<StoredSource>{})) {
      ids.push_back(source.id);
      for (const auto& item : source.items) ids.push_back("  " + item.id);
    }
    return ids;
  }
};

TEST_F(DiscoveryReadsTest, NoPresentSourceListsNothing) { EXPECT_EQ(listed_ids().size(), 0u); }

TEST_F(DiscoveryReadsTest, SourcesAndItemsComeBackInTheirOrderWithTheirPresentItemsOnly) {
  auto with_hash = refreshed_item("i-b", "b/skill");
  with_hash.content_hash = "hash";
  with_hash.description = "Writes";
  refresh({refreshed_source("s2", "git", "same", {refreshed_item("i-c", "c"), with_hash}),
           refreshed_source("s1", "git", "same", {refreshed_item("i-a", "a")}),
           refreshed_source("s0", "local-directory", "aaa", {}),
           refreshed_source("gone", "git", "x", {refreshed_item("i-gone", "g")})});
  // The ids given are the ones that stay present, so "gone" drops out. "s0" belongs to another
  // provider and is not affected.
  ASSERT_TRUE(mark_provider_sources_absent(store(), "git", {}, {"s1", "s2"}, {}));
  // A later refresh that no longer lists "i-c" leaves it absent; an item without a decision row
  // is never listed.
  refresh({refreshed_source("s2", "git", "same", {with_hash, refreshed_item("i-d", "d")})});
  exec("DELETE FROM decisions WHERE item_id = 'i-d'");

  // Providers sort first: "s0" comes last although its name "aaa" is the smallest, because "git"
  // precedes "local-directory". "s1" and "s2" share provider and name, so the id decides, although
  // "s2" was written first.
  EXPECT_EQ(listed_ids(), (std::vector<std::string>{"s1", "  i-a", "s2", "  i-b", "s0"}));
  auto sources = list_present_sources(store());
  ASSERT_TRUE(sources);
  const StoredSource& s1 = (*sources)[0];
  EXPECT_EQ(s1.provider_state, value(R"({"cursor":3})"));
  EXPECT_EQ(s1.status, SourceStatus::ready);
  EXPECT_EQ(s1.portable_configuration, std::nullopt);
  EXPECT_EQ(s1.items[0].content_hash, std::nullopt);
  EXPECT_EQ(s1.items[0].description, std::nullopt);
  EXPECT_EQ(s1.items[0].decision, Decision::pending);
  EXPECT_EQ(s1.items[0].source_provider_key, "key-s1");
  // Equal despite the different key order, so callers may compare tokens as values but not as
  // text.
  EXPECT_EQ(s1.items[0].read_token, value(R"({"a":[true],"z":1})"));
  const StoredItem& b = (*sources)[1].items[0];
  EXPECT_EQ(b.content_hash, std::optional<std::string>("hash"));
  EXPECT_EQ(b.description, std::optional<std::string>("Writes"));
  EXPECT_EQ(b.relative_path, "b/skill");
  EXPECT_EQ(b.kind, "skill");
}

TEST_F(DiscoveryReadsTest, ABrokenStoredRowFailsTheWholeListing) {
  // The same bad provider id gives a different message depending on whether the source still has
  // items. The other source cases therefore delete the items first, so that the error comes from
  // decoding the source row itself.
  const struct {
    const char* name;
    const char* setup;
    const char* message;
  } cases[] = {
      {"undecodable read token", "UPDATE items SET read_token_json = '{' WHERE id = 'i'",
       "Query is not read-only"},
      {"bad provider id with items", "UPDATE sources SET provider_id = 'Git'",
       "Query is not read-only"},
      {"bad provider id without items", "DELETE FROM items; UPDATE sources SET provider_id = 'Git'",
       "invalid source provider id: Git"},
      {"bad provider state", "DELETE FROM items; UPDATE sources SET provider_state_json = '[1] 2'",
       "trailing characters"},
      {"bad portable configuration",
       "DELETE FROM items; UPDATE sources SET portable_configuration_json = '{}'",
       "invalid_snapshot: invalid_json"},
  };
  for (const auto& each : cases) {
    // Each case starts from one fresh source with one item, so an earlier breakage cannot cause
    // the failure.
    exec("DELETE FROM sources");
    refresh({refreshed_source("s", "git", "n", {refreshed_item("i", "p")})});
    {
      // The inner block releases the connection before the listing needs the store. A batch is
      // used because some setups hold two statements.
      auto guard = store().lock_connection();
      ASSERT_TRUE(guard->connection().execute_batch(each.setup));
    }
    auto listed = list_present_sources(store());
    ASSERT_FALSE(listed) << each.name;
    EXPECT_NE(listed.error().find(each.message), std::string::npos)
        << each.name << ": " << listed.error();
  }
}

TEST_F(DiscoveryReadsTest, CandidateLoadsOnlyWhileItAndItsSourceArePresent) {
  refresh({refreshed_source("s1", "git", "n", {refreshed_item("i1", "a")}),
           refreshed_source("s2", "git", "m", {refreshed_item("i2", "b")})});
  ASSERT_TRUE(set_candidate_decision(store(), "i1", Decision::ignored));
  auto loaded = load_candidate_item(store(), "i1");
  ASSERT_TRUE(loaded) << loaded.error();
  ASSERT_TRUE(*loaded);
  EXPECT_EQ((*loaded)->decision, Decision::ignored);
  EXPECT_EQ((*loaded)->source_name, "n");

  // Only "s1" stays present. The row of "i2" is not touched directly, but its source is now
  // absent, and that is enough to hide it.
  ASSERT_TRUE(mark_provider_sources_absent(store(), "git", {}, {"s1"}, {}));
  EXPECT_EQ(ok(load_candidate_item(store(), "i2")), std::optional<StoredItem>());
  // An unknown id and a hidden item look the same to the caller: success with an empty optional.
  EXPECT_EQ(ok(load_candidate_item(store(), "unknown")), std::optional<StoredItem>());
}

TEST_F(DiscoveryReadsTest, SingleRowLookupsOnPreparedStatements) {
  refresh({refreshed_source("s1", "git", "n", {refreshed_item("i1", "a")})});
  // "doc" is not a valid configuration, yet the lookup below returns it, because it hands out the
  // stored text without decoding it. The full listing does decode it and would fail.
  exec("UPDATE sources SET portable_configuration_json = 'doc' WHERE id = 's1'");
  // The lock is held to the end of the test because both prepared statements run on this
  // connection.
  auto guard = store().lock_connection();
  Connection& c = guard->connection();
  auto names = c.prepare(candidate_name_sql);
  ASSERT_TRUE(names);
  EXPECT_EQ(ok(query_candidate_name(*names, "i1")), std::optional<std::string>("n-i1"));
  // The statement has already run once and must be reset before it is used with another id.
  names->reset();
  EXPECT_EQ(ok(query_candidate_name(*names, "none")), std::optional<std::string>());
  auto configurations = c.prepare(portable_configuration_sql);
  ASSERT_TRUE(configurations);
  // The outer optional tells whether the source was found, the inner one whether it has a
  // configuration.
  EXPECT_EQ(ok(query_portable_configuration(*configurations, "s1")),
            std::optional<std::optional<std::string>>("doc"));
}

TEST_F(DiscoveryReadsTest, RepositoryInterfacesReachTheStoredRows) {
  // One object serves both interfaces, so a decision set through one is seen by reads through the
  // other.
  StateStoreDiscoveryRepository repository(store());
  const DiscoveryRepository& discovery = repository;
  const DecisionStore& decisions = repository;
  ASSERT_TRUE(discovery.save_source_refresh(
      {refreshed_source("s1", "git", "n", {refreshed_item("i1", "a")}),
       refreshed_source("s2", "local-directory", "m", {})},
      {}));
  EXPECT_EQ(ok(discovery.list_present_provider_ids()),
            (std::vector<std::string>{"git", "local-directory"}));
  ASSERT_TRUE(decisions.set_item_decision("i1", Decision::managed));
  EXPECT_EQ(ok(decisions.load_candidate_item("i1"))->decision, Decision::managed);

  content_contracts::SourceProviderError failure{"fetch_failed", "offline", "s2", true, false};
  // Replacing git's sources with an empty list makes "s1" absent. The failure names "s2", which
  // belongs to the other provider, and is still recorded on that source.
  ASSERT_TRUE(discovery.replace_provider_sources("git", {}, {}, {failure}));
  // Item ids are listed for an absent source too, while setting a decision on such an item is
  // refused.
  EXPECT_EQ(ok(discovery.list_source_item_ids("s1")), (std::vector<std::string>{"i1"}));
  EXPECT_EQ(decisions.set_item_decision("i1", Decision::ignored),
            std::unexpected(std::string("candidate was not found: i1")));
  const auto sources = ok(discovery.list_present_sources());
  ASSERT_EQ(sources.size(), 1u);
  EXPECT_EQ(sources[0].status, SourceStatus::failed);
  EXPECT_EQ(sources[0].last_error_message, std::optional<std::string>("offline"));
}

}  // namespace discovery_reads_test
}  // namespace corvane::persistence
