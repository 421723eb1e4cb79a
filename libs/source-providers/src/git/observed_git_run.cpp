/*
 * Runs a git command and hands its standard output to an observer while the child is still
 * running. The child writes to an anonymous file; a loop looks at what the file gained, polls the
 * process and sleeps, until the child exits or something fails. A running offset marks how far the
 * observer has been served and moves on after the size check has passed. The result carries the
 * exit code and standard error, while stdout stays unset because the observer has already had it.
 */
#include "corvane/source_providers/git/observed_git_run.hpp"

#include <chrono>
#include <memory>
#include <thread>
#include <utility>
#include <variant>

#include "corvane/platform/fs/positioned_read.hpp"
#include "corvane/platform/process/owned_child.hpp"
#include "corvane/platform/process/process_file.hpp"
#include "corvane/platform/process/run_owned_process.hpp"

namespace corvane::source_providers {
namespace {

constexpr std::size_t k_read_chunk = 64 * 1024;

// Reads what the file gained since `offset`, without passing `limit` bytes in total by more
// than one chunk (the caller refuses the excess).
base::Result<std::string> read_new_bytes(const platform::ProcessFile& file, std::uint64_t& offset,
                                         std::size_t limit) {
  std::string bytes;
  char buffer[k_read_chunk];
  // With `<=`, a file holding exactly `limit` bytes gets one more read, which tells whether it
  // ends there or goes on. For a limit of 100000 and a much longer file, two full chunks give
  // 131072 bytes and the loop stops. `offset` is left as it is; the caller advances it.
  while (offset + bytes.size() <= limit) {
    auto n = platform::read_at_fd(file.fd(), buffer, sizeof buffer, offset + bytes.size());
    if (!n) return std::unexpected(platform::process_error(platform::k_process_io_failed));
    if (*n == 0) break;
    bytes.append(buffer, *n);
  }
  return bytes;
}

}  // namespace

base::Result<platform::ProcessOutput> run_observed_git_process(
    const platform::ProcessOwner& owner, const platform::GitCommand& git_command,
    const content_contracts::CancellationFlag* cancellation, const GitOutputObserver& observer) {
  if (git_command.refusal()) return std::unexpected(*git_command.refusal());
  const platform::ProcessCommand& command = git_command.process();
  const platform::CancelFlag cancel =
      cancellation != nullptr ? cancellation->shared_state() : nullptr;
  CORVANE_TRY(platform::check_process_preconditions(owner, command, cancel));

  auto stdout_file = platform::ProcessFile::anonymous();
  auto stderr_file = platform::ProcessFile::anonymous();
  if (!stdout_file || !stderr_file) {
    return std::unexpected(platform::process_error(platform::k_process_io_failed));
  }
  std::unique_ptr<platform::OwnedChild> child;
  {
    auto prepared =
        CORVANE_TRY(platform::prepare_streamed_command(command, *stdout_file, *stderr_file));
    auto spawned = platform::spawn_in_job_object(prepared.system, command.job_object());
    if (!spawned) return std::unexpected(platform::spawn_failure(spawned.error()));
    child = std::move(*spawned);
  }  // the child's copies of the descriptors and its environment block go here
  const auto started = std::chrono::steady_clock::now();
  std::uint64_t offset = 0;
  const std::size_t cap = command.output_limit();

  // Reads and hands over what is new; an error code ends the run.
  auto observe = [&]() -> std::optional<std::string_view> {
    auto bytes = read_new_bytes(*stdout_file, offset, cap);
    if (!bytes) return platform::k_process_io_failed;
    if (offset + bytes->size() > cap) return platform::k_process_output_too_large;
    offset += bytes->size();
    // The observer runs on every look, even when nothing new was read, so it can also do timed
    // work. Its own message is dropped here, so a caller that wants the detail has to keep it
    // itself.
    if (auto observed = observer(*bytes); !observed) return k_process_observer_failed;
    return std::nullopt;
  };

  for (;;) {
    if (auto failed = observe()) {
      // The child may still be running at this point, so it is handed over for termination along
      // with the error.
      return std::unexpected(platform::terminate_for_error(owner, std::move(child), *failed));
    }
    platform::PollResult polled =
        platform::poll_owned_process(*child, command, cancel, started, nullptr, *stderr_file);
    if (auto* error = std::get_if<base::Error>(&polled)) {
      return std::unexpected(platform::terminate_for_error(owner, std::move(child), error->code));
    }
    if (auto* status = std::get_if<int>(&polled)) {
      // The exit status is already known, so a failure below is returned without terminating
      // anything.
      child.reset();
      // What the child wrote last, after the previous look.
      if (auto failed = observe()) return std::unexpected(platform::process_error(*failed));
      platform::ProcessOutput output;
      output.stderr = CORVANE_TRY(platform::read_capture_file(*stderr_file, cap));
      output.exit_code = *status;
      return output;
    }
    std::this_thread::sleep_for(platform::k_process_poll_interval);
  }
}

}  // namespace corvane::source_providers
