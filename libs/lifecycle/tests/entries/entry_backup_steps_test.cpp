#include "corvane/lifecycle/entries/entry_backup_steps.hpp"

#include <gtest/gtest.h>

#include <string>

#include "corvane/lifecycle/entries/entry_creation_steps.hpp"
#include "corvane/lifecycle/entries/entry_primitives.hpp"
#include "corvane/persistence/records/entry_identity.hpp"
#include "entry_disk_fixture.hpp"

namespace corvane::lifecycle {
namespace entry_backup_steps_test {

namespace fs = std::filesystem;
using test_support::k_operation_id;

class EntryBackupTest : public test_support::EntryDiskTest {
 protected:
  fs::path backup_path() const {
    return skills_ / (std::string(".corvane-") + k_operation_id + "-2-disabled");
  }
  persistence::EntryBackup planned() {
    auto backup = plan_entry_backup(entry_, k_operation_id, 2);
    EXPECT_TRUE(backup.has_value()) << backup.error();
    return backup.value_or(persistence::EntryBackup{});
  }
  template <typename T>
  void expect_refused(const base::MessageResult<T>& result, const char* code) {
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), code);
  }
};

TEST_F(EntryBackupTest, EachKindOfEntryIsMovedAsideAndRestoredUnchanged) {
  // A managed link, the agent's own folder, a dangling link and a native configuration file.
  for (int kind = 0; kind < 4; ++kind) {
    SCOPED_TRACE(kind);
    if (kind == 0) link(content_, entry_);
    if (kind == 1) user_folder(entry_);
    if (kind == 2) link(root_ / "gone", entry_);
    if (kind == 3) write(entry_, "{\"agents\":{}}\n");
    const auto before = snapshot();
    persistence::EntryBackup backup = planned();
    EXPECT_EQ(backup.backup, backup_path());
    ASSERT_TRUE(move_entry_to_backup(backup).has_value());
    EXPECT_FALSE(present(entry_));
    expect_refused(move_entry_to_backup(backup), "application_recovery_required");
    ASSERT_TRUE(restore_entry_from_backup(backup).has_value());
    ASSERT_TRUE(restore_entry_from_backup(backup).has_value());
    EXPECT_EQ(snapshot(), before);
    fs::remove_all(entry_);
  }
}

TEST_F(EntryBackupTest, RemovingABackupDeletesOnlyTheBackupAndIsRepeatable) {
  link(content_, entry_);
  persistence::EntryBackup backup = planned();
  ASSERT_TRUE(move_entry_to_backup(backup).has_value());
  ASSERT_TRUE(remove_entry_backup(backup).has_value());
  ASSERT_TRUE(remove_entry_backup(backup).has_value());
  EXPECT_FALSE(present(backup.backup));
  EXPECT_TRUE(present(content_ / "SKILL.md"));
}

TEST_F(EntryBackupTest, RefusedStepsLeaveTheDiskAsItWas) {
  user_folder(entry_);
  persistence::EntryBackup backup = planned();
  ASSERT_TRUE(move_entry_to_backup(backup).has_value());
  // The user replaced the backup with another folder of the same name.
  replace_with_new_folder(backup.backup);
  auto before = snapshot();
  expect_refused(remove_entry_backup(backup), "application_recovery_required");
  expect_refused(restore_entry_from_backup(backup), "application_recovery_required");
  EXPECT_EQ(snapshot(), before);

  // A genuine backup, but the entry path was reused meanwhile.
  fs::remove_all(backup.backup);
  fs::remove_all(entry_);
  user_folder(entry_);
  backup = planned();
  ASSERT_TRUE(move_entry_to_backup(backup).has_value());
  for (int occupant = 0; occupant < 3; ++occupant) {
    if (occupant == 0) link(content_, entry_);
    if (occupant == 1) user_folder(entry_);
    if (occupant == 2) write(entry_, "x");
    before = snapshot();
    expect_refused(restore_entry_from_backup(backup), "application_recovery_required");
    EXPECT_EQ(snapshot(), before);
    fs::remove_all(entry_);
  }

  // The entry changed between planning and the move.
  ASSERT_TRUE(restore_entry_from_backup(backup).has_value());
  persistence::EntryBackup stale = planned();
  replace_with_new_folder(entry_);
  before = snapshot();
  expect_refused(move_entry_to_backup(stale), "application_recovery_required");
  EXPECT_EQ(snapshot(), before);
}

TEST_F(EntryBackupTest, PlanningChecksTheIdTheParentTheBackupNameAndTheEntry) {
  user_folder(entry_);
  expect_refused(plan_entry_backup(entry_, "nope", 0), "invalid_application_request");
  expect_refused(plan_entry_backup("review", k_operation_id, 0), "Agent entry has no parent");
  user_folder(backup_path());
  expect_refused(plan_entry_backup(entry_, k_operation_id, 2), "application_recovery_required");
  auto vanished = new_entry_backup(skills_ / "vanished", skills_ / "elsewhere");
  ASSERT_FALSE(vanished.has_value());
  EXPECT_NE(vanished.error().find("No such file"), std::string::npos) << vanished.error();
}

TEST_F(EntryBackupTest, ReservedDeviceNamesAreRecognisedBeforeTheFirstDot) {
  for (const char* name : {"CON", "con", "con.skill", "Prn", "aux", "NUL.txt", "LPT5", "com9"}) {
    EXPECT_TRUE(is_reserved_device_name(name)) << name;
  }
  for (const char* name : {"COM0", "LPT0", "COM10", "console", "my.con", "", "CONx"}) {
    EXPECT_FALSE(is_reserved_device_name(name)) << name;
  }
}

class ConflictRenameTest : public EntryBackupTest {
 protected:
  persistence::AgentConflictMutation mutation() {
    user_folder(entry_);
    persistence::AgentConflictMutation m;
    m.entry.root_path = skills_;
    m.entry.entry_path = entry_;
    m.expected_entry_identity =
        persistence::serialize_entry_identity(read_entry_identity(entry_).value());
    m.rename_path = skills_ / "review-mine";
    return m;
  }
};

TEST_F(ConflictRenameTest, TheUsersFolderMovesToItsNewNameAndBackRepeatably) {
  persistence::AgentConflictMutation m = mutation();
  const auto before = snapshot();
  ASSERT_TRUE(rename_conflict_entry(m).has_value());
  EXPECT_TRUE(present(*m.rename_path / "SKILL.md"));
  EXPECT_FALSE(present(entry_));
  // The entry path now holds the new managed entry; the rename is still recognised as done.
  link(content_, entry_);
  const auto renamed = snapshot();
  ASSERT_TRUE(ensure_conflict_entry_renamed(m).has_value());
  EXPECT_EQ(snapshot(), renamed);
  expect_refused(restore_conflict_entry(m), "application_recovery_required");
  EXPECT_EQ(snapshot(), renamed);
  fs::remove(entry_);
  ASSERT_TRUE(restore_conflict_entry(m).has_value());
  ASSERT_TRUE(restore_conflict_entry(m).has_value());
  EXPECT_EQ(snapshot(), before);
}

TEST_F(ConflictRenameTest, AChangedVanishedOrBlockedFolderIsStale) {
  persistence::AgentConflictMutation m = mutation();
  persistence::AgentConflictMutation no_rename = m;
  no_rename.rename_path.reset();
  for (auto step : {rename_conflict_entry, ensure_conflict_entry_renamed, restore_conflict_entry}) {
    expect_refused(step(no_rename), "agent_conflict_stale");
  }
  user_folder(*m.rename_path);
  auto before = snapshot();
  expect_refused(rename_conflict_entry(m), "agent_conflict_stale");
  EXPECT_EQ(snapshot(), before);
  fs::remove_all(*m.rename_path);
  replace_with_new_folder(entry_);  // a new folder under the old name
  before = snapshot();
  expect_refused(rename_conflict_entry(m), "agent_conflict_stale");
  EXPECT_EQ(snapshot(), before);
  fs::remove_all(entry_);
  expect_refused(ensure_conflict_entry_renamed(m), "agent_conflict_stale");
  expect_refused(restore_conflict_entry(m), "application_recovery_required");
  m.expected_entry_identity = "not json";
  EXPECT_FALSE(rename_conflict_entry(m).has_value());
}

}  // namespace entry_backup_steps_test
}  // namespace corvane::lifecycle
