// The account page's own commands: the account view, the browser sign-in with its cancel and
// reopen, the recheck, signing out, the account's web site, this device's sync access and the
// two repairs of the stored credentials. Each runs one account operation of the runtime on the
// blocking pool; an account error is answered with its code as code and message. Those that
// change what the account view shows announce "account://invalidated" once their operation has
// returned, after a refusal too.
#include <array>
#include <optional>
#include <string>

#include "corvane/shell/commands/async_commands.hpp"
#include "corvane/shell/commands/command_rows.hpp"
#include "corvane/shell/wire/account_results.hpp"

namespace corvane::shell::commands {
namespace {

using bootstrap::DesktopRuntime;
using host_services::AccountError;
using host_services::AccountSessionState;

template <typename Value>
using AccountOperation =
    std::function<std::expected<Value, AccountError>(const DesktopRuntime& runtime)>;

ApiError account_api_error(AccountError error) {
  return ApiError::from_account_code(host_services::code(error));
}

// Whether the account view changes with the command: announced after its operation returned.
enum class Announces : bool { no, yes };

template <typename Value>
void run_account_command(const CommandContext& context, AccountOperation<Value> operation,
                         ResultWriter<Value> write, Announces announces,
                         std::string_view task_failure) {
  auto runtime = pass_runtime_gate(context.state);
  if (!runtime) {
    context.fail(runtime.error());
    return;
  }
  BlockingWork<Value> work = [operation = std::move(operation),
                              runtime = std::move(*runtime)]() -> std::expected<Value, ApiError> {
    auto returned = operation(*runtime);
    if (!returned) return std::unexpected(account_api_error(returned.error()));
    return std::move(*returned);
  };
  CommandEvents events;
  if (announces == Announces::yes) events = {EventRule::after_return, {Invalidation::account}};
  run_blocking_command<Value>(context, std::move(work), std::move(write), std::move(events),
                              task_failed(task_failure));
}

std::expected<Nothing, AccountError> nothing_after(std::expected<void, AccountError> done) {
  if (!done) return std::unexpected(done.error());
  return Nothing{};
}

wire::Body write_session(AccountSessionState& session) {
  return wire::account_session_to_json_response(session);
}

void account_view(const CommandContext& context) {
  run_account_command<host_services::AccountView>(
      context, [](const DesktopRuntime& runtime) { return runtime.account_view(); },
      [](host_services::AccountView& view) { return wire::account_view_to_json_response(view); },
      Announces::no, "account task failed");
}

// The whole browser sign-in, on the blocking thread it occupies until the sign-in ends: the
// account view is told when the sign-in has started and again once the browser was asked to
// open its page, and a browser that could not be started leaves the sign-in waiting for the
// user to open the page from the view.
std::expected<AccountSessionState, AccountError> run_account_login(
    DesktopShell& shell, const DesktopRuntime& runtime,
    const std::optional<std::string>& device_name, const std::string& language) {
  auto identity = CORVANE_TRY(bootstrap::product_identity_for_login(device_name, language));
  auto attempt = CORVANE_TRY(runtime.login_account(std::move(identity)));
  shell.emit_account_invalidated();
  if (auto opened = attempt.open_authorization_page();
      !opened && opened.error() != AccountError::BrowserUnavailable) {
    return std::unexpected(opened.error());
  }
  shell.emit_account_invalidated();
  AccountSessionState completed = CORVANE_TRY(std::move(attempt).complete());
  return runtime.login_account_finish(std::move(completed));
}

void login_account(const CommandContext& context, std::optional<std::string> device_name,
                   std::string language) {
  auto runtime = pass_runtime_gate(context.state);
  if (!runtime) {
    context.fail(runtime.error());
    return;
  }
  DesktopShell& shell = context.shell;
  BlockingWork<AccountSessionState> work =
      [&shell, runtime = std::move(*runtime), device_name = std::move(device_name),
       language = std::move(language)]() -> std::expected<AccountSessionState, ApiError> {
    auto signed_in = run_account_login(shell, *runtime, device_name, language);
    shell.emit_account_invalidated();
    // The user comes back from the browser to the application, unless they gave the sign-in
    // up or let it run out.
    const bool given_up = !signed_in && (signed_in.error() == AccountError::LoginCancelled ||
                                         signed_in.error() == AccountError::AuthorizationExpired);
    if (!given_up) shell.platform().post([&shell] { shell.restore_main_window(); });
    if (!signed_in) return std::unexpected(account_api_error(signed_in.error()));
    return std::move(*signed_in);
  };
  run_blocking_command<AccountSessionState>(context, std::move(work), write_session, {},
                                            task_failed("account login task failed"));
}

void cancel_account_login(const CommandContext& context) {
  run_account_command<bool>(
      context, [](const DesktopRuntime& runtime) { return runtime.cancel_account_login(); },
      [](bool& running) { return wire::bool_to_json_response(running); }, Announces::no,
      "account cancellation task failed");
}

void reopen_account_login(const CommandContext& context) {
  run_account_command<Nothing>(
      context,
      [](const DesktopRuntime& runtime) { return nothing_after(runtime.reopen_account_login()); },
      write_nothing, Announces::yes, "login handoff failed");
}

void recheck_account(const CommandContext& context) {
  run_account_command<AccountSessionState>(
      context, [](const DesktopRuntime& runtime) { return runtime.recheck_account(); },
      write_session, Announces::yes, "account recheck task failed");
}

void logout_account(const CommandContext& context) {
  run_account_command<host_services::AccountLogoutResult>(
      context, [](const DesktopRuntime& runtime) { return runtime.logout_account(); },
      [](host_services::AccountLogoutResult& result) {
        return wire::account_logout_to_json_response(result);
      },
      Announces::yes, "account logout task failed");
}

void open_account_website(const CommandContext& context, std::string language) {
  run_account_command<Nothing>(
      context,
      [language = std::move(language)](const DesktopRuntime& runtime) {
        return nothing_after(runtime.open_account_website(language));
      },
      write_nothing, Announces::no, "website handoff task failed");
}

void acquire_account_sync(const CommandContext& context) {
  run_account_command<AccountSessionState>(
      context, [](const DesktopRuntime& runtime) { return runtime.acquire_account_sync(); },
      write_session, Announces::yes, "sync qualification failed");
}

void reset_account_credentials(const CommandContext& context) {
  run_account_command<Nothing>(
      context,
      [](const DesktopRuntime& runtime) {
        return nothing_after(runtime.reset_account_credentials());
      },
      write_nothing, Announces::yes, "credential reset failed");
}

void recover_account_credentials(const CommandContext& context) {
  run_account_command<Nothing>(
      context,
      [](const DesktopRuntime& runtime) {
        return nothing_after(runtime.recover_account_credentials());
      },
      write_nothing, Announces::yes, "credential recovery failed");
}

constexpr auto k_login_account =
    wire::params(wire::optional_text("deviceName"), wire::text("language"));
constexpr auto k_language = wire::params(wire::text("language"));

constexpr std::array k_account_session_commands{
    command<k_no_arguments, account_view>("account_view", k_gate),
    command<k_login_account, login_account>("login_account", k_gate),
    command<k_no_arguments, cancel_account_login>("cancel_account_login", k_gate),
    command<k_no_arguments, reopen_account_login>("reopen_account_login", k_gate),
    command<k_no_arguments, logout_account>("logout_account", k_gate),
    command<k_no_arguments, recheck_account>("recheck_account", k_gate),
    command<k_no_arguments, acquire_account_sync>("acquire_account_sync", k_gate),
    command<k_no_arguments, reset_account_credentials>("reset_account_credentials", k_gate),
    command<k_no_arguments, recover_account_credentials>("recover_account_credentials", k_gate),
    command<k_language, open_account_website>("open_account_website", k_gate),
};

}  // namespace

std::span<const CommandSpec> account_session_commands() { return k_account_session_commands; }

}  // namespace corvane::shell::commands
