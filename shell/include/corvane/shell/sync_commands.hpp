// The bodies of the synchronous commands: views of running operations and small snapshots read
// from the runtime (through its gate, never under a lease, so they keep answering while the
// application closes), cancellation requests, the Git start-up view, the two web pages they may
// open, the navigation guard and the page's readiness reports.
//
// A body runs on the serial command thread after its arguments were read; it never blocks for
// long: a step that needs the window thread waits for it, bounded. Thread-safe.
#pragma once

#include <expected>
#include <string_view>

#include "corvane/agent_detection/git_prerequisite.hpp"
#include "corvane/catalog/detail/skill_detail.hpp"
#include "corvane/shell/api_error.hpp"
#include "corvane/shell/command_args.hpp"
#include "corvane/shell/command_table.hpp"
#include "corvane/shell/desktop_shell.hpp"
#include "corvane/shell/wire/result_json.hpp"

namespace corvane::shell {

// The body to resolve the call with, or the error to reject it with.
using SyncAnswer = std::expected<wire::Body, ApiError>;

// Runs the body of a synchronous command whose arguments were all read.
SyncAnswer run_synchronous_command(const CommandSpec& spec, const CommandArgs& args,
                                   DesktopShell& shell);

// The messages of unavailable agents and versions become their codes, as the page shows them.
void show_codes_for_messages(catalog::SkillDetail& detail);
void show_codes_for_messages(agent_detection::GitStartupSnapshot& snapshot);

}  // namespace corvane::shell
