// A second process for lock tests: the test binary itself, started again with an environment
// variable that makes a static initializer run a helper routine instead of the tests.
//
// The helper signals readiness by writing one line to its standard output and ends when its
// standard input reaches end of file (or after a bounded time), so the parent decides when it
// lets go.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace corvane::test_support {

class HelperChild {
 public:
  // Starts /proc/self/exe with `variable=value` added to the environment, and `arguments` after
  // the program name (a test filter, say, when the helper runs as a test of its own).
  HelperChild(const std::string& variable, const std::string& value,
              std::vector<std::string> arguments = {}) {
    int to_child[2];
    int from_child[2];
    if (::pipe2(to_child, O_CLOEXEC) != 0 || ::pipe2(from_child, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
    posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
    std::vector<std::string> env_texts;
    for (char** entry = environ; *entry != nullptr; ++entry) env_texts.emplace_back(*entry);
    env_texts.push_back(variable + "=" + value);
    std::vector<char*> env;
    for (auto& text : env_texts) env.push_back(text.data());
    env.push_back(nullptr);
    std::string program = "/proc/self/exe";
    std::vector<char*> argv{program.data()};
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    if (::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), env.data()) != 0) {
      pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    ::close(to_child[0]);
    ::close(from_child[1]);
    stdin_ = to_child[1];
    stdout_ = from_child[0];
  }

  HelperChild(const HelperChild&) = delete;
  HelperChild& operator=(const HelperChild&) = delete;

  ~HelperChild() {
    release();
    if (pid_ > 0) {
      // Bounded: the helper ends by itself once its input is closed.
      wait_exit(std::chrono::seconds(10));
      if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
      }
    }
    if (stdout_ >= 0) ::close(stdout_);
  }

  bool started() const { return pid_ > 0; }

  // The helper's readiness line, or empty when none came within `timeout`.
  std::string wait_ready(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (line.find('\n') == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return {};
      pollfd fd{stdout_, POLLIN, 0};
      if (::poll(&fd, 1, static_cast<int>(left.count())) <= 0) return {};
      char buffer[64];
      const ssize_t count = ::read(stdout_, buffer, sizeof buffer);
      if (count <= 0) return {};
      line.append(buffer, static_cast<std::size_t>(count));
    }
    return line.substr(0, line.find('\n'));
  }

  // Tells the helper to let go and end.
  void release() {
    if (stdin_ >= 0) ::close(stdin_);
    stdin_ = -1;
  }

  // The exit status, or -1 when the helper did not end within `timeout`.
  int wait_exit(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (pid_ > 0) {
      int status = 0;
      const pid_t done = ::waitpid(pid_, &status, WNOHANG);
      if (done == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
      }
      if (std::chrono::steady_clock::now() >= deadline) return -1;
      ::usleep(5000);
    }
    return -1;
  }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  int stdout_ = -1;
};

// In the helper: blocks until standard input reaches end of file, at most `limit`.
inline void wait_for_release(std::chrono::seconds limit = std::chrono::seconds(30)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  char buffer[64];
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd fd{0, POLLIN, 0};
    if (::poll(&fd, 1, 100) > 0) {
      if (::read(0, buffer, sizeof buffer) <= 0) return;
    }
  }
}

inline void say_ready(const char* line) {
  std::string text = std::string(line) + "\n";
  (void)!::write(1, text.data(), text.size());
}

}  // namespace corvane::test_support
