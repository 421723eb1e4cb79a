/*
 * Runs the journal's insert, payload and state functions against a test store and checks both what
 * they return and what the row holds afterwards. These functions report failure through three
 * result types, which the outcome() overloads turn into one text so that one table of cases can
 * cover them. The guard cases each seed at most one row "m", make one call and compare the row.
 * The separate tests below them cover inserts, duplicate ids, candidate checks, a poisoned
 * connection and a database locked by another writer.
 */
#include "corvane/persistence/journal/mutation_journal.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "corvane/persistence/testing/journal_test_support.hpp"

namespace corvane::persistence {
namespace mutation_journal_test {

using test_support::StoreTest;

// Every operation's outcome as one text: "" for success.
template <typename T>
std::string outcome(const LibraryResult<T>& result) {
  return result ? "" : result.error().message();
}
// Here the error is already a plain string, so it is compared as it stands.
template <typename T>
std::string outcome(const base::MessageResult<T>& result) {
  return result ? "" : result.error();
}
// The import functions fail with an enum that carries no text. The angle brackets mark these names
// as made up here, so "<busy>" cannot be mistaken for the "busy" text of the string results.
template <typename T>
std::string outcome(const ImportJournalResult<T>& result) {
  if (result) return "";
  switch (result.error()) {
    case ImportJournalError::busy:
      return "<busy>";
    case ImportJournalError::unfinished_work:
      return "<unfinished>";
    case ImportJournalError::state_failure:
      return "<state failure>";
  }
  // Reached only by an enum value that the switch does not name.
  return "?";
}

// One call made against one row. An empty state_after means that no row may exist afterwards, and
// payload_after is then not looked at.
struct GuardCase {
  const char* name;
  // The row "m" as seeded; empty kind: no row.
  std::string kind;
  // Used only when kind is not empty. The seeded payload is "old" in each case.
  std::string state;
  // Takes the store as an argument because the table is built outside any fixture, before the
  // store of a test exists.
  std::function<std::string(const StateStore&)> run;
  // The exact text expected from outcome(). It is also "" for calls that succeed without changing
  // anything, so only the fields below tell those from a real write.
  std::string error;
  // The row afterwards.
  std::string state_after;
  // "new" shows that the write landed, "old" that the row was left alone.
  std::string payload_after;
};

class JournalGuardTest : public StoreTest, public ::testing::WithParamInterface<GuardCase> {};

// For IngestPayloadOnCommittedRow this seeds an "ingest" row that is "committed" with payload
// "old", expects the "no longer prepared" text from the call, and then finds the row still
// "committed" and "old".
TEST_P(JournalGuardTest, ChangesOnlyTheRowItExpects) {
  const GuardCase& c = GetParam();
  if (!c.kind.empty()) seed_mutation("m", c.kind, c.state, "old");
  // A wrong outcome does not end the test, so the row is still compared and a failure shows both.
  EXPECT_EQ(c.run(store()), c.error);
  auto row = mutation("m");
  if (c.state_after.empty()) {
    EXPECT_FALSE(row.has_value());
  } else {
    // Must stop the test here, since the next lines dereference the optional.
    ASSERT_TRUE(row.has_value());
    EXPECT_EQ(row->first, c.state_after);
    EXPECT_EQ(row->second, c.payload_after);
  }
}

// A call that meets the wrong row behaves in one of two ways. roll_back_prepared_ingest and
// complete_managed_removal succeed and change nothing, while the payload and state updates return
// an error. Each rule needs a case where the row matches and one where it does not, or a function
// that ignores its guard would still pass.
std::vector<GuardCase> guard_cases() {
  const auto ingest_payload = [](const StateStore& s) {
    return outcome(update_ingest_payload(s, "m", "new"));
  };
  const auto content_payload = [](const StateStore& s) {
    return outcome(update_content_mutation_payload(s, "m", "new"));
  };
  const auto committed_payload = [](const StateStore& s) {
    return outcome(update_committed_payload(s, "m", "new"));
  };
  // Returns a closure that owns its copy of the state. The parameter is gone by the time a case
  // runs, so capturing it by reference would dangle.
  const auto state_to = [](std::string state) {
    return [state](const StateStore& s) { return outcome(update_mutation_state(s, "m", state)); };
  };
  // The ingest functions put "library repository failed: " before the reason. The content payload
  // functions return the bare reason, as their cases below show.
  const std::string not_prepared =
      "library repository failed: ingest mutation is no longer prepared";
  // Several functions share this refusal when the row is missing, of another state or already
  // finished.
  const std::string recovery = "application_recovery_required";
  return {
      {"IngestPayloadWhilePrepared", "ingest", "prepared", ingest_payload, "", "prepared", "new"},
      {"IngestPayloadOnCommittedRow", "ingest", "committed", ingest_payload, not_prepared,
       "committed", "old"},
      {"IngestPayloadOnOtherKind", "sync_skill", "prepared", ingest_payload, not_prepared,
       "prepared", "old"},
      {"IngestPayloadWithoutRow", "", "", ingest_payload, not_prepared, "", ""},
      {"RollBackPreparedIngestOfAnyKind", "sync_skill", "prepared",
       [](const StateStore& s) { return outcome(roll_back_prepared_ingest(s, "m")); }, "",
       "rolled_back", "old"},
      {"RollBackCommittedIngestChangesNothing", "ingest", "committed",
       [](const StateStore& s) { return outcome(roll_back_prepared_ingest(s, "m")); }, "",
       "committed", "old"},
      {"RollBackWithoutRowSucceeds", "", "",
       [](const StateStore& s) { return outcome(roll_back_prepared_ingest(s, "m")); }, "", "", ""},
      {"CompleteCommittedRemoval", "remove_managed", "committed",
       [](const StateStore& s) { return outcome(complete_managed_removal(s, "m")); }, "",
       "completed", "old"},
      {"CompletePreparedRemovalChangesNothing", "remove_managed", "prepared",
       [](const StateStore& s) { return outcome(complete_managed_removal(s, "m")); }, "",
       "prepared", "old"},
      {"CompleteOtherKindChangesNothing", "ingest", "committed",
       [](const StateStore& s) { return outcome(complete_managed_removal(s, "m")); }, "",
       "committed", "old"},
      {"ContentPayloadWhilePrepared", "sync_skill", "prepared", content_payload, "", "prepared",
       "new"},
      {"ContentPayloadOnCommittedRow", "sync_skill", "committed", content_payload,
       "content mutation is no longer prepared", "committed", "old"},
      {"CommittedPayloadWhileCommitted", "sync_skill", "committed", committed_payload, "",
       "committed", "new"},
      {"CommittedPayloadOnPreparedRow", "sync_skill", "prepared", committed_payload,
       "content mutation is no longer committed", "prepared", "old"},
      {"PreparedBatchPayload", "set_skill_applications", "prepared",
       [](const StateStore& s) { return outcome(update_prepared_payload(s, "m", "new")); }, "",
       "prepared", "new"},
      {"PreparedBatchPayloadOnCommittedRow", "set_skill_applications", "committed",
       [](const StateStore& s) { return outcome(update_prepared_payload(s, "m", "new")); },
       recovery, "committed", "old"},
      {"ConflictPayloadInNamedState", "resolve_agent_conflict", "committed",
       [](const StateStore& s) {
         // The last argument names the state the row must be in. It does not change the state: the
         // committed row stays committed and only its payload becomes "new".
         return outcome(update_agent_conflict_payload(s, "m", "new", "committed"));
       },
       "", "committed", "new"},
      {"ConflictPayloadExpectingCommittedOnPreparedRow", "resolve_agent_conflict", "prepared",
       [](const StateStore& s) {
         return outcome(update_agent_conflict_payload(s, "m", "new", "committed"));
       },
       recovery, "prepared", "old"},
      {"RestoreSaveWhilePrepared", "restore_agent_original", "prepared",
       [](const StateStore& s) { return outcome(upsert_prepared_mutation(s, false, "m", "new")); },
       "", "prepared", "new"},
      // A save that wrote nothing must not let the restore go on.
      {"RestoreSaveOnFinishedRowIsRefused", "restore_agent_original", "committed",
       [](const StateStore& s) { return outcome(upsert_prepared_mutation(s, false, "m", "new")); },
       recovery, "committed", "old"},
      {"RestoreSaveWithoutRowIsRefused", "", "",
       [](const StateStore& s) { return outcome(upsert_prepared_mutation(s, false, "m", "new")); },
       recovery, "", ""},
      {"SubagentPayloadWhileUnfinished", "configure_subagents", "committed",
       [](const StateStore& s) { return outcome(update_mutation_payload(s, "m", "new")); }, "",
       "committed", "new"},
      {"SubagentPayloadOnFinishedRowIsRefused", "configure_subagents", "rolled_back",
       [](const StateStore& s) { return outcome(update_mutation_payload(s, "m", "new")); },
       "subagent_storage_failed", "rolled_back", "old"},
      {"SubagentPayloadWithoutRowIsRefused", "", "",
       [](const StateStore& s) { return outcome(update_mutation_payload(s, "m", "new")); },
       "subagent_storage_failed", "", ""},
      {"ImportPayloadWhilePrepared", "import_account_snapshot", "prepared",
       [](const StateStore& s) { return outcome(update_import_payload(s, "new", "m")); }, "",
       "prepared", "new"},
      {"ImportPayloadOnCommittedRow", "import_account_snapshot", "committed",
       [](const StateStore& s) { return outcome(update_import_payload(s, "new", "m")); },
       "<unfinished>", "committed", "old"},
      {"FinishPrepared", "sync_skill", "prepared", state_to("rolled_back"), "", "rolled_back",
       "old"},
      {"FinishCommitted", "sync_skill", "committed", state_to("completed"), "", "completed", "old"},
      {"FinishAgainIsHarmless", "sync_skill", "completed", state_to("completed"), "", "completed",
       "old"},
      // A late call must not rewrite how a finished change ended.
      {"CompletedRowCannotBeRolledBack", "sync_skill", "completed", state_to("rolled_back"),
       recovery, "completed", "old"},
      {"RolledBackRowCannotBeCompleted", "sync_skill", "rolled_back", state_to("completed"),
       recovery, "rolled_back", "old"},
      {"FinishWithoutRowIsRefused", "", "", state_to("completed"), recovery, "", ""},
      {"MoveBackToPreparedIsRefused", "sync_skill", "committed", state_to("prepared"), recovery,
       "committed", "old"},
      {"BatchStateMovesLegacyRows", "enable_skill", "prepared",
       [](const StateStore& s) {
         return outcome(update_batch_mutation_state(s, "m", "rolled_back"));
       },
       "", "rolled_back", "old"},
      {"NativeStateKeepsHowAFinishedRowEnded", "configure_subagents", "completed",
       [](const StateStore& s) {
         // Both states are finished ones, yet moving from one to the other is refused, so a row
         // recorded as completed stays completed.
         return outcome(update_native_mutation_state(s, "m", "rolled_back"));
       },
       recovery, "completed", "old"},
      {"ImportStateByKind", "import_account_snapshot", "committed",
       [](const StateStore& s) {
         // The state comes before the id here, the reverse of update_mutation_state. Both are
         // strings, so swapped arguments would still compile.
         return outcome(update_mutation_state_by_kind(s, "completed", "m"));
       },
       "", "completed", "old"},
      {"ImportStateOnOtherKindIsRefused", "sync_skill", "committed",
       [](const StateStore& s) {
         // The call is the same as in the case above and only the row's kind differs. The function
         // is given no kind, so it must itself hold back from rows that are not imports.
         return outcome(update_mutation_state_by_kind(s, "completed", "m"));
       },
       "<unfinished>", "committed", "old"},
  };
}

// GoogleTest makes these names part of the test names, so they must be unique and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Journal, JournalGuardTest, ::testing::ValuesIn(guard_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Sets only the id, because insert_ingest_mutation is handed the payload as separate text.
PreparedIngest ingest_with_id(std::string id) {
  PreparedIngest ingest;
  ingest.operation_id = std::move(id);
  return ingest;
}

// insert_remove_managed_mutation takes no payload and writes the record itself as JSON. The item
// id is set so that it can be seen there; the other fields keep their defaults.
PreparedRemoval removal_with_id(std::string id) {
  PreparedRemoval removal;
  removal.operation_id = std::move(id);
  removal.item_id = "item";
  return removal;
}

// Each insert function gets its own id, so one table can hold a row from each of them.
TEST_F(StoreTest, InsertsArePreparedWithTheirKind) {
  ASSERT_TRUE(insert_ingest_mutation(store(), ingest_with_id("a"), "{\"i\":1}"));
  ASSERT_TRUE(insert_remove_managed_mutation(store(), removal_with_id("b")));
  ASSERT_TRUE(insert_remove_skill_mutation(store(), "c", "{}"));
  // The kind is chosen by the caller here, as it is for "f" below; the other functions set it
  // themselves. The nullptr stands for no candidate check.
  ASSERT_TRUE(insert_lifecycle_mutation(store(), "d", "restore_skill", "{}", nullptr));
  ASSERT_TRUE(insert_content_mutation(store(), "e", "{}", {}));
  ASSERT_TRUE(insert_application_mutation(store(), "f", "set_skill_applications", "{}"));
  ASSERT_TRUE(insert_agent_conflict_mutation(store(), "g", "{}"));
  // With true the function may create the row. The guard cases pass false, which only rewrites a
  // row that is still prepared.
  ASSERT_TRUE(upsert_prepared_mutation(store(), true, "h", "{}"));
  ASSERT_TRUE(insert_subagent_mutation(store(), "i", "{}"));
  ASSERT_TRUE(insert_import_mutation(store(), "j", "{}"));
  EXPECT_EQ(count("SELECT count(*) FROM mutations WHERE state = 'prepared'"), 10);
  // Ids are unique, so ten matches mean that each id carries exactly the kind paired with it. The
  // state count above could not show a swapped kind.
  EXPECT_EQ(count("SELECT count(*) FROM mutations WHERE "
                  "(id, kind) IN (VALUES ('a','ingest'),('b','remove_managed'),"
                  "('c','remove_skill'),('d','restore_skill'),('e','preserve_source_conflict'),"
                  "('f','set_skill_applications'),('g','resolve_agent_conflict'),"
                  "('h','restore_agent_original'),('i','configure_subagents'),"
                  "('j','import_account_snapshot'))"),
            10);
  EXPECT_EQ(mutation("a")->second, "{\"i\":1}");
  // Compared as exact text, so the order of the keys, the nulls and the default "pending" are all
  // part of what is checked.
  EXPECT_EQ(mutation("b")->second,
            "{\"operation_id\":\"b\",\"item_id\":\"item\",\"decision\":\"pending\","
            "\"center\":null,\"artifact\":null,\"skill_intents\":{}}");
}

TEST_F(StoreTest, ADuplicateIdFailsInEachConventionAndKeepsTheRow) {
  // The seeded row differs from what the inserts would write in kind, state and payload, so an
  // insert that replaced it would show at the end.
  seed_mutation("m", "sync_skill", "committed", "kept");
  auto library = insert_ingest_mutation(store(), ingest_with_id("m"), "x");
  ASSERT_FALSE(library);
  // Only a part is searched for, because SQLite adds the table and column after this text.
  EXPECT_NE(library.error().message().find("library repository failed: UNIQUE constraint failed"),
            std::string::npos)
      << library.error().message();
  auto text = insert_remove_skill_mutation(store(), "m", "x");
  ASSERT_FALSE(text);
  EXPECT_NE(text.error().find("UNIQUE constraint failed"), std::string::npos) << text.error();
  // The subagent and import functions answer with a fixed error in place of SQLite's own message.
  EXPECT_EQ(outcome(insert_subagent_mutation(store(), "m", "x")), "subagent_storage_failed");
  EXPECT_EQ(outcome(insert_import_mutation(store(), "m", "x")), "<state failure>");
  EXPECT_EQ(mutation("m"), (std::pair<std::string, std::string>{"committed", "kept"}));
}

TEST_F(StoreTest, AKindOutsideTheListIsRefusedByTheTable) {
  // The kind is passed through to the table as given, so it is the CHECK constraint that refuses
  // it and SQLite's message that comes back.
  auto inserted = insert_application_mutation(store(), "m", "apply_everything", "{}");
  ASSERT_FALSE(inserted);
  EXPECT_NE(inserted.error().find("CHECK constraint failed"), std::string::npos);
  EXPECT_FALSE(mutation("m").has_value());
}

TEST_F(StoreTest, CandidateChecksStopTheInsertAtTheFirstChangedCandidate) {
  // Counts the checks that ran, which the returned error alone cannot tell.
  int ran = 0;
  const CandidateCheck unchanged = [&](Connection&) -> base::MessageResult<void> {
    ++ran;
    return {};
  };
  const CandidateCheck changed = [&](Connection&) -> base::MessageResult<void> {
    ++ran;
    return std::unexpected(std::string("candidate_changed"));
  };
  // The first check passes and the second fails, so the count is 2. A third run would make it 3
  // and mean that checking went on after a refusal.
  EXPECT_EQ(outcome(insert_content_mutation(store(), "m", "{}", {unchanged, changed, unchanged})),
            "candidate_changed");
  EXPECT_EQ(ran, 2);
  // This function takes a single check instead of a list, and its failure text is passed on in the
  // same way.
  EXPECT_EQ(outcome(insert_lifecycle_mutation(store(), "n", "sync_skill", "{}", changed)),
            "candidate_changed");
  EXPECT_EQ(count("SELECT count(*) FROM mutations"), 0);
}

TEST_F(StoreTest, APoisonedConnectionReadsAsTheLibraryLockErrorInEachConvention) {
  {
    // The inner block ends the guard before the calls below, which need to lock the same
    // connection themselves.
    auto guard = store().lock_connection();
    ASSERT_TRUE(guard.has_value());
    guard->poison();
  }
  EXPECT_EQ(outcome(insert_ingest_mutation(store(), ingest_with_id("m"), "{}")),
            "library repository failed: database lock is poisoned");
  // No row "m" exists, which would otherwise give "application_recovery_required". Getting the
  // lock error shows that the lock is taken before the row is looked for.
  EXPECT_EQ(outcome(update_mutation_state(store(), "m", "completed")),
            "library repository failed: database lock is poisoned");
  EXPECT_EQ(outcome(insert_import_mutation(store(), "m", "{}")), "<state failure>");
}

// Another connection holds the write lock and this one does not wait: each convention reports
// its busy condition, and nothing is written.
TEST_F(StoreTest, ABusyDatabaseIsEachConventionsBusyCondition) {
  // Must come before the other connection takes the write lock, or the seeding itself would be
  // refused.
  seed_mutation("m", "sync_skill", "prepared", "kept");
  {
    auto guard = store().lock_connection();
    ASSERT_TRUE(guard.has_value());
    // With a timeout of 0 SQLite reports busy at once instead of retrying. The setting belongs to
    // the connection and outlives the guard.
    ASSERT_TRUE(guard->connection().set_busy_timeout(0).has_value());
  }
  auto other = raw_connection();
  // BEGIN IMMEDIATE takes the write lock straight away; a plain BEGIN would wait for the first
  // write and leave the calls below free to succeed.
  ASSERT_TRUE(other.execute_batch("BEGIN IMMEDIATE").has_value());

  // All three calls are made while the list is built, before the first pass of the loop, and the
  // list lives until the loop ends.
  for (const LibraryResult<void>& library :
       {insert_ingest_mutation(store(), ingest_with_id("a"), "{}"),
        update_ingest_payload(store(), "m", "x"), roll_back_prepared_ingest(store(), "m")}) {
    ASSERT_FALSE(library);
    // Busy is an error type of its own here, so callers can tell it apart without reading the
    // text.
    EXPECT_TRUE(library.error().is<content_contracts::LibraryError::Busy>())
        << library.error().message();
  }
  EXPECT_EQ(outcome(insert_remove_skill_mutation(store(), "b", "{}")), "busy");
  EXPECT_EQ(outcome(update_content_mutation_payload(store(), "m", "x")), "busy");
  EXPECT_EQ(outcome(update_mutation_state(store(), "m", "completed")), "busy");
  // Other storage failures of this function read "subagent_storage_failed", so busy must be picked
  // out before that text is chosen.
  EXPECT_EQ(outcome(insert_subagent_mutation(store(), "c", "{}")), "busy");
  EXPECT_EQ(outcome(update_native_mutation_state(store(), "m", "completed")), "busy");
  EXPECT_EQ(outcome(insert_import_mutation(store(), "d", "{}")), "<busy>");
  // Row "m" is a sync_skill, which this function answers with "<unfinished>" when it can write.
  // Busy has to win over that answer.
  EXPECT_EQ(outcome(update_mutation_state_by_kind(store(), "completed", "m")), "<busy>");

  ASSERT_TRUE(other.execute_batch("ROLLBACK").has_value());
  // Only the seeded row is there, so none of the refused inserts "a" to "d" left anything behind.
  EXPECT_EQ(count("SELECT count(*) FROM mutations"), 1);
  EXPECT_EQ(mutation("m"), (std::pair<std::string, std::string>{"prepared", "kept"}));
}

}  // namespace mutation_journal_test
}  // namespace corvane::persistence
