// Runs a check where file permissions bind: modes do not stop root, so where the tests run as
// root the check runs in a child that has given up root for the "nobody" user.
#pragma once

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>

namespace corvane::test_support {

inline bool running_as_root() { return ::geteuid() == 0; }

// The "nobody" user and group, whom a child that gives up root becomes.
inline constexpr uid_t k_nobody = 65534;

// Answers `check`'s verdict, run in this process or, as root, in such a child (the folders it
// needs must be reachable by others; `needs` is one it must read and pass through). None when no
// such child could run.
inline std::optional<bool> where_permissions_bind(const std::filesystem::path& needs,
                                                  const std::function<bool()>& check) {
  if (!running_as_root()) return check();
  const pid_t pid = ::fork();
  if (pid < 0) return std::nullopt;
  if (pid == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(k_nobody) != 0 || ::setuid(k_nobody) != 0 ||
        ::access(needs.c_str(), R_OK | X_OK) != 0) {
      ::_exit(2);
    }
    ::_exit(check() ? 0 : 1);
  }
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) == 2) {
    return std::nullopt;
  }
  return WEXITSTATUS(status) == 0;
}

}  // namespace corvane::test_support
