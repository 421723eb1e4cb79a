// The synchronous commands: views of running operations and small snapshots read from the
// runtime (through its gate, never under a lease, so they keep answering while the application
// closes), cancellation requests, the Git start-up view, the two web pages they may open, the
// navigation guard and the page's readiness reports.
//
// A body runs on the serial command thread with its arguments read; it never blocks for long: a
// step that needs the window thread waits for it, bounded. Thread-safe.
#pragma once

#include <span>

#include "corvane/agent_detection/git_prerequisite.hpp"
#include "corvane/catalog/detail/skill_detail.hpp"
#include "corvane/shell/command_table.hpp"

namespace corvane::shell {

// The rows of the synchronous commands.
std::span<const CommandSpec> synchronous_commands();

// The messages of unavailable agents and versions become their codes, as the page shows them.
void show_codes_for_messages(catalog::SkillDetail& detail);
void show_codes_for_messages(agent_detection::GitStartupSnapshot& snapshot);

}  // namespace corvane::shell
