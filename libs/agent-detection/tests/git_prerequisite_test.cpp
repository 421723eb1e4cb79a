#include "corvane/agent_detection/git_prerequisite.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "test_support.hpp"

namespace corvane::agent_detection {
namespace git_prerequisite_test {

using namespace std::chrono_literals;
using Operation = GitInstallOperation;

// A locator whose answers the test sets; it can hold a check until released.
class FakeLocator final : public SystemGitLocator {
 public:
  // Both entry points give the same answer and raise the same counter, so calls counts checks of
  // either kind.
  GitResult current() override { return answer("current"); }
  GitResult recheck() override { return answer("recheck"); }

  // The lock lets a test or a runner callback change the answer while a check may be reading it on
  // another thread.
  void set(GitResult next) {
    std::lock_guard lock(mutex_);
    next_ = std::move(next);
  }
  // Call this before the check starts. A promise hands out its future once, so one hold serves one
  // check; a second check on the same promise would throw.
  void hold() { held_ = std::make_shared<std::promise<void>>(); }
  void release() { held_->set_value(); }
  std::atomic<int> calls{0};
  // Take the future from this before starting the thread that will be waited for, then set
  // signal_entry.
  std::promise<void> entered;
  std::atomic<bool> signal_entry{false};

 private:
  GitResult answer(const char*) {
    ++calls;
    // The exchange clears the flag as it reads it, so the promise is set once even if more checks
    // follow; setting it twice would throw.
    if (signal_entry.exchange(false)) entered.set_value();
    // The wait comes before the lock is taken, so set() still works while a check is held, and the
    // held check returns the newest answer.
    if (held_) held_->get_future().wait();
    std::lock_guard lock(mutex_);
    return next_;
  }
  std::mutex mutex_;
  // Git is missing by default, so a test that never calls set() exercises the unavailable path.
  GitResult next_ = base::make_error("git_unavailable", "Git was not found on this system");
  std::shared_ptr<std::promise<void>> held_;
};

// Plays the installer without starting a process. A run records its recommendation, calls on_run,
// then either waits for cancellation or returns the prepared result.
class FakeRunner final : public GitInstallRunner {
 public:
  base::Result<InstallerRunOutput> probe_program(const std::string&,
                                                 const std::vector<std::string>&,
                                                 std::chrono::nanoseconds) override {
    return InstallerRunOutput{"", 0};
  }
  base::Result<InstallerRunOutput> run_installer(const GitInstallRecommendation& recommendation,
                                                 const platform::CancelFlag& cancel) override {
    // Recorded before anything else, so an empty ran_with proves that a refused installation never
    // got as far as the runner.
    ran_with = recommendation;
    // Runs in the middle of the installation, which lets a test make Git appear between the start
    // of the installer and the check that follows it.
    if (on_run) on_run();
    // Polls the flag every 5 ms and has no time limit, so a test that sets this must make sure the
    // installation gets cancelled.
    if (wait_for_cancel) {
      while (!cancel->load()) std::this_thread::sleep_for(5ms);
      return base::make_error("process_cancelled", "cancelled");
    }
    return result;
  }
  bool has_retained_children() override { return retained.load(); }

  // The two values are the installer's output text and its exit status; an error here stands for a
  // run that did not end normally.
  base::Result<InstallerRunOutput> result = InstallerRunOutput{"", 0};
  std::function<void()> on_run;
  bool wait_for_cancel = false;
  // True imitates an installer process that is still alive after its run was given up.
  std::atomic<bool> retained{false};
  std::optional<GitInstallRecommendation> ran_with;
};

class FakeAdvisor final : public GitInstallerAdvisor {
 public:
  std::vector<GitInstallRecommendation> recommend_git_installer(GitInstallRunner&) override {
    return recommendations;
  }
  std::vector<GitInstallRecommendation> recommendations;
};

// The non-empty program path is what makes this one installable; compare the copy-only variant
// below. With awaits_system set, a clean exit without Git counts as waiting for the system, not as
// a failure.
GitInstallRecommendation runnable_installer(bool awaits_system = false) {
  return {"Test installer", "test-install git", GitInstallerKind::apt, "/opt/test/install",
          {"git"},          awaits_system};
}

// An empty program and no arguments leave just a command to show, so copying is allowed and
// installing is not.
GitInstallRecommendation copy_only_installer() {
  return {"APT", "sudo apt install git", GitInstallerKind::apt, "", {}, false};
}

const SystemGit k_git{"/usr/bin/git", "git version 2.39.5"};

class GitPrerequisiteTest : public ::testing::Test {
 protected:
  // Takes what is queued without waiting, so call it after the operation has returned. It also
  // serves to discard the events of the setup steps.
  std::vector<GitStartupEvent> drain() {
    std::vector<GitStartupEvent> events;
    while (auto event = events_.try_receive()) events.push_back(*event);
    return events;
  }

  std::shared_ptr<FakeLocator> locator_ = std::make_shared<FakeLocator>();
  std::shared_ptr<FakeRunner> runner_ = std::make_shared<FakeRunner>();
  std::shared_ptr<FakeAdvisor> advisor_ = std::make_shared<FakeAdvisor>();
  GitPrerequisite prerequisite_{locator_, runner_, advisor_};
  // Subscribed before any operation, so tests see events from revision 1 onwards.
  GitStartupEventReceiver events_ = prerequisite_.subscribe();
};

TEST_F(GitPrerequisiteTest, StartsUnknownAndInitializeChecksOnlyOnce) {
  auto initial = prerequisite_.snapshot();
  EXPECT_EQ(initial.git.kind, GitStatus::Kind::unknown);
  EXPECT_EQ(initial.revision, 0u);
  EXPECT_EQ(initial.official_url, "https://git-scm.com/download/linux");

  locator_->set(k_git);
  auto first = prerequisite_.initialize();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->git, (GitStatus{GitStatus::Kind::ready, "git version 2.39.5"}));
  EXPECT_EQ(first->gate, StartupGate::satisfied);
  EXPECT_FALSE(first->allowed_actions.official);
  EXPECT_FALSE(first->recommendation.has_value());
  // The second call succeeds from the known state: the counter stays at 1 and no further events
  // are queued.
  ASSERT_TRUE(prerequisite_.initialize().has_value());
  EXPECT_EQ(locator_->calls.load(), 1);

  auto events = drain();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0], (GitStartupEvent{1, GitStartupEventKind::progress, false}));
  EXPECT_EQ(events[1], (GitStartupEvent{2, GitStartupEventKind::completed, true}));
}

TEST_F(GitPrerequisiteTest, AllowedActionsFollowTheStateTable) {
  struct Case {
    std::vector<GitInstallRecommendation> recommendations;
    GitAllowedActions actions;
  } cases[] = {
      // install, recheck, skip, copy, official, open_guide
      {{}, {false, true, true, false, true, true}},
      {{copy_only_installer()}, {false, true, true, true, true, true}},
      {{runnable_installer()}, {true, true, true, true, true, true}},
  };
  // Git is missing throughout, so the recommendation alone decides: none allows neither install
  // nor copy, one without a program adds copy, and one with a program adds install too.
  for (const auto& c : cases) {
    advisor_->recommendations = c.recommendations;
    auto snapshot = prerequisite_.open();
    ASSERT_TRUE(snapshot.has_value());
    EXPECT_EQ(snapshot->allowed_actions, c.actions) << c.recommendations.size();
    EXPECT_EQ(snapshot->operation, Operation::idle);
    EXPECT_FALSE(snapshot->error.has_value());
  }
  // The last case is still in force here. The id comes from the installer kind, not from the label
  // "Test installer".
  auto shown = prerequisite_.snapshot().recommendation;
  ASSERT_TRUE(shown.has_value());
  EXPECT_EQ(shown->installer_id, "apt");
  EXPECT_EQ(shown->command, "test-install git");
}

TEST_F(GitPrerequisiteTest, RecheckReportsTheFailureAndOpenDoesNot) {
  // The same missing Git is an error when the user asks again, but a plain idle state when the
  // page is opened; opening also clears the earlier error.
  auto rechecked = prerequisite_.recheck();
  ASSERT_TRUE(rechecked.has_value());
  EXPECT_EQ(rechecked->operation, Operation::failed);
  ASSERT_TRUE(rechecked->error.has_value());
  EXPECT_EQ(rechecked->error->code, "git_unavailable");
  EXPECT_EQ(rechecked->git, (GitStatus{GitStatus::Kind::unavailable, "git_unavailable"}));
  auto opened = prerequisite_.open();
  EXPECT_EQ(opened->operation, Operation::idle);
  EXPECT_FALSE(opened->error.has_value());
}

TEST_F(GitPrerequisiteTest, SkipHoldsUntilTheNextCheck) {
  // Skipping needs a finished check that left the gate pending, so it is refused in the unknown
  // state.
  ASSERT_FALSE(prerequisite_.skip().has_value());  // nothing checked yet
  prerequisite_.open();
  auto skipped = prerequisite_.skip();
  ASSERT_TRUE(skipped.has_value());
  EXPECT_EQ(skipped->gate, StartupGate::skipped);
  EXPECT_FALSE(skipped->allowed_actions.skip);
  auto again = prerequisite_.skip();
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error(), (base::Error{"action_unavailable", "Skipping is unavailable"}));
  // A new check withdraws the skip: Git is still missing, so the gate goes back to pending.
  EXPECT_EQ(prerequisite_.recheck()->gate, StartupGate::pending);
}

TEST_F(GitPrerequisiteTest, ASecondOperationDuringACheckIsRefusedWhileSnapshotsAnswer) {
  locator_->hold();
  locator_->signal_entry = true;
  auto entered = locator_->entered.get_future();
  std::thread check([&] { prerequisite_.recheck(); });
  // Once the locator has been entered, the operation is already marked as checking. Without this
  // wait the snapshot could be taken before the thread began.
  entered.wait();
  // The snapshot must not wait for the running check, since the release comes later on this same
  // thread and the test would hang.
  EXPECT_EQ(prerequisite_.snapshot().operation, Operation::checking);
  for (auto result : {prerequisite_.open(), prerequisite_.skip(), prerequisite_.initialize()}) {
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().code, "installer_busy");
  }
  // Reference 0 was never offered, yet the answer is busy: a running operation is reported ahead
  // of a bad reference.
  auto install = prerequisite_.install(0);
  ASSERT_FALSE(install.has_value());
  EXPECT_EQ(install.error().code, "installer_busy");
  EXPECT_FALSE(prerequisite_.is_quiescent());
  locator_->release();
  check.join();
  EXPECT_TRUE(prerequisite_.is_quiescent());
}

TEST_F(GitPrerequisiteTest, GitChangedOnlyWhenTheStatusChanges) {
  locator_->set(k_git);
  prerequisite_.open();
  prerequisite_.open();
  locator_->set(SystemGit{"/usr/bin/git", "git version 2.40.0"});
  prerequisite_.open();
  std::vector<bool> completed;
  for (const auto& event : drain()) {
    if (event.kind == GitStartupEventKind::completed) completed.push_back(event.git_changed);
  }
  // Unknown to 2.39.5 is a change, 2.39.5 again is not, and 2.40.0 is one although Git was ready
  // before and after, because the version text is part of the status.
  EXPECT_EQ(completed, (std::vector<bool>{true, false, true}));
}

TEST_F(GitPrerequisiteTest, ShutdownRefusesOperationsAndPublishesOnce) {
  advisor_->recommendations = {runnable_installer()};
  prerequisite_.open();
  // Clears the events of the opening check so that the count below covers shutdown alone.
  drain();
  prerequisite_.begin_shutdown();
  prerequisite_.begin_shutdown();
  auto events = drain();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].kind, GitStartupEventKind::invalidated);
  auto refused = prerequisite_.recheck();
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(),
            (base::Error{"application_exiting", "Application shutdown is in progress"}));
  auto actions = prerequisite_.snapshot().allowed_actions;
  // Copying the command and the official page stay available after shutdown; whatever would start
  // an operation or open the guide does not.
  EXPECT_EQ(actions, (GitAllowedActions{false, false, false, true, true, false}));
}

TEST_F(GitPrerequisiteTest, ADroppedSubscriberIsRemovedAndOthersStillReceive) {
  { auto dropped = prerequisite_.subscribe(); }
  prerequisite_.open();
  // One open gives a progress and a completed event, and the receiver that went away does not
  // disturb their delivery.
  EXPECT_EQ(drain().size(), 2u);
}

TEST_F(GitPrerequisiteTest, ReceiversSeeTheChannelCloseWithThePrerequisite) {
  auto prerequisite = std::make_unique<GitPrerequisite>(locator_, runner_, advisor_);
  auto receiver = prerequisite->subscribe();
  prerequisite->open();
  prerequisite.reset();
  // Closed means that the sender is gone and the queue is empty, so events sent before destruction
  // can still be read.
  EXPECT_FALSE(receiver.closed());  // two events still waiting
  receiver.try_receive();
  receiver.try_receive();
  EXPECT_TRUE(receiver.closed());
  EXPECT_FALSE(receiver.receive_for(10ms).has_value());
}

class GitInstallTest : public GitPrerequisiteTest {
 protected:
  // Opens with one recommendation and returns its reference. Git must be missing at this point,
  // because a ready Git leaves no recommendation to read.
  std::uint64_t offer(GitInstallRecommendation recommendation = runnable_installer()) {
    advisor_->recommendations = {std::move(recommendation)};
    auto snapshot = prerequisite_.open();
    return snapshot->recommendation->reference;
  }
};

TEST_F(GitInstallTest, AStaleReferenceOrACopyOnlyInstallerIsRefused) {
  std::uint64_t reference = offer();
  // The recheck finds the same recommendation but gives it a new reference, so the one taken
  // before it no longer counts.
  prerequisite_.recheck();
  auto stale = prerequisite_.install(reference);
  ASSERT_FALSE(stale.has_value());
  EXPECT_EQ(stale.error(),
            (base::Error{"recommendation_stale", "The installation recommendation has changed"}));
  std::uint64_t copy_only = offer(copy_only_installer());
  auto refused = prerequisite_.install(copy_only);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), (base::Error{"action_unavailable", "Installation is unavailable"}));
  EXPECT_FALSE(runner_->ran_with.has_value());
}

TEST_F(GitInstallTest, AnInstallThatFindsGitSatisfiesTheGate) {
  std::uint64_t reference = offer();
  runner_->on_run = [&] { locator_->set(k_git); };
  // The callback has not run yet; this drops the two events of offer(), leaving those of the
  // installation.
  drain();
  auto outcome = prerequisite_.install(reference);
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(outcome->kind, GitInstallOutcome::Kind::installed);
  EXPECT_EQ(runner_->ran_with, runnable_installer());
  auto snapshot = prerequisite_.snapshot();
  EXPECT_EQ(snapshot.operation, Operation::idle);
  EXPECT_EQ(snapshot.gate, StartupGate::satisfied);
  EXPECT_FALSE(snapshot.recommendation.has_value());
  auto events = drain();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1],
            (GitStartupEvent{events[0].revision + 1, GitStartupEventKind::completed, true}));
}

// The installation call itself succeeds in all these cases; the failure sits inside the outcome,
// while an error result is kept for requests that were refused. The runner's error code becomes
// the message and its text "x" is dropped. A non-zero exit shows the trimmed output, so "  disk
// full \n" gives "disk full", or a fixed sentence if there is none.
TEST_F(GitInstallTest, OutcomesMapTheRunnersCodesAndExitStatus) {
  struct Case {
    base::Result<InstallerRunOutput> run;
    bool awaits_system;
    std::string code;  // empty: not a failure
    std::string message;
    Operation operation;
  } cases[] = {
      {base::make_error("process_timed_out", "x"), false, "install_timed_out", "process_timed_out",
       Operation::failed},
      {base::make_error("process_start_failed", "x"), false, "install_failed",
       "process_start_failed", Operation::failed},
      {InstallerRunOutput{"  disk full \n", 100}, false, "install_failed", "disk full",
       Operation::failed},
      {InstallerRunOutput{"", 2}, false, "install_failed", "Git installation failed",
       Operation::failed},
      {InstallerRunOutput{"", 0}, false, "install_incomplete",
       "The installer finished, but Git is still unavailable", Operation::failed},
      {InstallerRunOutput{"", 0}, true, "", "", Operation::awaiting_system},
  };
  for (const auto& c : cases) {
    // A fresh offer is needed for each case, since the check made by the previous round has
    // replaced the old reference.
    std::uint64_t reference = offer(runnable_installer(c.awaits_system));
    runner_->result = c.run;
    auto outcome = prerequisite_.install(reference);
    ASSERT_TRUE(outcome.has_value());
    if (c.code.empty()) {
      EXPECT_EQ(outcome->kind, GitInstallOutcome::Kind::awaiting_system);
    } else {
      ASSERT_EQ(outcome->kind, GitInstallOutcome::Kind::failed);
      EXPECT_EQ(*outcome->error, (base::Error{c.code, c.message}));
    }
    auto snapshot = prerequisite_.snapshot();
    EXPECT_EQ(snapshot.operation, c.operation) << c.code;
    EXPECT_EQ(snapshot.gate, StartupGate::pending);
  }
}

TEST_F(GitInstallTest, AnUnconfirmedInstallerBlocksUntilItEnds) {
  std::uint64_t reference = offer();
  runner_->result = base::make_error("process_termination_unconfirmed", "x");
  // Set before the installation so that the runner already reports a surviving process when the
  // outcome is worked out.
  runner_->retained = true;
  auto outcome = prerequisite_.install(reference);
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(outcome->error->code, "install_termination_unconfirmed");
  // The outcome has been returned, but the operation stays in terminating and keeps refusing new
  // ones until the runner has no retained process.
  EXPECT_EQ(prerequisite_.snapshot().operation, Operation::terminating);
  auto blocked = prerequisite_.recheck();
  ASSERT_FALSE(blocked.has_value());
  EXPECT_EQ(blocked.error(),
            (base::Error{"install_termination_unconfirmed", "The previous task has not ended"}));
  EXPECT_FALSE(prerequisite_.is_quiescent());

  runner_->retained = false;
  GitStartupSnapshot snapshot;
  // At most 100 waits of 20 ms, so about two seconds when nothing arrives. Events already queued
  // come back at once and are passed over unless they match.
  for (int i = 0; i < 100; ++i) {
    // Look at the events only: a snapshot would finish the installation itself.
    auto event = events_.receive_for(20ms);
    if (event && event->kind == GitStartupEventKind::completed && !event->git_changed) break;
  }
  snapshot = prerequisite_.snapshot();
  EXPECT_EQ(snapshot.operation, Operation::failed);
  EXPECT_EQ(*snapshot.error,
            (base::Error{"install_interrupted", "The interrupted installation task has ended"}));
  EXPECT_TRUE(prerequisite_.is_quiescent());
}

TEST_F(GitInstallTest, ShutdownDuringTheInstallInterruptsIt) {
  std::uint64_t reference = offer();
  runner_->wait_for_cancel = true;
  // The async policy matters: a deferred call would not start until get(), and the loop below
  // would never see the installation begin.
  std::future<base::Result<GitInstallOutcome>> outcome =
      std::async(std::launch::async, [&] { return prerequisite_.install(reference); });
  // Shutdown must come after the installation has started; earlier, the request would be refused
  // as exiting instead of being interrupted.
  while (prerequisite_.snapshot().operation != Operation::installing) {
    std::this_thread::sleep_for(5ms);
  }
  prerequisite_.begin_shutdown();
  // Returns only because shutdown sets the cancel flag the runner is polling.
  auto result = outcome.get();
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(*result->error, (base::Error{"install_interrupted", "process_cancelled"}));
  // The reference is used up by now as well, but shutdown is the reason that gets reported.
  EXPECT_EQ(prerequisite_.install(reference).error().code, "application_exiting");
}

// The production pieces together: the real locator with the real git, the distribution advisor
// reading a test os-release and finding a fake package manager.
TEST(GitPrerequisiteWithRealPartsTest, FindsGitOrOffersTheDistributionCommand) {
  testing::TempFolder temp;
  testing::write_file(temp / "os-release",
                      "NAME=\"Test\"\nID=\"mint-like\"\nID_LIKE=\"ubuntu debian\"\n");
  // Answers to --version and fails for any other argument, which is enough to be found as a
  // working package manager.
  testing::write_script(temp / "bin/apt", "[ \"$1\" = --version ] && echo 'apt 2.6.1'");
  auto root = platform::create_process_host();
  // The search path holds nothing but the test folder, so a Git installed on the machine is not
  // found.
  auto environment = EnvironmentView::fixed({{"PATH", (temp / "bin").string()}});
  auto runner = std::make_shared<OwnedGitInstallRunner>(platform::register_process_owner(root));
  auto advisor =
      std::make_shared<DistributionGitInstallerAdvisor>(environment, temp / "os-release");

  GitPrerequisite missing(discover_system_git(root, environment, {}), runner, advisor);
  auto snapshot = missing.initialize();
  ASSERT_TRUE(snapshot.has_value());
  EXPECT_EQ(snapshot->git.kind, GitStatus::Kind::unavailable);
  ASSERT_TRUE(snapshot->recommendation.has_value());
  // The ID is not a known distribution; the match comes through the ID_LIKE entries.
  EXPECT_EQ(snapshot->recommendation->installer_id, "apt");
  EXPECT_EQ(snapshot->recommendation->command, "sudo apt install git");
  EXPECT_TRUE(snapshot->allowed_actions.copy);
  // The real advisor offers the sudo command as text to copy, not as a program to run.
  EXPECT_FALSE(snapshot->allowed_actions.install);

  // Needs a real Git in /usr/bin on the machine that runs the tests.
  GitPrerequisite present(
      discover_system_git(root, EnvironmentView::fixed({{"PATH", "/usr/bin"}}), {}), runner,
      advisor);
  auto found = present.initialize();
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->git.kind, GitStatus::Kind::ready);
  EXPECT_TRUE(found->git.text.starts_with("git version "));
  EXPECT_TRUE(present.is_quiescent());
}

TEST(GitInstallerAdvisorTest, OffersNothingForAnUnknownDistributionOrAMissingManager) {
  testing::TempFolder temp;
  auto root = platform::create_process_host();
  OwnedGitInstallRunner runner(platform::register_process_owner(root));
  testing::write_file(temp / "unknown", "ID=plan9\n");
  testing::write_file(temp / "fedora", "ID=fedora\n");
  auto environment = EnvironmentView::fixed({{"PATH", (temp / "bin").string()}});
  EXPECT_TRUE(DistributionGitInstallerAdvisor(environment, temp / "unknown")
                  .recommend_git_installer(runner)
                  .empty());
  // Fedora is recognised, but no dnf exists in the folder yet. The same call after the script is
  // written gives one entry, so both the distribution and its manager are required.
  EXPECT_TRUE(DistributionGitInstallerAdvisor(environment, temp / "fedora")
                  .recommend_git_installer(runner)
                  .empty());
  testing::write_script(temp / "bin/dnf", "echo 4.14");
  auto list =
      DistributionGitInstallerAdvisor(environment, temp / "fedora").recommend_git_installer(runner);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].command, "sudo dnf install git");
  // No program means copy-only, as with the apt offer above.
  EXPECT_TRUE(list[0].program.empty());
}

}  // namespace git_prerequisite_test
}  // namespace corvane::agent_detection
