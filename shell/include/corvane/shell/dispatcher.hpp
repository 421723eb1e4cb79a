// The IPC dispatcher: routes each call of the front end by its exact command name to its
// synchronous wrapper (on the serial command thread) or its asynchronous task, and answers it
// exactly once: the result's JSON, the error value of a failed command, or the plain text of
// a refused argument.
//
// A journaled request (one the journal answers again by its request id) that arrives while the
// very same call is still running is not run a second time: it is answered with the first
// call's answer when that comes.
//
// Thread-safe; keeps no state between calls but the calls of journaled requests still running.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "corvane/shell/api_error.hpp"
#include "corvane/shell/command_args.hpp"
#include "corvane/shell/command_runtime.hpp"
#include "corvane/shell/desktop_shell.hpp"

namespace corvane::shell {

// Answers one call. Implementations must accept the answer from any thread.
class CommandResolver {
 public:
  virtual ~CommandResolver() = default;
  virtual void resolve(std::string json) = 0;
  virtual void reject(std::string json) = 0;
};

struct CommandCall {
  std::string name;
  CommandPayload payload;
  std::unique_ptr<CommandResolver> resolver;
};

// The selection of a source refresh: one provider, one source, or several sources.
struct RefreshSelection {
  enum class Kind { provider, source, sources };
  Kind kind;
  std::string provider_id;
  std::vector<std::string> source_ids;
};

std::expected<RefreshSelection, ApiError> check_refresh_selection(
    const std::optional<std::string>& provider_id, const std::optional<std::string>& source_id,
    const std::optional<std::vector<std::string>>& source_ids);

// The calls of journaled requests still running, each with the copies that wait for its answer.
struct RunningRequests {
  std::mutex mutex;
  std::map<std::string, std::vector<std::unique_ptr<CommandResolver>>, std::less<>> waiting;
};

class CommandDispatcher {
 public:
  CommandDispatcher(DesktopShell& shell, CommandRuntime& runtime)
      : shell_(shell), runtime_(runtime), running_(std::make_shared<RunningRequests>()) {}

  // True when the name is a command: the call is then answered, now or later. False for any
  // other name: the call is left untouched for the caller to refuse.
  bool dispatch_command(CommandCall& call);

 private:
  // Whether the call waits for an identical one already running; takes its resolver then.
  bool join_running_request(CommandCall& call);

  DesktopShell& shell_;
  CommandRuntime& runtime_;
  std::shared_ptr<RunningRequests> running_;
};

// The rejection text for a name that is no command.
std::string command_not_found_text(std::string_view name);

}  // namespace corvane::shell
