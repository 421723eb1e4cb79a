// Recovery of interrupted account imports by journal state, on a real store and home, with the
// snapshot import's finishing and roll-back stood in by doubles that run the real entry (and
// native) halves and record what they were asked.
#include "corvane/lifecycle/imports/account_import_recovery.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../import_entries/import_entries_test_support.hpp"
#include "corvane/json/record.hpp"
#include "corvane/json/record_writer.hpp"
#include "corvane/lifecycle/import_entries/import_entries_disk.hpp"
#include "corvane/lifecycle/imports/account_import_journal_updates.hpp"
#include "corvane/lifecycle/imports/account_import_progress.hpp"
#include "corvane/persistence/journal/mutation_journal.hpp"

namespace corvane::lifecycle {
namespace account_import_recovery_test {

using test_support::k_import_id;
using test_support::present;

// Each call is recorded under the journal's target_digest, before the failure test, so a refused
// journal still appears in `calls`. A failure is returned before the real work starts, which
// leaves the files and the row as they were.
class RecordingRecoverySteps final : public AccountImportRecoverySteps {
 public:
  base::MessageResult<void> roll_back_account_import_journal(
      const persistence::AccountImportJournal& journal,
      const persistence::StateStore&) const override {
    calls.push_back("roll_back " + journal.target_digest);
    if (fail_on == journal.target_digest) return std::unexpected(std::string("disk moved"));
    return roll_back_import_native_and_entries(journal);
  }
  base::MessageResult<void> finish_account_import_journal(
      const persistence::AccountImportJournal& journal,
      const persistence::StateStore&) const override {
    calls.push_back("finish " + journal.target_digest);
    if (fail_on == journal.target_digest) return std::unexpected(std::string("disk moved"));
    return finish_import_native_and_entries(journal);
  }

  // Mutable because the overridden methods are const.
  mutable std::vector<std::string> calls;
  std::string fail_on;
};

// Leaves imports interrupted at a chosen state, both on disk and in the mutations table, so that
// recover_account_imports can be run over them. The log helpers look only at the log of
// k_import_id, so an import under another id needs its own path.
class AccountImportRecoveryTest : public test_support::ImportEntriesTest {
 protected:
  // Plans and applies the import under `id` and leaves its row in `state`.
  persistence::AccountImportJournal interrupted_import(const std::string& id,
                                                       const std::string& state) {
    persistence::AccountImportJournal journal;
    // The id doubles as the digest, so an entry in steps_.calls tells which row was settled.
    journal.target_digest = id;
    auto context = context_;
    context.operation_id = id;
    auto planned = import_entries::plan_import_entries(store(), context);
    EXPECT_TRUE(planned.has_value());
    journal.entries = *planned;
    // The plan goes into the row before anything is applied, so every step that reaches the disk
    // belongs to a journaled import that recovery can find.
    EXPECT_TRUE(persistence::insert_import_mutation(store(), id, *json::to_record_text(journal))
                    .has_value());
    // Through this saver each step adds a record to the progress log and the row's payload stays
    // the plan, which is what an import cut off in prepared looks like.
    EXPECT_TRUE(import_entries::apply_import_entries(journal.entries,
                                                     account_import_journal_saver(store(), id))
                    .has_value());
    // A row leaves "prepared" only with its steps folded into the payload.
    if (state != "prepared") {
      // Folding also removes the log, so from here the payload alone has to describe every applied
      // step. The state is then set by plain SQL, which skips the finishing that a normal run
      // would do and leaves its residue on disk.
      EXPECT_TRUE(fold_account_import_progress(store(), id, journal).has_value());
      exec("UPDATE mutations SET state = ?1 WHERE id = ?2", state, id);
    }
    return journal;
  }

  // The same, as the previous build journaled it: the whole journal written into the row after
  // every step, no progress log.
  persistence::AccountImportJournal interrupted_import_in_the_old_form(const std::string& state) {
    persistence::AccountImportJournal journal;
    journal.target_digest = k_import_id;
    auto planned = import_entries::plan_import_entries(store(), context_);
    EXPECT_TRUE(planned.has_value());
    journal.entries = *planned;
    EXPECT_TRUE(
        persistence::insert_import_mutation(store(), k_import_id, *json::to_record_text(journal))
            .has_value());
    // Steps are applied to a copy, and the callback puts the latest state back into the journal
    // before writing the whole of it, so the row holds each step as soon as it is done. The step
    // argument goes unused because this form does not record steps one by one.
    persistence::Entries entries = journal.entries;
    EXPECT_TRUE(
        import_entries::apply_import_entries(entries, [&](const persistence::Entries& current,
                                                          import_entries::ImportEntriesStep) {
          journal.entries = current;
          return update_account_import_journal(store(), k_import_id, journal);
        }).has_value());
    if (state != "prepared") {
      exec("UPDATE mutations SET state = ?1 WHERE id = ?2", state, std::string(k_import_id));
    }
    EXPECT_FALSE(present(progress_log()));
    return journal;
  }

  std::filesystem::path progress_log() {
    return account_import_progress_path(store(), k_import_id);
  }

  std::string log_text() {
    std::ifstream in(progress_log(), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  void append_to_log(const std::string& text) {
    std::ofstream(progress_log(), std::ios::binary | std::ios::app) << text;
  }

  // A missing row gives an empty state, so a comparison fails instead of reading an empty
  // optional.
  std::string state_of(const std::string& id) {
    return mutation(id).value_or(std::pair{"", ""}).first;
  }

  RecordingRecoverySteps steps_;
};

TEST_F(AccountImportRecoveryTest, APreparedImportIsRolledBack) {
  // Taken before the import is planned, so the comparison at the end also catches folders and
  // staging that the import made and the roll-back left.
  const auto before = disk();
  interrupted_import(k_import_id, "prepared");
  ASSERT_TRUE(recover_account_imports(store(), steps_).has_value());
  EXPECT_EQ(state_of(k_import_id), "rolled_back");
  EXPECT_EQ(disk(), before);
  EXPECT_EQ(steps_.calls, std::vector<std::string>{std::string("roll_back ") + k_import_id});
}

TEST_F(AccountImportRecoveryTest, ACommittedImportIsFinished) {
  const persistence::AccountImportJournal journal = interrupted_import(k_import_id, "committed");
  // The text is read once and asked about twice: the answer comes from what is on disk at the
  // paths it names, so it turns from true to false though the string is the same.
  const auto payload = mutation(k_import_id)->second;
  EXPECT_EQ(account_import_has_leftovers(payload), true);
  ASSERT_TRUE(recover_account_imports(store(), steps_).has_value());
  EXPECT_EQ(state_of(k_import_id), "completed");
  EXPECT_EQ(account_import_has_leftovers(payload), false);
  EXPECT_TRUE(present(scene_.entry("codex", "review")));
  // The third planned target has to be a replacement here, as if_replace() is read without a
  // check; finishing must remove its staged old entry and keep the new one.
  EXPECT_FALSE(present(*journal.entries.targets[2].change.if_replace()->old_staging));
}

TEST_F(AccountImportRecoveryTest, ACompletedImportWithResidueIsCleanedAndASecondRunChangesNothing) {
  interrupted_import(k_import_id, "completed");
  const auto payload = mutation(k_import_id)->second;
  // A completed row can still have residue on disk, so recovery cannot pass over rows by state
  // alone.
  EXPECT_EQ(import_account_snapshot_cleanup_pending(payload), true);
  ASSERT_TRUE(recover_account_imports(store(), steps_).has_value());
  EXPECT_EQ(state_of(k_import_id), "completed");
  EXPECT_EQ(import_account_snapshot_cleanup_pending(payload), false);

  const auto settled = disk();
  ASSERT_TRUE(recover_account_imports(store(), steps_).has_value());
  EXPECT_EQ(disk(), settled);
  EXPECT_EQ(state_of(k_import_id), "completed");
}

TEST_F(AccountImportRecoveryTest, RowsAreSettledInIdOrderAndTheFirstFailureStopsTheRun) {
  // The journals carry no entries, so only the order of calls and the states matter. The ids
  // ascend with the rows, and the states are mixed to show that the order comes from the id and
  // not from the state.
  seed_mutation("0190a1b2-0000-7000-8000-000000000001", "import_account_snapshot", "committed",
                R"({"target_digest":"first","artifacts":[],"hashes":{}})");
  seed_mutation("0190a1b2-0000-7000-8000-000000000002", "import_account_snapshot", "prepared",
                R"({"target_digest":"second","artifacts":[],"hashes":{}})");
  seed_mutation("0190a1b2-0000-7000-8000-000000000003", "import_account_snapshot", "committed",
                R"({"target_digest":"third","artifacts":[],"hashes":{}})");
  seed_mutation("0190a1b2-0000-7000-8000-000000000004", "import_account_snapshot", "rolled_back",
                R"({"target_digest":"fourth","artifacts":[],"hashes":{}})");
  // Stops the run at the second row: the first stays completed, and the third stays committed
  // because it is never reached.
  steps_.fail_on = "second";

  auto recovered = recover_account_imports(store(), steps_);
  ASSERT_FALSE(recovered.has_value());
  EXPECT_EQ(recovered.error().text(),
            "managed storage recovery failed: account import recovery required");
  EXPECT_EQ(steps_.calls, (std::vector<std::string>{"finish first", "roll_back second"}));
  EXPECT_EQ(state_of("0190a1b2-0000-7000-8000-000000000001"), "completed");
  EXPECT_EQ(state_of("0190a1b2-0000-7000-8000-000000000002"), "prepared");
  EXPECT_EQ(state_of("0190a1b2-0000-7000-8000-000000000003"), "committed");

  steps_.fail_on.clear();
  steps_.calls.clear();
  ASSERT_TRUE(recover_account_imports(store(), steps_).has_value());
  // The first row is completed by now and is still finished again, so finishing has to be
  // repeatable. The rolled_back row is not handed to the steps at all.
  EXPECT_EQ(steps_.calls,
            (std::vector<std::string>{"finish first", "roll_back second", "finish third"}));
  EXPECT_EQ(state_of("0190a1b2-0000-7000-8000-000000000004"), "rolled_back");
}

TEST_F(AccountImportRecoveryTest, AnUnreadableJournalIsARecoveryErrorAndNotALeftoverAnswer) {
  seed_mutation("0190a1b2-0000-7000-8000-000000000001", "import_account_snapshot", "prepared",
                R"({"target_digest":1})");
  auto recovered = recover_account_imports(store(), steps_);
  ASSERT_FALSE(recovered.has_value());
  EXPECT_EQ(recovered.error().kind(), persistence::StateStoreError::Kind::recovery_failed);
  EXPECT_TRUE(steps_.calls.empty());
  EXPECT_EQ(state_of("0190a1b2-0000-7000-8000-000000000001"), "prepared");
  EXPECT_EQ(account_import_has_leftovers(R"({"target_digest":1})").error(),
            "invalid account import journal");
}

TEST_F(AccountImportRecoveryTest, AStagedArtifactStillPresentIsALeftover) {
  const std::filesystem::path staged = scene_.content_root / ".staging" / "op" / "x";
  std::string payload = R"({"target_digest":"d","artifacts":[{"key":"k","descriptor":{)"
                        R"("operation_id":"op","artifact_hash":"h","staged_path":")" +
                        staged.string() + R"(","final_path":"/f"},"existed":false}],"hashes":{}})";
  // Nothing exists at staged_path yet; the same payload answers true once a file lies under it.
  EXPECT_EQ(account_import_has_leftovers(payload), false);
  test_support::write_file(staged / "SKILL.md", "x");
  EXPECT_EQ(account_import_has_leftovers(payload), true);
}

TEST_F(AccountImportRecoveryTest, EachStepAppendsOneRecordAndLeavesThePayloadAsPlanned) {
  const auto before = disk();
  interrupted_import(k_import_id, "prepared");
  const auto row = *mutation(k_import_id);
  // Two created folders and five targets: seven records, and the row still holds the plan.
  auto stored = json::read_stored_record<persistence::AccountImportJournal>(row.second);
  ASSERT_TRUE(stored.has_value());
  // A folder's identity is known only after it is created, so an empty one shows that the row
  // still holds the plan.
  EXPECT_FALSE(stored->entries.directories[0].identity.has_value());
  const std::string log = log_text();
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 7);
  // A record is the size of its own step, far from a copy of the journal.
  for (std::size_t start = 0, end; (end = log.find('\n', start)) != std::string::npos;
       start = end + 1) {
    EXPECT_LT(end - start, row.second.size() / 2) << log.substr(start, end - start);
  }

  ASSERT_TRUE(recover_account_imports(store(), steps_).has_value());
  EXPECT_EQ(state_of(k_import_id), "rolled_back");
  EXPECT_EQ(disk(), before);
  EXPECT_FALSE(present(progress_log()));
}

TEST_F(AccountImportRecoveryTest, ARowThatLeftPreparedHoldsEveryStepWithoutItsLog) {
  const persistence::AccountImportJournal journal = interrupted_import(k_import_id, "committed");
  EXPECT_FALSE(present(progress_log()));
  auto stored =
      json::read_stored_record<persistence::AccountImportJournal>(mutation(k_import_id)->second);
  ASSERT_TRUE(stored.has_value());
  // The journal in memory holds every applied step, so equality shows that folding lost none of
  // them.
  EXPECT_EQ(*stored, journal);
}

// Rows journaled by the previous build carry their progress in the payload and have no log.
class OldFormJournalTest : public AccountImportRecoveryTest,
                           public ::testing::WithParamInterface<const char*> {};

TEST_P(OldFormJournalTest, AJournalWrittenByThePreviousBuildStillRecovers) {
  const std::string state = GetParam();
  const auto before = disk();
  const persistence::AccountImportJournal journal = interrupted_import_in_the_old_form(state);
  ASSERT_TRUE(recover_account_imports(store(), steps_).has_value());
  if (state == "prepared") {
    EXPECT_EQ(state_of(k_import_id), "rolled_back");
    EXPECT_EQ(disk(), before);
  } else {
    EXPECT_EQ(state_of(k_import_id), "completed");
    EXPECT_TRUE(present(scene_.entry("codex", "review")));
    EXPECT_FALSE(present(*journal.entries.targets[2].change.if_replace()->old_staging));
    EXPECT_EQ(account_import_has_leftovers(mutation(k_import_id)->second), false);
  }
}

INSTANTIATE_TEST_SUITE_P(States, OldFormJournalTest, ::testing::Values("prepared", "committed"));

TEST_F(AccountImportRecoveryTest, ALineCutShortAtTheEndOfTheLogIsIgnored) {
  const auto before = disk();
  interrupted_import(k_import_id, "prepared");
  // No newline ends this record, so it counts as a write cut off midway and is dropped, while the
  // seven records before it still apply. A bad line that does end in a newline stops recovery, as
  // the next test shows.
  append_to_log(R"({"step":"target","index":4,"value":{"Crea)");
  ASSERT_TRUE(recover_account_imports(store(), steps_).has_value());
  EXPECT_EQ(state_of(k_import_id), "rolled_back");
  EXPECT_EQ(disk(), before);
}

// A log that does not fit its journal is not guessed at: the import stays for the user to see.
TEST_F(AccountImportRecoveryTest, ARecordThatDoesNotFitTheJournalStopsRecovery) {
  // With five targets and two folders, target 5 and directory 2 are each one past the end. Target
  // 0 is in range, so there it is the value that does not fit the plan. The journal has no native
  // part, and the last two are an unknown step name and a line that is not JSON.
  const std::string records[] = {
      R"({"step":"target","index":5,"value":{"Remove":null}})"
      "\n",
      R"({"step":"target","index":0,"value":{"Remove":null}})"
      "\n",
      R"({"step":"directory","index":2,"value":null})"
      "\n",
      R"({"step":"native","index":0,"value":{}})"
      "\n",
      R"({"step":"other","index":0,"value":null})"
      "\n",
      "not a record\n",
  };
  interrupted_import(k_import_id, "prepared");
  const std::string log = log_text();
  const auto applied = disk();
  for (const std::string& record : records) {
    SCOPED_TRACE(record);
    // Rewrites the whole log as the good records plus one bad one, so each case is judged alone
    // and not by what the previous one left.
    std::ofstream(progress_log(), std::ios::binary | std::ios::trunc) << log << record;
    auto recovered = recover_account_imports(store(), steps_);
    ASSERT_FALSE(recovered.has_value());
    EXPECT_EQ(recovered.error().text(),
              "managed storage recovery failed: account import recovery required");
    EXPECT_EQ(state_of(k_import_id), "prepared");
    EXPECT_EQ(disk(), applied);
  }
  // The log is checked to its end before a step runs, so a bad last record stops the roll-back
  // before it touches a file.
  EXPECT_TRUE(steps_.calls.empty());
}

TEST_F(AccountImportRecoveryTest, TheBoundRowRecoveryHasTheDispatchSignature) {
  interrupted_import(k_import_id, "prepared");
  const ImportRowRecovery recover = bind_import_account_snapshot_recovery(steps_);
  const auto row = *mutation(k_import_id);
  ASSERT_TRUE(recover(store(), k_import_id, row.first, row.second).has_value());
  EXPECT_EQ(state_of(k_import_id), "rolled_back");
}

}  // namespace account_import_recovery_test
}  // namespace corvane::lifecycle
