// Reading every argument of one command, in the command's parameter order, before its body
// does anything: the first refusal ends the call with its plain text. Request records, source
// inputs and permission lists go through their wire readers; the records whose readers come
// with later pages are checked for their JSON shape only. Plain functions; thread-safe.
#pragma once

#include <expected>
#include <string>

#include "corvane/shell/command_args.hpp"
#include "corvane/shell/command_table.hpp"

namespace corvane::shell::wire {

std::expected<void, std::string> read_command_arguments(const CommandSpec& spec,
                                                        const CommandArgs& args);

}  // namespace corvane::shell::wire
