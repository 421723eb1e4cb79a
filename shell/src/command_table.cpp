/*
 * Joins the command rows of each family into one table, built on first use, and finds a command in
 * it by exact name.
 */
#include "corvane/shell/command_table.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include "corvane/shell/commands/async_commands.hpp"
#include "corvane/shell/sync_commands.hpp"

namespace corvane::shell {
namespace {

std::vector<CommandSpec> join_families() {
  using Family = std::span<const CommandSpec> (*)();
  // The size must match the list: a missing entry would leave a null function pointer that
  // join_families then calls. Order matters if two families share a name, as find_command takes
  // the first match.
  static constexpr std::array<Family, 14> k_families{
      synchronous_commands,           commands::git_startup_commands,
      commands::settings_commands,    commands::maintenance_commands,
      commands::library_commands,     commands::agent_content_commands,
      commands::source_commands,      commands::decision_commands,
      commands::description_commands, commands::subagent_commands,
      commands::extension_commands,   commands::account_session_commands,
      commands::account_commands,     commands::backup_commands,
  };
  std::vector<CommandSpec> table;
  for (Family family : k_families) {
    const auto rows = family();
    table.insert(table.end(), rows.begin(), rows.end());
  }
  return table;
}

}  // namespace

std::span<const CommandSpec> command_table() {
  // Built once and never changed afterwards, so the spans and row pointers handed out stay valid.
  static const std::vector<CommandSpec> k_table = join_families();
  return k_table;
}

const CommandSpec* find_command(std::string_view name) {
  const auto table = command_table();
  // string_view equality compares the length first, then the bytes: no prefix, no folding.
  auto found = std::find_if(table.begin(), table.end(),
                            [name](const CommandSpec& spec) { return spec.name == name; });
  // An unknown name gives null, which callers must check.
  return found == table.end() ? nullptr : &*found;
}

}  // namespace corvane::shell
