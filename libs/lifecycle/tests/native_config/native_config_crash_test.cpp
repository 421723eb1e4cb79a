// A process killed at each journaled step of writing native files leaves a journal from which
// the next process rolls the files back to their before texts, or, once writing was done,
// finishes them.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "corvane/json/record.hpp"
#include "corvane/json/record_writer.hpp"
#include "corvane/lifecycle/native_config/native_config_planning.hpp"
#include "corvane/lifecycle/native_config/native_config_writing.hpp"
#include "corvane/platform/testing/helper_child.hpp"
#include "native_config_test_support.hpp"

namespace corvane::lifecycle::native_config {
namespace native_config_crash_test {

using content_contracts::NativeConfigContent;

// Being set is what turns a start of this program into the second process. Its value is the base
// folder, a bar and the step to stop at, as in /tmp/x|2.
constexpr const char* crash_variable = "CORVANE_NATIVE_CONFIG_TEST_CRASH";
constexpr const char* request_id = "0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b";

// One change replaces a file in an existing folder and the other creates a file in a folder that
// is missing. One journal thus covers a made folder, a file with a before text and a file without
// one.
SubagentConfigurationRequest crash_request(const std::filesystem::path& home) {
  SubagentConfigurationRequest request;
  request.request_id = request_id;
  request.fingerprint = "print";
  auto add = [&](const std::string& relative, std::optional<NativeConfigContent> before,
                 NativeConfigContent after, std::optional<std::string> observed) {
    NativeFileChange change;
    change.home_path = home;
    change.path = home / relative;
    change.before = std::move(before);
    change.after = std::move(after);
    change.observed = std::move(observed);
    request.native_changes.push_back(std::move(change));
  };
  // The before and observed texts must equal what SetUp writes to this file, or planning refuses
  // the request and the second process reports a failure.
  add("a/role.md", NativeConfigContent::whole_text("old role"),
      NativeConfigContent::whole_text("new role"), "old role");
  add("n/new.md", std::nullopt, NativeConfigContent::whole_text("brand new"), std::nullopt);
  return request;
}

// In the second process: plans and writes, saving the journal on every persist; at the persist
// numbered by the argument (or after writing, for 0) it reports and waits to be killed.
[[maybe_unused]] const bool helper_ran = [] {
  const char* argument = std::getenv(crash_variable);
  if (argument == nullptr) return false;
  const std::string text = argument;
  // The split is at the first bar, so the base folder's path must not contain one.
  const std::filesystem::path base = text.substr(0, text.find('|'));
  const int stop_at = std::stoi(text.substr(text.find('|') + 1));
  auto journal = plan_native_config_edits(crash_request(base / "home"));
  if (!journal) {
    // The word stands where a process id is expected, and crash_at tells the two apart before it
    // converts the text.
    corvane::test_support::say_ready("failed");
    ::_exit(0);
  }
  int count = 0;
  // The text goes to a side file that is then renamed over the journal, so a kill at any moment
  // leaves either the former journal or the new one, not half of one. The stream is a temporary
  // that closes at the end of its statement, before the rename.
  auto save = [&](const persistence::SubagentConfigJournal& current) -> base::MessageResult<void> {
    auto record = json::to_record_text(current);
    if (!record) return std::unexpected(std::string("unwritable"));
    std::ofstream(base / "journal.tmp", std::ios::binary) << *record;
    std::filesystem::rename(base / "journal.tmp", base / "journal.json");
    return {};
  };
  (void)save(*journal);
  // The planned journal is already on disk by now, and that save is not counted: step 1 is the
  // first persist made by the writing itself.
  auto persist =
      [&](const persistence::SubagentConfigJournal& current) -> base::MessageResult<void> {
    // Saving comes before counting, so at the kill the file already holds the state of the step
    // that was reached.
    CORVANE_TRY(save(current));
    // The count is raised before it is compared and so starts at 1. A stop number of 0 therefore
    // matches no persist, and the writing runs to its end.
    if (++count == stop_at) {
      // The parent needs this id to kill the process while it waits.
      corvane::test_support::say_ready(std::to_string(::getpid()).c_str());
      corvane::test_support::wait_for_release();
    }
    return {};
  };
  const bool written = write_native_config_files(*journal, persist).has_value();
  if (stop_at == 0) {
    corvane::test_support::say_ready(written ? std::to_string(::getpid()).c_str() : "failed");
    corvane::test_support::wait_for_release();
  }
  ::_exit(0);
}();

class NativeConfigCrashTest : public test_support::AgentHomeTest {
 protected:
  // The tests start from the old text in place and no folder n.
  void SetUp() override {
    AgentHomeTest::SetUp();
    write(home_ / "a/role.md", "old role");
  }

  // Runs the second process up to the step, kills it and returns the journal as the next process
  // would read it from disk. The checks are of the kind that goes on, since the stopping kind
  // cannot be used in a function that returns a value; after a failure an empty journal may be
  // returned.
  persistence::SubagentConfigJournal crash_at(int step) {
    corvane::test_support::HelperChild child(crash_variable,
                                             base_.string() + "|" + std::to_string(step));
    EXPECT_TRUE(child.started());
    const std::string ready = child.wait_ready();
    EXPECT_FALSE(ready.empty());
    EXPECT_NE(ready, "failed");
    // Neither an empty text nor the word for a failure converts to a number; std::stol would throw
    // on both.
    if (!ready.empty() && ready != "failed") {
      // SIGKILL cannot be caught, so no destructor or cleanup runs in the second process and its
      // working files stay as they were.
      EXPECT_EQ(::kill(static_cast<pid_t>(std::stol(ready)), SIGKILL), 0);
      // The process must be gone before the journal is read and recovery starts, so that the two
      // do not work on the files together.
      EXPECT_EQ(child.wait_exit(std::chrono::seconds(10)), 128);
    }
    auto journal =
        json::read_stored_record<persistence::SubagentConfigJournal>(read(base_ / "journal.json"));
    EXPECT_TRUE(journal.has_value()) << (journal ? "" : journal.error().to_string());
    return journal.value_or(persistence::SubagentConfigJournal{});
  }

  // After a rollback the folder n does not exist. With the error code passed in, the iterator is
  // then simply at its end instead of throwing, and that folder has nothing to check.
  void expect_no_working_names() {
    for (const auto& folder : {home_ / "a", home_ / "n"}) {
      std::error_code ignored;
      for (const auto& entry : std::filesystem::directory_iterator(folder, ignored)) {
        EXPECT_FALSE(entry.path().filename().string().starts_with(".corvane-")) << entry.path();
      }
    }
  }
};

TEST_F(NativeConfigCrashTest, EveryInterruptionBeforeTheCommitRollsBackToTheBeforeTexts) {
  // 1: the new folder made; 2: the first file staged; 3: the first file linked and the second
  // staged; 0: everything written.
  for (int step : {1, 2, 3, 0}) {
    SCOPED_TRACE(step);
    // Each round plans against the files that the rollback of the round before restored, so an
    // incomplete rollback also upsets the next step.
    const auto journal = crash_at(step);
    auto rolled = roll_back_native_config_files(journal);
    ASSERT_TRUE(rolled.has_value()) << rolled.error();
    EXPECT_EQ(read(home_ / "a/role.md"), "old role");
    // The folder was made by the change itself, so undoing the change removes it along with its
    // file.
    EXPECT_FALSE(present(home_ / "n"));
    expect_no_working_names();
    // Recovery may run again after it was itself interrupted.
    EXPECT_TRUE(roll_back_native_config_files(journal).has_value());
  }
}

TEST_F(NativeConfigCrashTest, AnInterruptionAfterWritingFinishesForward) {
  // This is the state that the last round above rolls back: once everything is written, the same
  // journal can be taken either way.
  const auto journal = crash_at(0);
  // The files are exactly as the killed process left them, so the check must let the finish go
  // ahead.
  ASSERT_TRUE(check_native_files_unchanged(journal).has_value());
  auto finished = finish_native_config_files(journal);
  ASSERT_TRUE(finished.has_value()) << finished.error();
  EXPECT_EQ(read(home_ / "a/role.md"), "new role");
  EXPECT_EQ(read(home_ / "n/new.md"), "brand new");
  expect_no_working_names();
}

}  // namespace native_config_crash_test
}  // namespace corvane::lifecycle::native_config
