/*
 * Exercises claims on candidates and sources while the journal may hold unfinished changes. A
 * claim holds mutation.lock and compares what it covers with the scope that the build callback
 * gives for each unfinished entry. An overlap, or an entry without a scope, refuses the claim and
 * frees the lock; otherwise the returned guard keeps it until dropped. A source check commit
 * follows the same rules and adds a check by the caller. The remaining tests cover how scopes are
 * filled and how store errors are mapped.
 */
#include "corvane/persistence/journal/mutation_coordinator.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "corvane/persistence/testing/catalog_test_support.hpp"

namespace corvane::persistence {
namespace mutation_coordinator_test {

// Entries of kind "sync_skill" touch the center named by their payload (on agent "claude");
// every other kind cannot be scoped.
base::MessageResult<std::optional<MutationScope>> build(std::string_view kind,
                                                        std::string_view payload) {
  // No scope is not an error: it means the entry's reach is unknown, so it has to block every
  // claim.
  if (kind != "sync_skill") return std::nullopt;
  MutationScope scope;
  scope.center_ids = {std::string(payload)};
  scope.agent_ids = {"claude"};
  return scope;
}

class CoordinatorTest : public test_support::CatalogTest {
 protected:
  // The base set-up must run first, since the inserts need its store. The catalog then has center
  // A with origin "from-a", an item that shares only A's name, and an item with no tie to it.
  void SetUp() override {
    CatalogTest::SetUp();
    exec(
        "INSERT INTO sources (id, provider_id, provider_key, name, locator, revision, "
        "provider_state_json, metadata_json, status, present) "
        "VALUES ('other', 'git', 'other', 'n', 'l', 'r', '{}', '{}', 'ready', 1)");
    item("from-a");  // origin of center A
    center("A", "writer", "h");
    origin("A", "from-a");
    // An item of another source whose name has the key of A, and one unrelated item.
    exec(
        "INSERT INTO items (id, source_id, kind, name, relative_path, content_hash, "
        "read_token_json, present) VALUES ('same-name', 'other', 'skill', 'WRITER', 'w', '', "
        "'{}', 1), ('unrelated', 'other', 'skill', 'reader', 'r', '', '{}', 1)");
  }

  // Whether mutation.lock is free right now.
  bool lock_is_free() {
    // With a zero timeout the probe does not wait for a holder. A lock it does get is a temporary
    // that is released at the end of the statement, so probing does not change the answer.
    return acquire_file_lock(store().lock_path(), std::chrono::nanoseconds(0)).has_value();
  }

  StateStoreCoordinator coordinator() { return StateStoreCoordinator(store(), build); }
};

TEST_F(CoordinatorTest, AnEmptyJournalGrantsEveryClaimAndTheGuardHoldsTheLock) {
  auto coordinator = this->coordinator();
  {
    auto guard = coordinator.claim_candidates({"from-a", "same-name"});
    ASSERT_TRUE(guard) << guard.error().message;
    EXPECT_FALSE(lock_is_free());
  }
  EXPECT_TRUE(lock_is_free());
  // Claimed after the block, because the first guard would still hold the lock inside it.
  auto source = coordinator.claim_source("other");
  ASSERT_TRUE(source);
}

TEST_F(CoordinatorTest, UnscopableUnfinishedWorkRefusesEveryClaimAndReleasesTheLock) {
  for (const char* kind : {"ingest", "remove_managed"}) {
    // Both passes seed the id "m", so the earlier row has to go first.
    exec("DELETE FROM mutations");
    seed_mutation("m", kind, "prepared");
    // "unrelated" has no link to a center, so the refusal can come only from the entry that has no
    // scope.
    auto claimed = coordinator().claim_candidates({"unrelated"});
    ASSERT_FALSE(claimed);
    EXPECT_EQ(claimed.error(),
              (CoordinatorError{"state_incomplete", "managed storage has 1 incomplete mutation(s)",
                                false}));
    EXPECT_FALSE(coordinator().claim_source("other"));
    EXPECT_TRUE(lock_is_free());
  }
}

TEST_F(CoordinatorTest, CompletedEntriesWaitingForCleanUpNeverRefuse) {
  // The callback gives no scope for this kind, so a prepared entry would refuse the claim. Being
  // completed is what lets it pass.
  seed_mutation("m", "set_skill_applications", "completed");
  EXPECT_TRUE(coordinator().claim_candidates({"from-a"}));
}

TEST_F(CoordinatorTest, APendingChangeOfACenterRefusesItsOriginAndSameNameCandidates) {
  // The payload "A" is what the callback turns into the center id of the scope.
  seed_mutation("m", "sync_skill", "prepared", "A");
  // "from-a" is refused as the origin of A, and "same-name" because WRITER folds to A's key
  // "writer". "unrelated" has the key "reader", and an id without a row matches nothing, so both
  // are granted.
  const struct {
    std::vector<std::string> items;
    bool refused;
  } cases[] = {
      {{"from-a"}, true},
      {{"same-name"}, true},
      {{"unrelated"}, false},
      {{"no-such-item"}, false},
  };
  for (const auto& each : cases) {
    // The granted claim is a temporary, so its lock is gone before the next case asks for it.
    EXPECT_EQ(coordinator().claim_candidates(each.items).has_value(), !each.refused)
        << each.items[0];
  }
  // A source claim does not match by name: the other source only holds "same-name".
  EXPECT_TRUE(coordinator().claim_source("other"));
  // This source is refused through "from-a", the origin of A.
  EXPECT_FALSE(coordinator().claim_source("s"));
}

TEST_F(CoordinatorTest, CandidateScopeCollectsCentersAndTheirEntries) {
  exec(
      "INSERT INTO managed_entries (agent_id, entry_name, center_id, entry_path, "
      "expected_target_path, expected_artifact_hash) VALUES ('codex', 'writer', 'A', "
      "'/home/u/.codex/skills/writer', '/t', 'h')");
  // The name key "writer" leads to center A, and A's managed entry adds the agent "codex" and its
  // path. The unknown id "gone" stays in the item set, while A's origin "from-a" is not added to
  // it.
  auto with_names = scope_of_candidate_items(store(), {"same-name", "gone"}, true);
  ASSERT_TRUE(with_names);
  EXPECT_EQ(with_names->item_ids, (std::set<std::string>{"gone", "same-name"}));
  EXPECT_EQ(with_names->center_ids, (std::set<std::string>{"A"}));
  EXPECT_EQ(with_names->skill_name_keys, (std::set<std::string>{"writer"}));
  EXPECT_EQ(with_names->agent_ids, (std::set<std::string>{"codex"}));
  EXPECT_EQ(with_names->paths, (std::set<std::filesystem::path>{"/home/u/.codex/skills/writer"}));

  // Without name matching, "same-name" is the origin of no center, so nothing beyond the item
  // itself is reached.
  auto without = scope_of_candidate_items(store(), {"same-name"}, false);
  ASSERT_TRUE(without);
  EXPECT_TRUE(without->center_ids.empty());
  EXPECT_TRUE(without->skill_name_keys.empty());
}

TEST_F(CoordinatorTest, ASourceCheckCommitHoldsTheLockUntilDropped) {
  const std::function<std::string(const StateStoreError&)> convert =
      [](const StateStoreError& error) { return error.text(); };
  bool checked = false;
  {
    // The check runs before the commit is handed out, and the lock stays held after it for the
    // recording step.
    auto commit = begin_source_check_commit<std::string>(
        store(), "from-a", build, convert, [&](Connection&) -> base::MessageResult<void> {
          checked = true;
          return {};
        });
    ASSERT_TRUE(commit) << commit.error();
    EXPECT_TRUE(checked);
    EXPECT_FALSE(lock_is_free());
    // Runs a function on the store while the commit still holds the lock, and passes its result
    // back.
    EXPECT_EQ(commit->record([](const StateStore& s) { return s.root(); }), store().root());
  }
  EXPECT_TRUE(lock_is_free());

  // The check's own message must come back unchanged. The result is still in scope when the lock
  // is probed, but it holds an error and no lock.
  auto mismatch = begin_source_check_commit<std::string>(
      store(), "from-a", build, convert, [](Connection&) -> base::MessageResult<void> {
        return std::unexpected(
            std::string("source check terminal does not match its running operation"));
      });
  EXPECT_EQ(mismatch.error(), "source check terminal does not match its running operation");
  EXPECT_TRUE(lock_is_free());

  // The entry touches A, whose origin is "from-a", so this commit is refused even though its check
  // would succeed.
  seed_mutation("m", "sync_skill", "prepared", "A");
  auto refused = begin_source_check_commit<std::string>(
      store(), "from-a", build, convert,
      [](Connection&) -> base::MessageResult<void> { return {}; });
  EXPECT_EQ(refused.error(), "managed storage has 1 incomplete mutation(s)");
  EXPECT_TRUE(lock_is_free());
}

TEST(ScopeBuilders, EntryRecordsAndSubagentChangesFillTheirSets) {
  AgentEntryPlan entry;
  entry.agent_id = "claude";
  entry.root_path = "/home/u/.claude/skills";
  BatchMutation batch;
  // Both targets share one entry, so its agent and root path appear once in the sets. The second
  // center has no origin item, which leaves "i1" alone in the item set, and the missing directory
  // adds a path of its own.
  batch.targets.resize(2);
  batch.targets[0].center = test_support::snapshot("c1", "Writer", "h", "i1");
  batch.targets[0].entry = entry;
  batch.targets[1].center = test_support::snapshot("c2", "Reader", "h");
  batch.targets[1].entry = entry;
  batch.missing_directories = {"/home/u/.claude"};
  const auto scope = scope_of_entry_records(batch);
  EXPECT_EQ(scope.center_ids, (std::set<std::string>{"c1", "c2"}));
  EXPECT_EQ(scope.item_ids, (std::set<std::string>{"i1"}));
  EXPECT_EQ(scope.skill_name_keys, (std::set<std::string>{"reader", "writer"}));
  EXPECT_EQ(scope.agent_ids, (std::set<std::string>{"claude"}));
  EXPECT_EQ(scope.paths,
            (std::set<std::filesystem::path>{"/home/u/.claude", "/home/u/.claude/skills"}));
  EXPECT_TRUE(scope.subagent_ids.empty());

  // Names and skills from both sides of a change are collected: Reviewer and Critic give two name
  // keys, and the writer and reader lists give two skill keys.
  content_contracts::Subagent before{"s1", "Reviewer", "", "", 1, {{"writer"}}};
  content_contracts::Subagent after{"s1", "Critic", "", "", 2, {{"reader"}}};
  content_contracts::SubagentInstallation installation{
      "s1", "codex", 1, "/home/u", {{"/home/u/.codex/agents/critic.toml", {}}}};
  MutationScope changes;
  // Adds to the scope passed in rather than returning a new one. An installation with no earlier
  // side is accepted, and its file path is collected while its "/home/u" is not.
  scope_of_subagent_changes(changes, {{before, after}}, {{std::nullopt, installation}});
  EXPECT_EQ(changes.subagent_ids, (std::set<std::string>{"s1"}));
  EXPECT_EQ(changes.subagent_name_keys, (std::set<std::string>{"critic", "reviewer"}));
  EXPECT_EQ(changes.skill_name_keys, (std::set<std::string>{"reader", "writer"}));
  EXPECT_EQ(changes.agent_ids, (std::set<std::string>{"codex"}));
  EXPECT_EQ(changes.paths, (std::set<std::filesystem::path>{"/home/u/.codex/agents/critic.toml"}));
}

TEST(CoordinatorErrors, EachStoreErrorHasItsCodeAndOnlyBusyRetries) {
  EXPECT_EQ(coordinator_error_of(StateStoreError::busy()),
            (CoordinatorError{"busy", "another process is changing managed state", true}));
  EXPECT_EQ(coordinator_error_of(StateStoreError::unsupported_schema_version(2)).code,
            "unsupported_state");
  // The store's own text becomes the message, so the detail "x" survives the mapping to a general
  // code.
  EXPECT_EQ(coordinator_error_of(StateStoreError::unreadable("x")),
            (CoordinatorError{"state_failed", "state database is not readable: x", false}));
  EXPECT_EQ(coordinator_error_of(StateStoreError::filesystem("x")).code, "state_failed");
  EXPECT_EQ(coordinator_error_of(StateStoreError::recovery_failed("x")).code, "state_failed");
}

}  // namespace mutation_coordinator_test
}  // namespace corvane::persistence
