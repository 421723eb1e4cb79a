/*
 * Finds an asynchronous command by its exact name, scanning the families one after another and
 * answering nullptr when no row matches.
 */
#include "corvane/shell/commands/async_commands.hpp"

#include <array>

namespace corvane::shell::commands {

const AsyncCommand* find_async_command(std::string_view name) {
  using Family = std::span<const AsyncCommand> (*)();
  // The order matters only for a name listed twice: the earlier family wins.
  static constexpr std::array<Family, 10> k_families{
      library_commands,     agent_content_commands, source_commands,   decision_commands,
      description_commands, extension_commands,     subagent_commands, settings_commands,
      maintenance_commands, git_startup_commands};
  for (Family family : k_families) {
    for (const AsyncCommand& command : family()) {
      if (command.name == name) return &command;
    }
  }
  return nullptr;
}

}  // namespace corvane::shell::commands
