// The road every runtime-backed asynchronous command takes once its arguments are read: the
// runtime gate, one facade operation on the blocking pool, the mapping of its outcome to a
// result or an `ApiError`, the command's invalidation events by its rule, and the answer.
//
// The command task runs on the event thread and never blocks: the gate reads the runtime cell
// without a lock, the operation runs on the blocking pool with its own hold on the runtime (let
// go there as soon as it returns), and the rest is posted back to the event thread. An
// exception that escapes the operation is the task's failure: "internal" with "task <n>
// panicked with message \"…\"". A body hands over its decoded arguments inside the operation
// and keeps nothing between calls. Commands whose work is not one facade operation (the runtime
// built on the way, no runtime at all, errors of their own kind, a task failure of their own)
// take the same road from the blocking pool on, through `run_blocking_command`.
//
// Thread-safe: any number of commands run at once; the frame neither orders nor excludes them.
#pragma once

#include <concepts>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "corvane/bootstrap/runtime/desktop_runtime.hpp"
#include "corvane/bootstrap/service_error.hpp"
#include "corvane/shell/api_error.hpp"
#include "corvane/shell/command_args.hpp"
#include "corvane/shell/command_runtime.hpp"
#include "corvane/shell/desktop_shell.hpp"
#include "corvane/shell/dispatcher.hpp"
#include "corvane/shell/wire/result_json.hpp"

namespace corvane::shell::commands {

// What a command body is handed: the application handle (events), the shell's state (the
// runtime cell), the task runtime and the call it answers.
struct CommandContext {
  DesktopShell& shell;
  DesktopState& state;
  CommandRuntime& runtime;
  std::shared_ptr<CommandCall> call;

  std::string_view name() const { return call->name; }

  void answer(wire::Body body) const;
  void fail(const ApiError& error) const;
};

// When a command's events go out.
enum class EventRule {
  // Only when the operation returned its value.
  after_success,
  // When the operation returned, its value or a service error; not when the task failed.
  after_return,
  // Whenever the blocking task was handed over, whatever became of it.
  after_work,
};

// The views a command tells the page to read again. `settings` is the settings page's notice
// after a change, which names no snapshot (its payload is null); `settings_snapshot` names the
// settings view, as after a change that replaced the stored settings; `account` names the
// account view.
enum class Invalidation { skills, discovery, subagents, settings, account, settings_snapshot };

struct CommandEvents {
  EventRule rule = EventRule::after_success;
  // Emitted in this order.
  std::vector<Invalidation> invalidations;
};

// The result of an operation that answers nothing (the page receives null).
struct Nothing {};

// How the blocking task ended when it did not return.
struct TaskFailure {
  enum class Kind { panicked, cancelled };
  std::uint64_t task = 0;
  Kind kind = Kind::panicked;
  // The text the failure carried, when it carried one.
  std::optional<std::string> message;

  // "task 7 panicked with message \"boom\"", "task 7 panicked", "task 7 was cancelled".
  std::string description() const;
};

// What a command answers when its blocking task did not return; called on the event thread.
using TaskFailureAnswer = std::function<ApiError(const TaskFailure&)>;

// "internal" with the failure's description: the answer of most commands.
ApiError internal_task_failure(const TaskFailure& failure);

// "internal" with `message` whatever the failure was: the answer of the account commands,
// whose failure text names the task rather than the panic.
TaskFailureAnswer task_failed(std::string_view message);

// The runtime's operations, or why there are none: "runtime_initializing" before the build has
// finished, the stored build error after a failed one. Never builds, never waits.
std::expected<std::shared_ptr<const bootstrap::DesktopRuntime>, ApiError> pass_runtime_gate(
    const DesktopState& state);

namespace detail {

enum class Ending { value, service_error, task_failed };

std::uint64_t next_task_number();
bool events_go_out(EventRule rule, Ending ending);
void emit_events(DesktopShell& shell, const CommandEvents& events, Ending ending);
std::string panic_text(const std::exception& failure);
ApiError unanswerable(std::string_view command);

// What a command's blocking work returned, whatever the type of its value: the error it is
// answered with, or the writing of its value, which runs on the event thread.
struct Returned {
  std::optional<ApiError> error;
  std::function<wire::Body()> write;
};

// The road of `run_blocking_command`, one function for every command: only taking the value's
// type off is instantiated per command.
void run_blocking(const CommandContext& context, std::function<Returned()> work,
                  CommandEvents events, TaskFailureAnswer on_failure);

}  // namespace detail

template <typename Value>
using FacadeOperation =
    std::function<std::expected<Value, bootstrap::ServiceError>(const bootstrap::DesktopRuntime&)>;

// The blocking work of a command that has already passed whatever gate it has; its error is
// answered as it stands.
template <typename Value>
using BlockingWork = std::function<std::expected<Value, ApiError>()>;

// Writes a successful result; it may adjust its own copy of the value first.
template <typename Value>
using ResultWriter = std::function<wire::Body(Value&)>;

namespace detail {

// A returned value with its writer; the value is written, and let go, on the event thread.
template <typename Value>
Returned written(Value&& value, ResultWriter<Value> write) {
  return {std::nullopt, [value = std::make_shared<Value>(std::move(value)),
                         write = std::move(write)] { return write(*value); }};
}

}  // namespace detail

// Runs `work` for `context`'s call on the blocking pool and answers it. `work` owns the decoded
// arguments and whatever it holds on; it is called once and released there.
template <typename Value>
void run_blocking_command(const CommandContext& context, BlockingWork<Value> work,
                          ResultWriter<Value> write, CommandEvents events = {},
                          TaskFailureAnswer on_failure = internal_task_failure) {
  detail::run_blocking(
      context,
      [work = std::move(work), write = std::move(write)]() mutable -> detail::Returned {
        auto returned = work();
        if (!returned) return {std::move(returned.error()), nullptr};
        return detail::written<Value>(std::move(*returned), std::move(write));
      },
      std::move(events), std::move(on_failure));
}

// Runs one facade operation for `context`'s call and answers it. `operation` owns the decoded
// arguments; it is called once, on the blocking pool, and released there.
// `operation` is any callable of a `FacadeOperation<Value>`'s signature.
template <typename Value, typename Operation>
void run_facade_command(const CommandContext& context, Operation operation,
                        ResultWriter<Value> write, CommandEvents events = {}) {
  auto runtime = pass_runtime_gate(context.state);
  if (!runtime) {
    context.fail(runtime.error());
    return;
  }
  // The hold on the runtime goes with the work, when the operation returns.
  detail::run_blocking(
      context,
      [operation = std::move(operation), runtime = std::move(*runtime),
       write = std::move(write)]() mutable -> detail::Returned {
        std::expected<Value, bootstrap::ServiceError> returned = operation(*runtime);
        if (!returned) return {ApiError::from_service_error(returned.error()), nullptr};
        return detail::written<Value>(std::move(*returned), std::move(write));
      },
      std::move(events), internal_task_failure);
}

// An operation without a result, answered as null.
inline std::expected<Nothing, bootstrap::ServiceError> nothing_from(
    std::expected<void, bootstrap::ServiceError> done) {
  if (!done) return std::unexpected(std::move(done.error()));
  return Nothing{};
}

inline wire::Body write_nothing(Nothing&) { return wire::null_response(); }

// A writer from a serializer that takes the value as it is.
template <typename Value, typename Serializer>
ResultWriter<Value> writer(Serializer serialize) {
  return [serialize](Value& value) -> wire::Body { return serialize(value); };
}

}  // namespace corvane::shell::commands
