// Running one isolated Git command while its standard output is still being written: the
// runner of the platform's rules (pre-checks, containment, 25 ms polls for cancellation, the
// output caps and the time-out, confirmed termination), with the child's standard output going
// to a file that is read on every poll and handed to an observer. The output is not kept.
//
// Runs on the calling thread; the observer is called on that thread between polls.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "corvane/base/error.hpp"
#include "corvane/base/message_result.hpp"
#include "corvane/content_contracts/cancellation.hpp"
#include "corvane/platform/git/git_command.hpp"
#include "corvane/platform/process/process_owner.hpp"

namespace corvane::source_providers {

inline constexpr std::string_view k_process_observer_failed = "process_observer_failed";

// Gets the bytes written since its last call (possibly none, so it can act on time alone). An
// error ends the run: the child is terminated and the run answers "process_observer_failed".
using GitOutputObserver = std::function<base::MessageResult<void>(std::string_view chunk)>;

// The output's `stdout` stays empty: the observer has seen every byte. Errors: the runner's
// codes, "git_argument_refused", "process_observer_failed".
base::Result<platform::ProcessOutput> run_observed_git_process(
    const platform::ProcessOwner& owner, const platform::GitCommand& command,
    const content_contracts::CancellationFlag* cancellation, const GitOutputObserver& observer);

}  // namespace corvane::source_providers
