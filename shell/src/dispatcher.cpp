/*
 * Takes a command call from the page, finds its spec by name and runs the decoded body on the
 * CommandRuntime. Certain commands are first compared with those still running: an identical call
 * is parked with the running one and gets the same answer. For this the first call's resolver is
 * wrapped in a SharedAnswer, which shares the RunningRequests table and its mutex with the
 * dispatcher and removes its own entry when it is answered or dropped.
 */
#include "corvane/shell/dispatcher.hpp"

#include <algorithm>
#include <array>
#include <exception>

#include "corvane/json/write.hpp"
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

// The commands whose request the journal keeps under its request id. A copy sent while the first
// still runs would plan against the state the first is changing, and could be refused as stale
// for a change that was made at its own request.
constexpr std::array<std::string_view, 5> k_journaled_requests{
    "set_skill_applications", "resolve_agent_conflict", "restore_agent_original",
    "export_agent_original",  "command_subagent",
};

std::optional<std::string> running_request_key(const CommandCall& call) {
  // The key is made from the arguments alone, so a call that carries bytes is never joined.
  if (call.payload.bytes) return std::nullopt;
  if (std::find(k_journaled_requests.begin(), k_journaled_requests.end(), call.name) ==
      k_journaled_requests.end()) {
    return std::nullopt;
  }
  // The arguments were read with their keys sorted: equal calls give equal texts.
  std::string key = call.name;
  // The line break separates name and arguments, as in "command_subagent", a break, then {"a":1}.
  key.push_back('\n');
  key.append(json::to_compact_string(call.payload.arguments));
  return key;
}

// The first call's answer, given to it and then to every copy that waited for it.
class SharedAnswer final : public CommandResolver {
 public:
  SharedAnswer(std::shared_ptr<RunningRequests> running, std::string key,
               std::unique_ptr<CommandResolver> first)
      : running_(std::move(running)), key_(std::move(key)), first_(std::move(first)) {}
  // A call dropped unanswered drops its copies with it; a later copy runs on its own.
  ~SharedAnswer() override {
    if (!answered_) take_copies();
  }

  void resolve(std::string json) override { answer(true, std::move(json)); }
  void reject(std::string json) override { answer(false, std::move(json)); }

 private:
  std::vector<std::unique_ptr<CommandResolver>> take_copies() {
    // The entry leaves the table under the lock, so a copy either joined in time and is in the
    // returned list, or finds no entry and runs as a new call.
    std::lock_guard lock(running_->mutex);
    auto node = running_->waiting.extract(key_);
    if (node.empty()) return {};
    return std::move(node.mapped());
  }

  // answered_ is set first so that the destructor does not look up the key again, which by then
  // may belong to a newer call. The copies are answered outside the lock, and the first caller
  // last because its answer consumes the text.
  void answer(bool resolved, std::string json) {
    answered_ = true;
    const auto copies = take_copies();
    for (const auto& copy : copies) {
      if (resolved) {
        copy->resolve(json);
      } else {
        copy->reject(json);
      }
    }
    if (resolved) {
      first_->resolve(std::move(json));
    } else {
      first_->reject(std::move(json));
    }
  }

  std::shared_ptr<RunningRequests> running_;
  std::string key_;
  std::unique_ptr<CommandResolver> first_;
  bool answered_ = false;
};

}  // namespace

std::string command_not_found_text(std::string_view name) {
  return "command " + shorten_echoed_value(name) + " not found";
}

// Accepts exactly one of the three selectors. A provider id must also parse, and a parse error
// keeps its field and retryable flag; source ids are passed on unchecked. Giving both a providerId
// and a sourceId, or an empty sourceIds list, is invalid input.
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

// True means the call was parked and its resolver has been moved away, so it must not run. False
// means the caller has to run it, possibly with a wrapped resolver.
bool CommandDispatcher::join_running_request(CommandCall& call) {
  auto key = running_request_key(call);
  if (!key) return false;
  {
    std::lock_guard lock(running_->mutex);
    if (auto found = running_->waiting.find(*key); found != running_->waiting.end()) {
      found->second.push_back(std::move(call.resolver));
      return true;
    }
    // Lookup and insertion share one lock, so two equal calls arriving together cannot both become
    // the first.
    running_->waiting.emplace(*key, std::vector<std::unique_ptr<CommandResolver>>());
  }
  call.resolver =
      std::make_unique<SharedAnswer>(running_, std::move(*key), std::move(call.resolver));
  return false;
}

// False means the name is unknown and the call is left untouched, so the caller can still answer
// it. True means only that the call was taken over; success or failure comes through its resolver.
bool CommandDispatcher::dispatch_command(CommandCall& incoming) {
  const CommandSpec* spec = find_command(incoming.name);
  if (spec == nullptr) return false;
  if (join_running_request(incoming)) return true;
  // Shared so that the command body can keep the call and answer after run has returned.
  auto call = std::make_shared<CommandCall>(std::move(incoming));
  DesktopShell& shell = shell_;
  CommandRuntime& runtime = runtime_;

  // shell and runtime are captured by reference and must outlive the queued work.
  auto run = [spec, call, &shell, &runtime] {
    auto body = spec->decode(CommandArgs(spec->name, call->payload));
    if (!body) {
      // Arguments that do not decode are refused with a plain JSON string, whereas later failures
      // are sent as an ApiError.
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
