/*
 * Runs a child process with its output captured in files, and kills it when a check fails on the
 * way. run_owned_process checks the preconditions, opens the files and spawns, then alternates
 * poll_owned_process with wait_one_interval until there is an exit status or an error. An error
 * goes through terminate_for_error, which confirms the child's end or leaves the child with the
 * owner, and that owner then refuses new runs until the child is reaped. Failures carry a fixed
 * message per code, while a nonzero exit status is an ordinary result.
 */
#include "corvane/platform/process/run_owned_process.hpp"

#include <fmt/format.h>
#include <poll.h>

#include <thread>

#include "child_wait.hpp"

extern char** environ;

namespace corvane::platform {
namespace {

using Clock = std::chrono::steady_clock;

std::string_view message_of(std::string_view code) {
  if (code == k_process_termination_unconfirmed) {
    return "the end of an earlier child process could not be confirmed";
  }
  if (code == k_process_program_not_absolute) return "the program path is not absolute";
  if (code == k_process_cancelled) return "the process was cancelled";
  if (code == k_process_io_failed) return "the process input or output could not be handled";
  if (code == k_process_start_failed) return "the process could not be started";
  if (code == k_process_output_too_large) return "the process wrote more output than allowed";
  if (code == k_process_wait_failed) return "the state of the process could not be read";
  if (code == k_process_timed_out) return "the process timed out";
  return "the process failed";
}

// An entry without '=' is its own key, since substr takes the npos from find as "to the end": both
// "PATH=/bin" and "PATH" give "PATH".
std::string_view key_of(std::string_view entry) { return entry.substr(0, entry.find('=')); }

// Drops every entry with the key, duplicates included, so that the one pushed afterwards is the
// only one left.
void erase_key(std::vector<std::string>& environment, std::string_view key) {
  std::erase_if(environment, [key](const std::string& entry) { return key_of(entry) == key; });
}

// A removal names its key in any letter case (the command keeps one removal per key), so every
// inherited spelling of it goes.
void erase_key_any_case(std::vector<std::string>& environment, std::string_view key) {
  std::erase_if(environment, [key](const std::string& entry) {
    return env_key_eq_ignore_ascii_case(key_of(entry), key);
  });
}

}  // namespace

// Returns early when the descriptor becomes readable, otherwise after the interval. The result of
// poll does not matter, because the loops that call this ask for the child's state again anyway.
// Without a descriptor it sleeps the whole interval.
void wait_one_interval(const OwnedChild& child) {
  int fd = owned_child_wait_fd(child);
  if (fd >= 0) {
    struct pollfd entry {
      fd, POLLIN, 0
    };
    ::poll(&entry, 1, static_cast<int>(k_process_poll_interval.count()));
    return;
  }
  std::this_thread::sleep_for(k_process_poll_interval);
}

namespace {

bool size_exceeds(const ProcessFile& file, std::size_t limit) {
  auto size = file.size();
  // A size that cannot be read counts as over the limit, so the poll ends the child rather than
  // let its output grow unmeasured.
  return !size.has_value() || *size > limit;
}

}  // namespace

base::Error process_error(std::string_view code) {
  return base::Error{std::string(code), std::string(message_of(code))};
}

base::Error spawn_failure(const base::Error& spawn_error) {
  return process_error(spawn_error.code == k_process_io_failed ? k_process_io_failed
                                                               : k_process_start_failed);
}

base::Result<void> check_process_preconditions(const ProcessOwner& owner,
                                               const ProcessCommand& command,
                                               const CancelFlag& cancel) {
  // Asking also reaps, so a child that has ended since the last run no longer blocks this owner.
  // Children retained by other owners of the host are not looked at.
  if (has_retained_children(owner)) {
    return std::unexpected(process_error(k_process_termination_unconfirmed));
  }
  if (!command.program().native().starts_with('/')) {
    return std::unexpected(process_error(k_process_program_not_absolute));
  }
  if (cancel && cancel->load()) return std::unexpected(process_error(k_process_cancelled));
  return {};
}

base::Result<std::optional<ProcessFile>> prepare_stdin(const ProcessCommand& command) {
  if (command.stdin_file()) {
    // A file takes precedence over input bytes. The duplicate shares its offset with the original
    // descriptor, so reading starts wherever that offset stands and moves it for both.
    auto copy = ProcessFile::duplicate_of(command.stdin_file()->fd());
    if (!copy) return std::unexpected(process_error(k_process_io_failed));
    return std::optional<ProcessFile>(std::move(*copy));
  }
  if (command.stdin()) {
    auto file = ProcessFile::anonymous();
    // Writing leaves the offset at the end of the file, and a child that inherits it there would
    // read end of file at once, hence the rewind.
    if (!file || !file->write_all(command.stdin()->data(), command.stdin()->size()) ||
        !file->rewind()) {
      return std::unexpected(process_error(k_process_io_failed));
    }
    return std::optional<ProcessFile>(std::move(*file));
  }
  return std::optional<ProcessFile>();
}

// The result holds bare descriptor numbers and owns none of them, so the files passed in must stay
// open until the spawn is done.
SystemCommand build_std_command(const ProcessCommand& command, const ProcessFile* stdin_source,
                                const ProcessFile& stdout_file, const ProcessFile& stderr_file) {
  SystemCommand system;
  system.program = command.program().native();
  system.argv.reserve(command.arg_list().size() + 1);
  system.argv.push_back(system.program);
  for (const auto& arg : command.arg_list()) system.argv.push_back(arg);

  // Linux keys are case-sensitive, so each change applies to its exact key. Secret entries go in
  // last into reserved room: later erasures would move their bytes around and leave copies.
  std::size_t inherited = 0;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) ++inherited;
  // Sized for the case where no key replaces another: 40 inherited entries, 2 set and 1 secret
  // reserve 43 slots, so no push below reallocates the vector.
  system.environment.reserve(inherited + command.envs().size() + command.secret_envs().size());
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    system.environment.emplace_back(*entry);
  }
  for (const auto& [key, value] : command.envs()) {
    erase_key(system.environment, key);
    system.environment.push_back(key + "=" + value);
  }
  // Removals run after the plain settings and before the secrets: a removed key also loses a value
  // set just above, but a secret of that name is still added.
  for (const auto& key : command.removed_envs()) erase_key_any_case(system.environment, key);
  for (const auto& [key, value] : command.secret_envs()) {
    erase_key(system.environment, key);
    std::string entry;
    // The exact size is reserved first, so the string does not grow while the secret is appended
    // and leave part of it in a freed buffer.
    entry.reserve(key.size() + 1 + value.view().size());
    entry.append(key).append("=").append(value.view());
    system.environment.push_back(std::move(entry));
  }

  if (command.current_dir()) system.current_dir = command.current_dir()->native();
  system.stdin_fd = stdin_source != nullptr ? stdin_source->fd() : -1;
  system.stdout_fd = stdout_file.fd();
  system.stderr_fd = stderr_file.fd();
  return system;
}

base::Result<PreparedCommand> prepare_streamed_command(const ProcessCommand& command,
                                                       const ProcessFile& output_file,
                                                       const ProcessFile& stderr_capture) {
  PreparedCommand prepared;
  prepared.stdin_source = CORVANE_TRY(prepare_stdin(command));
  // Duplicates give the prepared command descriptors of its own, so it does not depend on how long
  // the caller keeps its files open.
  auto out = ProcessFile::duplicate_of(output_file.fd());
  auto err = ProcessFile::duplicate_of(stderr_capture.fd());
  if (!out || !err) return std::unexpected(process_error(k_process_io_failed));
  prepared.stdout_file = std::move(*out);
  prepared.stderr_file = std::move(*err);
  // Built after the files have reached their final members. Moving a ProcessFile keeps its
  // descriptor number, so the numbers stored here stay valid while the prepared command lives.
  prepared.system =
      build_std_command(command, prepared.stdin_source ? &*prepared.stdin_source : nullptr,
                        prepared.stdout_file, prepared.stderr_file);
  return prepared;
}

// Makes one pass without waiting, and the order of the checks decides which error wins when
// several apply. An error leaves the child as it is, so the caller has to terminate it. A null
// stdout_capture skips the limit on standard output; the one on standard error still applies.
PollResult poll_owned_process(OwnedChild& child, const ProcessCommand& command,
                              const CancelFlag& cancel, Clock::time_point started,
                              const ProcessFile* stdout_capture,
                              const ProcessFile& stderr_capture) {
  if (child.startup_failed()) return process_error(k_process_start_failed);
  if (cancel && cancel->load()) return process_error(k_process_cancelled);
  if (stdout_capture != nullptr && size_exceeds(*stdout_capture, command.output_limit())) {
    return process_error(k_process_output_too_large);
  }
  if (size_exceeds(stderr_capture, command.output_limit())) {
    return process_error(k_process_output_too_large);
  }
  // Before the child's state: a child that ends after its time has run out still fails.
  if (Clock::now() - started >= command.timeout()) return process_error(k_process_timed_out);
  auto state = child.try_wait();
  if (!state) return process_error(k_process_wait_failed);
  // The outer layer tells whether the state could be read, the inner one whether there is an exit
  // status yet.
  if (state->has_value()) return **state;
  return StillRunning{};
}

// Takes the child over and returns true only once its end is confirmed. The result of kill is
// ignored because the wait below decides, and a failed try_wait is simply tried again until the
// deadline. The state is read before the clock, so it is checked at least once.
bool terminate_and_confirm(const ProcessOwner& owner, std::unique_ptr<OwnedChild> child) {
  (void)child->kill();
  auto deadline = Clock::now() + k_process_termination_bound;
  for (;;) {
    auto state = child->try_wait();
    if (state && state->has_value()) return true;
    if (Clock::now() >= deadline) break;
    wait_one_interval(*child);
  }
  // Destroying the handle here would lose track of a child that may still run; retained, it can be
  // reaped later and blocks new runs of this owner until then.
  owner.retain(std::move(child));
  return false;
}

base::Error terminate_for_error(const ProcessOwner& owner, std::unique_ptr<OwnedChild> child,
                                std::string_view code) {
  if (terminate_and_confirm(owner, std::move(child))) return process_error(code);
  // This replaces the original cause, since a child that may still be running matters more to the
  // caller.
  return process_error(k_process_termination_unconfirmed);
}

base::Result<std::string> read_capture_file(const ProcessFile& file, std::size_t limit) {
  // Asks for one byte more than allowed to tell a full capture from an overflowing one: with a
  // limit of 1000 it reads up to 1001 bytes, so 1000 pass and 1001 fail. SIZE_MAX stays as it is,
  // because adding one would wrap to 0 and read nothing.
  std::size_t cap = limit == SIZE_MAX ? limit : limit + 1;
  auto bytes = file.read_from_start(cap);
  if (!bytes) return std::unexpected(process_error(k_process_io_failed));
  if (bytes->size() > limit) return std::unexpected(process_error(k_process_output_too_large));
  return std::move(*bytes);
}

base::Result<ProcessOutput> collect_process_output(int exit_status, const ProcessFile& stdout_file,
                                                   const ProcessFile& stderr_file,
                                                   std::size_t limit) {
  ProcessOutput output;
  // The limit holds for each stream by itself, so both together may reach twice that size. It is
  // checked again here because the child can write more between the last size check and its end.
  output.stdout = CORVANE_TRY(read_capture_file(stdout_file, limit));
  output.stderr = CORVANE_TRY(read_capture_file(stderr_file, limit));
  output.exit_code = exit_status;
  return output;
}

base::Result<ProcessOutput> run_owned_process(const ProcessOwner& owner,
                                              const ProcessCommand& command,
                                              const CancelFlag& cancel) {
  CORVANE_TRY(check_process_preconditions(owner, command, cancel));
  auto stdout_file = ProcessFile::anonymous();
  if (!stdout_file) return std::unexpected(process_error(k_process_io_failed));
  auto stderr_file = ProcessFile::anonymous();
  if (!stderr_file) return std::unexpected(process_error(k_process_io_failed));
  auto stdin_source = CORVANE_TRY(prepare_stdin(command));

  std::unique_ptr<OwnedChild> child;
  {
    SystemCommand system = build_std_command(command, stdin_source ? &*stdin_source : nullptr,
                                             *stdout_file, *stderr_file);
    auto spawned = spawn_in_job_object(system, command.job_object());
    if (!spawned) return std::unexpected(spawn_failure(spawned.error()));
    child = std::move(*spawned);
  }  // the environment block, secrets included, is wiped here
  stdin_source.reset();
  // The clock starts after the spawn, so preparing the files and starting the child do not use up
  // the timeout.
  auto started = Clock::now();

  for (;;) {
    PollResult result =
        poll_owned_process(*child, command, cancel, started, &*stdout_file, *stderr_file);
    if (auto* error = std::get_if<base::Error>(&result)) {
      return std::unexpected(terminate_for_error(owner, std::move(child), error->code));
    }
    if (auto* status = std::get_if<int>(&result)) {
      // The child has already been reaped here, so a capture that is too large or unreadable is
      // returned as a plain error with nothing to terminate.
      auto output =
          collect_process_output(*status, *stdout_file, *stderr_file, command.output_limit());
      child.reset();
      return output;
    }
    wait_one_interval(*child);
  }
}

base::Result<ProcessOutput> run_probe(const ProcessOwner& owner, std::string_view program,
                                      std::span<const std::string> args,
                                      std::chrono::nanoseconds timeout) {
  // The program must be an absolute path, as the precondition check refuses anything else; there
  // is no search through PATH.
  ProcessCommand command{std::filesystem::path(program)};
  for (const auto& arg : args) command.arg(arg);
  command.timeout(timeout).output_limit(k_probe_output_limit).job_object(true);
  return run_owned_process(owner, command);
}

}  // namespace corvane::platform
