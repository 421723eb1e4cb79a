// How a family of commands writes its rows: `command<k_params, body>("name", access)` gives the
// row whose decoder reads the arguments of `k_params` (a `wire::Params` constant) once and binds
// `body` to their values. The body's signature says the command's kind:
// - `void body(const CommandContext&, T...)`: asynchronous; it runs as a task on the event
//   thread and answers through the command frame (command_frame.hpp);
// - `SyncAnswer body(DesktopShell&, T...)`: synchronous, without a runtime;
// - `SyncAnswer body(DesktopShell&, const SyncRuntime&, T...)`: synchronous, behind the runtime
//   gate, which the row then names.
//
// Rows are constant data; thread-safe.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "corvane/base/message_result.hpp"
#include "corvane/base/try.hpp"
#include "corvane/bootstrap/runtime/desktop_runtime.hpp"
#include "corvane/shell/api_error.hpp"
#include "corvane/shell/command_table.hpp"
#include "corvane/shell/commands/command_frame.hpp"
#include "corvane/shell/wire/command_arguments.hpp"
#include "corvane/shell/wire/result_json.hpp"

namespace corvane::shell::commands {

// The body to resolve a synchronous call with, or the error to reject it with.
using SyncAnswer = std::expected<wire::Body, ApiError>;

// The runtime a gated synchronous body reads; it holds no lease.
using SyncRuntime = std::shared_ptr<bootstrap::DesktopRuntime>;

// "internal" with "The command <name> is not available in this build".
ApiError unavailable_in_this_build(std::string_view command);

// The runtime behind the gate for a synchronous command, or the gate's refusal.
std::expected<SyncRuntime, ApiError> pass_synchronous_gate(const CommandContext& context);

void answer_synchronous(const CommandContext& context, SyncAnswer answer);

inline constexpr RuntimeAccess k_gate = RuntimeAccess::gate;
inline constexpr RuntimeAccess k_builds = RuntimeAccess::builds;
inline constexpr RuntimeAccess k_no_runtime = RuntimeAccess::none;

// The argument lists several families read.
inline constexpr auto k_no_arguments = wire::params();
inline constexpr auto k_center_id = wire::params(wire::text("centerId"));
inline constexpr auto k_center_agent = wire::params(wire::text("centerId"), wire::text("agentId"));
inline constexpr auto k_operation_id = wire::params(wire::text("operationId"));
inline constexpr auto k_request_id = wire::params(wire::text("requestId"));
inline constexpr auto k_item_id = wire::params(wire::text("itemId"));

namespace detail {

template <typename ParamList, auto Body>
struct BodyOf;

template <typename... T, auto Body>
struct BodyOf<wire::Params<T...>, Body> {
  using Function = decltype(Body);
  static constexpr bool asynchronous =
      std::is_invocable_r_v<void, Function, const CommandContext&, T&&...>;
  static constexpr bool synchronous =
      std::is_invocable_r_v<SyncAnswer, Function, DesktopShell&, T&&...>;
  static constexpr bool gated =
      std::is_invocable_r_v<SyncAnswer, Function, DesktopShell&, const SyncRuntime&, T&&...>;
  static_assert(asynchronous + synchronous + gated == 1,
                "a command body takes its context, or the shell (and the runtime), then its "
                "arguments in reading order");

  static void run(const CommandContext& context, T&&... values) {
    if constexpr (asynchronous) {
      Body(context, std::move(values)...);
    } else if constexpr (synchronous) {
      answer_synchronous(context, Body(context.shell, std::move(values)...));
    } else {
      auto runtime = pass_synchronous_gate(context);
      if (!runtime) {
        context.fail(runtime.error());
        return;
      }
      answer_synchronous(context, Body(context.shell, *runtime, std::move(values)...));
    }
  }
};

template <const auto& P, auto Body>
base::MessageResult<BoundCommand> bind(const CommandArgs& args) {
  auto values = CORVANE_TRY(wire::read_arguments(P, args));
  return BoundCommand([values = std::move(values)](const CommandContext& context) mutable {
    std::apply(
        [&context](auto&... value) {
          BodyOf<std::remove_cvref_t<decltype(P)>, Body>::run(context, std::move(value)...);
        },
        values);
  });
}

}  // namespace detail

template <const auto& P, auto Body>
consteval CommandSpec command(std::string_view name, RuntimeAccess runtime) {
  using Of = detail::BodyOf<std::remove_cvref_t<decltype(P)>, Body>;
  // A synchronous body reaches the runtime exactly when the row says it passes the gate.
  if (!Of::asynchronous && Of::gated != (runtime == RuntimeAccess::gate)) {
    throw "the row's runtime access does not match its synchronous body";
  }
  return {name, Of::asynchronous ? CommandKind::asynchronous : CommandKind::synchronous, runtime,
          P.specs, &detail::bind<P, Body>};
}

}  // namespace corvane::shell::commands
