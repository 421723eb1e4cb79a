// The start-up commands: the user-interface contributions (which build the runtime and start the
// Git step's events towards the page), and the Git step's first check, new looks and the
// recommended installation. The Git step's commands hold only the runtime's Git prerequisite, not
// the runtime, and take no lease: the prerequisite refuses them itself once the exit began.
#include <array>
#include <chrono>

#include "corvane/agent_detection/git_prerequisite.hpp"
#include "corvane/shell/commands/async_commands.hpp"
#include "corvane/shell/commands/command_rows.hpp"
#include "corvane/shell/git_startup_events.hpp"
#include "corvane/shell/system/desktop_system_port.hpp"
#include "corvane/shell/system/settings_application.hpp"
#include "corvane/shell/wire/extension_results.hpp"

namespace corvane::shell::commands {
namespace {

namespace git = agent_detection;
using git::GitStartupSnapshot;

// The thread's name, and below it the codes and the message that commands of this file can answer
// with.
constexpr std::string_view k_startup_events_thread = "git-startup-events";
constexpr std::string_view k_startup_events_failed = "startup_events_failed";
constexpr std::string_view k_application_exiting = "application_exiting";
constexpr std::string_view k_application_exiting_message = "Application shutdown is in progress";
// How often the forwarder looks whether the shell is going away.
constexpr std::chrono::milliseconds k_forwarder_poll{100};

// The prerequisite's events as the forwarder reads them; none once the prerequisite is gone or
// the shell is stopping.
class PrerequisiteEvents final : public GitStartupEventReceiver {
 public:
  PrerequisiteEvents(git::GitStartupEventReceiver receiver, const DesktopShell& shell)
      : receiver_(std::move(receiver)), shell_(shell) {}

  // Waits in slices of 100 ms, so a stopping shell is noticed after about one slice even when no
  // event comes. closed() is asked only after a slice brought nothing: an event that was still
  // received is handed on before the end is reported.
  std::optional<GitStartupEvent> receive() override {
    while (!shell_.stopping()) {
      if (auto event = receiver_.receive_for(k_forwarder_poll)) return forwarded(*event);
      if (receiver_.closed()) return std::nullopt;
    }
    return std::nullopt;
  }

 private:
  static GitStartupEvent forwarded(const git::GitStartupEvent& event) {
    GitStartupEvent out;
    out.revision = event.revision;
    out.git_changed = event.git_changed;
    // Translates kind by kind, so the prerequisite's enum and the shell's may number their values
    // differently. A new kind needs a case here.
    switch (event.kind) {
      case git::GitStartupEventKind::progress:
        out.kind = GitStartupEvent::Kind::progress;
        break;
      case git::GitStartupEventKind::completed:
        out.kind = GitStartupEvent::Kind::completed;
        break;
      case git::GitStartupEventKind::invalidated:
        out.kind = GitStartupEvent::Kind::invalidated;
        break;
    }
    return out;
  }

  git::GitStartupEventReceiver receiver_;
  // Only a reference: the shell has to outlive this object and the thread that reads from it.
  const DesktopShell& shell_;
};

std::expected<void, ApiError> run_startup_events(DesktopShell& shell,
                                                 git::StartupPrerequisite& prerequisite) {
  // Subscribes on the calling thread, before the forwarder starts, so the subscription exists when
  // this function returns, however late the new thread gets to run. The closure shares ownership
  // of the receiver and keeps it alive while the thread uses it.
  auto events = std::make_shared<PrerequisiteEvents>(prerequisite.subscribe(), shell);
  auto started = shell.start_shell_thread(std::string(k_startup_events_thread), [&shell, events] {
    git_startup_event_forwarder(shell, *events);
  });
  if (!started) {
    // The thread's own error text becomes the message, under a fixed code the page can test for.
    return std::unexpected(ApiError::with_message(k_startup_events_failed, started.error()));
  }
  return {};
}

using PrerequisiteHandle = std::shared_ptr<git::GitPrerequisite>;

// The work captures the shell and the state by reference, so both must outlive the blocking task.
// Each step that fails ends the work with its error, and the later steps are skipped.
void ui_contributions(const CommandContext& context) {
  DesktopShell& shell = context.shell;
  DesktopState& state = context.state;
  BlockingWork<bootstrap::StartupContributions> work =
      [&shell, &state]() -> std::expected<bootstrap::StartupContributions, ApiError> {
    // Building comes first, because the gate below yields a runtime only once there is one to hand
    // out.
    CORVANE_TRY(state.runtime->ensure_runtime());
    auto runtime = CORVANE_TRY(pass_runtime_gate(state));
    // Its failure is background work's, not the page's: the contributions are answered anyway.
    auto notifier =
        std::make_shared<DesktopNotifier>(shell, ShellSystemPort::for_this_process(shell),
                                          std::weak_ptr<const bootstrap::DesktopRuntime>(runtime));
    (void)runtime->ui_contributions(std::move(notifier));
    // Goes through a cell kept in the state, which all calls of this command share, so the start
    // of the forwarder is tied to the state and not to one call. An error here fails the command
    // before any contributions are answered.
    CORVANE_TRY(state.startup_events.get_or_init([&]() -> std::expected<void, ApiError> {
      PrerequisiteHandle prerequisite = runtime->members().git_prerequisite;
      // Without a prerequisite there are no events to forward; the step counts as done and the
      // contributions are still answered. In gated_prerequisite the same absence is a refusal.
      if (!prerequisite) return {};
      return run_startup_events(shell, *prerequisite);
    }));
    return runtime->startup_contributions();
  };
  run_blocking_command<bootstrap::StartupContributions>(
      context, std::move(work), [](bootstrap::StartupContributions& contributions) {
        return wire::ui_contributions_to_json_response(contributions);
      });
}

// The prerequisite behind the gate; the runtime itself is let go at once.
std::expected<PrerequisiteHandle, ApiError> gated_prerequisite(const CommandContext& context) {
  auto runtime = CORVANE_TRY(pass_runtime_gate(context.state));
  PrerequisiteHandle prerequisite = runtime->members().git_prerequisite;
  if (!prerequisite) {
    return std::unexpected(ApiError::make(k_application_exiting, k_application_exiting_message));
  }
  return prerequisite;
}

// Keeps the prerequisite's own code and message, so the page sees its refusal under the code it
// was given.
ApiError prerequisite_refusal(base::Error error) {
  return ApiError::from_strings(std::move(error.code), std::move(error.message));
}

wire::Body write_git_snapshot(GitStartupSnapshot& snapshot) {
  return wire::git_startup_snapshot_to_json_response(snapshot);
}

using SnapshotOperation = base::Result<GitStartupSnapshot> (git::StartupPrerequisite::*)();

// Common path of the three commands without arguments. The gate is passed before any work is
// handed over, so a refusal is answered at once and no blocking task starts. After that the
// closure owns the prerequisite, which stays alive until the operation ends even if the runtime is
// let go meanwhile.
void run_prerequisite(const CommandContext& context, SnapshotOperation operation) {
  auto prerequisite = gated_prerequisite(context);
  if (!prerequisite) {
    context.fail(prerequisite.error());
    return;
  }
  BlockingWork<GitStartupSnapshot> work =
      [prerequisite = std::move(*prerequisite),
       operation]() -> std::expected<GitStartupSnapshot, ApiError> {
    // Dereferenced first, since std::shared_ptr has no operator for calling through a member
    // pointer.
    auto snapshot = ((*prerequisite).*operation)();
    if (!snapshot) return std::unexpected(prerequisite_refusal(std::move(snapshot.error())));
    return std::move(*snapshot);
  };
  run_blocking_command<GitStartupSnapshot>(context, std::move(work), write_git_snapshot);
}

void initialize_git_startup(const CommandContext& context) {
  run_prerequisite(context, &git::StartupPrerequisite::initialize);
}

void open_git_startup(const CommandContext& context) {
  run_prerequisite(context, &git::StartupPrerequisite::open);
}

void recheck_git_startup(const CommandContext& context) {
  run_prerequisite(context, &git::StartupPrerequisite::recheck);
}

// The snapshot after the installation shows what it did; only a refusal fails the command.
void install_recommended_git(const CommandContext& context, std::uint64_t reference) {
  // Repeats the steps of run_prerequisite, because install takes a reference and SnapshotOperation
  // has no room for an argument.
  auto prerequisite = gated_prerequisite(context);
  if (!prerequisite) {
    context.fail(prerequisite.error());
    return;
  }
  BlockingWork<GitStartupSnapshot> work =
      [prerequisite = std::move(*prerequisite),
       reference]() -> std::expected<GitStartupSnapshot, ApiError> {
    auto installed = prerequisite->install(reference);
    if (!installed) return std::unexpected(prerequisite_refusal(std::move(installed.error())));
    return prerequisite->snapshot();
  };
  run_blocking_command<GitStartupSnapshot>(context, std::move(work), write_git_snapshot);
}

constexpr auto k_reference = wire::params(wire::whole_number("reference"));

// Only ui_contributions is marked k_builds: its work calls ensure_runtime itself. The other four
// are marked k_gate and build nothing, so a gate that refuses also refuses them.
constexpr std::array k_git_startup_commands{
    command<k_no_arguments, ui_contributions>("ui_contributions", k_builds),
    command<k_no_arguments, initialize_git_startup>("initialize_git_startup", k_gate),
    command<k_no_arguments, recheck_git_startup>("recheck_git_startup", k_gate),
    command<k_no_arguments, open_git_startup>("open_git_startup", k_gate),
    command<k_reference, install_recommended_git>("install_recommended_git", k_gate),
};

}  // namespace

std::span<const CommandSpec> git_startup_commands() { return k_git_startup_commands; }

}  // namespace corvane::shell::commands
