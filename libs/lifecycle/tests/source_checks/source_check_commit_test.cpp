// Storing source checks: the operation commit that always ends its operation, and the direct
// commit under mutation.lock, on a real store.
#include "corvane/lifecycle/source_checks/source_check_commit.hpp"

#include <gtest/gtest.h>

#include "corvane/persistence/testing/journal_test_support.hpp"

namespace corvane::lifecycle {
namespace source_check_commit_test {

// Seeds one source s1, item i1 and center c1, joined by an origins row, plus operation op1 in
// state running. The ids and the hash v2-old are repeated in terminal() and snapshot(), so a
// change to one of these SQL texts has to be made there too.
class SourceCheckCommitTest : public persistence::test_support::StoreTest {
 protected:
  void SetUp() override {
    persistence::test_support::StoreTest::SetUp();
    exec(
        "INSERT INTO sources (id, provider_id, provider_key, name, locator, revision, "
        "provider_state_json, metadata_json, status, present) "
        "VALUES ('s1', 'local', 'k', 'Source', '/src', 'r1', '{\"n\":1}', '{}', 'ready', 1)");
    exec(
        "INSERT INTO items (id, source_id, kind, name, relative_path, content_hash, "
        "read_token_json, present) VALUES ('i1', 's1', 'skill', 'pdf', 'pdf', 'v2-h', '{}', 1)");
    exec(
        "INSERT INTO centers (id, kind, name, normalized_name, artifact_hash) "
        "VALUES ('c1', 'skill', 'PDF', 'pdf', 'v2-old')");
    exec("INSERT INTO origins VALUES ('c1', 'i1')");
    // The same builder makes the running row and the later terminals, so a terminal differs from
    // the stored operation just by its state unless a test alters another field.
    ASSERT_TRUE(persistence::record_source_operation(
        store(), terminal(persistence::SourceOperationState::running)));
  }

  SourceOperationTerminal terminal(persistence::SourceOperationState state) {
    SourceOperationTerminal t;
    t.id = "op1";
    t.kind = persistence::SourceOperationKind::check_content;
    t.state = state;
    t.provider_id = "local";
    t.source_id = "s1";
    t.targets = {"c1", "i1"};
    return t;
  }

  // The checked hash equals the artifact_hash seeded for c1, so this snapshot fits the center
  // until a test changes it. The time is a parameter so that two stored checks can be told apart.
  persistence::ContentSourceSnapshot snapshot(std::int64_t at = 10) {
    persistence::ContentSourceSnapshot s;
    s.state = persistence::SourceCheckState::unchanged;
    s.source_id = "s1";
    s.checked_artifact_hash = "v2-old";
    s.checked_at = at;
    return s;
  }

  // Reads what a check would see at its start. The guard ends with the return, so the connection
  // is free again before a commit needs it.
  SourceCheckFacts facts() {
    auto guard = store().lock_connection();
    return read_source_check_facts(guard->connection(), "op1", "c1").value();
  }

  // The message column may be NULL, and coalesce turns that into an empty text because the row is
  // read into plain strings.
  std::pair<std::string, std::string> operation_row() {
    auto guard = store().lock_connection();
    auto [state, message] =
        guard->connection()
            .query_row(
                "SELECT state, coalesce(message, '') FROM source_operations WHERE id = 'op1'",
                persistence::read_columns<std::string, std::string>)
            .value();
    return {state, message};
  }

  // Nothing is unfinished in these tests except what a test journals itself, which blocks.
  persistence::EntryScopeBuilder scopes =
      [](std::string_view,
         std::string_view) -> base::MessageResult<std::optional<persistence::MutationScope>> {
    // A successful result holding no scope, which differs from an error of the builder itself.
    return std::optional<persistence::MutationScope>();
  };
};

TEST_F(SourceCheckCommitTest, AFinishedCheckIsStoredAndItsOperationCompleted) {
  auto done = commit_source_check_operation(
      store(), scopes, facts(), terminal(persistence::SourceOperationState::completed), snapshot());
  ASSERT_TRUE(done.has_value()) << done.error();
  EXPECT_EQ(operation_row().first, "completed");
  // The time 10 is the default of snapshot(), so this shows that the same call that completed the
  // operation also stored the check.
  EXPECT_EQ(load_source_check(store(), "c1").value()->checked_at, 10);
}

TEST_F(SourceCheckCommitTest, ARefusedCommitStillEndsTheOperationAndStoresNothing) {
  // Read once, before the loop, so all cases are judged against the same starting facts. Each undo
  // must therefore bring back exactly these values, or the next case would be stale because of the
  // previous one.
  const SourceCheckFacts seen = facts();
  // The cases alter the center's name, the provider state and the presence of a stored check. In
  // the second, 1 becomes 1.0: equal as a number, but another number kind, and that is enough to
  // count as changed.
  struct Case {
    const char* change;
    const char* undo;
  };
  // Each change happens between the start of the check and its commit.
  const Case cases[] = {
      {"UPDATE centers SET name = 'PDF2'", "UPDATE centers SET name = 'PDF'"},
      {"UPDATE sources SET provider_state_json = '{\"n\":1.0}'",
       "UPDATE sources SET provider_state_json = '{\"n\":1}'"},
      {"INSERT INTO source_checks (center_id, state, checked_artifact_hash, checked_at) VALUES "
       "('c1', 'failed', 'v2-old', 1)",
       "DELETE FROM source_checks"},
  };
  for (const Case& c : cases) {
    // The round before ended the operation as failed. Without this reset the next commit would
    // meet a finished operation and answer with a terminal mismatch instead of stale.
    exec("UPDATE source_operations SET state = 'running', message = NULL");
    exec(c.change);
    auto refused = commit_source_check_operation(
        store(), scopes, seen, terminal(persistence::SourceOperationState::completed), snapshot());
    ASSERT_FALSE(refused.has_value()) << c.change;
    EXPECT_EQ(refused.error(), ManagedStateError::stale()) << c.change;
    // The terminal asked for completed, yet the row says failed, and the message is the display
    // text of the stale error.
    EXPECT_EQ(operation_row(),
              (std::pair<std::string, std::string>{"failed", "source check facts changed"}))
        << c.change;
    // The undo has to come before the count, since the last case puts a row into source_checks
    // itself.
    exec(c.undo);
    EXPECT_EQ(count("SELECT COUNT(*) FROM source_checks"), 0);
  }
}

TEST_F(SourceCheckCommitTest, AnOperationSomeoneElseFinishedIsLeftAsItIs) {
  const SourceCheckFacts seen = facts();
  exec("UPDATE source_operations SET state = 'cancelled'");
  // The facts still hold here, so the state of the row is the sole reason for the refusal. An
  // operation that is already cancelled is not rewritten to failed.
  auto refused = commit_source_check_operation(
      store(), scopes, seen, terminal(persistence::SourceOperationState::completed), snapshot());
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), ManagedStateError::failed(k_terminal_mismatch));
  EXPECT_EQ(operation_row().first, "cancelled");
  EXPECT_EQ(count("SELECT COUNT(*) FROM source_checks"), 0);

  // A terminal without a source id never matches: SQL equality with NULL is never true.
  exec("UPDATE source_operations SET state = 'running'");
  auto no_source = terminal(persistence::SourceOperationState::completed);
  no_source.source_id.reset();
  EXPECT_EQ(commit_source_check_operation(store(), scopes, seen, no_source, std::nullopt).error(),
            ManagedStateError::failed(k_terminal_mismatch));
  // This row was still running, so the refusal closes it, although the terminal's missing source
  // id kept it from matching. Compare the cancelled row above, which stayed untouched.
  EXPECT_EQ(operation_row().first, "failed");
}

TEST_F(SourceCheckCommitTest, ARefusedCancelledCheckEndsAsCancelled) {
  const SourceCheckFacts seen = facts();
  // Makes the facts stale, so the commit is refused even though there is no snapshot to store.
  exec("UPDATE centers SET artifact_hash = 'v2-new'");
  auto cancelled = terminal(persistence::SourceOperationState::cancelled);
  cancelled.message = "cancelled by the user";
  EXPECT_EQ(commit_source_check_operation(store(), scopes, seen, cancelled, std::nullopt).error(),
            ManagedStateError::stale());
  // A terminal that was already cancelled keeps its own state and message. The stale error goes to
  // the caller and does not replace the user's reason in the row.
  EXPECT_EQ(operation_row(),
            (std::pair<std::string, std::string>{"cancelled", "cancelled by the user"}));
}

TEST_F(SourceCheckCommitTest, AnUnfinishedChangeOfTheItemEndsTheCheckAsNeedingRecovery) {
  // Facts and terminal are both in order, which leaves this prepared journal entry as the one
  // thing that can stop the commit.
  seed_mutation("m1", "remove_skill", "prepared");
  auto refused = commit_source_check_operation(
      store(), scopes, facts(), terminal(persistence::SourceOperationState::completed), snapshot());
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), ManagedStateError::recovery_required());
  // The operation does not wait for the recovery: it ends as failed at once, with the text of the
  // error as its message.
  EXPECT_EQ(operation_row(),
            (std::pair<std::string, std::string>{"failed", "managed state recovery is required"}));
}

TEST_F(SourceCheckCommitTest, TheDirectCommitNeedsTheOriginAndTheExpectedStoredCheck) {
  // Without an expected check it lands only while there is none.
  ASSERT_TRUE(store_source_check_result(store(), scopes, "c1", std::nullopt, snapshot(10)));
  // The first call stored a check, so expecting none is now wrong and the newer snapshot is
  // refused.
  EXPECT_EQ(store_source_check_result(store(), scopes, "c1", std::nullopt, snapshot(11)).error(),
            ManagedStateError::stale());
  // The expected check is the loaded one and not snapshot(10), because loading also fills in the
  // source name, which snapshot() leaves unset.
  const auto first = load_source_check(store(), "c1").value();
  ASSERT_TRUE(store_source_check_result(store(), scopes, "c1", first, snapshot(11)));
  EXPECT_EQ(count("SELECT COUNT(*) FROM source_checks WHERE checked_at = 11"), 1);

  // No origin: refused before mutation.lock is asked for, so a held lock does not delay it.
  exec(
      "INSERT INTO centers (id, kind, name, normalized_name, artifact_hash) "
      "VALUES ('c2', 'skill', 'Other', 'other', 'v2-x')");
  // Kept in a variable so that the lock is still held during the commit below, which must answer
  // stale and not busy.
  auto held = store().acquire_mutation_lock();
  ASSERT_TRUE(held.has_value());
  EXPECT_EQ(store_source_check_result(store(), scopes, "c2", std::nullopt, snapshot()).error(),
            ManagedStateError::stale());
}

TEST_F(SourceCheckCommitTest, DeletingAndReadingChecksOfSkillsThatLostTheirOrigin) {
  ASSERT_TRUE(store_source_check_result(store(), scopes, "c1", std::nullopt, snapshot()));
  // The check row outlives the item. It was stored with source id s1 and the sources row still
  // exists, yet both source fields read back empty, so code that shows a kept check must cope with
  // a missing source.
  exec("DELETE FROM items WHERE id = 'i1'");
  const auto kept = load_source_check(store(), "c1").value();
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(kept->source_id, std::nullopt);
  EXPECT_EQ(kept->source_name, std::nullopt);

  // Deleting works on a connection and not on the store, so the caller holds the lock across the
  // three calls.
  auto guard = store().lock_connection();
  // The result is the number of rows removed. Deleting again, or naming an unknown center, gives 0
  // and is no error.
  EXPECT_EQ(delete_source_check(guard->connection(), "c1").value(), 1u);
  EXPECT_EQ(delete_source_check(guard->connection(), "c1").value(), 0u);
  EXPECT_EQ(delete_source_check(guard->connection(), "no-such-center").value(), 0u);
}

}  // namespace source_check_commit_test
}  // namespace corvane::lifecycle
