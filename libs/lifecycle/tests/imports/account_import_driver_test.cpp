/*
 * Runs run_account_import against a real state store and checks the order of its steps, the state
 * of the journal row and the digest of the library, after success and after failures at several
 * points. The fake steps record their calls and return errors set beforehand; the journal step
 * inserts a real mutation row, and the commit step hands the driver a prepared AccountImportCommit
 * to apply. SetUp seeds one skill, then takes the base digest that the driver compares with its
 * own capture. Failure fields have to be set before the run, since the steps read them as they are
 * called.
 */
#include "corvane/lifecycle/imports/account_import_driver.hpp"

#include <gtest/gtest.h>

#include "corvane/base/uuid.hpp"
#include "corvane/persistence/journal/mutation_journal.hpp"
#include "import_test_support.hpp"

namespace corvane::lifecycle {
namespace account_import_driver_test {

using Kind = AccountImportError::Kind;

// The import's steps: each records that it ran and fails when told to; the journal and the
// commit are the real ones.
class FakeImportSteps : public AccountImportSteps {
 public:
  AccountImportResult<void> verify_import_source_resolutions() override {
    return step("verify", fail_verify);
  }
  AccountImportResult<void> capture_account_snapshot(persistence::Connection& connection) override {
    calls.push_back("capture");
    if (fail_capture) return std::unexpected(*fail_capture);
    captured = test_support::digest_of_rows(connection);
    return {};
  }
  // This call adds nothing to `calls`, so a run that stops here shows the same list as one that
  // stops right after the capture. The driver compares the returned digest with its base and gives
  // stale_base when they differ.
  AccountImportResult<std::string> captured_snapshot_digest() override {
    if (fail_digest) {
      return std::unexpected(
          AccountImportError::snapshot_format(snapshot_format::SnapshotFormatError::invalid("x")));
    }
    return captured;
  }
  AccountImportResult<void> check_import_guard(const persistence::StateStore&) override {
    return step("guard", fail_guard);
  }
  AccountImportResult<void> prepare_account_import(const persistence::StateStore&,
                                                   std::string_view operation_id) override {
    prepared_id = std::string(operation_id);
    return step("prepare", std::nullopt);
  }
  // Without a real row here the driver would have no entry to move on to committed, completed or
  // rolled_back, and entry_state() would have nothing to read.
  AccountImportResult<void> save_account_import_journal(const persistence::StateStore& store,
                                                        std::string_view operation_id) override {
    calls.push_back("journal");
    auto inserted = persistence::insert_import_mutation(store, operation_id, "{}");
    if (!inserted) return std::unexpected(AccountImportError(Kind::state_failure));
    return {};
  }
  AccountImportResult<void> publish_account_import(const persistence::StateStore&) override {
    return step("publish", fail_publish);
  }
  // Works on a copy so that the template stays unchanged; only the entry id is filled in, as the
  // driver makes it during the run. The copy's pointers still lead to the fixture's commit steps
  // and clock, which have to outlive the run.
  AccountImportResult<AccountImportCommit> account_import_commit(
      std::string_view operation_id) override {
    calls.push_back("commit");
    AccountImportCommit result = commit;
    result.journal_entry_id = std::string(operation_id);
    return result;
  }
  AccountImportResult<void> roll_back_account_import_journal(
      const persistence::StateStore&) override {
    return step("roll_back", fail_roll_back);
  }
  AccountImportResult<void> finish_account_import_journal(const persistence::StateStore&) override {
    return step("finish", fail_finish);
  }
  std::string target_digest() const override { return commit.journal.target_digest; }
  std::vector<persistence::SnapshotDeviceProblem> collect_account_import_problems() const override {
    return problems;
  }

  AccountImportCommit commit;
  std::vector<persistence::SnapshotDeviceProblem> problems;
  std::optional<AccountImportError> fail_verify, fail_capture, fail_guard, fail_publish,
      fail_roll_back, fail_finish;
  bool fail_digest = false;
  std::vector<std::string> calls;
  std::string captured;
  std::string prepared_id;

 private:
  // Records the name before it looks at the failure, so a failing step is in the list too. For
  // example, a refused guard gives verify, capture, guard.
  AccountImportResult<void> step(const char* name, const std::optional<AccountImportError>& fail) {
    calls.push_back(name);
    if (fail) return std::unexpected(*fail);
    return {};
  }
};

class AccountImportDriverTest : public test_support::ImportStoreTest {
 protected:
  void SetUp() override {
    ImportStoreTest::SetUp();
    run("INSERT INTO centers(id, kind, name, normalized_name, artifact_hash) "
        "VALUES('center-review', 'skill', 'Review', 'review', 'v2-aaa')");
    AccountImportCommit& commit = steps_.commit;
    // Review matches the seeded row by key and hash, while Fresh exists only in the target, so the
    // import has both a row to keep and one to add, and the target digest differs from the base.
    commit.target.skills["review"] = {"review", std::nullopt, {{"/src", "skill", "review"}}};
    commit.target.skills["fresh"] = {"Fresh", std::nullopt, {}};
    commit.target.agents["codex"].skill_intents = {{"fresh", true}};
    commit.journal.hashes = {{"review", "v2-aaa"}, {"fresh", "v2-ccc"}};
    commit.journal.target_digest =
        test_support::digest_of_target(commit.target, commit.journal.hashes);
    commit.target.reviewed_digest = current_digest();
    commit.currency_check = [] { return true; };
    commit.steps = &commit_steps_;
    commit.clock = &clock_;
    commit_steps_.target = &commit.target;
    steps_.problems = {
        {"codex", persistence::SnapshotObjectKind::skill, "fresh", "agent_root_missing"}};
    base_digest_ = current_digest();
  }

  AccountImportResult<AccountImportRunResult> run_import() {
    return run_account_import(*store_, steps_, base_digest_, clock_);
  }

  std::int64_t entries() { return count("SELECT COUNT(*) FROM mutations"); }
  std::string entry_state() { return text("SELECT state FROM mutations"); }

  // mutation.lock was let go on the way out.
  void expect_lock_released() {
    auto lock = persistence::acquire_file_lock(store_->lock_path(), std::chrono::milliseconds(0));
    EXPECT_TRUE(lock.has_value());
  }

  FakeImportSteps steps_;
  test_support::FakeCommitSteps commit_steps_;
  base::ManualClock clock_{1720000000000};
  std::string base_digest_;
};

TEST_F(AccountImportDriverTest, JournalsPublishesCommitsAndCompletesTheImport) {
  auto result = run_import();
  ASSERT_TRUE(result.has_value()) << result.error().code();
  // The journal row is written before publish, so that a failed publish or commit has an entry to
  // roll back.
  EXPECT_EQ(steps_.calls, (std::vector<std::string>{"verify", "capture", "guard", "prepare",
                                                    "journal", "publish", "commit", "finish"}));
  const auto id = base::Uuid::parse(result->operation_id);
  ASSERT_TRUE(id.has_value());
  EXPECT_EQ(id->to_string(), result->operation_id);
  // Index 14 is the first digit of the third group, after 8 digits, a dash, 4 digits and a dash; 7
  // marks a time-ordered UUID.
  EXPECT_EQ(result->operation_id[14], '7');
  // The first twelve hex digits are the clock's milliseconds: 1720000000000 is 0x19077fd3000,
  // padded to 019077fd3000 and split by the dash after eight digits.
  EXPECT_EQ(result->operation_id.substr(0, 13), "019077fd-3000");
  EXPECT_EQ(steps_.prepared_id, result->operation_id);
  EXPECT_EQ(text("SELECT id FROM mutations"), result->operation_id);
  EXPECT_EQ(entry_state(), "completed");
  EXPECT_FALSE(result->cleanup_pending);
  EXPECT_EQ(result->target_digest, steps_.commit.journal.target_digest);
  EXPECT_EQ(result->device_problems, steps_.problems);
  EXPECT_EQ(current_digest(), steps_.commit.journal.target_digest);
  expect_lock_released();
}

TEST_F(AccountImportDriverTest, RefusesToStartOnTopOfUnfinishedWork) {
  ASSERT_TRUE(persistence::insert_application_mutation(
      *store_, "0190c3d2-0000-7000-8000-0000000000c1", "set_skill_applications", "{}"));
  auto result = run_import();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind(), Kind::unfinished_work);
  EXPECT_EQ(result.error().code(), "state_incomplete");
  // The check for unfinished work comes after verify and before capture, and the count of one
  // below shows that the refused run added no row of its own.
  EXPECT_EQ(steps_.calls, std::vector<std::string>{"verify"});
  EXPECT_EQ(entries(), 1);
  expect_lock_released();
}

TEST_F(AccountImportDriverTest, FailuresBeforeTheJournalLeaveTheStoreAsItWas) {
  struct Case {
    const char* name;
    std::function<void(FakeImportSteps&, std::string&)> arrange;
    Kind expected;
    std::vector<std::string> calls;
  };
  const std::vector<Case> cases = {
      {"unresolved source",
       [](auto& s, auto&) { s.fail_verify = AccountImportError::step("source_unresolved"); },
       Kind::step,
       {"verify"}},
      {"capture failed",
       [](auto& s, auto&) { s.fail_capture = AccountImportError(Kind::invalid_snapshot); },
       Kind::invalid_snapshot,
       {"verify", "capture"}},
      {"capture not encodable",
       [](auto& s, auto&) { s.fail_digest = true; },
       Kind::snapshot_format,
       {"verify", "capture"}},
      {"local skill changed since review",
       [](auto&, auto& base) { base = "older"; },
       Kind::stale_base,
       {"verify", "capture"}},
      {"guard refused",
       [](auto& s, auto&) {
         s.fail_guard = AccountImportError::step("agent_original_restore_required");
       },
       Kind::step,
       {"verify", "capture", "guard"}},
  };
  const std::string digest = current_digest();
  for (const auto& c : cases) {
    // New steps for each case, so that failure flags and recorded calls do not carry over. The
    // base is copied for the same reason, as one case overwrites it.
    FakeImportSteps steps;
    steps.commit = steps_.commit;
    std::string base = base_digest_;
    c.arrange(steps, base);
    auto result = run_account_import(*store_, steps, base, clock_);
    ASSERT_FALSE(result.has_value()) << c.name;
    EXPECT_EQ(result.error().kind(), c.expected) << c.name;
    EXPECT_EQ(steps.calls, c.calls) << c.name;
    EXPECT_EQ(entries(), 0) << c.name;
    EXPECT_EQ(current_digest(), digest) << c.name;
  }
  expect_lock_released();
}

TEST_F(AccountImportDriverTest, APublishFailureRollsTheImportBack) {
  steps_.fail_publish = AccountImportError::step("snapshot_publish_failed");
  auto result = run_import();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().code(), "snapshot_publish_failed");
  EXPECT_EQ(steps_.calls.back(), "roll_back");
  // The fake roll_back touches no row, so this state is written by the driver after the step
  // succeeds.
  EXPECT_EQ(entry_state(), "rolled_back");
  EXPECT_EQ(current_digest(), base_digest_);
  expect_lock_released();
}

TEST_F(AccountImportDriverTest, ACommitFailureRollsTheImportBackWithNothingWritten) {
  // The check is asked inside the commit, after publish has run, so this reaches the roll-back by
  // a later path than a publish failure does.
  steps_.commit.currency_check = [] { return false; };
  auto result = run_import();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind(), Kind::stale);
  EXPECT_EQ(steps_.calls.back(), "roll_back");
  EXPECT_EQ(entry_state(), "rolled_back");
  EXPECT_EQ(current_digest(), base_digest_);
}

TEST_F(AccountImportDriverTest, AFailedRollBackIsReportedAndLeavesTheEntryForRecovery) {
  steps_.fail_publish = AccountImportError::step("snapshot_publish_failed");
  steps_.fail_roll_back = AccountImportError::step("snapshot_rollback_failed");
  auto result = run_import();
  ASSERT_FALSE(result.has_value());
  // The roll-back's error replaces the publish error that led to it. The entry stays prepared, the
  // state from which recovery rolls an import back.
  EXPECT_EQ(result.error().code(), "snapshot_rollback_failed");
  EXPECT_EQ(entry_state(), "prepared");
  expect_lock_released();
}

TEST_F(AccountImportDriverTest, AFinishFailureStillSucceedsWithTheCleanUpPending) {
  steps_.fail_finish = AccountImportError::step("snapshot_finish_failed");
  auto result = run_import();
  ASSERT_TRUE(result.has_value()) << result.error().code();
  // By now the commit has been applied, so a failed finish is reported through this flag and not
  // as an error. The entry stops at committed instead of completed, and the library already has
  // the target digest.
  EXPECT_TRUE(result->cleanup_pending);
  EXPECT_EQ(entry_state(), "committed");
  EXPECT_EQ(current_digest(), steps_.commit.journal.target_digest);
  EXPECT_EQ(result->device_problems, steps_.problems);
  // Recovery completes the committed entry later.
  EXPECT_TRUE(
      persistence::update_mutation_state_by_kind(*store_, "completed", result->operation_id));
}

}  // namespace account_import_driver_test
}  // namespace corvane::lifecycle
