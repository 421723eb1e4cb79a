// Member version counts of a refresh, with an extension-like provider that lists its members
// with versions at the saved revision.
#include <gtest/gtest.h>

#include <map>

#include "../support/discovery_fixture.hpp"

namespace corvane::discovery {
namespace member_versions_test {

using source_providers::RefreshCoverage;
using source_providers::RefreshOutcome;
using source_providers::SavedContentListing;
using source_providers::SavedSourceRecord;
using testing::DiscoveryTest;
using testing::provider_record;
using testing::scripted_descriptor;
using testing::ScriptedProvider;

using Members = std::map<std::string, std::string>;

// Counts come from comparing two listings from the provider, one of the saved revision and one of
// the revision the refresh moves to. Tests seed their sources first, then call `build_provider`,
// which scripts both answers and builds the service.
class MemberVersionsTest : public DiscoveryTest {
 protected:
  // A provider with member versions whose listing of a revision is `listings[revision]`; the
  // refresh moves the source to `next_revision`.
  void build_provider(std::map<std::string, Members> listings, std::string next_revision,
                      bool member_versions = true) {
    auto descriptor = scripted_descriptor("git-like");
    // Leaving the capability out while keeping the listings lets a test show that the capability
    // alone decides whether listings are requested.
    if (member_versions) {
      descriptor.management_capabilities = {
          {extension_runtime::SourceManagementCapability::member_versions}};
    }
    provider_ = std::make_shared<ScriptedProvider>(descriptor);
    // `listings` is captured by copy because the callback runs long after this function's
    // parameters are gone; `this` is needed for the call counter.
    provider_->on_listing = [this, listings](const SavedSourceRecord& source) {
      // Counted before the lookup, so a request for a revision without a listing is counted as
      // well.
      ++listing_calls_;
      auto it = listings.find(source.revision);
      if (it == listings.end()) return std::optional<SavedContentListing>();
      // The listing carries the revision that was asked for. One labelled with another revision
      // gives no counts.
      return std::optional<SavedContentListing>(SavedContentListing{source.revision, it->second});
    };
    provider_->on_refresh = [next_revision](const std::optional<std::string>& target,
                                            const std::vector<SavedSourceRecord>& sources, auto&) {
      RefreshOutcome outcome;
      for (const auto& source : sources) {
        // A targeted refresh answers for its one source; without a target every saved source is
        // reported.
        if (target && source.source_id != *target) continue;
        // The provider key is kept, so the record lands on the same stored source and only its
        // revision moves.
        outcome.records.push_back(provider_record(source.provider_key, {"b"}, next_revision));
      }
      if (target) {
        // Coverage has to match the request: just the target for a single source, or the whole
        // provider with no exceptions. The latter retires nothing here, as every saved source is
        // also reported.
        outcome.coverage.value = RefreshCoverage::Only{{*target}};
      } else {
        outcome.coverage.value = RefreshCoverage::AllExcept{};
      }
      return outcome;
    };
    build({provider_});
  }

  std::shared_ptr<ScriptedProvider> provider_;
  int listing_calls_ = 0;
};

// One row of the table. `listings` is keyed by revision and then by member. An empty `counts`
// means that the update is still reported but carries no counts. `name` becomes part of the test
// name, so it has to be unique and limited to letters, digits and underscores.
struct CountsCase {
  const char* name;
  std::map<std::string, Members> listings;
  std::string saved_revision;
  std::string next_revision;
  std::optional<MemberVersionCounts> counts;
};

class MemberCountsTest : public MemberVersionsTest,
                         public ::testing::WithParamInterface<CountsCase> {};

TEST_P(MemberCountsTest, TheUpdateCountsWhatChangedOrLeavesTheCountsOut) {
  const CountsCase& c = GetParam();
  const std::string id = seed_source("git-like", provider_record("repo", {"b"}, c.saved_revision));
  build_provider(c.listings, c.next_revision);
  auto refreshed = service().refresh_sources({RefreshSelection::Source{id}}, token_, 5);
  ASSERT_TRUE(refreshed.has_value()) << refreshed.error().error.message();
  // Every case expects one update, even when the revision stays the same or a listing is missing;
  // only its counts differ.
  ASSERT_EQ(refreshed->updates.size(), 1u);
  EXPECT_EQ(refreshed->updates[0].source_id, id);
  EXPECT_EQ(refreshed->updates[0].revision, c.next_revision);
  EXPECT_EQ(refreshed->updates[0].counts, c.counts);
}

// In the first case, c exists only in r2 (added), b goes from 1 to 2 (updated) and a is missing
// from r2 (deleted), which gives one of each. An unchanged revision gives three zeros, which is
// different from having no counts.
INSTANTIATE_TEST_SUITE_P(
    Cases, MemberCountsTest,
    ::testing::Values(CountsCase{"AddedUpdatedDeleted",
                                 {{"r1", {{"a", "1"}, {"b", "1"}}},
                                  {"r2", {{"b", "2"}, {"c", "1"}}}},
                                 "r1",
                                 "r2",
                                 MemberVersionCounts{1, 1, 1}},
                      CountsCase{"SameRevisionUnchanged",
                                 {{"r1", {{"a", "1"}}}},
                                 "r1",
                                 "r1",
                                 MemberVersionCounts{0, 0, 0}},
                      // Nothing was kept before: the saved revision has no listing.
                      CountsCase{"NothingBefore", {{"r2", {{"a", "1"}}}}, "r1", "r2", std::nullopt},
                      // The new revision cannot be listed.
                      CountsCase{"NothingAfter", {{"r1", {{"a", "1"}}}}, "r1", "r2", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MemberVersionsTest, AListingOfAnotherRevisionThanTheSavedOneGivesNoCounts) {
  const std::string id = seed_source("git-like", provider_record("repo", {"b"}, "r1"));
  build_provider({}, "r2");
  // Replaces the callback after the build; the service sees it because it uses the same provider
  // object. The label "elsewhere" matches neither r1 nor r2, so the members in the listing must
  // not be compared.
  provider_->on_listing = [](const SavedSourceRecord&) {
    return std::optional<SavedContentListing>(SavedContentListing{"elsewhere", {{"a", "1"}}});
  };
  auto refreshed = service().refresh_sources({RefreshSelection::Source{id}}, token_, 5);
  ASSERT_TRUE(refreshed.has_value());
  ASSERT_EQ(refreshed->updates.size(), 1u);
  EXPECT_FALSE(refreshed->updates[0].counts.has_value());
}

TEST_F(MemberVersionsTest, AProviderWithoutMemberVersionsIsNeverAskedForListings) {
  const std::string id = seed_source("git-like", provider_record("repo", {"b"}, "r1"));
  // r1 does have a listing here, so zero calls can only come from the missing capability and not
  // from missing data.
  build_provider({{"r1", {{"a", "1"}}}}, "r2", false);
  auto refreshed = service().refresh_sources({RefreshSelection::Source{id}}, token_, 5);
  ASSERT_TRUE(refreshed.has_value());
  // Without the capability there is no update at all, unlike a failed listing, which gives an
  // update without counts.
  EXPECT_TRUE(refreshed->updates.empty());
  EXPECT_EQ(listing_calls_, 0);
}

TEST_F(MemberVersionsTest, UpdateResultsKeepOnlyTheNewestUpdateOfEverySource) {
  const std::string first = seed_source("git-like", provider_record("first", {"b"}, "r1"));
  const std::string second = seed_source("git-like", provider_record("second", {"b"}, "r1"));
  build_provider({{"r1", {{"a", "1"}}}, {"r2", {{"a", "2"}}}}, "r2");
  // The operation ids are passed in so that the results of each refresh can be looked up
  // afterwards.
  auto both = service().refresh_sources({RefreshSelection::Provider{"git-like"}}, token_, 5,
                                        std::string("0190a000-0000-7000-8000-000000000001"));
  ASSERT_TRUE(both.has_value());
  ASSERT_EQ(both->updates.size(), 2u);
  // The first source is already at r2 and the provider answers r2 again. The new update still
  // replaces the one from the earlier operation.
  auto again = service().refresh_sources({RefreshSelection::Source{first}}, token_, 5,
                                         std::string("0190a000-0000-7000-8000-000000000002"));
  ASSERT_TRUE(again.has_value());

  auto older = service().source_update_results("0190a000-0000-7000-8000-000000000001");
  ASSERT_TRUE(older.has_value());
  // The earlier operation had two updates. The one for `first` now belongs to the later operation,
  // which leaves only `second`.
  ASSERT_EQ(older->size(), 1u);
  EXPECT_EQ((*older)[0].source_id, second);
  auto newer = service().source_update_results("0190a000-0000-7000-8000-000000000002");
  ASSERT_TRUE(newer.has_value());
  ASSERT_EQ(newer->size(), 1u);
  EXPECT_EQ((*newer)[0].source_id, first);
  // An unknown operation id gives an empty list, not an error.
  EXPECT_TRUE(service().source_update_results("unknown")->empty());

  // Removing a source forgets its updates; an operation left without any disappears.
  ASSERT_TRUE(service().remove_source(first).has_value());
  // The later operation only held the update of `first`, so nothing is left of it, while the
  // earlier one keeps its update of `second`.
  EXPECT_TRUE(service().source_update_results("0190a000-0000-7000-8000-000000000002")->empty());
  EXPECT_EQ(service().source_update_results("0190a000-0000-7000-8000-000000000001")->size(), 1u);
}

}  // namespace member_versions_test
}  // namespace corvane::discovery
