// The Git step at start-up: whether Git was found, what may be done about it, and the
// installation when an installer may be run.
//
// One operation runs at a time (others are refused with "installer_busy"); `snapshot` and
// `subscribe` always answer. Every change is published to the subscribers as an event, in
// revision order. Lock order: the operation lock before the state lock; no process runs and no
// locator or advisor is asked under the state lock.
//
// Thread-safe.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "corvane/agent_detection/git_installer.hpp"
#include "corvane/agent_detection/system_git.hpp"
#include "corvane/base/error.hpp"
#include "corvane/platform/process/process_owner.hpp"

namespace corvane::agent_detection {

inline constexpr std::string_view k_git_official_url = "https://git-scm.com/download/linux";

struct GitStatus {
  enum class Kind { unknown, ready, unavailable };
  Kind kind = Kind::unknown;
  std::string text;  // the version when ready, the error code when unavailable

  friend bool operator==(const GitStatus&, const GitStatus&) = default;
};

enum class StartupGate { pending, satisfied, skipped };
enum class GitInstallOperation { idle, checking, installing, terminating, awaiting_system, failed };
enum class GitStartupEventKind { progress, completed, invalidated };

std::string_view git_status_text(GitStatus::Kind kind);  // "unknown", "ready", "unavailable"
std::string_view startup_gate_text(StartupGate gate);    // "pending", "satisfied", "skipped"
std::string_view git_install_operation_text(GitInstallOperation operation);
std::string_view git_startup_event_kind_text(GitStartupEventKind kind);

struct GitStartupEvent {
  std::uint64_t revision = 0;
  GitStartupEventKind kind = GitStartupEventKind::progress;
  bool git_changed = false;

  friend bool operator==(const GitStartupEvent&, const GitStartupEvent&) = default;
};

// The receiving end of an unbounded event channel. Dropping it unsubscribes at the next event.
class GitStartupEventReceiver {
 public:
  struct Channel {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<GitStartupEvent> events;
    bool closed = false;
  };
  explicit GitStartupEventReceiver(std::shared_ptr<Channel> channel)
      : channel_(std::move(channel)) {}

  std::optional<GitStartupEvent> try_receive();
  // Waits up to `timeout`; nullopt when nothing came or the channel closed empty.
  std::optional<GitStartupEvent> receive_for(std::chrono::milliseconds timeout);
  // The prerequisite is gone and every event was received.
  bool closed();

 private:
  std::shared_ptr<Channel> channel_;
};

struct GitAllowedActions {
  bool install = false;
  bool recheck = false;
  bool skip = false;
  bool copy = false;
  bool official = false;
  bool open_guide = false;

  friend bool operator==(const GitAllowedActions&, const GitAllowedActions&) = default;
};

struct GitStartupRecommendationView {
  std::uint64_t reference = 0;
  std::string installer_id;
  std::string name;
  std::string command;

  friend bool operator==(const GitStartupRecommendationView&,
                         const GitStartupRecommendationView&) = default;
};

struct GitStartupSnapshot {
  std::uint64_t revision = 0;
  GitStatus git;
  StartupGate gate = StartupGate::pending;
  GitInstallOperation operation = GitInstallOperation::idle;
  std::optional<GitStartupRecommendationView> recommendation;
  GitAllowedActions allowed_actions;
  std::string official_url;
  std::optional<base::Error> error;
};

struct GitInstallOutcome {
  enum class Kind { installed, awaiting_system, failed };
  Kind kind = Kind::failed;
  std::optional<SystemGit> git;      // installed
  std::optional<base::Error> error;  // failed
};

class StartupPrerequisite {
 public:
  virtual ~StartupPrerequisite() = default;
  virtual GitStartupSnapshot snapshot() = 0;
  virtual void begin_shutdown() = 0;
  virtual bool is_quiescent() = 0;
  virtual base::Result<GitStartupSnapshot> initialize() = 0;
  virtual base::Result<GitInstallOutcome> install(std::uint64_t reference) = 0;
  virtual GitStartupEventReceiver subscribe() = 0;
  virtual base::Result<GitStartupSnapshot> recheck() = 0;
  virtual base::Result<GitStartupSnapshot> open() = 0;
  virtual base::Result<GitStartupSnapshot> skip() = 0;
};

class GitPrerequisite final : public StartupPrerequisite {
 public:
  GitPrerequisite(std::shared_ptr<SystemGitLocator> locator,
                  std::shared_ptr<GitInstallRunner> runner,
                  std::shared_ptr<GitInstallerAdvisor> advisor);
  ~GitPrerequisite() override;

  GitStartupSnapshot snapshot() override;
  void begin_shutdown() override;
  bool is_quiescent() override;
  base::Result<GitStartupSnapshot> initialize() override;
  base::Result<GitInstallOutcome> install(std::uint64_t reference) override;
  GitStartupEventReceiver subscribe() override;
  base::Result<GitStartupSnapshot> recheck() override;
  base::Result<GitStartupSnapshot> open() override;
  base::Result<GitStartupSnapshot> skip() override;

  struct State;  // shared with the termination watcher

 private:
  class OperationGuard;
  base::Result<OperationGuard> begin_git_operation();
  void check_git_prerequisite(bool recheck_mode, bool report_failure);

  std::shared_ptr<SystemGitLocator> locator_;
  std::shared_ptr<GitInstallRunner> runner_;
  std::shared_ptr<GitInstallerAdvisor> advisor_;
  std::shared_ptr<State> state_;
  std::mutex operation_lock_;
  std::atomic<bool> operation_failed_{false};
  platform::CancelFlag exiting_;
};

// The runtime's prerequisite: its own owner on the root owner's host, the distribution advisor.
std::shared_ptr<GitPrerequisite> new_git_prerequisite(
    std::shared_ptr<SystemGitLocator> locator, const platform::ProcessOwner& root,
    EnvironmentView environment = EnvironmentView::process());

}  // namespace corvane::agent_detection
