// A process killed at each journaled step of an import's entries, and once after the whole
// publication, leaves a "prepared" journal from which recovery in the next process puts every
// agent entry and folder back exactly as it was.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "corvane/json/record_writer.hpp"
#include "corvane/lifecycle/import_entries/import_entries_disk.hpp"
#include "corvane/lifecycle/imports/account_import_journal_updates.hpp"
#include "corvane/lifecycle/imports/account_import_recovery.hpp"
#include "corvane/persistence/journal/mutation_journal.hpp"
#include "corvane/platform/process/process_owner.hpp"
#include "corvane/platform/testing/helper_child.hpp"
#include "import_entries_test_support.hpp"

namespace corvane::lifecycle::import_entries {
namespace {

constexpr const char* crash_variable = "CORVANE_IMPORT_ENTRIES_TEST_CRASH";
// Two created folders and five targets: seven saves.
constexpr int k_saves = 7;

// In the second process: plans, journals and applies the import; at the save numbered by the
// argument (or after the publication, for 0) it reports its pid and waits to be killed.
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
  const SaveImportJournal save =
      account_import_journal_saver(*store, test_support::k_import_id, journal);
  int count = 0;
  persistence::Entries entries = *planned;
  const bool applied =
      apply_import_entries(entries,
                           [&](const persistence::Entries& current) -> AccountImportResult<void> {
                             CORVANE_TRY(save(current));
                             if (++count == stop_at) {
                               corvane::test_support::say_ready(std::to_string(::getpid()).c_str());
                               corvane::test_support::wait_for_release();
                             }
                             return AccountImportResult<void>();
                           })
          .has_value();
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

class ImportEntriesCrashTest : public test_support::ImportEntriesTest,
                               public ::testing::WithParamInterface<int> {};

TEST_P(ImportEntriesCrashTest, RecoveryRollsTheKilledImportBack) {
  const auto before = disk();
  {
    corvane::test_support::HelperChild child(crash_variable,
                                             root_.string() + "|" + std::to_string(GetParam()));
    ASSERT_TRUE(child.started());
    const std::string ready = child.wait_ready();
    ASSERT_FALSE(ready.empty());
    ASSERT_NE(ready, "failed");
    ASSERT_EQ(::kill(static_cast<pid_t>(std::stol(ready)), SIGKILL), 0);
    ASSERT_EQ(child.wait_exit(std::chrono::seconds(10)), 128);
  }
  ASSERT_EQ(mutation(test_support::k_import_id)->first, "prepared");
  if (GetParam() == 0) {
    EXPECT_NE(disk(), before);
  }

  const EntriesOnlySteps steps;
  auto recovered = recover_account_imports(store(), steps);
  ASSERT_TRUE(recovered.has_value()) << recovered.error();
  EXPECT_EQ(mutation(test_support::k_import_id)->first, "rolled_back");
  EXPECT_EQ(disk(), before);
  ASSERT_TRUE(recover_account_imports(store(), steps).has_value());
  EXPECT_EQ(disk(), before);
}

INSTANTIATE_TEST_SUITE_P(EverySave, ImportEntriesCrashTest, ::testing::Range(0, k_saves + 1),
                         [](const auto& info) {
                           return info.param == 0 ? std::string("AfterPublication")
                                                  : "AtSave" + std::to_string(info.param);
                         });

}  // namespace
}  // namespace corvane::lifecycle::import_entries
