#include "corvane/platform/window/child_helpers.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <utility>

namespace corvane::platform::window {
namespace child_helpers_test {

enum class OnTerm { end_slowly, ignore, end_at_once };

void end_slowly(int) {
  const timespec pause_for{0, 300'000'000};
  ::nanosleep(&pause_for, nullptr);
  ::_exit(0);
}

// A child named `name` that answers SIGTERM as `on_term` says; it has its name and its handler
// before this returns. `exit_now` makes it end at once with code 3 instead.
pid_t start_child(const char* name, OnTerm on_term, bool exit_now = false) {
  int ready[2];
  if (::pipe(ready) != 0) return -1;
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(ready[0]);
    ::prctl(PR_SET_NAME, name);
    struct sigaction action {};
    action.sa_handler = on_term == OnTerm::end_slowly ? end_slowly
                        : on_term == OnTerm::ignore   ? SIG_IGN
                                                      : SIG_DFL;
    ::sigaction(SIGTERM, &action, nullptr);
    const char byte = 1;
    (void)!::write(ready[1], &byte, 1);
    if (exit_now) ::_exit(3);
    while (true) ::pause();
  }
  ::close(ready[1]);
  char byte = 0;
  (void)!::read(ready[0], &byte, 1);
  ::close(ready[0]);
  return child;
}

// How the child ended, looked at without collecting it; nullopt while it runs.
std::optional<std::pair<int, int>> ending(pid_t child) {
  siginfo_t info{};
  if (::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
      info.si_pid != child) {
    return std::nullopt;
  }
  return std::pair<int, int>{info.si_code, info.si_status};
}

TEST(EndChildrenNamed, WaitsForEachNamedChildKillsTheStubbornAndCollectsNone) {
  const pid_t slow = start_child("CorvaneTestSlow", OnTerm::end_slowly);
  const pid_t stubborn = start_child("CorvaneTestStub", OnTerm::ignore);
  const pid_t plain = start_child("CorvaneTestPlan", OnTerm::end_at_once);
  const pid_t done = start_child("CorvaneTestDone", OnTerm::end_at_once, true);
  const pid_t other = start_child("OtherTestChild", OnTerm::end_at_once);
  ASSERT_GT(slow, 0);
  ASSERT_GT(stubborn, 0);
  ASSERT_GT(plain, 0);
  ASSERT_GT(done, 0);
  ASSERT_GT(other, 0);
  while (!ending(done)) ::usleep(1000);

  end_children_named("CorvaneTest", std::chrono::milliseconds(1500));

  // Each named child had ended when the call returned, and is still there to be collected.
  EXPECT_EQ(ending(slow), (std::pair<int, int>{CLD_EXITED, 0})) << "the slow one was waited for";
  EXPECT_EQ(ending(stubborn), (std::pair<int, int>{CLD_KILLED, SIGKILL}))
      << "the stubborn one was killed";
  EXPECT_EQ(ending(plain), (std::pair<int, int>{CLD_KILLED, SIGTERM}));
  EXPECT_EQ(ending(done), (std::pair<int, int>{CLD_EXITED, 3}))
      << "one that had ended was left alone";
  // A child of another name is not touched.
  EXPECT_EQ(ending(other), std::nullopt);

  for (pid_t child : {slow, stubborn, plain, done, other}) {
    ::kill(child, SIGKILL);
    int status = 0;
    EXPECT_EQ(::waitpid(child, &status, 0), child);
  }
}

}  // namespace child_helpers_test
}  // namespace corvane::platform::window
