// The bodies of the asynchronous commands that run on the runtime, by command name. Each body
// runs on the event thread after every argument of its command was read; it decodes them again,
// runs its own checks, and hands the rest to the command frame (command_frame.hpp).
//
// Families of commands list their bodies in their own file; this lookup joins them. Constant
// data; thread-safe.
#pragma once

#include <span>
#include <string_view>

#include "corvane/shell/commands/command_frame.hpp"

namespace corvane::shell::commands {

using CommandBody = void (*)(const CommandContext& context);

struct AsyncCommand {
  std::string_view name;
  CommandBody run;
};

// Skills view, library maintenance, skill applications and versions.
std::span<const AsyncCommand> library_commands();
// The answer of `skills_snapshot`: an unavailable agent shows its code as its message.
wire::Body skills_view_answer(bootstrap::SkillsSnapshot& snapshot);

// Agent conflicts, saved agent originals and the comparison with an agent's folder.
std::span<const AsyncCommand> agent_content_commands();
// Sources: adding, discovering, refreshing, removing; their web pages, folders and updates.
std::span<const AsyncCommand> source_commands();
// Extensions: the registry's view, changes of one extension, package installs.
std::span<const AsyncCommand> extension_commands();
// Subagents: the view, previews, confirmed changes and drafted descriptions.
std::span<const AsyncCommand> subagent_commands();

// Decisions on discovered candidates, same-name conflicts and the comparison with the library.
std::span<const AsyncCommand> decision_commands();
// Candidates' description translations and source descriptions, with their drafts.
std::span<const AsyncCommand> description_commands();

// The settings view, one change, the first read of the settings and the update check.
std::span<const AsyncCommand> settings_commands();
// Product information and the feedback mail.
std::span<const AsyncCommand> maintenance_commands();
// The user-interface contributions and the Git step at start-up.
std::span<const AsyncCommand> git_startup_commands();

// The body of the asynchronous command of exactly this name, or nullptr.
const AsyncCommand* find_async_command(std::string_view name);

}  // namespace corvane::shell::commands
