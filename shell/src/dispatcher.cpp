#include "corvane/shell/dispatcher.hpp"

#include <chrono>
#include <exception>
#include <future>

#include "corvane/bootstrap/configuration.hpp"
#include "corvane/bootstrap/runtime/desktop_runtime.hpp"
#include "corvane/shell/command_table.hpp"
#include "corvane/shell/commands/async_commands.hpp"
#include "corvane/shell/json_text.hpp"
#include "corvane/shell/sync_commands.hpp"
#include "corvane/shell/system/desktop_language.hpp"
#include "corvane/shell/wire/command_arguments.hpp"
#include "corvane/shell/wire/result_json.hpp"
#include "corvane/source_providers/source_provider_id.hpp"

namespace corvane::shell {
namespace {

// Commands whose work lives in parts of the application this build does not contain.
ApiError not_in_this_build(std::string_view command) {
  return ApiError::with_message(
      "internal", "The command " + std::string(command) + " is not available in this build");
}

using SharedCall = std::shared_ptr<CommandCall>;

void answer_value(const SharedCall& call, std::string json) {
  call->resolver->resolve(std::move(json));
}

// A written result: its body, or the plain text of a body that could not be written.
void answer_body(const SharedCall& call, wire::Body body) {
  if (body) {
    answer_value(call, std::move(*body));
  } else {
    call->resolver->reject(body.error().rejection());
  }
}

void answer_error(const SharedCall& call, const ApiError& error) {
  call->resolver->reject(api_error_rejection(error));
}

void answer_sync(const SharedCall& call, SyncAnswer answer) {
  if (answer) {
    answer_body(call, std::move(*answer));
  } else {
    answer_error(call, answer.error());
  }
}

void answer_refusal(const SharedCall& call, const std::string& text) {
  call->resolver->reject(json_string(text));
}

template <typename T>
void answer(const SharedCall& call, const std::expected<T, ApiError>& outcome,
            std::string success_json = "null") {
  if (outcome) {
    answer_value(call, std::move(success_json));
  } else {
    answer_error(call, outcome.error());
  }
}

}  // namespace

std::string command_not_found_text(std::string_view name) {
  return "command " + std::string(name) + " not found";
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

  // Runs after every argument was read; answers the call once.
  auto body = [spec, call, &shell, &runtime] {
    const std::string_view name = spec->name;
    DesktopState* state = shell.state();
    if (state == nullptr) {
      answer_error(call, ApiError::make("internal", "state unavailable"));
      return;
    }
    if (spec->kind == CommandKind::asynchronous) {
      if (const commands::AsyncCommand* command = commands::find_async_command(name)) {
        command->run(commands::CommandContext{shell, *state, runtime, call});
        return;
      }
    }
    CommandArgs args(name, call->payload);

    if (spec->kind == CommandKind::synchronous) {
      answer_sync(call, run_synchronous_command(*spec, args, shell));
      return;
    }

    switch (spec->runtime) {
      case RuntimeAccess::none:
      case RuntimeAccess::builds:
        answer_error(call, not_in_this_build(name));
        return;
      case RuntimeAccess::gate: {
        auto gated = state->runtime->gate();
        if (!gated) {
          answer_error(call, gated.error());
          return;
        }
        answer_error(call, not_in_this_build(name));
        return;
      }
    }
  };

  auto run = [spec, call, body] {
    CommandArgs args(spec->name, call->payload);
    if (auto read = wire::read_command_arguments(*spec, args); !read) {
      answer_refusal(call, read.error());
      return;
    }
    try {
      body();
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
