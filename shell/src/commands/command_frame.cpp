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

void emit_events(DesktopShell& shell, const CommandEvents& events, Ending ending) {
  if (events.invalidations.empty() || !events_go_out(events.rule, ending)) return;
  // A refused emit changes neither the answer nor the events after it.
  for (Invalidation invalidation : events.invalidations) {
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
}

std::string panic_text(const std::exception& failure) { return failure.what(); }

ApiError unanswerable(std::string_view command) {
  return ApiError::with_message("internal", std::string(command) + " task failed");
}

}  // namespace detail
}  // namespace corvane::shell::commands
