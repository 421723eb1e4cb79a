// Writing, checking, finishing and rolling back planned native file edits on a real folder,
// including every state an interruption can leave behind.
#include "corvane/lifecycle/native_config/native_config_writing.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "corvane/lifecycle/native_config/entry_backup_steps.hpp"
#include "corvane/lifecycle/native_config/native_config_planning.hpp"
#include "native_config_test_support.hpp"

namespace corvane::lifecycle::native_config {
namespace native_config_writing_test {

using content_contracts::NativeConfigContent;

// Every plan in these tests carries this one id. Reuse is harmless here because each test gets its
// own temporary home from mkdtemp.
constexpr const char* writing_request_id = "0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b";

// Each test takes a journal from plan(), hands it to write_native_config_files, then finishes it
// or rolls it back, and compares the folder byte for byte. The journal is updated in place by the
// writing, so the same object has to be passed on to the later steps.
class NativeConfigWritingTest : public test_support::AgentHomeTest {
 protected:
  // The base SetUp has to run first, since it sets home_. The two files written here are the
  // "before" state that expect_before_state() spells out again, so a change to one needs a change
  // to the other.
  void SetUp() override {
    AgentHomeTest::SetUp();
    write(home_ / "a/role.md", "old role");
    // The comment line and the trailing comma are there on purpose: expect_after_state() can then
    // show that adding an entry leaves the rest of the text as it was.
    write(home_ / "a/config.json5", "{\n  // keep\n  agent: {},\n}\n");
  }

  // Replaces a/role.md, adds an entry to a/config.json5 and creates n/deeper/new.md.
  persistence::SubagentConfigJournal plan() {
    SubagentConfigurationRequest request;
    request.request_id = writing_request_id;
    request.fingerprint = "print";
    // An empty before means that the content itself is not there yet, which is not the same as a
    // missing file: a/config.json5 exists but has no reviewer entry, while n/deeper/new.md does
    // not exist at all.
    auto add = [&](const std::string& relative, std::optional<NativeConfigContent> before,
                   NativeConfigContent after) {
      NativeFileChange change;
      change.home_path = home_;
      change.path = home_ / relative;
      change.before = std::move(before);
      change.after = std::move(after);
      // The text seen at planning time is recorded only for a file that is there, so observed
      // stays empty for n/deeper/new.md. A later difference from it is what makes a file stale.
      if (present(change.path)) change.observed = read(change.path);
      request.native_changes.push_back(std::move(change));
    };
    add("a/role.md", NativeConfigContent::whole_text("old role"),
        NativeConfigContent::whole_text("new role"));
    add("a/config.json5", std::nullopt,
        NativeConfigContent::json_entry({"agent", "reviewer"}, json::Value("r")));
    add("n/deeper/new.md", std::nullopt, NativeConfigContent::whole_text("brand new"));
    auto journal = plan_native_config_edits(request);
    // An ASSERT cannot be used in a function that returns a value, so a failed plan is reported
    // here and an empty journal goes back. The message after << is evaluated only on failure, so
    // error() is not called on a good plan.
    EXPECT_TRUE(journal.has_value()) << journal.error();
    return journal.value_or(persistence::SubagentConfigJournal{});
  }

  // Finds the target by file name, so the tests need not rely on the order of journal.files. The
  // reference points into the journal passed in and must not outlive it. The fallback to front()
  // needs at least one file.
  static persistence::FileTarget& role_target(persistence::SubagentConfigJournal& journal) {
    for (auto& target : journal.files) {
      if (target.path.filename() == "role.md") return target;
    }
    ADD_FAILURE() << "no target for role.md";
    return journal.files.front();
  }

  // Stands for the durable store: saved_ keeps the journal of the last save, which is all that a
  // process started after an interruption would have. The callback holds this, so it must not
  // outlive the fixture.
  PersistJournal counting_persist() {
    return [this](const persistence::SubagentConfigJournal& journal) -> base::MessageResult<void> {
      ++persists_;
      saved_ = journal;
      return {};
    };
  }

  void expect_before_state() {
    EXPECT_EQ(read(home_ / "a/role.md"), "old role");
    EXPECT_EQ(read(home_ / "a/config.json5"), "{\n  // keep\n  agent: {},\n}\n");
    EXPECT_FALSE(present(home_ / "n"));
    expect_no_working_names(home_ / "a");
  }

  // Only the empty braces of agent are filled, so "{}" becomes "{", the reviewer line and "}". The
  // comma after them, the comment and the outer braces are the original text.
  void expect_after_state() {
    EXPECT_EQ(read(home_ / "a/role.md"), "new role");
    EXPECT_EQ(read(home_ / "a/config.json5"),
              "{\n  // keep\n  agent: {\n\"reviewer\": \"r\"\n},\n}\n");
    EXPECT_EQ(read(home_ / "n/deeper/new.md"), "brand new");
    expect_no_working_names(home_ / "a");
    expect_no_working_names(home_ / "n/deeper");
  }

  // With the error code given, a folder that cannot be opened yields an end iterator, so a missing
  // folder passes without a single check.
  static void expect_no_working_names(const std::filesystem::path& folder) {
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ignored)) {
      EXPECT_FALSE(entry.path().filename().string().starts_with(".corvane-")) << entry.path();
    }
  }

  int persists_ = 0;
  persistence::SubagentConfigJournal saved_;
};

TEST_F(NativeConfigWritingTest, WritesChecksAndFinishesWithNoWorkingNamesLeft) {
  auto journal = plan();
  ASSERT_EQ(journal.files.size(), 3u);
  // The two folders are n and n/deeper. Folder a already exists, so it is not one to create.
  ASSERT_EQ(journal.directories.size(), 2u);
  ASSERT_TRUE(write_native_config_files(journal, counting_persist()).has_value());
  // One save per created folder and per staged file, each with what was recorded so far.
  EXPECT_EQ(persists_, 5);
  // Equality shows that nothing was recorded in the journal after the last save, so an
  // interruption right after the writing loses nothing.
  EXPECT_EQ(saved_, journal);
  for (const auto& target : journal.files) EXPECT_TRUE(target.staged.has_value());
  for (const auto& directory : journal.directories) EXPECT_TRUE(directory.identity.has_value());
  // The old file is still kept under its backup name at this point, because a roll-back needs it
  // until the change is finished.
  EXPECT_TRUE(present(role_target(journal).backup->backup));

  auto checked = check_native_files_unchanged(journal);
  ASSERT_TRUE(checked.has_value()) << checked.error();
  auto finished = finish_native_config_files(journal);
  ASSERT_TRUE(finished.has_value()) << finished.error();
  expect_after_state();
  // Finishing again finds nothing left to do.
  EXPECT_TRUE(finish_native_config_files(journal).has_value());
}

TEST_F(NativeConfigWritingTest, RollBackAfterWritingPutsEveryFileBackAndRemovesTheNewFolders) {
  auto journal = plan();
  ASSERT_TRUE(write_native_config_files(journal, counting_persist()).has_value());
  auto rolled = roll_back_native_config_files(journal);
  ASSERT_TRUE(rolled.has_value()) << rolled.error();
  expect_before_state();
  // A second roll-back finds the old state already in place and must succeed without changing it,
  // so a roll-back that was itself cut short can be run again.
  EXPECT_TRUE(roll_back_native_config_files(journal).has_value());
  expect_before_state();
}

TEST_F(NativeConfigWritingTest, RollBackLeavesACreatedFolderTheUserPutFilesInto) {
  auto journal = plan();
  ASSERT_TRUE(write_native_config_files(journal, counting_persist()).has_value());
  // This file keeps n from being empty, so n has to stay, while n/deeper holds nothing of the
  // user's and still goes.
  write(home_ / "n/mine.txt", "user's");
  ASSERT_TRUE(roll_back_native_config_files(journal).has_value());
  EXPECT_EQ(read(home_ / "n/mine.txt"), "user's");
  EXPECT_FALSE(present(home_ / "n/deeper"));
}

TEST_F(NativeConfigWritingTest, AReadOnlyFileStaysReadOnly) {
  // The mode is set before planning and writing, so both see the file as read-only.
  ASSERT_EQ(::chmod((home_ / "a/role.md").c_str(), 0444), 0);
  auto journal = plan();
  ASSERT_TRUE(write_native_config_files(journal, counting_persist()).has_value());
  struct stat staged {};
  ASSERT_EQ(::stat(role_target(journal).staging.c_str(), &staged), 0);
  // The mask drops the file type bits of st_mode and leaves the permission bits. The staging file
  // already has the mode before the change is finished, so the native path does not show a
  // writable file in between.
  EXPECT_EQ(staged.st_mode & 07777, 0444u);
  ASSERT_TRUE(finish_native_config_files(journal).has_value());
  struct stat final_file {};
  ASSERT_EQ(::stat((home_ / "a/role.md").c_str(), &final_file), 0);
  EXPECT_EQ(final_file.st_mode & 07777, 0444u);
  EXPECT_EQ(read(home_ / "a/role.md"), "new role");
}

TEST_F(NativeConfigWritingTest, AnEditBetweenWritingAndCommittingIsACheckFailure) {
  auto journal = plan();
  ASSERT_TRUE(write_native_config_files(journal, counting_persist()).has_value());
  // Saved by an editor that writes a new file and renames it over the old one.
  write(home_ / "a/edited.tmp", "new role");
  // The replacement holds the very text that was planned, "new role", yet the check fails: the
  // rename puts another file at the path, and equal bytes do not make it the one that was written.
  std::filesystem::rename(home_ / "a/edited.tmp", home_ / "a/role.md");
  auto checked = check_native_files_unchanged(journal);
  ASSERT_FALSE(checked.has_value());
  EXPECT_EQ(checked.error(), "subagent_recovery_conflict");
}

TEST_F(NativeConfigWritingTest, AFileChangedSincePlanningIsStaleAndStillRollsBack) {
  auto journal = plan();
  // The text on disk no longer matches the "old role" observed at planning, so writing must stop
  // before it replaces the user's version.
  write(home_ / "a/role.md", "changed by the user");
  auto written = write_native_config_files(journal, counting_persist());
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error(), "subagent_state_stale");
  // Rolls back from saved_ rather than from the journal in memory, as a recovery after a crash
  // would.
  auto rolled = roll_back_native_config_files(saved_);
  ASSERT_TRUE(rolled.has_value()) << rolled.error();
  EXPECT_EQ(read(home_ / "a/role.md"), "changed by the user");
  EXPECT_FALSE(present(home_ / "n"));
  expect_no_working_names(home_ / "a");
}

TEST_F(NativeConfigWritingTest, AForeignFileAtAStagingNameStopsRollBackUntouched) {
  auto journal = plan();
  ASSERT_TRUE(write_native_config_files(journal, counting_persist()).has_value());
  // The path is copied before finishing frees the staging name. A file found there afterwards is
  // not the one recorded, so the roll-back must neither remove it nor go on.
  const auto staging = journal.files[2].staging;
  ASSERT_TRUE(finish_native_config_files(journal).has_value());
  write(staging, "foreign");
  auto rolled = roll_back_native_config_files(journal);
  ASSERT_FALSE(rolled.has_value());
  EXPECT_EQ(rolled.error(), "subagent_recovery_conflict");
  EXPECT_EQ(read(staging), "foreign");
}

TEST_F(NativeConfigWritingTest, RollBackFromTheMovedAsideState) {
  auto journal = plan();
  // Staged and journaled, then moved aside: the native path is empty for a moment.
  persistence::SubagentConfigJournal only_first = journal;
  // The journal is cut down to the one file, since the other planned changes are not acted out
  // here.
  only_first.files = {role_target(journal)};
  only_first.directories.clear();
  auto& target = only_first.files[0];
  write(target.staging, "new role");
  // The identity can be read only once the staging file exists. Recording it by hand gives the
  // journal what a save after staging would hold.
  target.staged = *read_entry_identity(target.staging);
  ASSERT_TRUE(move_entry_to_backup(*target.backup).has_value());
  ASSERT_FALSE(present(home_ / "a/role.md"));
  auto rolled = roll_back_native_config_files(only_first);
  ASSERT_TRUE(rolled.has_value()) << rolled.error();
  EXPECT_EQ(read(home_ / "a/role.md"), "old role");
  expect_no_working_names(home_ / "a");
}

TEST_F(NativeConfigWritingTest, AnUnjournaledStagingFileIsRemovedOnlyWhenItHoldsOurOwnText) {
  auto journal = plan();
  const auto& target = role_target(journal);
  // Interrupted while writing, before the staging file's identity reached the journal.
  write(target.staging, "new r");
  // The journal has no identity for this file, so its text decides: "new r" is the first 5 of the
  // 8 bytes of "new role", which is what a write cut short leaves.
  ASSERT_TRUE(roll_back_native_config_files(journal).has_value());
  EXPECT_FALSE(present(target.staging));
  EXPECT_EQ(read(home_ / "a/role.md"), "old role");

  // This text is not a beginning of "new role", so the file cannot be taken for a partial write
  // and has to stay.
  write(target.staging, "someone else's");
  auto rolled = roll_back_native_config_files(journal);
  ASSERT_FALSE(rolled.has_value());
  EXPECT_EQ(rolled.error(), "subagent_recovery_conflict");
  EXPECT_EQ(read(target.staging), "someone else's");
}

TEST_F(NativeConfigWritingTest, FinishingRefusesABackupTheUserReplaced) {
  auto journal = plan();
  ASSERT_TRUE(write_native_config_files(journal, counting_persist()).has_value());
  const auto backup = role_target(journal).backup->backup;
  std::filesystem::remove(backup);
  // The same text in a new file: finishing would delete the backup, so matching bytes are not
  // enough for it to do so.
  write(backup, "old role");
  auto finished = finish_native_config_files(journal);
  ASSERT_FALSE(finished.has_value());
  EXPECT_EQ(finished.error(), "subagent_recovery_conflict");
  EXPECT_EQ(read(backup), "old role");
}

}  // namespace native_config_writing_test
}  // namespace corvane::lifecycle::native_config
