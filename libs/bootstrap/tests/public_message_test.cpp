/*
 * Checks the lookup that turns an error code into the text a user reads, and the step that puts
 * this text in place of an issue's own message. The list of pairs below is a second copy of the
 * table, so a reworded text has to be changed in both places before the tests pass. The first test
 * goes from the list to the lookup and the second counts the table's rows and codes; together they
 * catch a wrong text, a lost code and an extra code. The remaining tests cover codes the table
 * lacks and the fields an issue keeps.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "corvane/bootstrap/public_error.hpp"

namespace corvane::bootstrap {
namespace public_message_test {

// Every code of the table with the text the user must see, entered independently of the table.
const std::vector<std::pair<std::string, std::string>> k_expected_messages = {
    {"snapshot_backup_folder_invalid", "Choose a valid name for the new backup folder."},
    {"snapshot_export_destination_managed",
     "Choose a backup folder outside product storage and managed Agent configuration "
     "directories."},
    {"snapshot_import_device_conflict",
     "An Agent entry changed or is occupied. Resolve the local conflict before importing."},
    {"snapshot_import_source_operations_unavailable",
     "Source operations could not be coordinated. Retry after completing active source work."},
    {"snapshot_import_stale", "The preview or local state has changed. Preview the import again."},
    {"snapshot_import_source_mapping_conflict",
     "Two saved sources resolve to the same source on this device. Choose distinct mappings."},
    {"snapshot_source_mapping_invalid", "Choose a mapping for a source contained in this backup."},
    {"snapshot_export_destination_exists",
     "The backup destination already exists. Choose a new folder."},
    {"snapshot_backup_storage_unavailable", "The backup folder could not be read or written."},
    {"snapshot_backup_invalid", "The backup is incomplete, changed or unsupported."},
    {"snapshot_content_not_saved",
     "Save the current Skill content before exporting the account snapshot."},
    {"snapshot_content_unavailable",
     "Restore the missing or unreadable Skill content before exporting the account snapshot."},
    {"snapshot_source_configuration_unavailable",
     "Restore the source Provider before exporting its saved configuration."},
    {"snapshot_invalid",
     "Resolve invalid account objects or references before exporting the account snapshot."},
    {"extension_agent_required", "Keep at least one Agent extension enabled."},
    {"agent_extension_inactive",
     "Enable the required Agent extensions before changing this Skill."},
    {"subagent_description_required", "A subagent description is required."},
    {"subagent_description_too_long", "The subagent description exceeds 64 KiB."},
    {"subagent_name_invalid", "The subagent name is invalid for this Agent."},
    {"subagent_native_name_invalid", "The subagent name is invalid for this Agent."},
    {"subagent_name_conflict", "Another subagent already uses this name."},
    {"subagent_not_found", "The subagent was not found."},
    {"subagent_prompt_invalid", "The role prompt must be valid text of at most 1 MiB."},
    {"subagent_member_unavailable", "A referenced Skill is missing or unavailable."},
    {"subagent_dependencies_not_enabled",
     "Enable all required Skills in this Agent and repair their entries before installing."},
    {"subagent_skill_referenced",
     "Remove the Skill references from the listed subagents before removing the Skill."},
    {"subagent_state_stale", "The subagent or its installations changed. Refresh and try again."},
    {"subagent_configuration_occupied",
     "The native configuration is occupied by unmanaged content."},
    {"subagent_configuration_changed", "The managed native configuration was modified externally."},
    {"subagent_recovery_conflict",
     "External changes prevent recovery. Resolve the reported configuration conflict first."},
    {"subagent_agent_unavailable",
     "The Agent is unavailable or does not support native subagents."},
    {"subagent_unsupported", "The Agent is unavailable or does not support native subagents."},
    {"subagent_native_setup_required",
     "Complete the Agent's native roster and default ownership setup first."},
    {"subagent_empty_prompt_version_unsupported",
     "This Agent version does not support an empty role prompt."},
    {"subagent_native_config_invalid", "The native configuration is invalid."},
    {"subagent_native_config_unsafe", "The native configuration path is unsafe."},
    {"subagent_native_config_unreadable", "The native configuration could not be read."},
    {"subagent_native_config_unwritable", "The native configuration could not be written."},
    {"busy", "Managed state is busy. Retry the operation."},
    {"unsupported_state", "The saved state version is not supported."},
    {"state_incomplete", "Managed state recovery is required before making changes."},
    {"state_failed", "Managed state could not be read or updated."},
    {"state_database_damaged",
     "The library database is empty or damaged and was left as it is. Restore it from a backup, "
     "or move it out of the data folder to start with an empty library."},
    {"data_folder_link",
     "A part of the data folder is a link to another place. Replace the link with the real folder "
     "or file, then start Corvane again."},
    {"data_folder_unwritable",
     "The data folder cannot be written: it or its disk is read-only, or it is a link to a place "
     "that is not there. Make it writable, or connect its disk, then start Corvane again."},
    {"center_content_link",
     "The library copy of this Skill holds a symbolic link. Remove the link, or put a copy of the "
     "file it points to in its place, then try again."},
    {"center_content_name_invalid",
     "A file or folder in the library copy of this Skill has a name that is not valid text. Rename "
     "or remove it, then try again."},
    {"center_content_special_file",
     "The library copy of this Skill holds a pipe, socket or device. Remove it, then try again."},
    {"center_content_mount",
     "A folder inside the library copy of this Skill is where another disk or folder is mounted. "
     "Corvane neither reads nor removes what is mounted there: unmount it, or move it out of the "
     "Skill, then try again."},
    {"insufficient_space",
     "There is not enough free space for this intake. Free up space on the disk that holds the "
     "library, then try again."},
    {"insufficient_file_slots",
     "The disk that holds the library has no room for more files. Remove files you no longer need "
     "there, then try again."},
    {"source_conflict_stale",
     "The confirmed state has changed. Refresh the preview and try again."},
    {"preview_stale", "The confirmed state has changed. Refresh the preview and try again."},
    {"source_check_stale", "The confirmed state has changed. Refresh the preview and try again."},
    {"skill_name_conflict", "Another Skill already uses this name."},
    {"source_conflict_requires_git", "Git is required for this operation."},
    {"git_unavailable", "Git is required for this operation."},
    {"skill_not_found", "The Skill was not found."},
    {"agent_not_found", "The Agent was not found."},
    {"target_occupied", "The target is occupied by unmanaged content."},
    {"confirmation_required", "Confirmation is required."},
    {"cancelled", "The operation was cancelled."},
    {"network", "The source could not be reached."},
    {"source_io", "The source could not be read."},
};

// A code missing from the table would get the default text, which none of the expected texts
// equals, so a lost code fails here just as a reworded one does.
TEST(PublicMessage, EveryCodeOfTheTableGetsItsOwnText) {
  for (const auto& [code, message] : k_expected_messages) {
    // The code is added to the failure output because some codes share one text, and the text
    // alone would not tell which pair went wrong.
    EXPECT_EQ(public_message(code), message) << code;
  }
}

// A row holds one text and the codes that lead to it, so there are fewer rows than codes. Of the
// 64 expected pairs, two share the invalid subagent name, two the unavailable Agent, two the need
// for Git and three the changed state. That makes 1 + 1 + 1 + 2 = 5 codes without a row of their
// own, and 64 - 5 = 59 rows.
TEST(PublicMessage, TableHasFiftyNineRowsAndSixtyFourDistinctCodes) {
  const auto& rows = public_message_rows();
  EXPECT_EQ(rows.size(), 59u);
  std::set<std::string_view> codes;
  std::size_t count = 0;
  for (const auto& row : rows) {
    for (auto code : row.codes) {
      codes.insert(code);
      // Counts each code as it appears, while the set drops repeats. A second entry of an existing
      // code would raise the count to 65 and leave the set at 64.
      ++count;
    }
  }
  EXPECT_EQ(count, 64u);
  EXPECT_EQ(codes.size(), 64u);
  // Ties the list to the table. A code added to the table alone fails the two checks above, a pair
  // added to the list alone fails this one. Adding a code therefore means changing the table, the
  // list and the numbers here, and the row count too when its text is new.
  EXPECT_EQ(k_expected_messages.size(), 64u);
}

// Codes are matched whole and exactly. A capital letter or a trailing space is enough to miss the
// row of busy, and so is a longer code that merely ends in that word.
TEST(PublicMessage, UnknownCodesGetTheDefaultText) {
  // The default text has 37 characters with its full stop: 13 up to the end of "operation" and 24
  // for the rest.
  EXPECT_EQ(k_default_public_message.size(), 37u);
  for (const char* code : {"runtime_closing", "Busy", "busy ", "", "account_busy",
                           "snapshot_remote_busy", "library_failed", "invalid_snapshot"}) {
    EXPECT_EQ(public_message(code), "The operation could not be completed.") << code;
  }
}

// The code decides the new text and stays in the issue, so a caller can still act on it after the
// internal message is gone.
TEST(PublicizeIssue, ReplacesOnlyTheMessage) {
  // The values stand in the order code, message, field, retryable, warning_only. Both flags are
  // true so that a conversion that falls back to false is noticed.
  SourceProviderError warning{"network", "curl said 7", "source-1", true, true};
  auto issue = publicize_issue(warning);
  EXPECT_EQ(issue.code, "network");
  EXPECT_EQ(issue.message, "The source could not be reached.");
  EXPECT_EQ(issue.field, std::optional<std::string>("source-1"));
  EXPECT_TRUE(issue.retryable);
  EXPECT_TRUE(issue.warning_only);

  // A provider may report a code that has no row. Its message is replaced all the same, by the
  // default text, so an unlisted code does not carry internal wording to the user.
  auto own = publicize_issue(SourceProviderError::make("provider_specific", "internal", false));
  EXPECT_EQ(own.message, "The operation could not be completed.");
  EXPECT_FALSE(own.warning_only);
}

}  // namespace public_message_test
}  // namespace corvane::bootstrap
