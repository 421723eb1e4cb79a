/*
 * Checks how the kind and payload of a journal entry become a mutation scope, and how such scopes
 * decide whether another change may start. Both tests use the default builder extended with one
 * for sync_skill, whose payload here is simply a center id. The first test calls the builder
 * directly; the second seeds journal rows and lets the overlap check send their payloads through
 * it.
 */
#include <gtest/gtest.h>

#include "corvane/lifecycle/recovery/managed_state_composition.hpp"
#include "corvane/persistence/journal/mutation_scope.hpp"
#include "recovery_test_support.hpp"

namespace corvane::lifecycle::recovery {
namespace scope_dispatch_test {

class ScopeDispatchTest : public test_support::RecoveryTest {
 protected:
  static persistence::MutationScope center_scope(const std::string& center) {
    persistence::MutationScope scope;
    scope.center_ids.insert(center);
    return scope;
  }
  // A content change's scope: the center named by its payload.
  static persistence::PendingScopeBuilders content_scopes() {
    persistence::PendingScopeBuilders extra;
    extra.emplace("sync_skill",
                  [](std::string_view payload) -> base::MessageResult<persistence::MutationScope> {
                    // Gives the tests a payload that cannot be read, to show that a builder's
                    // error comes through unchanged.
                    if (payload == "bad") return std::unexpected(std::string("unreadable sync"));
                    return center_scope(std::string(payload));
                  });
    return extra;
  }
};

TEST_F(ScopeDispatchTest, EachKindIsScopedByItsOwnBuilderAndOthersAreUnscoped) {
  const auto build = default_entry_scope_builder(content_scopes());

  auto subagents =
      build("configure_subagents", subagent_payload(skills_ / "role.md", skills_ / "s"));
  ASSERT_TRUE(subagents && *subagents) << subagents.error();
  // Only the role file is in the scope; the staging path from the same payload is not.
  EXPECT_EQ((*subagents)->paths, (std::set<std::filesystem::path>{skills_ / "role.md"}));

  auto sync = build("sync_skill", "c1");
  ASSERT_TRUE(sync && *sync);
  EXPECT_EQ(**sync, center_scope("c1"));
  EXPECT_EQ(build("sync_skill", "bad").error(), "unreadable sync");
  EXPECT_FALSE(build("restore_agent_original", "{}"));  // its reader's message

  for (const char* kind : {"ingest", "remove_managed", "enable_skill", "disable_skill",
                           "repair_skill", "import_account_snapshot", "other"}) {
    // These kinds give a success that holds no scope, which differs from an error: the outer
    // result is true and the optional inside is empty.
    auto scope = build(kind, "c1");
    ASSERT_TRUE(scope) << kind;
    EXPECT_FALSE(scope->has_value()) << kind;
  }
}

TEST_F(ScopeDispatchTest, OverlapCheckRefusesOnlyWhatMeetsAPendingEntry) {
  const auto build = default_entry_scope_builder(content_scopes());
  seed_mutation("a", "sync_skill", "prepared", "c1");
  seed_mutation("b", "sync_skill", "completed", "c2");  // waits for clean-up only

  // The row for c2 is completed and the prepared one names c1, so nothing pending meets c2.
  EXPECT_TRUE(persistence::check_pending_mutation_overlap(store(), center_scope("c2"), build));
  EXPECT_EQ(persistence::check_pending_mutation_overlap(store(), center_scope("c1"), build).error(),
            "application_recovery_required");

  // An ingest entry has no scope to compare, so while it is pending even c2 is refused, which
  // passed above.
  seed_mutation("c", "ingest", "prepared", "{}");
  EXPECT_EQ(persistence::check_pending_mutation_overlap(store(), center_scope("c2"), build).error(),
            "application_recovery_required");
}

}  // namespace scope_dispatch_test
}  // namespace corvane::lifecycle::recovery
