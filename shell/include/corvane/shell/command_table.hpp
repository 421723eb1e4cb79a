// The table of the front end's 111 commands. A row holds the command's name, its kind, how it
// reaches the runtime, the arguments it reads in reading order, and its decoder: the function
// that reads every argument once into the command's own values and binds its body to them.
//
// Each family of commands lists its rows beside its bodies (commands/command_rows.hpp); the
// table joins the families once. Lookups are exact (whole name, byte for byte) and allocate
// nothing. Thread-safe.
#pragma once

#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "corvane/base/message_result.hpp"

namespace corvane::shell {

class CommandArgs;
namespace commands {
struct CommandContext;
}

enum class CommandKind { synchronous, asynchronous };

enum class RuntimeAccess {
  gate,    // passes the runtime gate: answers "runtime_initializing" until a runtime exists
  builds,  // obtains the runtime with ensure_runtime, building it on first use
  none,    // works without a runtime
};

enum class ArgType {
  flag,
  whole_number,
  optional_whole_number,
  text,
  optional_text,
  text_list,
  optional_text_list,
  path,
  record,       // a request record, read from an object or an array of its fields
  enumeration,  // a variant name, or an object with that one key
  settings_change,
  mapping_object,
  source_input,
  source_input_list,
  decision_change_list,
  conflict_resolution_list,
};

struct ArgSpec {
  std::string_view key;
  ArgType type;
  // The record or enumeration type read for `record` and `enumeration` arguments.
  std::string_view type_name = {};
};

// A command's body with its arguments already read: run once, for the call it answers.
using BoundCommand = std::function<void(const commands::CommandContext&)>;

// Reads a call's arguments in reading order; the first that cannot be read gives the plain
// text the call is refused with.
using CommandDecoder = base::MessageResult<BoundCommand> (*)(const CommandArgs& args);

struct CommandSpec {
  std::string_view name;
  CommandKind kind;
  RuntimeAccess runtime;
  std::span<const ArgSpec> args;
  CommandDecoder decode;
};

std::span<const CommandSpec> command_table();
// The command of exactly this name, or nullptr.
const CommandSpec* find_command(std::string_view name);

}  // namespace corvane::shell
