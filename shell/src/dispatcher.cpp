#include "corvane/shell/dispatcher.hpp"

#include <exception>

#include "corvane/shell/command_args.hpp"
#include "corvane/shell/command_table.hpp"
#include "corvane/shell/commands/command_frame.hpp"
#include "corvane/shell/json_text.hpp"
#include "corvane/source_providers/source_provider_id.hpp"

namespace corvane::shell {
namespace {

using SharedCall = std::shared_ptr<CommandCall>;

void answer_error(const SharedCall& call, const ApiError& error) {
  call->resolver->reject(api_error_rejection(error));
}

void answer_refusal(const SharedCall& call, const std::string& text) {
  call->resolver->reject(json_string(text));
}

}  // namespace

std::string command_not_found_text(std::string_view name) {
  return "command " + shorten_echoed_value(name) + " not found";
}

std::expected<RefreshSelection, ApiError> check_refresh_selection(
    const std::optional<std::string>& provider_id, const std::optional<std::string>& source_id,
    const std::optional<std::vector<std::string>>& source_ids) {
  if (provider_id && !source_id && !source_ids) {
    if (auto parsed = source_providers::SourceProviderId::parse(*provider_id); !parsed) {
      ApiError error = ApiError::with_message(parsed.error().code, parsed.error().message);
      error.field = parsed.error().field;
      error.retryable = parsed.error().retryable;
      return std::unexpected(std::move(error));
    }
    return RefreshSelection{RefreshSelection::Kind::provider, *provider_id, {}};
  }
  if (!provider_id && source_id && !source_ids) {
    return RefreshSelection{RefreshSelection::Kind::source, {}, {*source_id}};
  }
  if (!provider_id && !source_id && source_ids && !source_ids->empty()) {
    return RefreshSelection{RefreshSelection::Kind::sources, {}, *source_ids};
  }
  return std::unexpected(
      ApiError::make("invalid_input",
                     "refresh requires exactly one providerId, sourceId, or non-empty sourceIds"));
}

bool CommandDispatcher::dispatch_command(CommandCall& incoming) {
  const CommandSpec* spec = find_command(incoming.name);
  if (spec == nullptr) return false;
  auto call = std::make_shared<CommandCall>(std::move(incoming));
  DesktopShell& shell = shell_;
  CommandRuntime& runtime = runtime_;

  auto run = [spec, call, &shell, &runtime] {
    auto body = spec->decode(CommandArgs(spec->name, call->payload));
    if (!body) {
      answer_refusal(call, body.error());
      return;
    }
    try {
      DesktopState* state = shell.state();
      if (state == nullptr) {
        answer_error(call, ApiError::make("internal", "state unavailable"));
        return;
      }
      (*body)(commands::CommandContext{shell, *state, runtime, call});
    } catch (const std::exception&) {
      answer_error(call,
                   ApiError::with_message("internal", std::string(spec->name) + " task failed"));
    }
  };

  if (spec->kind == CommandKind::synchronous) {
    runtime.run_serial(std::move(run));
  } else {
    runtime.spawn(std::move(run));
  }
  return true;
}

}  // namespace corvane::shell
