// Running one child process to its end under an owner.
//
// Output goes to anonymous capture files, not pipes, so no reader threads are needed and a
// full pipe cannot deadlock. The runner polls every 25 ms: cancellation, output sizes, the
// time-out and the child's state, in that order. Every failure after the start ends with a
// termination that must be confirmed within 2 s; a child that does not confirm is retained by
// its owner. The errors are `base::Error` values whose `code` is one of the texts below.
//
// Each run executes on its calling thread; the cancel flag may be set from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "corvane/base/error.hpp"
#include "corvane/platform/process/owned_child.hpp"
#include "corvane/platform/process/process_command.hpp"
#include "corvane/platform/process/process_file.hpp"
#include "corvane/platform/process/process_owner.hpp"

namespace corvane::platform {

inline constexpr std::string_view k_process_termination_unconfirmed =
    "process_termination_unconfirmed";
inline constexpr std::string_view k_process_program_not_absolute = "process_program_not_absolute";
inline constexpr std::string_view k_process_cancelled = "process_cancelled";
inline constexpr std::string_view k_process_io_failed = "process_io_failed";
inline constexpr std::string_view k_process_start_failed = "process_start_failed";
inline constexpr std::string_view k_process_output_too_large = "process_output_too_large";
inline constexpr std::string_view k_process_wait_failed = "process_wait_failed";
inline constexpr std::string_view k_process_timed_out = "process_timed_out";

inline constexpr std::chrono::milliseconds k_process_poll_interval{25};
inline constexpr std::chrono::seconds k_process_termination_bound{2};
inline constexpr std::size_t k_probe_output_limit = 8192;

using CancelFlag = std::shared_ptr<std::atomic<bool>>;

// The error value of a runner code, with a readable message.
base::Error process_error(std::string_view code);
// The runner's error for a failed `spawn_in_job_object`: "process_io_failed" when the child's
// standard streams could not be given to it, else "process_start_failed".
base::Error spawn_failure(const base::Error& spawn_error);

base::Result<ProcessOutput> run_owned_process(const ProcessOwner& owner,
                                              const ProcessCommand& command,
                                              const CancelFlag& cancel = nullptr);

// The building blocks, for callers that drive a run themselves (a streamed run whose standard
// output goes to a caller-owned file read while the child runs).
base::Result<void> check_process_preconditions(const ProcessOwner& owner,
                                               const ProcessCommand& command,
                                               const CancelFlag& cancel);
// The child's standard input: a duplicate of `stdin_file`, a file holding the `stdin` bytes,
// or none (the null device).
base::Result<std::optional<ProcessFile>> prepare_stdin(const ProcessCommand& command);
SystemCommand build_std_command(const ProcessCommand& command, const ProcessFile* stdin_source,
                                const ProcessFile& stdout_file, const ProcessFile& stderr_file);
// Holds the descriptors the system command refers to until the child has started.
struct PreparedCommand {
  SystemCommand system;
  std::optional<ProcessFile> stdin_source;
  ProcessFile stdout_file;
  ProcessFile stderr_file;
};
base::Result<PreparedCommand> prepare_streamed_command(const ProcessCommand& command,
                                                       const ProcessFile& output_file,
                                                       const ProcessFile& stderr_capture);

struct StillRunning {};
// An error code, still running, or finished with its exit status.
using PollResult = std::variant<base::Error, StillRunning, int>;
PollResult poll_owned_process(OwnedChild& child, const ProcessCommand& command,
                              const CancelFlag& cancel,
                              std::chrono::steady_clock::time_point started,
                              const ProcessFile* stdout_capture, const ProcessFile& stderr_capture);

// Sleeps one poll interval, waking early when the direct child exits.
void wait_one_interval(const OwnedChild& child);

// Kills the child and waits up to 2 s for its end; an unconfirmed child goes to the owner's
// retained list. True when the end was confirmed.
bool terminate_and_confirm(const ProcessOwner& owner, std::unique_ptr<OwnedChild> child);
base::Error terminate_for_error(const ProcessOwner& owner, std::unique_ptr<OwnedChild> child,
                                std::string_view code);

base::Result<std::string> read_capture_file(const ProcessFile& file, std::size_t limit);
base::Result<ProcessOutput> collect_process_output(int exit_status, const ProcessFile& stdout_file,
                                                   const ProcessFile& stderr_file,
                                                   std::size_t limit);

// A short probe: the program with its arguments, 8,192 bytes of output at most, contained.
base::Result<ProcessOutput> run_probe(const ProcessOwner& owner, std::string_view program,
                                      std::span<const std::string> args,
                                      std::chrono::nanoseconds timeout);

}  // namespace corvane::platform
