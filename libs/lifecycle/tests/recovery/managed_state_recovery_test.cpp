/*
 * Checks the recovery run over a managed state store from two sides: replacement steps that record
 * their names pin the order and the stop rule, while journal rows and links seeded through the
 * shared fixture show what the real steps settle. Tests choose a failing step through `fail_at_`
 * and read the order back from `ran_`. A constant initialized at program start turns this same
 * binary into a lock-holding child when an environment variable is set, so that contention is
 * tested between two real processes.
 */
#include "corvane/lifecycle/recovery/managed_state_recovery.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "corvane/lifecycle/recovery/managed_state_composition.hpp"
#include "corvane/platform/testing/helper_child.hpp"
#include "recovery_test_support.hpp"

namespace corvane::lifecycle::recovery {
namespace managed_state_recovery_test {

namespace fs = std::filesystem;
using content_contracts::LibraryError;

constexpr const char* hold_lock_variable = "CORVANE_RECOVERY_TEST_HOLD_LOCK";

// In the second process: holds the lock file named by the variable until released.
[[maybe_unused]] const bool helper_ran = [] {
  // In the ordinary test process the variable is unset and this returns at once. In the child,
  // `_exit` below ends the process during initialization, so no test runs there.
  const char* path = std::getenv(hold_lock_variable);
  if (path == nullptr) return false;
  // The guard stays in scope across the wait below, so a lock that was gained is held until the
  // parent releases the child.
  auto lock = persistence::acquire_file_lock(path, std::chrono::seconds(5));
  // A lock that was not gained is reported too, so the parent reads "failed" where it expects
  // "holding" and stops at once.
  corvane::test_support::say_ready(lock ? "holding" : "failed");
  corvane::test_support::wait_for_release();
  ::_exit(lock ? 0 : 2);
}();

// The steps built here capture `this`, so they must not outlive the test object. recording_steps()
// replaces all six steps and settles no rows; injected() replaces two and leaves the others to
// recover_managed_state_with(), so seeded entry changes are really settled.
class ManagedStateRecoveryTest : public test_support::RecoveryTest {
 protected:
  // Steps that record their names in order; `fail_at` names the one that fails.
  ManagedStateRecoverySteps recording_steps() {
    ManagedStateRecoverySteps steps;
    // Makes a step for the kinds that fail with plain text. `name` is copied into the step because
    // this call has returned by the time the step runs, whereas `fail_at_` is read through `this`
    // when the step runs.
    auto text_step = [this](std::string name) -> TextRecoveryStep {
      return [this, name](const persistence::StateStore&) -> base::MessageResult<void> {
        // Recorded before the failure check, so a failing step is itself the last name in `ran_`.
        ran_.push_back(name);
        if (fail_at_ == name) return std::unexpected(name + " stuck");
        return {};
      };
    };
    // Written out because account imports and library operations return their own error types and
    // cannot come from text_step().
    steps.account_imports =
        [this](const persistence::StateStore&) -> persistence::StoreResult<void> {
      ran_.push_back("imports");
      // A store error keeps its own wording: the run reports "managed storage has 3 incomplete
      // mutation(s)", without the "managed storage recovery failed: " prefix that the text errors
      // get.
      if (fail_at_ == "imports")
        return std::unexpected(persistence::StateStoreError::incomplete_mutations(3));
      return {};
    };
    steps.subagent_configurations = text_step("subagents");
    steps.application_batches = text_step("batches");
    steps.skill_application_entries = text_step("entries");
    steps.lifecycle_mutations = text_step("lifecycle");
    steps.library_operations =
        [this](const persistence::StateStore&) -> persistence::LibraryResult<void> {
      ran_.push_back("library");
      // Reaches the caller as "library repository failed: x" behind the common prefix.
      if (fail_at_ == "library") return std::unexpected(LibraryError::repository("x"));
      return {};
    };
    return steps;
  }

  // The injected steps of the default run: account imports recorded, batches failing while
  // `fail_at_` says so.
  LifecycleRecoverySteps injected() {
    LifecycleRecoverySteps steps;
    steps.account_imports =
        [this](const persistence::StateStore&) -> persistence::StoreResult<void> {
      // Unlike in recording_steps(), this one ignores `fail_at_` and succeeds in each run.
      ran_.push_back("imports");
      return {};
    };
    steps.application_batches =
        [this](const persistence::StateStore&) -> base::MessageResult<void> {
      ran_.push_back("batches");
      if (fail_at_ == "batches") return std::unexpected(std::string("batch stuck"));
      return {};
    };
    return steps;
  }

  // Grows across runs within one test; a test that compares it after several runs has to clear it
  // between them.
  std::vector<std::string> ran_;
  // Empty means that no step fails, since no step has an empty name.
  std::string fail_at_;
};

TEST_F(ManagedStateRecoveryTest, RunsTheStepsInOrderAndStopsAtTheFirstFailure) {
  const struct {
    const char* fail_at;
    // For a failing case the list ends with the failing step, which shows that nothing after it
    // was called.
    std::vector<std::string> ran;
    // Null marks the case that must succeed.
    const char* error;
  } cases[] = {
      {"", {"imports", "subagents", "batches", "entries", "lifecycle", "library"}, nullptr},
      {"imports", {"imports"}, "managed storage has 3 incomplete mutation(s)"},
      {"batches",
       {"imports", "subagents", "batches"},
       "managed storage recovery failed: batches stuck"},
      {"lifecycle",
       {"imports", "subagents", "batches", "entries", "lifecycle"},
       "managed storage recovery failed: lifecycle stuck"},
      {"library",
       {"imports", "subagents", "batches", "entries", "lifecycle", "library"},
       "managed storage recovery failed: library repository failed: x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fail_at);
    // Without this the "imports" case would still hold the six names of the successful case before
    // its own.
    ran_.clear();
    fail_at_ = c.fail_at;
    auto result = recover_managed_state_store(store(), recording_steps());
    EXPECT_EQ(ran_, c.ran);
    if (c.error == nullptr) {
      EXPECT_TRUE(result) << result.error();
    } else {
      // Fatal, because the line below reads the error, which exists only in a failed result.
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().text(), c.error);
    }
    // The lock is let go however the run ended.
    EXPECT_TRUE(persistence::acquire_file_lock(store().lock_path(), std::chrono::milliseconds(0)));
  }
}

TEST_F(ManagedStateRecoveryTest, EmptyJournalSucceedsAndChangesNothing) {
  // Both injected steps are called even though the journal has no rows: the run does not look for
  // work before calling them. The entries folder must not appear as a side effect either.
  const std::string before = library_rows();
  ASSERT_TRUE(recover_managed_state_with(store(), injected()));
  EXPECT_EQ(ran_, (std::vector<std::string>{"imports", "batches"}));
  EXPECT_EQ(library_rows(), before);
  EXPECT_TRUE(fs::is_directory(target()));
  EXPECT_FALSE(present(store().content_root() / persistence::k_entries_folder));
}

TEST_F(ManagedStateRecoveryTest, FailingStepLeavesTheLaterEntriesAndASecondRunResumes) {
  // A "prepared" row with its link already in place is an enable cut off before its commit, which
  // recovery undoes.
  link(target(), entry());
  seed_mutation("m1", "enable_skill", "prepared", application_payload(entry()));
  fail_at_ = "batches";

  // Batches come before single entries in the run, so their failure leaves "m1" unreached: still
  // "prepared", with its link in place.
  auto first = recover_managed_state_with(store(), injected());
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().text(), "managed storage recovery failed: batch stuck");
  EXPECT_EQ(state_of("m1"), "prepared");
  EXPECT_TRUE(is_link(entry()));

  // With the failure gone the same journal row is picked up again, and this time the link is
  // removed and the row rolled back.
  fail_at_.clear();
  ASSERT_TRUE(recover_managed_state_with(store(), injected()));
  EXPECT_EQ(state_of("m1"), "rolled_back");
  EXPECT_FALSE(present(entry()));
}

// What is on disk under the store root and the agent home, as one text: a second run must not
// change it.
std::string tree_of(const fs::path& root) {
  std::string all;
  // The iterator does not enter linked folders by default, so an artifact linked from the agent
  // home is not listed a second time there.
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    all += it->path().lexically_relative(root).string();
    // The link's target is part of the text, so a link pointed elsewhere counts as a change. File
    // contents are not included.
    if (it->is_symlink()) all += " -> " + fs::read_symlink(it->path()).string();
    all += "\n";
  }
  return all;
}

TEST_F(ManagedStateRecoveryTest, MixedJournalSettlesEveryEntryAndASecondRunChangesNothing) {
  // Has to come before journal_managed_removal(), which removes the item and center seeded here.
  seed_managed_skill();
  link(target(), entry("enabled"));
  seed_mutation("m1", "enable_skill", "prepared", application_payload(entry("enabled")));
  // "m2" is cut off after its commit, with the old link still set aside. Recovery goes forward
  // here and clears the whole folder of "m2", not just the link, hence the check on the parent
  // path below.
  link(target(), staged_entry("m2"));
  seed_mutation("m2", "disable_skill", "committed", application_payload(entry("disabled")));
  // A settled row is left alone. This text is no stored record, so it also shows that its payload
  // is not decoded.
  seed_mutation("m3", "sync_skill", "rolled_back", "never read");
  // Moves the artifact away, so the links of "m1" and "m2" dangle when recovery meets them. It
  // must still find and remove them.
  const auto removal = journal_managed_removal("m4", true);
  seed_mutation("m5", "configure_subagents", "completed",
                subagent_payload(skills_ / "role.md", skills_ / ".corvane-m5-native"));

  ASSERT_TRUE(recover_managed_state_with(store(), injected()));
  EXPECT_EQ(state_of("m1"), "rolled_back");
  EXPECT_EQ(state_of("m2"), "completed");
  EXPECT_EQ(state_of("m3"), "rolled_back");
  EXPECT_EQ(state_of("m4"), "completed");
  EXPECT_EQ(state_of("m5"), "completed");
  EXPECT_FALSE(present(entry("enabled")));
  EXPECT_FALSE(present(staged_entry("m2").parent_path()));
  EXPECT_FALSE(present(removal.staged_path));
  EXPECT_FALSE(present(target()));
  // Asks the journal itself, with the default cleanup checks, whether anything is left to settle.
  auto listed =
      persistence::list_unfinished_mutations_port(store(), default_cleanup_checks(store()));
  ASSERT_TRUE(listed);
  EXPECT_TRUE(listed->empty());

  // Taken after the first run, so the second is measured against a settled store. `root_` also
  // covers the agent home, which lies below it.
  const std::string rows = library_rows();
  const std::string files = tree_of(root_);
  ASSERT_TRUE(recover_managed_state_with(store(), injected()));
  EXPECT_EQ(library_rows(), rows);
  EXPECT_EQ(tree_of(root_), files);
}

TEST_F(ManagedStateRecoveryTest, StepNotGivenFailsOnlyWhileItsKindsAreUnfinished) {
  ManagedStateRecoverySteps steps = managed_state_recovery_steps(LifecycleRecoverySteps{});
  // Takes one default step out again. The settled rows "i1" and "i2" do not need it, so the first
  // run still succeeds.
  steps.account_imports = nullptr;
  seed_mutation("i1", "import_account_snapshot", "completed", "{}");
  seed_mutation("i2", "import_account_snapshot", "rolled_back", "{}");
  ASSERT_TRUE(recover_managed_state_store(store(), steps));

  // One unsettled import is enough to need the missing step. The run fails at that point, so the
  // entry change "m1" is not settled either.
  seed_mutation("i3", "import_account_snapshot", "committed", "{}");
  link(target(), entry());
  seed_mutation("m1", "enable_skill", "prepared", application_payload(entry()));
  auto result = recover_managed_state_store(store(), steps);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text(),
            "managed storage recovery failed: no recovery step for import_account_snapshot");
  EXPECT_EQ(state_of("i3"), "committed");
  EXPECT_EQ(state_of("m1"), "prepared");
}

TEST_F(ManagedStateRecoveryTest, AccountImportsAreSettledByDefaultAndFirst) {
  // A plan that names no artifacts, entries or native change, so each row can be settled in its
  // direction without work on disk: "prepared" back to "rolled_back", "committed" on to
  // "completed".
  const std::string empty_plan =
      R"({"target_digest":"d","artifacts":[],"hashes":{},"entries":{"targets":[],)"
      R"("directories":[],"forgotten_relations":[],"problems":[]},"native":null})";
  seed_mutation("i1", "import_account_snapshot", "prepared", empty_plan);
  seed_mutation("i2", "import_account_snapshot", "committed", empty_plan);
  ASSERT_TRUE(recover_managed_state_with(store(), LifecycleRecoverySteps{}));
  EXPECT_EQ(state_of("i1"), "rolled_back");
  EXPECT_EQ(state_of("i2"), "completed");

  // An import row that cannot be read stops the run before any other kind is settled.
  seed_mutation("i3", "import_account_snapshot", "committed", "{}");
  link(target(), entry());
  seed_mutation("m1", "enable_skill", "prepared", application_payload(entry()));
  auto result = recover_managed_state_with(store(), LifecycleRecoverySteps{});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text(),
            "managed storage recovery failed: account import recovery required");
  EXPECT_EQ(state_of("i3"), "committed");
  EXPECT_EQ(state_of("m1"), "prepared");
}

TEST_F(ManagedStateRecoveryTest, RestoresOfSavedOriginalsGoThroughTheirOwnRecovery) {
  // The empty object is refused when the restore's record is read, which shows that the row
  // reached a step that decodes it. The row keeps its state.
  seed_mutation("r1", "restore_agent_original", "prepared", "{}");
  auto result = recover_managed_state_with(store(), injected());
  ASSERT_FALSE(result);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test and
  // the name of the missing field is left open.
  EXPECT_EQ(result.error().text().rfind("managed storage recovery failed: missing field", 0), 0u)
      << result.error().text();
  EXPECT_EQ(state_of("r1"), "prepared");
}

TEST_F(ManagedStateRecoveryTest, LockHeldByAnotherProcessIsBusyAndTouchesNothing) {
  link(target(), entry());
  seed_mutation("m1", "enable_skill", "prepared", application_payload(entry()));
  corvane::test_support::HelperChild child(hold_lock_variable, store().lock_path().string());
  ASSERT_TRUE(child.started());
  // The run must not start before the child reports the lock as held, or it could take the lock
  // first.
  ASSERT_EQ(child.wait_ready(), "holding");

  auto result = recover_managed_state_with(store(), injected());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), persistence::StateStoreError::Kind::busy);
  EXPECT_EQ(result.error().text(), "another process is changing managed state");
  // No step was called, so the lock is taken before the first of them.
  EXPECT_TRUE(ran_.empty());
  EXPECT_EQ(state_of("m1"), "prepared");
  EXPECT_TRUE(is_link(entry()));

  child.release();
  // Waiting for the exit makes sure the lock is free before the next run. Code 0 also confirms
  // that the child really held it.
  EXPECT_EQ(child.wait_exit(std::chrono::seconds(10)), 0);
  ASSERT_TRUE(recover_managed_state_with(store(), injected()));
  EXPECT_EQ(state_of("m1"), "rolled_back");
}

}  // namespace managed_state_recovery_test
}  // namespace corvane::lifecycle::recovery
