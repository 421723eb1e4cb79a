/*
 * Runs source refreshes against a real store and reads the outcome back with SQL. Small builders
 * make the sources, items and failures. A refresh stores the listed sources with their items, then
 * applies the failures to the stored rows. The variant for one provider also flags that provider's
 * sources as absent when they are neither listed nor kept. Rows are flagged rather than deleted,
 * so decisions outlast an absence, and a refresh that fails leaves nothing behind.
 */
#include "corvane/persistence/discovery/source_refresh.hpp"

#include <gtest/gtest.h>

#include "corvane/json/reader.hpp"
#include "corvane/persistence/discovery/discovery_rows.hpp"
#include "corvane/persistence/records/portable_source_configuration.hpp"
#include "corvane/persistence/testing/journal_test_support.hpp"

namespace corvane::persistence {
namespace source_refresh_test {

using content_contracts::PortableLocator;
using content_contracts::PortableSourceConfiguration;
using content_contracts::SourceProviderError;

json::Value value(std::string_view text) { return json::parse_value(text).value(); }

PortableLocator home(std::string path) { return {PortableLocator::HomeRelative{std::move(path)}}; }

std::string document(const PortableSourceConfiguration& configuration) {
  return encode_portable_source_configuration(configuration).value();
}

// Name and path are derived from the id, so items with different ids differ in these too. The
// token has "z" before "a", which makes the sorting done on storage visible.
RefreshedItem item(std::string id) {
  RefreshedItem i;
  i.id = id;
  i.name = "n-" + id;
  i.relative_path = "skills/" + id;
  i.read_token = value(R"({"z":1,"a":[true]})");
  return i;
}

// The provider key follows the id, for example "key-s1" for "s1", so two sources clash on it only
// when a test overwrites it. The metadata keys are out of order on purpose of the sorting check.
RefreshedSource source(std::string id, std::vector<RefreshedItem> items,
                       std::string provider = "git") {
  RefreshedSource s;
  s.id = id;
  s.provider_id = std::move(provider);
  s.provider_key = "key-" + id;
  s.name = "name";
  s.locator = "loc";
  s.revision = "rev";
  s.provider_state = value("{}");
  s.metadata = value(R"({"b":1,"a":2})");
  s.items = std::move(items);
  return s;
}

// The field holds the id of the source that failed. An empty one names no source, and a warning
// leaves the source's status alone.
SourceProviderError failure(std::optional<std::string> field, bool warning = false) {
  return SourceProviderError{"fetch_failed", "it failed", std::move(field), true, warning};
}

class SourceRefreshTest : public test_support::StoreTest {
 protected:
  // Reads one text column for the id bound as ?1. NULL comes back as "<null>", so it can be told
  // from an empty string. A missing row is a query error and fails the expectation, although the
  // same "<null>" is then returned.
  std::string column(const std::string& sql, const std::string& id) {
    auto guard = store().lock_connection();
    auto text =
        guard->connection().query_row(sql, read_first_column<std::optional<std::string>>, id);
    EXPECT_TRUE(text.has_value()) << sql << ": " << text.error();
    return text.value_or(std::nullopt).value_or("<null>");
  }
};

TEST_F(SourceRefreshTest, ARefreshStoresSourcesAndItemsWithSortedJson) {
  ASSERT_TRUE(record_source_refresh(store(), {source("s1", {item("a"), item("b")})}, {}));
  EXPECT_EQ(column("SELECT metadata_json FROM sources WHERE id = ?1", "s1"), R"({"a":2,"b":1})");
  // A source that brings no portable document gets NULL, not an empty object.
  EXPECT_EQ(column("SELECT portable_configuration_json FROM sources WHERE id = ?1", "s1"),
            "<null>");
  EXPECT_EQ(column("SELECT read_token_json FROM items WHERE id = ?1", "a"),
            R"({"a":[true],"z":1})");
  // An item without a known hash is stored with empty text, not NULL.
  EXPECT_EQ(column("SELECT content_hash FROM items WHERE id = ?1", "a"), "");
  // The pending decision is created by the refresh itself, as no decision was set here.
  EXPECT_EQ(column("SELECT decision FROM decisions WHERE item_id = ?1", "b"), "pending");
}

TEST_F(SourceRefreshTest, AbsentItemsKeepTheirDecisionAndReturnWithIt) {
  ASSERT_TRUE(record_source_refresh(store(), {source("s1", {item("a"), item("b")})}, {}));
  ASSERT_TRUE(set_candidate_decision(store(), "a", Decision::ignored));
  // The source is listed without items, so both its items become absent while their rows and
  // decisions stay.
  ASSERT_TRUE(record_source_refresh(store(), {source("s1", {})}, {}));
  EXPECT_EQ(count("SELECT count(*) FROM items WHERE present = 0"), 2);
  EXPECT_EQ(count("SELECT count(*) FROM decisions"), 2);
  // Item "a" comes back under its old id and finds its ignored decision again. Item "b" is not
  // listed and stays absent, hence one present item.
  ASSERT_TRUE(record_source_refresh(store(), {source("s1", {item("a")})}, {}));
  EXPECT_EQ(column("SELECT decision FROM decisions WHERE item_id = ?1", "a"), "ignored");
  EXPECT_EQ(count("SELECT count(*) FROM items WHERE present = 1"), 1);
}

TEST_F(SourceRefreshTest, AStoredPortableConfigurationSurvivesARefreshWithoutOne) {
  auto first = source("s1", {});
  const std::string stored = document({1, home("skills/mine"), json::Object{}});
  first.portable_configuration_json = stored;
  ASSERT_TRUE(record_source_refresh(store(), {first}, {}));
  // The second refresh carries no document, which must leave the column as it was rather than set
  // it to NULL.
  ASSERT_TRUE(record_source_refresh(store(), {source("s1", {})}, {}));
  EXPECT_EQ(column("SELECT portable_configuration_json FROM sources WHERE id = ?1", "s1"), stored);
}

TEST_F(SourceRefreshTest, ARefreshKeepsTheStoredLocatorOfTheSourcesPortableConfiguration) {
  auto first = source("s1", {});
  first.portable_configuration_json = document({1, home("first/place"), json::Object{}});
  ASSERT_TRUE(record_source_refresh(store(), {first}, {}));
  auto later = source("s1", {});
  later.portable_configuration_json =
      document({2, home("moved/since"), json::Object{{"branch", json::Value("main")}}});
  // Goes through the provider-wide call, so the locator rule is covered there as well as in the
  // plain refresh. Stored version 1 at first/place and incoming version 2 at moved/since give
  // version 2 at first/place, with the incoming configuration.
  ASSERT_TRUE(mark_provider_sources_absent(store(), "git", {later}, {}, {}));
  EXPECT_EQ(column("SELECT portable_configuration_json FROM sources WHERE id = ?1", "s1"),
            document({2, home("first/place"), json::Object{{"branch", json::Value("main")}}}));

  // A stored document that no longer reads, or a document the source may not carry, fails the
  // refresh, which then writes nothing.
  exec("UPDATE sources SET portable_configuration_json = '{oops', revision = 'r0'");
  // The row now has revision "r0" while the refresh carries "rev", so reading "r0" at the end
  // proves that neither refused call wrote the row.
  auto refused = record_source_refresh(store(), {later}, {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "invalid_snapshot: invalid_json");
  // Clears the unreadable document, so that the next refusal can come only from the source's name.
  exec("UPDATE sources SET portable_configuration_json = NULL");
  // A name of one space counts as empty.
  later.name = " ";
  refused = record_source_refresh(store(), {later}, {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "invalid_snapshot: empty_source_name");
  EXPECT_EQ(column("SELECT revision FROM sources WHERE id = ?1", "s1"), "r0");
}

TEST_F(SourceRefreshTest, FailuresMarkOnlyPresentNamedSourcesAndTheLastOneWins) {
  ASSERT_TRUE(record_source_refresh(store(), {source("s1", {}), source("s2", {})}, {}));
  // Two failures for "s1" follow, with the codes "fetch_failed" and then "later". The second must
  // be the one that stays.
  SourceProviderError later = failure("s1");
  later.code = "later";
  // "s1" is not listed in this call, yet its stored row is marked as failed. The failure without a
  // field matches no source, the one for "s2" is a warning, and "never" has no row and must not
  // create one, so the count stays at 2.
  ASSERT_TRUE(record_source_refresh(
      store(), {source("s2", {})},
      {failure("s1"), later, failure(std::nullopt), failure("s2", true), failure("never")}));
  EXPECT_EQ(column("SELECT status || ':' || last_error_code FROM sources WHERE id = ?1", "s1"),
            "failed:later");
  EXPECT_EQ(column("SELECT status FROM sources WHERE id = ?1", "s2"), "ready");
  EXPECT_EQ(count("SELECT count(*) FROM sources"), 2);
  // A failure for a source written by the same call overrides its status.
  ASSERT_TRUE(record_source_refresh(store(), {source("s2", {})}, {failure("s2")}));
  EXPECT_EQ(column("SELECT status FROM sources WHERE id = ?1", "s2"), "failed");
}

TEST_F(SourceRefreshTest, RetirementFlagsUnlistedSourcesOfTheProviderAbsent) {
  // Three sources belong to "git" and one to "local-directory", each with one item, so a count
  // shows whose items were touched.
  ASSERT_TRUE(record_source_refresh(
      store(),
      {source("s1", {item("a")}), source("s2", {item("b")}), source("kept", {item("c")}),
       source("other", {item("d")}, "local-directory")},
      {}));
  // "s2" is listed and "kept" is named as kept, so "s1" is the one git source left to retire.
  // "other" has a different provider and is out of reach.
  ASSERT_TRUE(mark_provider_sources_absent(store(), "git", {source("s2", {item("b")})}, {"kept"},
                                           {failure("kept")}));
  EXPECT_EQ(count("SELECT count(*) FROM sources WHERE present = 0"), 1);
  // Joins the flag and the status into one text: "0ready" is an absent source whose status did not
  // change, "1failed" a present one with a failure.
  EXPECT_EQ(column("SELECT present || status FROM sources WHERE id = ?1", "s1"), "0ready");
  EXPECT_EQ(column("SELECT present || status FROM sources WHERE id = ?1", "kept"), "1failed");
  // The retired source takes its item "a" with it, while item "c" of the failed but kept source
  // stays present.
  EXPECT_EQ(count("SELECT count(*) FROM items WHERE present = 0"), 1);

  // With nothing listed or kept, the remaining git sources are retired too, which leaves "other"
  // and its item "d". The four decisions remain, one for each item.
  ASSERT_TRUE(mark_provider_sources_absent(store(), "git", {}, {}, {}));
  EXPECT_EQ(count("SELECT count(*) FROM sources WHERE present = 1"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM items WHERE present = 1"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM decisions"), 4);
}

TEST_F(SourceRefreshTest, AFailingSourceRollsTheWholeRefreshBack) {
  // "s1" comes first and is valid by itself. The zero counts below therefore show that the
  // rollback spans the whole list, not just the source that clashed.
  auto clash = source("s2", {});
  clash.provider_key = "key-s1";  // a second source of the same provider key
  auto written = record_source_refresh(store(), {source("s1", {item("a")}), clash}, {});
  ASSERT_FALSE(written);
  EXPECT_NE(written.error().find("UNIQUE constraint failed"), std::string::npos) << written.error();
  EXPECT_EQ(count("SELECT count(*) FROM sources"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM items"), 0);
}

}  // namespace source_refresh_test
}  // namespace corvane::persistence
