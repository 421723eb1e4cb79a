/*
 * Tracks whether Git is usable at startup and drives checking for it, skipping it and installing
 * it. One operation runs at a time under the operation lock, while the shared State has its own
 * mutex, held only for short updates so that snapshots can be taken while a check or an installer
 * runs. Each change goes through publish, which raises the revision and queues a small event for
 * every live subscriber; the details are then read with snapshot. An installer whose end could not
 * be confirmed leaves the state terminating, which blocks new operations until the runner has no
 * retained children.
 */
#include "corvane/agent_detection/git_prerequisite.hpp"

#include <pthread.h>

#include <exception>
#include <thread>

#include "text_util.hpp"

namespace corvane::agent_detection {

std::string_view git_status_text(GitStatus::Kind kind) {
  switch (kind) {
    case GitStatus::Kind::unknown:
      return "unknown";
    case GitStatus::Kind::ready:
      return "ready";
    case GitStatus::Kind::unavailable:
      return "unavailable";
  }
  return "unknown";
}

std::string_view startup_gate_text(StartupGate gate) {
  switch (gate) {
    case StartupGate::pending:
      return "pending";
    case StartupGate::satisfied:
      return "satisfied";
    case StartupGate::skipped:
      return "skipped";
  }
  return "pending";
}

std::string_view git_install_operation_text(GitInstallOperation operation) {
  switch (operation) {
    case GitInstallOperation::idle:
      return "idle";
    case GitInstallOperation::checking:
      return "checking";
    case GitInstallOperation::installing:
      return "installing";
    case GitInstallOperation::terminating:
      return "terminating";
    case GitInstallOperation::awaiting_system:
      return "awaiting_system";
    case GitInstallOperation::failed:
      return "failed";
  }
  return "idle";
}

std::string_view git_startup_event_kind_text(GitStartupEventKind kind) {
  switch (kind) {
    case GitStartupEventKind::progress:
      return "progress";
    case GitStartupEventKind::completed:
      return "completed";
    case GitStartupEventKind::invalidated:
      return "invalidated";
  }
  return "progress";
}

std::optional<GitStartupEvent> GitStartupEventReceiver::try_receive() {
  std::lock_guard lock(channel_->mutex);
  if (channel_->events.empty()) return std::nullopt;
  GitStartupEvent event = channel_->events.front();
  channel_->events.pop_front();
  return event;
}

std::optional<GitStartupEvent> GitStartupEventReceiver::receive_for(
    std::chrono::milliseconds timeout) {
  std::unique_lock lock(channel_->mutex);
  // The predicate is also true for a closed channel, so a waiter does not sit out the whole
  // timeout after the state is gone.
  channel_->ready.wait_for(lock, timeout,
                           [&] { return !channel_->events.empty() || channel_->closed; });
  // Events queued before the channel closed are still handed out. An empty result means either
  // timeout or closed, and closed() tells them apart.
  if (channel_->events.empty()) return std::nullopt;
  GitStartupEvent event = channel_->events.front();
  channel_->events.pop_front();
  return event;
}

bool GitStartupEventReceiver::closed() {
  std::lock_guard lock(channel_->mutex);
  return channel_->closed && channel_->events.empty();
}

// Shared with the detached termination watcher, so it can outlive the GitPrerequisite that made
// it. The mutex guards every field.
struct GitPrerequisite::State {
  std::mutex mutex;
  GitStatus git;
  std::string official_url{k_git_official_url};
  // Weak, so a receiver that is dropped needs no unsubscribe: its channel expires and the next
  // publish removes the entry.
  std::vector<std::weak_ptr<GitStartupEventReceiver::Channel>> subscribers;
  std::optional<GitInstallRecommendation> recommendation;
  std::optional<base::Error> error;
  std::uint64_t revision = 0;
  // Names the recommendation a snapshot showed. It changes with every finished check and every
  // successful install, even if the recommendation itself is the same.
  std::uint64_t recommendation_reference = 0;
  StartupGate gate = StartupGate::pending;
  GitInstallOperation operation = GitInstallOperation::idle;

  // Closes the channels when the last owner lets go, which wakes receivers blocked in receive_for.
  ~State() {
    for (auto& weak : subscribers) {
      if (auto channel = weak.lock()) {
        std::lock_guard lock(channel->mutex);
        channel->closed = true;
        channel->ready.notify_all();
      }
    }
  }
};

namespace {

using State = GitPrerequisite::State;

// Under the state lock.
void publish(State& state, GitStartupEventKind kind, bool git_changed) {
  // Raised before the event is built, so the event carries the revision of the state it announces;
  // the first one is 1. The state lock keeps queue order and revision order the same.
  ++state.revision;
  GitStartupEvent event{state.revision, kind, git_changed};
  std::erase_if(state.subscribers, [&](const auto& weak) {
    auto channel = weak.lock();
    if (!channel) return true;
    // Lock order is state first, then channel. Receivers take only the channel lock, and code that
    // holds it must not reach for the state lock.
    std::lock_guard lock(channel->mutex);
    channel->events.push_back(event);
    channel->ready.notify_all();
    return false;
  });
}

bool git_changed(const GitStatus& before, const GitStatus& after) {
  if (before.kind != after.kind) return true;
  // Two unknown states are equal whatever their text. Otherwise the text counts: ready with 2.43.0
  // and then 2.44.0 is a change, and so is a different error code while unavailable.
  if (before.kind == GitStatus::Kind::unknown) return false;
  return before.text != after.text;
}

GitStatus status_of(const GitResult& answer) {
  if (answer) return {GitStatus::Kind::ready, answer->version};
  return {GitStatus::Kind::unavailable, answer.error().code};
}

// Under the state lock.
GitStartupSnapshot build_snapshot(const State& state) {
  GitStartupSnapshot snapshot;
  snapshot.revision = state.revision;
  snapshot.git = state.git;
  snapshot.gate = state.gate;
  snapshot.operation = state.operation;
  if (state.recommendation) {
    snapshot.recommendation = GitStartupRecommendationView{
        state.recommendation_reference,
        std::string(git_installer_kind_text(state.recommendation->kind)),
        state.recommendation->name, state.recommendation->command};
  }
  bool unavailable = state.git.kind == GitStatus::Kind::unavailable;
  // Something is offered only while Git is missing and the user has not yet passed the gate; after
  // a skip, both install and copy go away.
  bool offer = unavailable && state.gate == StartupGate::pending && state.recommendation;
  auto op = state.operation;
  auto& actions = snapshot.allowed_actions;
  // A recommendation without a program is for the user to run, so it is never installed here.
  actions.install = offer && !state.recommendation->program.empty() &&
                    (op == GitInstallOperation::idle || op == GitInstallOperation::failed);
  // Off while checking, installing or terminating. Skip and the guide build on this value, so it
  // must be set before them.
  actions.recheck = op == GitInstallOperation::idle || op == GitInstallOperation::awaiting_system ||
                    op == GitInstallOperation::failed;
  actions.skip = unavailable && state.gate == StartupGate::pending && actions.recheck;
  actions.copy = offer;
  actions.official = state.git.kind != GitStatus::Kind::ready;
  actions.open_guide = actions.recheck;
  snapshot.official_url = state.official_url;
  snapshot.error = state.error;
  return snapshot;
}

// Under the state lock.
void apply_git_check(State& state, const GitResult& answer,
                     std::optional<GitInstallRecommendation> recommendation, bool report_failure) {
  GitStatus before = state.git;
  // Makes references from older snapshots stale: a recommendation shown as 3 becomes 4 after a
  // recheck, and install(3) is then refused.
  ++state.recommendation_reference;
  state.recommendation = std::move(recommendation);
  state.git = status_of(answer);
  if (!answer) {
    // A failed check closes the gate again, even one that had been satisfied or skipped.
    state.gate = StartupGate::pending;
    // Only an explicit recheck reports the failure as an error. After initialize or open, missing
    // Git shows as unavailable with the operation idle.
    if (report_failure) {
      state.operation = GitInstallOperation::failed;
      state.error = answer.error();
    } else {
      state.operation = GitInstallOperation::idle;
      state.error.reset();
    }
  } else {
    state.gate = StartupGate::satisfied;
    state.operation = GitInstallOperation::idle;
    state.error.reset();
  }
  publish(state, GitStartupEventKind::completed, git_changed(before, state.git));
}

// Under the state lock.
void finish_interrupted_install(State& state) {
  // The watcher and snapshot can both notice the end. Whichever comes second finds another
  // operation here and must not overwrite it or publish twice.
  if (state.operation != GitInstallOperation::terminating) return;
  state.operation = GitInstallOperation::failed;
  state.error = base::Error{"install_interrupted", "The interrupted installation task has ended"};
  publish(state, GitStartupEventKind::completed, false);
}

// Under the state lock.
void apply_git_install_outcome(State& state, const GitInstallOutcome& outcome,
                               const GitResult& current) {
  GitStatus before = state.git;
  state.git = status_of(current);
  GitStartupEventKind kind = GitStartupEventKind::completed;
  switch (outcome.kind) {
    case GitInstallOutcome::Kind::awaiting_system:
      // Install stays off in this state, since it needs idle or failed; a recheck is the way on.
      state.operation = GitInstallOperation::awaiting_system;
      break;
    case GitInstallOutcome::Kind::failed: {
      // The installer may still be running, so this is progress rather than completion. The
      // completed event follows from finish_interrupted_install.
      bool terminating = outcome.error->code == "install_termination_unconfirmed";
      state.operation =
          terminating ? GitInstallOperation::terminating : GitInstallOperation::failed;
      state.error = outcome.error;
      if (terminating) kind = GitStartupEventKind::progress;
      break;
    }
    case GitInstallOutcome::Kind::installed:
      // The version found right after the install replaces the status taken from current, so
      // status and outcome agree.
      state.git = {GitStatus::Kind::ready, outcome.git->version};
      state.gate = StartupGate::satisfied;
      state.operation = GitInstallOperation::idle;
      state.recommendation.reset();
      ++state.recommendation_reference;
      break;
  }
  publish(state, kind, git_changed(before, state.git));
}

// Polls ten times a second without holding the state lock, then records the end. The shared
// pointers keep runner and state alive if the GitPrerequisite goes first.
void watch_git_install_termination(std::shared_ptr<GitInstallRunner> runner,
                                   std::shared_ptr<State> state) {
  while (runner->has_retained_children()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  std::lock_guard lock(state->mutex);
  finish_interrupted_install(*state);
}

GitInstallOutcome failed(std::string code, std::string message) {
  return {GitInstallOutcome::Kind::failed, std::nullopt,
          base::Error{std::move(code), std::move(message)}};
}

}  // namespace

// Holds the operation lock for one operation; an operation that ends by an exception marks the
// lock failed, as nothing can tell what state it left behind.
class GitPrerequisite::OperationGuard {
 public:
  // Remembers how many exceptions are already in flight, so a guard created during unwinding does
  // not take an older exception for its own.
  OperationGuard(std::unique_lock<std::mutex> lock, std::atomic<bool>* failed)
      : lock_(std::move(lock)), failed_(failed), exceptions_(std::uncaught_exceptions()) {}
  OperationGuard(OperationGuard&& other) noexcept
      : lock_(std::move(other.lock_)), failed_(other.failed_), exceptions_(other.exceptions_) {}
  ~OperationGuard() {
    // A moved-from guard no longer owns the lock and so reports nothing. The flag is stored before
    // the member lock_ is released, so the next operation is sure to see it.
    if (lock_.owns_lock() && std::uncaught_exceptions() > exceptions_) failed_->store(true);
  }

 private:
  std::unique_lock<std::mutex> lock_;
  std::atomic<bool>* failed_;
  int exceptions_;
};

GitPrerequisite::GitPrerequisite(std::shared_ptr<SystemGitLocator> locator,
                                 std::shared_ptr<GitInstallRunner> runner,
                                 std::shared_ptr<GitInstallerAdvisor> advisor)
    : locator_(std::move(locator)),
      runner_(std::move(runner)),
      advisor_(std::move(advisor)),
      state_(std::make_shared<State>()),
      exiting_(std::make_shared<std::atomic<bool>>(false)) {}

GitPrerequisite::~GitPrerequisite() = default;

// Gate for every operation. It does not wait: a second caller gets installer_busy at once. The
// failed and exiting flags are not reset in this class, so either one refuses all later
// operations.
base::Result<GitPrerequisite::OperationGuard> GitPrerequisite::begin_git_operation() {
  std::unique_lock lock(operation_lock_, std::try_to_lock);
  if (!lock.owns_lock()) {
    return base::make_error("installer_busy", "A Git prerequisite operation is already running");
  }
  if (operation_failed_.load()) {
    return base::make_error("installer_failed", "Git prerequisite operation state is unavailable");
  }
  if (exiting_->load()) {
    return base::make_error("application_exiting", "Application shutdown is in progress");
  }
  {
    std::lock_guard state_lock(state_->mutex);
    // The operation lock is free again once install returns, so the state itself has to keep a new
    // operation from overlapping the leftover installer.
    if (build_snapshot(*state_).operation == GitInstallOperation::terminating) {
      return base::make_error("install_termination_unconfirmed", "The previous task has not ended");
    }
  }
  return OperationGuard(std::move(lock), &operation_failed_);
}

GitStartupSnapshot GitPrerequisite::snapshot() {
  GitStartupSnapshot snapshot;
  {
    std::lock_guard lock(state_->mutex);
    snapshot = build_snapshot(*state_);
  }
  // The runner is asked without the state lock held. This check also ends the terminating state if
  // the watcher could not be started.
  if (snapshot.operation == GitInstallOperation::terminating && !runner_->has_retained_children()) {
    std::lock_guard lock(state_->mutex);
    finish_interrupted_install(*state_);
  }
  {
    // Built again because the step above, or another thread, may have changed the state since the
    // first look.
    std::lock_guard lock(state_->mutex);
    snapshot = build_snapshot(*state_);
  }
  // build_snapshot knows nothing of the shutdown, so the actions it allowed are withdrawn here;
  // copy and the official link stay.
  if (exiting_->load()) {
    auto& actions = snapshot.allowed_actions;
    actions.install = actions.recheck = actions.skip = actions.open_guide = false;
  }
  return snapshot;
}

// The caller must hold the operation guard. The state lock is dropped while locator and advisor
// work, which can include running probes, so other threads see the checking state meanwhile.
void GitPrerequisite::check_git_prerequisite(bool recheck_mode, bool report_failure) {
  {
    std::lock_guard lock(state_->mutex);
    state_->gate = StartupGate::pending;
    state_->operation = GitInstallOperation::checking;
    state_->error.reset();
    publish(*state_, GitStartupEventKind::progress, false);
  }
  GitResult answer = recheck_mode ? locator_->recheck() : locator_->current();
  std::optional<GitInstallRecommendation> recommendation;
  // The advisor is asked only when Git is missing. Of its list the first entry is used, and an
  // empty list clears the earlier recommendation.
  if (!answer) {
    auto list = advisor_->recommend_git_installer(*runner_);
    if (!list.empty()) recommendation = std::move(list.front());
  }
  std::lock_guard lock(state_->mutex);
  apply_git_check(*state_, answer, std::move(recommendation), report_failure);
}

base::Result<GitStartupSnapshot> GitPrerequisite::initialize() {
  auto guard = CORVANE_TRY(begin_git_operation());
  // Checks only while the status is unknown, so a repeated initialize returns the present state
  // without probing again. snapshot takes just the state lock, so calling it under the guard
  // cannot deadlock.
  if (snapshot().git.kind == GitStatus::Kind::unknown) check_git_prerequisite(false, false);
  return snapshot();
}

base::Result<GitStartupSnapshot> GitPrerequisite::open() {
  auto guard = CORVANE_TRY(begin_git_operation());
  check_git_prerequisite(true, false);
  return snapshot();
}

base::Result<GitStartupSnapshot> GitPrerequisite::recheck() {
  auto guard = CORVANE_TRY(begin_git_operation());
  check_git_prerequisite(true, true);
  return snapshot();
}

base::Result<GitStartupSnapshot> GitPrerequisite::skip() {
  auto guard = CORVANE_TRY(begin_git_operation());
  std::lock_guard lock(state_->mutex);
  // Tested under the same lock as the change below, so the answer cannot go out of date between
  // the two.
  if (!build_snapshot(*state_).allowed_actions.skip) {
    return base::make_error("action_unavailable", "Skipping is unavailable");
  }
  state_->gate = StartupGate::skipped;
  publish(*state_, GitStartupEventKind::invalidated, false);
  return build_snapshot(*state_);
}

// Taking the state lock orders this against the final check in install: either that check sees the
// flag, or its result is published before this event. A repeated call publishes nothing.
void GitPrerequisite::begin_shutdown() {
  std::lock_guard lock(state_->mutex);
  if (!exiting_->exchange(true)) publish(*state_, GitStartupEventKind::invalidated, false);
}

bool GitPrerequisite::is_quiescent() {
  std::unique_lock lock(operation_lock_, std::try_to_lock);
  if (!lock.owns_lock() || operation_failed_.load()) return false;
  // Given back before the runner is asked, so a slow answer does not turn away a new operation as
  // busy.
  lock.unlock();
  return !runner_->has_retained_children();
}

// The channel gets only events published from now on. A caller that subscribes first and then
// takes a snapshot misses no change in between.
GitStartupEventReceiver GitPrerequisite::subscribe() {
  auto channel = std::make_shared<GitStartupEventReceiver::Channel>();
  std::lock_guard lock(state_->mutex);
  state_->subscribers.push_back(channel);
  return GitStartupEventReceiver(std::move(channel));
}

// Runs the installer in the calling thread and holds the operation guard throughout. Refusals come
// back as errors; once the installer has been started, failures come back as an outcome of kind
// failed.
base::Result<GitInstallOutcome> GitPrerequisite::install(std::uint64_t reference) {
  auto guard = CORVANE_TRY(begin_git_operation());
  GitInstallRecommendation recommendation;
  {
    std::lock_guard lock(state_->mutex);
    if (!state_->recommendation || reference != state_->recommendation_reference) {
      return base::make_error("recommendation_stale",
                              "The installation recommendation has changed");
    }
    // Copied, so the run below needs neither the state lock nor the stored recommendation.
    recommendation = *state_->recommendation;
    if (!build_snapshot(*state_).allowed_actions.install) {
      return base::make_error("action_unavailable", "Installation is unavailable");
    }
    state_->gate = StartupGate::pending;
    state_->operation = GitInstallOperation::installing;
    state_->error.reset();
    publish(*state_, GitStartupEventKind::progress, false);
  }

  GitInstallOutcome outcome;
  // exiting_ doubles as the cancel flag, so begin_shutdown reaches a running installer.
  auto run = runner_->run_installer(recommendation, exiting_);
  if (!run) {
    const std::string& code = run.error().code;
    // Turns the process error into the codes used here; the original code is kept as the message.
    // The first mapping matters most, since that code alone leads to the terminating state.
    std::string mapped = code == "process_termination_unconfirmed"
                             ? "install_termination_unconfirmed"
                         : code == "process_timed_out" ? "install_timed_out"
                         : code == "process_cancelled" ? "install_interrupted"
                                                       : "install_failed";
    outcome = failed(std::move(mapped), code);
  } else if (exiting_->load()) {
    outcome = failed("install_interrupted", "Installation was interrupted");
  } else if (run->exit_code != 0) {
    std::string excerpt = first_code_points(lossy_trimmed(run->stderr), 512);
    outcome = failed("install_failed", excerpt.empty() ? "Git installation failed" : excerpt);
  } else if (recommendation.awaits_system) {
    outcome.kind = GitInstallOutcome::Kind::awaiting_system;
  } else if (auto git = locator_->recheck()) {
    outcome = {GitInstallOutcome::Kind::installed, *git, std::nullopt};
  } else {
    outcome = failed("install_incomplete", "The installer finished, but Git is still unavailable");
  }

  GitResult current = locator_->current();
  {
    std::lock_guard lock(state_->mutex);
    // Shutdown may have begun during the lookup. A failure keeps its own code, because replacing
    // install_termination_unconfirmed would hide an installer that may still run.
    if (exiting_->load() && outcome.kind != GitInstallOutcome::Kind::failed) {
      outcome =
          failed("install_interrupted", "The installation was interrupted during verification");
    }
    apply_git_install_outcome(*state_, outcome, current);
  }
  if (outcome.kind == GitInstallOutcome::Kind::failed &&
      outcome.error->code == "install_termination_unconfirmed") {
    // Starting a thread can throw. The outcome is already recorded by now, so that must not turn
    // into an exception that marks the operation lock failed.
    try {
      std::thread watcher(watch_git_install_termination, runner_, state_);
      // "git-install-termination" does not fit the 15 bytes Linux keeps of a thread's name.
      pthread_setname_np(watcher.native_handle(), "git-inst-term");
      watcher.detach();
    } catch (const std::system_error&) {
      // Without a watcher the next snapshot notices the end.
    }
  }
  return outcome;
}

// Puts the parts together for Linux distributions; the runner gets its own process owner,
// registered under root.
std::shared_ptr<GitPrerequisite> new_git_prerequisite(std::shared_ptr<SystemGitLocator> locator,
                                                      const platform::ProcessOwner& root,
                                                      EnvironmentView environment) {
  auto runner = std::make_shared<OwnedGitInstallRunner>(platform::register_process_owner(root));
  auto advisor = std::make_shared<DistributionGitInstallerAdvisor>(std::move(environment));
  return std::make_shared<GitPrerequisite>(std::move(locator), std::move(runner),
                                           std::move(advisor));
}

}  // namespace corvane::agent_detection
