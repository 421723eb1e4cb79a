// The table of the front end's 111 commands: name, kind, how each reaches the runtime, and
// the arguments it reads, in reading order.
//
// The table is constant data; lookups are exact (whole name, byte for byte) and allocate
// nothing. Thread-safe.
#pragma once

#include <optional>
#include <span>
#include <string_view>

namespace corvane::shell {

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

struct CommandSpec {
  std::string_view name;
  CommandKind kind;
  RuntimeAccess runtime;
  std::span<const ArgSpec> args;
};

inline constexpr std::size_t k_command_count = 111;

std::span<const CommandSpec> command_table();
// The command of exactly this name, or nullopt.
const CommandSpec* find_command(std::string_view name);

}  // namespace corvane::shell
