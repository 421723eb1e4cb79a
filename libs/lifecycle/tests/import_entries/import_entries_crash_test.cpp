// A process killed at each recorded step of an import's entries, once after the whole
// publication, and once after the completed journal was written back into the row but before
// its progress log was removed, leaves a "prepared" journal from which recovery in the next
// process puts every agent entry and folder back exactly as it was; so does a last record cut
// short in its write.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "corvane/json/record_writer.hpp"
#include "corvane/lifecycle/import_entries/import_entries_disk.hpp"
#include "corvane/lifecycle/imports/account_import_journal_updates.hpp"
#include "corvane/lifecycle/imports/account_import_progress.hpp"
#include "corvane/lifecycle/imports/account_import_recovery.hpp"
#include "corvane/persistence/journal/mutation_journal.hpp"
#include "corvane/platform/process/process_owner.hpp"
#include "corvane/platform/testing/helper_child.hpp"
#include "import_entries_test_support.hpp"

namespace corvane::lifecycle::import_entries {
namespace import_entries_crash_test {

constexpr const char* crash_variable = "CORVANE_IMPORT_ENTRIES_TEST_CRASH";
// Two created folders and five targets: seven saves.
constexpr int k_saves = 7;
constexpr int k_after_the_fold = -1;

// In the second process: plans, journals and applies the import; at the save numbered by the
// argument (after the publication for 0, after the payload took the log's records for -1) it
// reports its pid and waits to be killed.
[[maybe_unused]] const bool helper_ran = [] {
  const char* argument = std::getenv(crash_variable);
  if (argument == nullptr) return false;
  const std::string text = argument;
  const std::filesystem::path root = text.substr(0, text.find('|'));
  const int stop_at = std::stoi(text.substr(text.find('|') + 1));
  auto failed = [] {
    corvane::test_support::say_ready("failed");
    ::_exit(0);
  };
  auto store = persistence::StateStore::open(root, platform::create_process_host());
  if (!store) failed();
  auto lock = store->acquire_mutation_lock();
  if (!lock) failed();
  auto planned = plan_import_entries(*store, test_support::import_context(*store));
  if (!planned) failed();
  persistence::AccountImportJournal journal;
  journal.target_digest = "digest";
  journal.entries = *planned;
  if (!persistence::insert_import_mutation(*store, test_support::k_import_id,
                                           *json::to_record_text(journal))) {
    failed();
  }
  const SaveImportJournal save = account_import_journal_saver(*store, test_support::k_import_id);
  int count = 0;
  persistence::Entries entries = *planned;
  const bool applied =
      apply_import_entries(entries,
                           [&](const persistence::Entries& current,
                               ImportEntriesStep step) -> AccountImportResult<void> {
                             CORVANE_TRY(save(current, step));
                             if (++count == stop_at) {
                               corvane::test_support::say_ready(std::to_string(::getpid()).c_str());
                               corvane::test_support::wait_for_release();
                             }
                             return AccountImportResult<void>();
                           })
          .has_value();
  if (applied && stop_at == k_after_the_fold) {
    journal.entries = entries;
    if (!update_account_import_journal(*store, test_support::k_import_id, journal)) failed();
  }
  corvane::test_support::say_ready(applied ? std::to_string(::getpid()).c_str() : "failed");
  corvane::test_support::wait_for_release();
  ::_exit(0);
}();

class EntriesOnlySteps final : public AccountImportRecoverySteps {
 public:
  base::MessageResult<void> roll_back_account_import_journal(
      const persistence::AccountImportJournal& journal,
      const persistence::StateStore&) const override {
    return roll_back_import_native_and_entries(journal);
  }
  base::MessageResult<void> finish_account_import_journal(
      const persistence::AccountImportJournal& journal,
      const persistence::StateStore&) const override {
    return finish_import_native_and_entries(journal);
  }
};

class ImportEntriesCrash : public test_support::ImportEntriesTest {
 protected:
  void kill_at(int stop_at) {
    corvane::test_support::HelperChild child(crash_variable,
                                             root_.string() + "|" + std::to_string(stop_at));
    ASSERT_TRUE(child.started());
    const std::string ready = child.wait_ready();
    ASSERT_FALSE(ready.empty());
    ASSERT_NE(ready, "failed");
    ASSERT_EQ(::kill(static_cast<pid_t>(std::stol(ready)), SIGKILL), 0);
    ASSERT_EQ(child.wait_exit(std::chrono::seconds(10)), 128);
  }

  // Recovery, twice: the import rolled back, the disk as `before`, the log gone.
  void expect_rolled_back(const std::map<std::string, std::string>& before) {
    const EntriesOnlySteps steps;
    auto recovered = recover_account_imports(store(), steps);
    ASSERT_TRUE(recovered.has_value()) << recovered.error();
    EXPECT_EQ(mutation(test_support::k_import_id)->first, "rolled_back");
    EXPECT_EQ(disk(), before);
    EXPECT_FALSE(test_support::present(progress_log().parent_path()));
    ASSERT_TRUE(recover_account_imports(store(), steps).has_value());
    EXPECT_EQ(disk(), before);
  }

  std::filesystem::path progress_log() {
    return account_import_progress_path(store(), test_support::k_import_id);
  }
};

class ImportEntriesCrashTest : public ImportEntriesCrash,
                               public ::testing::WithParamInterface<int> {};

TEST_P(ImportEntriesCrashTest, RecoveryRollsTheKilledImportBack) {
  const auto before = disk();
  kill_at(GetParam());
  if (HasFatalFailure()) return;
  ASSERT_EQ(mutation(test_support::k_import_id)->first, "prepared");
  if (GetParam() <= 0) {
    EXPECT_NE(disk(), before);
  }
  expect_rolled_back(before);
}

INSTANTIATE_TEST_SUITE_P(EverySave, ImportEntriesCrashTest,
                         ::testing::Range(k_after_the_fold, k_saves + 1), [](const auto& info) {
                           if (info.param == k_after_the_fold) return std::string("AfterTheFold");
                           return info.param == 0 ? std::string("AfterPublication")
                                                  : "AtSave" + std::to_string(info.param);
                         });

// The kill came while the last target's record was being written: the line is cut short, and
// the link staged for that target is known by its name alone.
TEST_F(ImportEntriesCrash, ALastRecordCutShortIsIgnoredAndItsStagingStillRemoved) {
  const auto before = disk();
  kill_at(k_saves);
  if (HasFatalFailure()) return;
  std::string log;
  {
    std::ifstream in(progress_log(), std::ios::binary);
    log.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  ASSERT_EQ(std::count(log.begin(), log.end(), '\n'), k_saves);
  const std::size_t last = log.rfind('\n', log.size() - 2) + 1;
  std::filesystem::resize_file(progress_log(), last + (log.size() - last) / 2);
  expect_rolled_back(before);
}

}  // namespace import_entries_crash_test
}  // namespace corvane::lifecycle::import_entries
