// The rows of the asynchronous commands, one family per file. Each body runs on the event thread
// with the values of its arguments, which were read once before it; it runs its own checks and
// hands the rest to the command frame (command_frame.hpp).
//
// The command table joins these families with the synchronous one (sync_commands.hpp); a new
// family lists its rows in its file (command_rows.hpp) and joins the table. Constant data;
// thread-safe.
#pragma once

#include <span>
#include <string_view>

#include "corvane/shell/command_table.hpp"
#include "corvane/shell/commands/command_frame.hpp"

namespace corvane::shell::commands {

// Skills view, library maintenance, skill applications and versions.
std::span<const CommandSpec> library_commands();
// The answer of `skills_snapshot`: an unavailable agent shows its code as its message.
wire::Body skills_view_answer(bootstrap::SkillsSnapshot& snapshot);

// Agent conflicts, saved agent originals and the comparison with an agent's folder.
std::span<const CommandSpec> agent_content_commands();
// Sources: adding, discovering, refreshing, removing; their web pages, folders and updates.
std::span<const CommandSpec> source_commands();
// Extensions: the registry's view, changes of one extension, package installs.
std::span<const CommandSpec> extension_commands();
// Subagents: the view, previews, confirmed changes and drafted descriptions.
std::span<const CommandSpec> subagent_commands();

// Decisions on discovered candidates, same-name conflicts and the comparison with the library.
std::span<const CommandSpec> decision_commands();
// Candidates' description translations and source descriptions, with their drafts.
std::span<const CommandSpec> description_commands();

// The settings view, one change, the first read of the settings and the update check.
std::span<const CommandSpec> settings_commands();
// Product information and the feedback mail.
std::span<const CommandSpec> maintenance_commands();
// The user-interface contributions and the Git step at start-up.
std::span<const CommandSpec> git_startup_commands();
// The account page: its view, the browser sign-in, signing out, the credentials, this
// device's sync access and the account's web site.
std::span<const CommandSpec> account_session_commands();
// The cloud sync page: synchronization, its status, reviews, conflicts and the history.
std::span<const CommandSpec> account_commands();
// Backups in a folder: export, preview and import.
std::span<const CommandSpec> backup_commands();

}  // namespace corvane::shell::commands
