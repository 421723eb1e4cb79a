#include "corvane/shell/commands/command_frame.hpp"

#include <atomic>

#include "corvane/base/quoted_literal.hpp"
#include "corvane/shell/json_text.hpp"

namespace corvane::shell::commands {
namespace {

constexpr std::string_view k_settings_invalidated_event = "settings://invalidated";

// A runtime cell filled by a stand-in that carries no back end.
constexpr std::string_view k_no_back_end_message = "The desktop runtime is not part of this build";

}  // namespace

void CommandContext::answer(wire::Body body) const {
  if (body) {
    call->resolver->resolve(std::move(*body));
  } else {
    call->resolver->reject(body.error().rejection());
  }
}

void CommandContext::fail(const ApiError& error) const {
  call->resolver->reject(api_error_rejection(error));
}

std::string TaskFailure::description() const {
  std::string text = "task " + std::to_string(task);
  if (kind == Kind::cancelled) return text + " was cancelled";
  if (!message) return text + " panicked";
  return text + " panicked with message " + base::quoted_literal(*message);
}

ApiError internal_task_failure(const TaskFailure& failure) {
  return ApiError::with_message("internal", failure.description());
}

TaskFailureAnswer task_failed(std::string_view message) {
  return [message = std::string(message)](const TaskFailure&) {
    return ApiError::make("internal", message);
  };
}

std::expected<std::shared_ptr<const bootstrap::DesktopRuntime>, ApiError> pass_runtime_gate(
    const DesktopState& state) {
  auto gated = state.runtime->gate();
  if (!gated) return std::unexpected(gated.error());
  std::shared_ptr<const bootstrap::DesktopRuntime> services = (*gated)->services();
  if (!services) {
    return std::unexpected(ApiError::make("internal", k_no_back_end_message));
  }
  return services;
}

namespace detail {

std::uint64_t next_task_number() {
  static std::atomic<std::uint64_t> next{1};
  return next.fetch_add(1, std::memory_order_relaxed);
}

bool events_go_out(EventRule rule, Ending ending) {
  switch (rule) {
    case EventRule::after_success:
      return ending == Ending::value;
    case EventRule::after_return:
      return ending != Ending::task_failed;
    case EventRule::after_work:
      return true;
  }
  return false;
}

namespace {

void emit_invalidation(DesktopShell& shell, Invalidation invalidation) {
  switch (invalidation) {
    case Invalidation::skills:
      shell.emit_skills_invalidated();
      break;
    case Invalidation::discovery:
      shell.emit_discovery_invalidated();
      break;
    case Invalidation::subagents:
      shell.emit_subagents_invalidated();
      break;
    case Invalidation::settings:
      shell.emit(k_settings_invalidated_event, "null");
      break;
    case Invalidation::account:
      shell.emit_account_invalidated();
      break;
    case Invalidation::settings_snapshot:
      shell.emit(k_settings_invalidated_event, invalidation_notice("settings_snapshot"));
      break;
  }
}

}  // namespace

void emit_events(DesktopShell& shell, const CommandEvents& events, Ending ending) {
  if (events.invalidations.empty() || !events_go_out(events.rule, ending)) return;
  // An emit that is refused, or fails on the way (its text could not be made), changes
  // neither the answer nor the events after it.
  for (Invalidation invalidation : events.invalidations) {
    try {
      emit_invalidation(shell, invalidation);
    } catch (const std::exception&) {
    }
  }
}

std::string panic_text(const std::exception& failure) { return failure.what(); }

ApiError unanswerable(std::string_view command) {
  return ApiError::with_message("internal", std::string(command) + " task failed");
}

namespace {

// The outcome of the blocking task, carried from the blocking pool to the event thread.
struct Joined {
  std::optional<Returned> returned;
  std::optional<TaskFailure> failure;
};

using Finish = std::function<void(std::shared_ptr<Joined>)>;

// Holds the work until it runs; dropped unrun (the pools are stopping), it still reports the
// task as cancelled to whatever event thread is left.
struct HeldWork {
  std::function<Returned()> work;
  Finish finish;
  CommandRuntime* tasks = nullptr;
  std::uint64_t task = 0;
  bool ran = false;

  ~HeldWork() {
    if (ran || !finish) return;
    auto joined = std::make_shared<Joined>();
    joined->failure = TaskFailure{task, TaskFailure::Kind::cancelled, std::nullopt};
    tasks->spawn([finish = std::move(finish), joined] { finish(joined); });
  }
};

}  // namespace

void run_blocking(const CommandContext& context, std::function<Returned()> work,
                  CommandEvents events, TaskFailureAnswer on_failure) {
  const std::uint64_t task = next_task_number();

  // Answers the call on the event thread once the blocking task has ended.
  Finish finish = [context, events = std::move(events),
                   on_failure = std::move(on_failure)](std::shared_ptr<Joined> joined) {
    try {
      Ending ending = Ending::task_failed;
      std::optional<ApiError> error;
      if (joined->failure) {
        error = on_failure(*joined->failure);
      } else if (joined->returned->error) {
        ending = Ending::service_error;
        error = std::move(joined->returned->error);
      } else {
        ending = Ending::value;
      }
      emit_events(context.shell, events, ending);
      if (error) {
        context.fail(*error);
        return;
      }
      context.answer(joined->returned->write());
    } catch (const std::exception&) {
      // Writing the answer ran out of memory: the call is still answered.
      context.fail(unanswerable(context.name()));
    }
  };

  auto held = std::make_shared<HeldWork>();
  held->work = std::move(work);
  held->finish = std::move(finish);
  held->tasks = &context.runtime;
  held->task = task;

  context.runtime.run_blocking([held] {
    held->ran = true;
    auto joined = std::make_shared<Joined>();
    try {
      joined->returned.emplace(held->work());
    } catch (const std::exception& failure) {
      joined->failure = TaskFailure{held->task, TaskFailure::Kind::panicked, panic_text(failure)};
    } catch (...) {
      joined->failure = TaskFailure{held->task, TaskFailure::Kind::panicked, std::nullopt};
    }
    // The arguments and every hold of the work go here, as soon as it is done.
    held->work = nullptr;
    held->tasks->spawn([finish = std::move(held->finish), joined] { finish(joined); });
  });
}

}  // namespace detail
}  // namespace corvane::shell::commands
