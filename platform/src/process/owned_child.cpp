#include "corvane/platform/process/owned_child.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "corvane/platform/process/process_command.hpp"

#ifndef CLOSE_RANGE_CLOEXEC
#define CLOSE_RANGE_CLOEXEC (1U << 2)
#endif

namespace corvane::platform {
namespace {

base::Error spawn_error(std::string_view what, int error) {
  return base::Error{"process_start_failed", fmt::format("{}: {}", what, std::strerror(error))};
}

int exit_status_of(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 1;
}

// Groups whose leader object is gone but which may still hold zombies that only we can reap.
struct StrayGroups {
  std::mutex mutex;
  std::vector<pid_t> groups;
};

StrayGroups& stray_groups() {
  static StrayGroups strays;
  return strays;
}

// Reaps every ended member of the group that is our child; true once the group is empty and
// nothing of it is left for us to reap.
bool reap_group(pid_t pgid, pid_t leader, std::optional<int>& leader_status) {
  for (;;) {
    int status = 0;
    pid_t pid = ::waitpid(-pgid, &status, WNOHANG);
    if (pid > 0) {
      if (pid == leader) leader_status = exit_status_of(status);
      continue;
    }
    if (pid < 0 && errno == EINTR) continue;
    break;
  }
  // A leader that moved itself into another group is still ours to reap.
  if (!leader_status && leader > 0) {
    int status = 0;
    if (::waitpid(leader, &status, WNOHANG) == leader) leader_status = exit_status_of(status);
  }
  return ::kill(-pgid, 0) != 0 && errno == ESRCH;
}

void add_stray_group(pid_t pgid) {
  auto& strays = stray_groups();
  std::lock_guard lock(strays.mutex);
  strays.groups.push_back(pgid);
}

int open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  return -1;
#endif
}

class LinuxChild final : public OwnedChild {
 public:
  LinuxChild(pid_t pid, bool contained, bool startup_failed)
      : pid_(pid), contained_(contained), startup_failed_(startup_failed) {
    pidfd_ = open_pidfd(pid);
  }
  LinuxChild(const LinuxChild&) = delete;
  LinuxChild& operator=(const LinuxChild&) = delete;

  ~LinuxChild() override {
    if (pidfd_ >= 0) ::close(pidfd_);
    if (!contained_) {
      // Not followed, but whatever of its session is re-parented to us must still be reaped.
      if (!leader_status_) {
        int raw = 0;
        if (::waitpid(pid_, &raw, WNOHANG) != pid_) leader_status_ = -1;
      }
      if (leader_status_ == -1 || ::kill(-pid_, 0) == 0) add_stray_group(pid_);
      return;
    }
    if (ended_) return;
    // Released before its end was confirmed: as closing a job ends its processes, kill what is
    // left of the group, and leave the zombies to the stray reaper. Reaping first means the kill
    // is only sent while the group id is still taken by an unreaped leader or a live member, so
    // it cannot reach a new group that reused the number.
    if (reap_group(pid_, pid_, leader_status_) && leader_status_) return;
    ::kill(-pid_, SIGKILL);
    if (!reap_group(pid_, pid_, leader_status_)) add_stray_group(pid_);
  }

  std::string describe() const override {
    return fmt::format("LinuxChild {{ pid: {}, contained: {}, startup_failed: {} }}", pid_,
                       contained_, startup_failed_);
  }

  base::Result<ChildState> try_wait() override {
    if (ended_) return ChildState(*leader_status_);
    if (!contained_) {
      if (!leader_status_) {
        int raw = 0;
        pid_t got;
        do {
          got = ::waitpid(pid_, &raw, WNOHANG);
        } while (got < 0 && errno == EINTR);
        if (got < 0) {
          return base::make_error("process_wait_failed",
                                  fmt::format("waitpid: {}", std::strerror(errno)));
        }
        if (got == 0) return ChildState();
        leader_status_ = exit_status_of(raw);
      }
      ended_ = true;
      return ChildState(*leader_status_);
    }
    bool group_empty = reap_group(pid_, pid_, leader_status_);
    if (!leader_status_) return ChildState();
    if (!group_empty) return ChildState();
    ended_ = true;
    return ChildState(*leader_status_);
  }

  base::Result<void> kill() override {
    if (ended_) return {};
    if (contained_ && reap_group(pid_, pid_, leader_status_) && leader_status_) {
      ended_ = true;  // already gone: its group id may belong to someone else by now
      return {};
    }
    if (!contained_ && leader_status_) return {};  // reaped: the pid may be reused
    int rc = contained_ ? ::kill(-pid_, SIGKILL) : ::kill(pid_, SIGKILL);
    if (rc != 0 && errno != ESRCH) {
      return base::make_error("process_wait_failed", fmt::format("kill: {}", std::strerror(errno)));
    }
    return {};
  }

  bool startup_failed() const override { return startup_failed_; }

  // Readable once the direct child has exited; -1 once it is reaped or without pidfds.
  int wait_fd() const { return leader_status_ ? -1 : pidfd_; }

 private:
  pid_t pid_;
  int pidfd_ = -1;
  bool contained_;
  bool startup_failed_;
  bool ended_ = false;
  std::optional<int> leader_status_;
};

// Everything the child touches is prepared here. The child shares this process's memory until
// its exec (as posix_spawn's does), so it only makes async-signal-safe calls, allocates nothing
// and changes nothing the parent reads: other threads may hold locks, and the parent's page
// tables are never copied, which for a large process with many threads is most of the cost of
// a fork.
struct ExecPlan {
  const char* program;
  std::vector<char*> argv;
  std::vector<char*> envp;
  const char* cwd;
  int stdin_fd;
  int stdout_fd;
  int stderr_fd;
  // Where a child that cannot start says why: the parent's memory when the child shares it
  // (the parent reads it once the child has exec'd or exited), else a close-on-exec pipe.
  volatile int* failure;
  int error_pipe;
  bool contained;
  pid_t parent;
};

[[noreturn]] void child_fail(const ExecPlan& plan, int error) {
  if (plan.failure != nullptr) {
    *plan.failure = error != 0 ? error : EIO;
  } else {
    ssize_t ignored = ::write(plan.error_pipe, &error, sizeof error);
    (void)ignored;
  }
  ::_exit(127);
}

// Starts with every signal blocked (the parent blocked them around the clone), so no handler
// of the parent can run on the shared memory before the handlers are reset here.
[[noreturn]] void run_child(const ExecPlan& plan) {
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  for (int signal = 1; signal < NSIG; ++signal) {
    if (signal == SIGKILL || signal == SIGSTOP) continue;
    ::sigaction(signal, &default_action, nullptr);
  }
  if (plan.contained) {
    ::setpgid(0, 0);
    // The thread that started us stands for the job: its end takes the child down.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != plan.parent) ::_exit(127);
  } else {
    ::setsid();
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  if (::dup2(plan.stdin_fd, 0) < 0) child_fail(plan, errno);
  if (::dup2(plan.stdout_fd, 1) < 0) child_fail(plan, errno);
  if (::dup2(plan.stderr_fd, 2) < 0) child_fail(plan, errno);
  if (plan.cwd != nullptr && ::chdir(plan.cwd) != 0) child_fail(plan, errno);
  // Descriptors some library opened without close-on-exec must not leak into the child.
  ::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC);
  ::execve(plan.program, plan.argv.data(), plan.envp.data());
  child_fail(plan, errno);
}

int child_entry(void* plan) { run_child(*static_cast<const ExecPlan*>(plan)); }

// The child's own stack while it shares our memory, with a guard page below it.
constexpr std::size_t k_child_stack_size = 128 * 1024;

class ChildStack {
 public:
  ChildStack() {
    page_ = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    void* mapped = ::mmap(nullptr, k_child_stack_size + page_, PROT_READ | PROT_WRITE,
                          MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (mapped == MAP_FAILED) return;
    base_ = static_cast<char*>(mapped);
    ::mprotect(base_, page_, PROT_NONE);
  }
  ~ChildStack() {
    if (base_ != nullptr) ::munmap(base_, k_child_stack_size + page_);
  }
  ChildStack(const ChildStack&) = delete;
  ChildStack& operator=(const ChildStack&) = delete;

  // The stack grows down from here; null when it could not be mapped.
  char* top() const { return base_ == nullptr ? nullptr : base_ + page_ + k_child_stack_size; }

 private:
  char* base_ = nullptr;
  std::size_t page_ = 0;
};

// AddressSanitizer cannot follow a child onto a stack of our own, and ThreadSanitizer's own
// records would be written by the child in our memory: a sanitized build forks.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define CORVANE_CHILD_FORKS 1
#endif
#if defined(CORVANE_CHILD_FORKS)
constexpr bool k_child_shares_memory = false;
#else
constexpr bool k_child_shares_memory = true;
#endif

// Starts the child on its own stack; the parent goes on once it has exec'd or exited.
pid_t start_child(const ExecPlan& plan, int& error) {
#if defined(CORVANE_CHILD_FORKS)
  pid_t forked = ::fork();
  error = errno;
  if (forked == 0) run_child(plan);
  return forked;
#endif
  ChildStack stack;
  if (stack.top() == nullptr) {
    error = errno;
    return -1;
  }
  sigset_t all;
  sigset_t previous;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &previous);
  pid_t pid = ::clone(child_entry, stack.top(), CLONE_VM | CLONE_VFORK | SIGCHLD,
                      const_cast<ExecPlan*>(&plan));
  error = errno;
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return pid;
}

}  // namespace

void SystemCommand::wipe_environment() {
  for (auto& entry : environment) wipe_bytes(entry.data(), entry.capacity());
}

void ensure_child_subreaper() {
  static std::once_flag once;
  std::call_once(once, [] { ::prctl(PR_SET_CHILD_SUBREAPER, 1); });
}

void reap_stray_process_groups() {
  auto& strays = stray_groups();
  std::lock_guard lock(strays.mutex);
  std::erase_if(strays.groups, [](pid_t pgid) {
    std::optional<int> ignored;
    return reap_group(pgid, pgid, ignored);
  });
}

base::Result<std::unique_ptr<OwnedChild>> spawn_in_job_object(const SystemCommand& command,
                                                              bool contain) {
  if (contain) ensure_child_subreaper();
  reap_stray_process_groups();

  // Descriptors at 3 or above, so putting them at 0-2 in the child never overwrites one of them.
  int null_fd = -1;
  auto close_later = [](int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  };
  int stdin_fd = -1;
  if (command.stdin_fd >= 0) {
    stdin_fd = ::fcntl(command.stdin_fd, F_DUPFD_CLOEXEC, 3);
  } else {
    null_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (null_fd >= 0) {
      stdin_fd = ::fcntl(null_fd, F_DUPFD_CLOEXEC, 3);
      close_later(null_fd);
    }
  }
  int stdout_fd = ::fcntl(command.stdout_fd, F_DUPFD_CLOEXEC, 3);
  int stderr_fd = ::fcntl(command.stderr_fd, F_DUPFD_CLOEXEC, 3);
  // A child sharing our memory tells a failed start there. A pipe would be held open by any
  // child another thread forks before this one has exec'd, and its end would never be seen.
  int pipe_fds[2] = {-1, -1};
  int pipe_rc = k_child_shares_memory ? 0 : ::pipe2(pipe_fds, O_CLOEXEC);
  auto cleanup = [&] {
    close_later(stdin_fd);
    close_later(stdout_fd);
    close_later(stderr_fd);
    close_later(pipe_fds[0]);
    close_later(pipe_fds[1]);
  };
  if (stdin_fd < 0 || stdout_fd < 0 || stderr_fd < 0) {
    int error = errno;
    cleanup();
    return std::unexpected(base::Error{
        "process_io_failed",
        fmt::format("cannot prepare the child's standard streams: {}", std::strerror(error))});
  }
  if (pipe_rc != 0) {
    int error = errno;
    cleanup();
    return std::unexpected(spawn_error("cannot prepare the child's descriptors", error));
  }

  ExecPlan plan{};
  plan.program = command.program.c_str();
  std::vector<std::string> argv_copy = command.argv;
  if (argv_copy.empty()) argv_copy.push_back(command.program);
  for (auto& arg : argv_copy) plan.argv.push_back(arg.data());
  plan.argv.push_back(nullptr);
  // The environment entries are not copied: the secret ones must exist only once.
  for (const auto& entry : command.environment)
    plan.envp.push_back(const_cast<char*>(entry.c_str()));
  plan.envp.push_back(nullptr);
  plan.cwd = command.current_dir ? command.current_dir->c_str() : nullptr;
  plan.stdin_fd = stdin_fd;
  plan.stdout_fd = stdout_fd;
  plan.stderr_fd = stderr_fd;
  volatile int failure = 0;
  plan.failure = k_child_shares_memory ? &failure : nullptr;
  plan.error_pipe = pipe_fds[1];
  plan.contained = contain;
  plan.parent = ::getpid();

  pid_t pid;
  int error = 0;
  {
    // A stray group's number is given up only under this lock, so no reap of a stray group can
    // meet a new child that was handed the same number.
    std::lock_guard strays_lock(stray_groups().mutex);
    pid = start_child(plan, error);
  }
  if (pid < 0) {
    cleanup();
    return std::unexpected(spawn_error("clone", error));
  }

  if (contain) ::setpgid(pid, pid);  // both sides set it, so no kill can precede it
  bool failed = failure != 0;
  if (!k_child_shares_memory) {
    close_later(pipe_fds[1]);
    int child_error = 0;
    ssize_t got;
    do {
      got = ::read(pipe_fds[0], &child_error, sizeof child_error);
    } while (got < 0 && errno == EINTR);
    failed = got == static_cast<ssize_t>(sizeof child_error);
  }
  cleanup();
  return std::unique_ptr<OwnedChild>(std::make_unique<LinuxChild>(pid, contain, failed));
}

int owned_child_wait_fd(const OwnedChild& child) {
  const auto* linux_child = dynamic_cast<const LinuxChild*>(&child);
  return linux_child != nullptr ? linux_child->wait_fd() : -1;
}

}  // namespace corvane::platform
