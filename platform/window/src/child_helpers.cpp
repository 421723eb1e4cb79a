#include "corvane/platform/window/child_helpers.hpp"

#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace corvane::platform::window {

namespace {

// The running children of this process whose name starts with `prefix`.
std::vector<pid_t> children_named(std::string_view prefix) {
  namespace fs = std::filesystem;
  const pid_t self = ::getpid();
  std::vector<pid_t> found;
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() ||
        !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      continue;
    }
    std::ifstream file(entry.path() / "stat");
    std::string stat((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // "pid (comm) state ppid …"; the name may hold spaces and parentheses, so it ends at the
    // last closing one.
    const std::size_t open = stat.find('(');
    const std::size_t close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) continue;
    const std::string comm = stat.substr(open + 1, close - open - 1);
    std::istringstream rest(stat.substr(close + 1));
    char state = 0;
    long parent = 0;
    if (!(rest >> state >> parent) || parent != self || !comm.starts_with(prefix)) continue;
    // An ended child waiting to be collected has nothing left to end.
    if (state == 'Z' || state == 'X') continue;
    found.push_back(static_cast<pid_t>(std::stol(name)));
  }
  return found;
}

// Whether the child has ended. It is looked at without being collected (WNOWAIT); one that
// somebody else collected already is no child any more and has ended too.
bool has_ended(pid_t child) {
  siginfo_t info{};
  while (true) {
    if (::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT) == 0) {
      return info.si_pid == child;
    }
    if (errno != EINTR) return true;
  }
}

// Waits up to `grace` for every one of `children` to end; those still running are returned.
std::vector<pid_t> wait_for_ends(std::vector<pid_t> children, std::chrono::milliseconds grace) {
  const auto deadline = std::chrono::steady_clock::now() + grace;
  while (true) {
    std::erase_if(children, has_ended);
    if (children.empty() || std::chrono::steady_clock::now() >= deadline) return children;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace

void end_children_named(std::string_view prefix, std::chrono::milliseconds grace) {
  std::vector<pid_t> children = children_named(prefix);
  for (pid_t child : children) ::kill(child, SIGTERM);
  std::vector<pid_t> left = wait_for_ends(std::move(children), grace);
  if (left.empty()) return;
  for (pid_t child : left) ::kill(child, SIGKILL);
  wait_for_ends(std::move(left), grace);
}

}  // namespace corvane::platform::window
