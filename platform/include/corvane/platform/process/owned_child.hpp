// A started child as the runner keeps it, and the Linux way of containing one.
//
// A contained child runs in a process group of its own; the application is a child subreaper,
// so descendants whose parents end are re-parented to it and stay in the group. The child
// counts as ended only when it has been reaped and the group has no member left
// (`kill(-pgid, 0)` answers ESRCH); termination kills the whole group. An uncontained child
// (openers) starts a session of its own and is only reaped, never followed.
//
// An `OwnedChild` is used by one thread at a time.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "corvane/base/error.hpp"

namespace corvane::platform {

// Finished with an exit status, or still running (nullopt).
using ChildState = std::optional<int>;

class OwnedChild {
 public:
  virtual ~OwnedChild() = default;
  virtual std::string describe() const = 0;
  virtual base::Result<ChildState> try_wait() = 0;
  // Requests termination; does not wait.
  virtual base::Result<void> kill() = 0;
  virtual bool startup_failed() const = 0;
};

// What the system needs to start a child: everything resolved and built ahead of the fork.
struct SystemCommand {
  std::string program;
  std::vector<std::string> argv;  // argv[0] is the program
  // "KEY=value" entries; the secret ones are wiped when the command goes away.
  std::vector<std::string> environment;
  std::optional<std::string> current_dir;
  int stdin_fd = -1;  // -1: the null device
  int stdout_fd = -1;
  int stderr_fd = -1;

  SystemCommand() = default;
  SystemCommand(SystemCommand&&) = default;
  SystemCommand& operator=(SystemCommand&&) = default;
  ~SystemCommand() { wipe_environment(); }
  // Zeros every environment entry in place, secrets included; the entries keep their length.
  void wipe_environment();
};

// Starts the child. A failure before a child exists is an error (code "process_io_failed" when
// no descriptor could be had for the child's standard streams); a child that exists but
// could not run its program (missing program, missing working folder) is returned with
// `startup_failed()` true so the caller terminates and confirms it like any other.
base::Result<std::unique_ptr<OwnedChild>> spawn_in_job_object(const SystemCommand& command,
                                                              bool contain);

// Makes the application a child subreaper (once per process), so orphaned descendants of a
// contained child stay reachable and reapable.
void ensure_child_subreaper();

// Reaps ended members of groups whose leader was already released (stray zombies of detached
// openers and of killed groups). Cheap; the runner calls it before each start.
void reap_stray_process_groups();

}  // namespace corvane::platform
