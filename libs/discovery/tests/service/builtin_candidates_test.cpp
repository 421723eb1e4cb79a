// The guard that keeps decisions, translations and drafts away from the built-in source's
// candidates, over the real store.
#include "corvane/discovery/service/builtin_candidates.hpp"

#include <gtest/gtest.h>

#include "../support/discovery_fixture.hpp"
#include "corvane/base/message_result.hpp"

namespace corvane::discovery {
namespace builtin_candidates_test {

// Checks that candidates of the built-in source are refused while other ids pass, first through
// the service and then through the guard function alone. The service tests write sources, items
// and pending decisions straight into the store, so no provider has to scan anything. The guard
// test swaps in a store whose read fails.
class BuiltinCandidates : public testing::DiscoveryTest {
 protected:
  void SetUp() override { build(); }

  // A source with one pending item per id, straight into the store.
  void add_source(const std::string& source_id, const std::vector<std::string>& item_ids,
                  const std::string& provider = "local-directory") {
    // The ids are pasted into the SQL text, so they must not contain a single quote. The source id
    // also serves as provider_key, which keeps the rows of two sources distinct.
    exec(
        "INSERT INTO sources (id, provider_id, provider_key, name, locator, revision, "
        "provider_state_json, metadata_json, status, present) VALUES ('" +
        source_id + "', '" + provider + "', '" + source_id +
        "', 'Team', '/team', 'r1', '{}', '{}', 'ready', 1)");
    for (const auto& item_id : item_ids) {
      exec(
          "INSERT INTO items (id, source_id, kind, name, relative_path, content_hash, "
          "read_token_json, present) VALUES ('" +
          item_id + "', '" + source_id + "', 'skill', '" + item_id + "', '" + item_id +
          "', '', '{}', 1)");
      exec("INSERT INTO decisions (item_id, decision) VALUES ('" + item_id + "', 'pending')");
    }
  }
};

// A candidate store that cannot be read.
class UnreadableCandidates final : public persistence::DecisionStore {
 public:
  // Fails for every id, so the guard cannot mistake an unreadable store for an absent candidate.
  base::MessageResult<std::optional<persistence::StoredItem>> load_candidate_item(
      std::string_view) const override {
    return std::unexpected(std::string("database is locked"));
  }
  base::MessageResult<void> set_item_decision(std::string_view,
                                              persistence::Decision) const override {
    return {};
  }
};

TEST_F(BuiltinCandidates, OnlyCandidatesOfTheBuiltInSourceAreRefused) {
  add_source("other", {"item-other"});
  add_source("bundled", {"item-builtin"}, "bundled-skills");
  EXPECT_TRUE(service().refuse_builtin_candidates({"item-other"}).has_value());
  // An id with no stored item is not refused here, and neither is an empty list.
  EXPECT_TRUE(service().refuse_builtin_candidates({"item-absent"}).has_value());
  EXPECT_TRUE(service().refuse_builtin_candidates({}).has_value());
  // The second list puts the built-in item last, after an ordinary and an absent one, so a guard
  // that stopped at the first id would fail.
  for (const std::vector<std::string>& ids :
       {std::vector<std::string>{"item-builtin"}, {"item-other", "item-absent", "item-builtin"}}) {
    auto refused = service().refuse_builtin_candidates(ids);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().code(), "operation_not_supported");
    EXPECT_EQ(refused.error().message(), "Built-in Skills are managed in Skills");
  }
  EXPECT_EQ(builtin_skills_managed_error(),
            service().refuse_builtin_candidates({"item-builtin"}).error());
}

TEST(BuiltinCandidateGuard, AStoreThatCannotBeReadIsStateFailed) {
  // The store's own text becomes the message, under the code state_failed.
  auto refused = ensure_not_builtin_candidates(UnreadableCandidates(), {"item-other"});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code(), "state_failed");
  EXPECT_EQ(refused.error().message(), "database is locked");
}

}  // namespace builtin_candidates_test
}  // namespace corvane::discovery
