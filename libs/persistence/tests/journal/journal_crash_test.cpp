// A process killed between journaling a change as "prepared" and marking it "completed" leaves
// the journal row behind, and the next process lists it as unfinished.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "corvane/persistence/journal/journal_listings.hpp"
#include "corvane/persistence/journal/mutation_journal.hpp"
#include "corvane/persistence/testing/journal_test_support.hpp"
#include "corvane/platform/testing/helper_child.hpp"

namespace corvane::persistence {
namespace journal_crash_test {

constexpr const char* crash_variable = "CORVANE_JOURNAL_TEST_CRASH";
constexpr const char* batch_payload =
    R"({"fingerprint":"f","targets":[],"missing_directories":[]})";

// In the second process: journals a batch, starts its file work, reports its pid and waits to
// be released; released normally, it would finish the row.
[[maybe_unused]] const bool helper_ran = [] {
  const char* argument = std::getenv(crash_variable);
  if (argument == nullptr) return false;
  const std::filesystem::path root = argument;
  auto store = StateStore::open(root, platform::create_process_host());
  bool done = store.has_value();
  if (done) {
    auto lock = store->acquire_mutation_lock();
    done = lock.has_value() &&
           insert_application_mutation(*store, "batch-1", "set_skill_applications", batch_payload)
               .has_value();
    if (done) std::ofstream(root / "half-written") << "step one";
    corvane::test_support::say_ready(done ? std::to_string(::getpid()).c_str() : "failed");
    corvane::test_support::wait_for_release();
    if (done) (void)update_batch_mutation_state(*store, "batch-1", "completed");
  } else {
    corvane::test_support::say_ready("failed");
  }
  ::_exit(0);
}();

class JournalCrashTest : public test_support::TempRootTest {};

TEST_F(JournalCrashTest, AChangeKilledBeforeItCompletedIsListedAsUnfinished) {
  {
    corvane::test_support::HelperChild child(crash_variable, root_.string());
    ASSERT_TRUE(child.started());
    const std::string ready = child.wait_ready();
    ASSERT_FALSE(ready.empty());
    ASSERT_NE(ready, "failed");
    ASSERT_EQ(::kill(static_cast<pid_t>(std::stol(ready)), SIGKILL), 0);
    ASSERT_EQ(child.wait_exit(std::chrono::seconds(10)), 128);
  }
  ASSERT_TRUE(std::filesystem::exists(root_ / "half-written"));

  auto store = StateStore::open(root_, platform::create_process_host());
  ASSERT_TRUE(store.has_value()) << store.error();
  auto unfinished = list_unfinished_mutations(*store, CleanupChecks{});
  ASSERT_TRUE(unfinished.has_value()) << unfinished.error();
  ASSERT_EQ(unfinished->size(), 1u);
  EXPECT_EQ((*unfinished)[0],
            (UnfinishedMutation{"batch-1", "set_skill_applications", "prepared"}));

  // The kill released mutation.lock, and the journal still holds the batch's undo data.
  auto lock = store->acquire_mutation_lock();
  ASSERT_TRUE(lock.has_value()) << lock.error();
  auto guard = store->lock_connection();
  ASSERT_TRUE(guard.has_value());
  auto payload = guard->connection().query_row("SELECT payload FROM mutations WHERE id = ?1",
                                               read_first_column<std::string>, "batch-1");
  ASSERT_TRUE(payload.has_value());
  EXPECT_EQ(*payload, batch_payload);
}

}  // namespace journal_crash_test
}  // namespace corvane::persistence
