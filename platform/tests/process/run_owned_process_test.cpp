/*
 * Runs real shell commands through run_owned_process and checks captured output, limits, timeouts,
 * cancellation, signal state and the cleanup of process groups. Most tests use a fixture with a
 * fresh process host and a temporary folder; children write their pids or marker files there so
 * that the test can look at them from outside. A child whose end cannot be confirmed stays with
 * its owner and blocks later runs of that owner, which is why many tests end by asking for
 * retained children. The closing tests drive the lower-level steps one by one: check, prepare,
 * spawn, poll, then read the capture files.
 */
#include "corvane/platform/process/run_owned_process.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "corvane/platform/testing/small_file_system.hpp"

namespace corvane::platform {
namespace run_owned_process_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The script travels as one argument after -c, so the shell alone splits and expands it. The
// program is given by its absolute path because a bare name is refused.
ProcessCommand shell(std::string script) {
  ProcessCommand command("/bin/sh");
  command.arg("-c").arg(std::move(script));
  return command;
}

class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (fs::temp_directory_path() / "corvane-process-XXXXXX").string();
    // mkdtemp writes the chosen name over the X's in place, so it needs the string's own writable
    // buffer.
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempFolder() {
    std::error_code ignored;
    // The overload with an error code keeps a failed removal from throwing out of the destructor.
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Signal 0 delivers nothing and just tests the pid. A zombie still counts as existing, so a pid
// that is gone has also been reaped.
bool process_exists(pid_t pid) { return ::kill(pid, 0) == 0; }

// Waits (bounded) for a file that a child writes its pid into.
pid_t read_pid_file(const fs::path& file) {
  // Tries 400 times, 5 ms apart, so about 2 s in all. The shell creates the file before echo fills
  // it; reading an empty file fails and leads to another try. The answer is 0 when no pid turns
  // up.
  for (int i = 0; i < 400; ++i) {
    std::ifstream in(file);
    pid_t pid = 0;
    if (in >> pid && pid > 0) return pid;
    std::this_thread::sleep_for(5ms);
  }
  return 0;
}

// Each test gets its own host, so a child retained in one test cannot block the runs of another.
class RunOwnedProcessTest : public ::testing::Test {
 protected:
  ProcessOwner owner_ = create_process_host();
  TempFolder temp_;
};

TEST_F(RunOwnedProcessTest, CapturesBothStreamsApartAndTheExitCode) {
  auto output = run_owned_process(owner_, shell("printf out; printf err >&2; exit 3"));
  ASSERT_TRUE(output.has_value()) << output.error();
  EXPECT_EQ(output->stdout, "out");
  EXPECT_EQ(output->stderr, "err");
  EXPECT_EQ(output->exit_code, 3);
}

// With the temporary folder all but full, a capture there would take the start of the output
// and refuse the rest; the output is held in memory instead, whole.
TEST_F(RunOwnedProcessTest, AFullTemporaryFolderStillCapturesTheWholeOutput) {
  corvane::test_support::SmallFileSystem full(64 * 1024);
  if (!full.mounted()) GTEST_SKIP() << "mounting a small file system is not allowed here";
  const char* before = std::getenv("TMPDIR");
  // Copied now because setenv may invalidate the pointer that getenv gave; afterwards that pointer
  // is compared with null and no longer read.
  const std::string kept = before != nullptr ? before : "";
  ::setenv("TMPDIR", full.path().c_str(), 1);
  auto output = run_owned_process(
      owner_, shell("head -c 1000000 /dev/zero | tr '\\0' x; head -c 300000 /dev/zero >&2")
                  .output_limit(2'000'000));
  // Restored before the first assertion, since a failing ASSERT leaves the test at once and would
  // leave the variable set for later tests.
  if (before != nullptr) {
    ::setenv("TMPDIR", kept.c_str(), 1);
  } else {
    ::unsetenv("TMPDIR");
  }
  ASSERT_TRUE(output) << output.error().message;
  EXPECT_EQ(output->exit_code, 0);
  EXPECT_EQ(output->stdout, std::string(1'000'000, 'x'));
  EXPECT_EQ(output->stderr.size(), 300'000u);
}

// printf repeats its format for each argument, so every argument shows up in its own brackets, and
// the empty last one as "[]". A shell in between would have expanded $HOME and split at the
// semicolon.
TEST_F(RunOwnedProcessTest, PassesArgumentsVerbatimWithoutAShell) {
  ProcessCommand command("/usr/bin/printf");
  command.args({"[%s]", "$HOME", "a b", "'q'", ";rm -rf x", ""});
  auto output = run_owned_process(owner_, command);
  ASSERT_TRUE(output.has_value()) << output.error();
  EXPECT_EQ(output->stdout, "[$HOME][a b]['q'][;rm -rf x][]");
}

TEST_F(RunOwnedProcessTest, AppliesEnvironmentAndWorkingFolder) {
  ::setenv("CORVANE_TEST_INHERITED", "kept", 1);
  ::setenv("CORVANE_TEST_REMOVED", "gone", 1);
  // The form ${NAME-unset} prints "unset" just when the variable is absent; one merely set to
  // empty would print nothing, so this tells removal from clearing.
  auto command = shell(
      "printf '%s|%s|%s|%s|%s' \"$CORVANE_TEST_INHERITED\" \"${CORVANE_TEST_REMOVED-unset}\" "
      "\"$CORVANE_SET\" \"$CORVANE_SECRET\" \"$(pwd)\"");
  command.env("CORVANE_SET", "value")
      .env_secret("CORVANE_SECRET", std::string("s3cret"))
      .env_remove("CORVANE_TEST_REMOVED")
      .current_dir(temp_.path());
  auto output = run_owned_process(owner_, command);
  ASSERT_TRUE(output.has_value()) << output.error();
  // The path is made canonical because the temporary folder may be reached through a symbolic
  // link, while pwd reports where the shell really is.
  EXPECT_EQ(output->stdout, "kept|unset|value|s3cret|" + fs::canonical(temp_.path()).string());
  // The command still holds its secret for another run, and nothing else does.
  EXPECT_EQ(command.secret_envs()[0].second.view(), "s3cret");
}

TEST_F(RunOwnedProcessTest, FeedsStdinBytesAndGivesAnEmptyFileForEmptyBytes) {
  auto cat = shell("cat");
  cat.stdin("line one\nline two\n");
  auto output = run_owned_process(owner_, cat);
  ASSERT_TRUE(output.has_value()) << output.error();
  EXPECT_EQ(output->stdout, "line one\nline two\n");

  // The -f test is true for a regular file alone, so the script tells a command with no stdin from
  // one whose stdin was set to zero bytes.
  auto kind = shell("if [ -f /dev/stdin ]; then echo file; else echo other; fi");
  auto without = run_owned_process(owner_, kind);
  ASSERT_TRUE(without.has_value());
  EXPECT_EQ(without->stdout, "other\n");  // the null device
  kind.stdin("");
  auto with_empty = run_owned_process(owner_, kind);
  ASSERT_TRUE(with_empty.has_value());
  EXPECT_EQ(with_empty->stdout, "file\n");
}

TEST_F(RunOwnedProcessTest, ReadsAStdinFileInPlaceOfBytes) {
  auto file = ProcessFile::anonymous();
  ASSERT_TRUE(file.has_value());
  ASSERT_TRUE(file->write_all("from file", 9).has_value());
  // Writing leaves the offset after the ninth byte; a reader sharing that offset would find the
  // end of the file at once.
  ASSERT_TRUE(file->rewind().has_value());
  auto command = shell("cat");
  command.stdin("ignored").stdin_file(std::make_shared<const ProcessFile>(std::move(*file)));
  auto output = run_owned_process(owner_, command);
  ASSERT_TRUE(output.has_value()) << output.error();
  EXPECT_EQ(output->stdout, "from file");
}

// The script ends at once, yet a limit of zero has already passed at the first poll, and the
// timeout is expected to win. The child must still be reaped, so nothing is retained.
TEST_F(RunOwnedProcessTest, ZeroTimeoutFailsAtTheFirstPoll) {
  auto command = shell("exit 0");
  command.timeout(0s);
  auto output = run_owned_process(owner_, command);
  ASSERT_FALSE(output.has_value());
  EXPECT_EQ(output.error().code, "process_timed_out");
  EXPECT_FALSE(has_retained_children(owner_));
}

// The limit counts for each stream alone: 1000 bytes pass and 1001 fail on either one, while 1000
// on both, 2000 together, still pass.
TEST_F(RunOwnedProcessTest, OutputLimitAllowsExactlyTheLimitOnEachStream) {
  struct Case {
    std::string script;
    bool ok;
  } cases[] = {
      {"head -c 1000 /dev/zero", true},
      {"head -c 1001 /dev/zero", false},
      {"head -c 1000 /dev/zero >&2", true},
      {"head -c 1001 /dev/zero >&2", false},
      {"head -c 1000 /dev/zero; head -c 1000 /dev/zero >&2", true},
  };
  for (const auto& c : cases) {
    auto command = shell(c.script);
    command.output_limit(1000);
    auto output = run_owned_process(owner_, command);
    EXPECT_EQ(output.has_value(), c.ok) << c.script;
    if (output) {
      // The semicolon marks the one case that writes to both streams, so its total is 2000 where
      // the other passing cases give 1000.
      EXPECT_EQ(output->stdout.size() + output->stderr.size(),
                c.script.find(';') != std::string::npos ? 2000u : 1000u);
    } else {
      EXPECT_EQ(output.error().code, "process_output_too_large") << c.script;
    }
  }
}

// The command never ends by itself, so the size must be checked while it runs. A check made after
// the exit would leave it going until the default timeout of 300 s.
TEST_F(RunOwnedProcessTest, AFloodingChildIsStoppedSoonAfterPassingTheLimit) {
  auto command = shell("cat /dev/zero");
  command.output_limit(64 * 1024);
  auto start = Clock::now();
  auto output = run_owned_process(owner_, command);
  ASSERT_FALSE(output.has_value());
  EXPECT_EQ(output.error().code, "process_output_too_large");
  EXPECT_LT(Clock::now() - start, 2s);
}

// The shell exits right after "early" while its background subshell sleeps on. The 300 ms lower
// bound and the "late" text show that the run lasts until the whole group has ended, not just its
// first process.
TEST_F(RunOwnedProcessTest, WaitsForAGrandchildBeforeReportingTheEnd) {
  auto command = shell("(sleep 0.3; echo late >&2) & echo early");
  auto start = Clock::now();
  auto output = run_owned_process(owner_, command);
  ASSERT_TRUE(output.has_value()) << output.error();
  EXPECT_GE(Clock::now() - start, 300ms);
  EXPECT_EQ(output->stdout, "early\n");
  EXPECT_EQ(output->stderr, "late\n");
}

// The shell itself exits with 0 at once; the sleep left in its group keeps the run open until the
// 300 ms are over. As a zombie would still count as existing, the grandchild has to be both killed
// and reaped by the time the call returns.
TEST_F(RunOwnedProcessTest, TimeOutKillsTheGrandchildWithItsGroup) {
  fs::path pid_file = temp_.path() / "grandchild.pid";
  auto command = shell("sleep 30 & echo $! > '" + pid_file.string() + "'; exit 0");
  command.timeout(300ms);
  auto output = run_owned_process(owner_, command);
  ASSERT_FALSE(output.has_value());
  EXPECT_EQ(output.error().code, "process_timed_out");
  pid_t grandchild = read_pid_file(pid_file);
  ASSERT_GT(grandchild, 0);
  EXPECT_FALSE(process_exists(grandchild));
  EXPECT_FALSE(has_retained_children(owner_));
}

// A bare name and a relative path are refused for not being absolute. The others are absolute but
// fail at the start: a missing program, a missing working folder and a folder given as the
// program.
TEST_F(RunOwnedProcessTest, RefusesWhatCannotStart) {
  struct Case {
    ProcessCommand command;
    std::string code;
  } cases[] = {
      {ProcessCommand("sh"), "process_program_not_absolute"},
      {ProcessCommand("bin/sh"), "process_program_not_absolute"},
      {ProcessCommand("/nonexistent/program"), "process_start_failed"},
      {ProcessCommand("/bin/sh").current_dir(temp_.path() / "missing"), "process_start_failed"},
      {ProcessCommand(temp_.path()), "process_start_failed"},
  };
  for (auto& c : cases) {
    auto output = run_owned_process(owner_, c.command);
    ASSERT_FALSE(output.has_value()) << c.command.program();
    EXPECT_EQ(output.error().code, c.code) << c.command.program();
  }
  EXPECT_FALSE(has_retained_children(owner_));
}

// Runs `body` in a forked copy of this process and answers its exit status (-1 when it did not
// exit normally): for what may not happen to the test process itself.
int exit_status_in_fork(const std::function<int()>& body) {
  pid_t pid = ::fork();
  // _exit skips the exit handlers and static destructors copied from the test process. Only the
  // low eight bits of the body's answer reach the parent, so it should lie in 0 to 255.
  if (pid == 0) ::_exit(body());
  int status = 0;
  // A failed fork is caught first, because waitpid with -1 would wait for any child of this
  // process.
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// With no descriptor left for the child's standard streams once the two capture files exist,
// the run fails as the input or output that cannot be handled, as a failed duplicate does,
// and not as a program that could not be started.
TEST(RunOwnedProcessLimitTest, NoDescriptorForTheChildsStreamsIsAnInputOutputFailure) {
  // Each return value names one outcome: 10 means the limit cannot be set and skips the test, 0 is
  // the expected error, and 11 to 14 tell the failures apart.
  const int status = exit_status_in_fork([] {
    constexpr rlim_t k_limit = 256;
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_max < k_limit) return 10;
    // Lowering the soft limit to 256 makes the table quick to fill. Closing 255 and 254 later
    // leaves exactly two free slots, enough for the captures and none for the child's streams.
    limit.rlim_cur = k_limit;
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return 11;
    ProcessOwner owner = create_process_host();
    // Every descriptor taken, then the two highest given back for the capture files.
    while (::open("/dev/null", O_RDONLY) >= 0) {
    }
    ::close(k_limit - 1);
    ::close(k_limit - 2);
    auto output = run_owned_process(owner, ProcessCommand("/bin/true"));
    if (output.has_value()) return 12;
    if (output.error().code == k_process_io_failed) return 0;
    if (output.error().code == k_process_start_failed) return 13;
    return 14;
  });
  if (status == 10) GTEST_SKIP() << "the descriptor limit cannot be set here";
  EXPECT_EQ(status, 0);
}

TEST_F(RunOwnedProcessTest, ACancelFlagSetBeforeTheStartStartsNothing) {
  auto cancel = std::make_shared<std::atomic<bool>>(true);
  // The error code alone could also come from a child that was started and then stopped; a missing
  // marker shows that the script did not run.
  fs::path marker = temp_.path() / "ran";
  auto output = run_owned_process(owner_, shell("touch '" + marker.string() + "'"), cancel);
  ASSERT_FALSE(output.has_value());
  EXPECT_EQ(output.error().code, "process_cancelled");
  EXPECT_FALSE(fs::exists(marker));
}

TEST_F(RunOwnedProcessTest, CancelEndsARunningChildWithinAPollInterval) {
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  Clock::time_point cancelled_at;
  std::thread canceller([&] {
    std::this_thread::sleep_for(150ms);
    // Stored before the flag is set and read after the join, so the two threads do not race on it.
    cancelled_at = Clock::now();
    cancel->store(true);
  });
  auto output = run_owned_process(owner_, shell("sleep 30"), cancel);
  // Taken before the join, so the time spent joining the thread is not counted.
  auto ended_at = Clock::now();
  canceller.join();
  ASSERT_FALSE(output.has_value());
  EXPECT_EQ(output.error().code, "process_cancelled");
  // One 25 ms poll interval plus the kill and reap on a calm machine. The bound only has to tell
  // a cancelled child from one left to its 30 s, so a loaded machine stays well inside it.
  EXPECT_LT(ended_at - cancelled_at, 10s);
}

// The shell sends SIGTERM to itself and so has no exit code of its own. The signal number is added
// to 128: with SIGTERM as 15 the result is 143.
TEST_F(RunOwnedProcessTest, ASignalledChildReportsShellStyleStatus) {
  auto output = run_owned_process(owner_, shell("kill -TERM $$"));
  ASSERT_TRUE(output.has_value()) << output.error();
  EXPECT_EQ(output->exit_code, 128 + SIGTERM);
}

// Serves by its address, as a handler the test can recognise afterwards; the body has nothing to
// do.
void count_signal(int) {}

// The child shares the parent's memory until its exec: what it resets for itself (handlers,
// mask) must reach neither the parent's handlers nor the starting thread's mask, and it must
// itself start with none of the parent's.
TEST_F(RunOwnedProcessTest, AChildStartsWithDefaultSignalsAndLeavesTheParentsAlone) {
  struct sigaction handled {};
  handled.sa_handler = count_signal;
  struct sigaction ignored {};
  // An exec turns caught signals back to their default but passes on ignored signals and the
  // blocked mask. SIGHUP here and SIGUSR1 below would therefore reach the new program unless the
  // start resets them.
  ignored.sa_handler = SIG_IGN;
  struct sigaction previous_usr2 {};
  struct sigaction previous_hup {};
  ASSERT_EQ(::sigaction(SIGUSR2, &handled, &previous_usr2), 0);
  ASSERT_EQ(::sigaction(SIGHUP, &ignored, &previous_hup), 0);
  sigset_t blocked;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGUSR1);
  sigset_t previous_mask;
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &blocked, &previous_mask), 0);

  // The shell execs grep rather than waiting for it: a shell that waits blocks its own signals
  // around the wait, which a read of its status could see.
  auto output = run_owned_process(owner_, shell("exec grep -E '^Sig(Blk|Ign):' /proc/self/status"));

  // The state is read first, then restored, and checked last: reading after the restore would hide
  // a change, and a failing ASSERT before it would leak these settings into later tests.
  sigset_t mask_after;
  ::pthread_sigmask(SIG_SETMASK, nullptr, &mask_after);
  struct sigaction usr2_after {};
  struct sigaction hup_after {};
  ::sigaction(SIGUSR2, nullptr, &usr2_after);
  ::sigaction(SIGHUP, nullptr, &hup_after);
  ::pthread_sigmask(SIG_SETMASK, &previous_mask, nullptr);
  ::sigaction(SIGUSR2, &previous_usr2, nullptr);
  ::sigaction(SIGHUP, &previous_hup, nullptr);

  ASSERT_TRUE(output.has_value()) << output.error();
  // Each line is a set of bits in hexadecimal, with signal n at bit n-1. An inherited ignored
  // SIGHUP, signal 1, would show as a final 1 in SigIgn.
  EXPECT_EQ(output->stdout, "SigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n");
  EXPECT_EQ(usr2_after.sa_handler, count_signal);
  EXPECT_EQ(hup_after.sa_handler, SIG_IGN);
  EXPECT_EQ(sigismember(&mask_after, SIGUSR1), 1);
  EXPECT_EQ(sigismember(&mask_after, SIGUSR2), 0);
  EXPECT_EQ(sigismember(&mask_after, SIGTERM), 0);
}

// Children started from many threads at once each run their own command with their own
// arguments, environment and descriptors.
TEST_F(RunOwnedProcessTest, ChildrenStartedFromManyThreadsAtOnceEachRunTheirOwnCommand) {
  constexpr int k_threads = 8;
  constexpr int k_runs = 20;
  // Sized before the threads start and with one slot per thread, so no lock is needed; the slots
  // are read after the joins.
  std::vector<std::string> failures(k_threads);
  std::vector<std::thread> threads;
  for (int t = 0; t < k_threads; ++t) {
    threads.emplace_back([&, t] {
      for (int run = 0; run < k_runs; ++run) {
        const std::string expected = std::to_string(t) + "-" + std::to_string(run);
        ProcessCommand command("/bin/sh");
        // The "sh" after the script becomes $0, which makes the expected text $1. Thread 3 in run
        // 7 must print "3-7:3-7"; an argument or a variable taken from another thread's command
        // would break one half.
        command.args({"-c", "printf '%s:%s' \"$1\" \"$WHO\"", "sh", expected});
        command.env("WHO", expected);
        auto output = run_owned_process(owner_, command);
        if (!output || output->exit_code != 0 || output->stdout != expected + ":" + expected) {
          failures[t] = output ? output->stdout + output->stderr : output.error().message;
          return;
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < k_threads; ++t) EXPECT_EQ(failures[t], "") << "thread " << t;
}

// The probe takes no limit from its caller, so the fixed cap is pinned from both sides: 8192 bytes
// pass and 8193 fail.
TEST_F(RunOwnedProcessTest, ProbeCapsOutputAt8192Bytes) {
  std::vector<std::string> ok_args{"-c", "head -c 8192 /dev/zero"};
  auto ok = run_probe(owner_, "/bin/sh", ok_args, 5s);
  ASSERT_TRUE(ok.has_value()) << ok.error();
  EXPECT_EQ(ok->stdout.size(), 8192u);
  std::vector<std::string> big_args{"-c", "head -c 8193 /dev/zero"};
  auto big = run_probe(owner_, "/bin/sh", big_args, 5s);
  ASSERT_FALSE(big.has_value());
  EXPECT_EQ(big.error().code, "process_output_too_large");
}

// A group member that SIGKILL cannot make disappear: a zombie whose parent sits outside the group
// and never reaps it. Only when that parent ends does the member go (re-parented to us).
class StuckGroupMember {
 public:
  // Forks a helper, which forks the member; the member joins the group and exits. The helper
  // reports through the pipe only after that, so the zombie is in place when the constructor
  // returns. setpgid can join only a group that exists in the caller's own session.
  explicit StuckGroupMember(pid_t group) {
    int ready[2];
    EXPECT_EQ(::pipe(ready), 0);
    parent_ = ::fork();
    if (parent_ == 0) {
      pid_t member = ::fork();
      if (member == 0) {
        ::setpgid(0, group);
        ::_exit(0);
      }
      int status = 0;
      // Let the member join and exit, but leave it unreaped.
      ::waitid(P_PID, static_cast<id_t>(member), nullptr, WEXITED | WNOWAIT);
      (void)status;
      char byte = 1;
      ssize_t ignored = ::write(ready[1], &byte, 1);
      (void)ignored;
      ::pause();
      ::_exit(0);
    }
    ::close(ready[1]);
    char byte = 0;
    // With this side's write end closed, the read gives 0 instead of blocking should the helper
    // end without writing its byte.
    EXPECT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
  }
  ~StuckGroupMember() { release(); }
  void release() {
    // The check lets release() run twice, once by hand and once from the destructor. It also keeps
    // -1 away from kill, which would take it as every process it may signal.
    if (parent_ > 0) {
      ::kill(parent_, SIGKILL);
      ::waitpid(parent_, nullptr, 0);
      parent_ = -1;
    }
  }

 private:
  pid_t parent_ = -1;
};

// The helper thread plants an unkillable member in the running child's group and then cancels the
// run. Killing the group cannot empty it, so the run gives up on confirming the end and leaves the
// child with stuck_owner. Releasing the member later lets the owner run again.
TEST_F(RunOwnedProcessTest, AnUnconfirmedChildIsRetainedAndBlocksOnlyItsOwner) {
  ProcessOwner stuck_owner = register_process_owner(owner_);
  ProcessOwner other_owner = register_process_owner(owner_);
  fs::path pid_file = temp_.path() / "child.pid";
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  std::unique_ptr<StuckGroupMember> stuck;
  std::thread helper([&] {
    pid_t child = read_pid_file(pid_file);
    // Planted before the flag is set; otherwise the group could be gone before the member joins
    // it. The pid is also the group's id, as the child leads its group.
    if (child > 0) stuck = std::make_unique<StuckGroupMember>(child);
    cancel->store(true);
  });
  // The exec keeps the shell's pid, so the number in the file stays that of the child itself.
  auto output = run_owned_process(
      stuck_owner, shell("echo $$ > '" + pid_file.string() + "'; exec sleep 30"), cancel);
  helper.join();
  ASSERT_TRUE(stuck);
  ASSERT_FALSE(output.has_value());
  EXPECT_EQ(output.error().code, "process_termination_unconfirmed");

  // Even a trivial command is refused while the child is retained. The other owner on the same
  // host runs as usual, though the host as a whole still reports a retained child.
  auto blocked = run_owned_process(stuck_owner, shell("exit 0"));
  ASSERT_FALSE(blocked.has_value());
  EXPECT_EQ(blocked.error().code, "process_termination_unconfirmed");
  EXPECT_TRUE(run_owned_process(other_owner, shell("exit 0")).has_value());
  EXPECT_TRUE(host_has_retained_children(owner_));

  stuck->release();
  // The member is ours now and can be reaped; the owner runs again.
  bool cleared = false;
  // Each query also tries to reap, so repeating it is what clears the owner; 200 tries 10 ms apart
  // allow about 2 s.
  for (int i = 0; i < 200 && !cleared; ++i) {
    cleared = !has_retained_children(stuck_owner);
    if (!cleared) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(cleared);
  EXPECT_TRUE(run_owned_process(stuck_owner, shell("exit 0")).has_value());
  EXPECT_FALSE(host_has_retained_children(owner_));
}

// Without containment the run ends with the shell and neither waits for the background sleep nor
// kills it. The differing session id shows that it was detached from the test's session. The sleep
// is short so that it ends by itself if an assertion stops the test early.
TEST_F(RunOwnedProcessTest, UncontainedChildOutlivesTheRunInItsOwnSession) {
  fs::path pid_file = temp_.path() / "detached.pid";
  auto command = shell("sleep 5 & echo $! > '" + pid_file.string() + "'");
  command.job_object(false);
  auto output = run_owned_process(owner_, command);
  ASSERT_TRUE(output.has_value()) << output.error();
  pid_t background = read_pid_file(pid_file);
  ASSERT_GT(background, 0);
  EXPECT_TRUE(process_exists(background));
  EXPECT_NE(::getsid(background), ::getsid(0));
  ::kill(background, SIGKILL);
}

}  // namespace run_owned_process_test
}  // namespace corvane::platform

namespace corvane::platform {
namespace run_owned_process_test {

TEST(SystemCommandTest, TheEnvironmentBlockIsWipedWithItsSecrets) {
  auto out = ProcessFile::anonymous();
  auto err = ProcessFile::anonymous();
  ASSERT_TRUE(out && err);
  ProcessCommand command("/bin/true");
  command.env_secret("CORVANE_TOKEN", std::string("token-value-that-is-long-enough-for-the-heap"));
  SystemCommand system = build_std_command(command, nullptr, *out, *err);
  // Points into the environment block itself rather than at a copy, so the loop after the wipe
  // sees the very bytes that held the token.
  const std::string* secret = nullptr;
  for (const auto& entry : system.environment) {
    if (entry.starts_with("CORVANE_TOKEN=")) secret = &entry;
  }
  ASSERT_NE(secret, nullptr);
  EXPECT_EQ(*secret, "CORVANE_TOKEN=token-value-that-is-long-enough-for-the-heap");
  system.wipe_environment();
  // The wipe must keep the entry's length; on an emptied string the loop below would compare
  // nothing and pass.
  ASSERT_FALSE(secret->empty());
  for (char c : *secret) ASSERT_EQ(c, '\0');
}

// Shows the order a caller has to follow when it owns the output file: check the preconditions,
// prepare the command with both files, spawn, poll to the end, and only then read the files.
TEST(StreamedRunTest, BuildingBlocksDriveARunWithACallerOwnedOutputFile) {
  auto owner = create_process_host();
  auto output_file = ProcessFile::anonymous();
  auto stderr_capture = ProcessFile::anonymous();
  ASSERT_TRUE(output_file && stderr_capture);
  ProcessCommand command("/bin/sh");
  command.args({"-c", "printf streamed; printf warn >&2"});
  ASSERT_TRUE(check_process_preconditions(owner, command, nullptr).has_value());
  auto prepared = prepare_streamed_command(command, *output_file, *stderr_capture);
  ASSERT_TRUE(prepared.has_value());
  auto child = spawn_in_job_object(prepared->system, true);
  ASSERT_TRUE(child.has_value());
  auto started = std::chrono::steady_clock::now();
  // Starting as still running gets the loop going. It stops at the first other result or after 400
  // polls, about 2 s of sleeping, and the assertion below then fails if no exit code came.
  PollResult result = StillRunning{};
  for (int i = 0; i < 400 && std::holds_alternative<StillRunning>(result); ++i) {
    result = poll_owned_process(**child, command, nullptr, started, nullptr, *stderr_capture);
    if (std::holds_alternative<StillRunning>(result)) std::this_thread::sleep_for(5ms);
  }
  ASSERT_TRUE(std::holds_alternative<int>(result));
  EXPECT_EQ(read_capture_file(*output_file, 100).value(), "streamed");
  EXPECT_EQ(read_capture_file(*stderr_capture, 100).value(), "warn");
  // "streamed" has 8 bytes, so a limit of 7 must give an error rather than a shortened text. This
  // is the second read of the same file, so each read has to start from its beginning.
  auto too_small = read_capture_file(*output_file, 7);
  ASSERT_FALSE(too_small.has_value());
  EXPECT_EQ(too_small.error().code, "process_output_too_large");
}

}  // namespace run_owned_process_test
}  // namespace corvane::platform
