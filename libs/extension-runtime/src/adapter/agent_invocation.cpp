/*
 * Carries out the invocation side of an agent by exchanging JSON with its component through
 * `call`. Host values are checked and packed into an object, and the answer is deserialized into a
 * typed value. Process plans must also pass `check_process_plan` against the executable and
 * workspace the caller gave. `invocation_descriptor`, `safety_probe` and `invocation_plan` need
 * the cli_invoke permission and return before reaching the component without it. Identity and
 * permissions are read from the agent and not changed here.
 */
#include "corvane/base/utf8.hpp"
#include "corvane/extension_runtime/adapter/extension_agent.hpp"
#include "corvane/extension_runtime/adapter/process_plan_check.hpp"
#include "corvane/json/reader.hpp"
#include "corvane/json/record_writer.hpp"
#include "corvane/json/write.hpp"

namespace corvane::extension_runtime::adapter {

namespace fs = std::filesystem;

namespace {

// Bounds on what a component may ask for in its compatibility answer. They are inclusive: 32 probe
// arguments pass, 33 make the whole answer count as empty.
constexpr std::size_t k_max_probe_arguments = 32;
constexpr std::size_t k_max_probe_argument_bytes = 4096;
constexpr std::size_t k_max_probe_fragments = 32;

// Process output may hold any bytes, so it is sent as an array of numbers instead of a JSON
// string: "ok\n" becomes [111,107,10]. Looping over `unsigned char` keeps a byte such as 0xFF at
// 255 where a signed `char` would give -1.
json::Value bytes_value(std::string_view bytes) {
  json::Array array;
  array.reserve(bytes.size());
  for (unsigned char byte : bytes) array.emplace_back(static_cast<unsigned>(byte));
  return json::Value(std::move(array));
}

// The array follows the set's sorted order, so equal sets give the same input text.
json::Value text_set_value(const std::set<std::string>& texts) {
  json::Array array;
  for (const auto& text : texts) array.emplace_back(text);
  return json::Value(std::move(array));
}

bool all_unicode(std::initializer_list<std::string_view> texts) {
  for (auto text : texts)
    if (!base::is_valid_utf8(text)) return false;
  return true;
}

bool all_unicode(const std::set<std::string>& texts) {
  for (const auto& text : texts)
    if (!base::is_valid_utf8(text)) return false;
  return true;
}

}  // namespace

base::AgentInvocationDescriptor ExtensionAgent::invocation_descriptor() const {
  // Failures still answer a full descriptor with the agent's id and name from the host's identity,
  // marked unavailable with a reason code, so the agent can be shown even when its component does
  // not answer.
  auto fallback = [&](const char* reason) {
    base::AgentInvocationDescriptor descriptor;
    descriptor.agent_id = identity_->agent_id;
    descriptor.display_name = identity_->display_name;
    descriptor.available = false;
    descriptor.unavailable_reason = reason;
    return descriptor;
  };
  if (!permissions_.contains(Permission::cli_invoke))
    return fallback("extension_permission_required");
  auto answer = call("invocation-descriptor", "null");
  if (!answer) return fallback("extension_failed");
  auto descriptor = deserialize_agent_invocation_descriptor(*answer);
  // A descriptor that names another agent counts as a failed call; otherwise one component could
  // present itself under a different agent's id.
  if (!descriptor || descriptor->agent_id != identity_->agent_id)
    return fallback("extension_failed");
  return std::move(*descriptor);
}

// A failed call, an unreadable answer and one beyond the limits all give the default-constructed
// value. Nothing is cut down to fit: one argument too long discards the rest as well.
base::AgentInvocationCompatibility ExtensionAgent::invocation_compatibility() const {
  auto answer = call("invocation-compatibility", "null");
  if (!answer) return {};
  auto compatibility = deserialize_agent_invocation_compatibility(*answer);
  if (!compatibility) return {};
  if (compatibility->probe_arguments.size() > k_max_probe_arguments ||
      compatibility->required_probe_fragments.size() > k_max_probe_fragments ||
      compatibility->optional_probe_fragments.size() > k_max_probe_fragments)
    return {};
  // A process argument ends at its first NUL, so one holding a NUL could not be passed on whole.
  for (const auto& argument : compatibility->probe_arguments)
    if (argument.size() > k_max_probe_argument_bytes || argument.find('\0') != std::string::npos)
      return {};
  return std::move(*compatibility);
}

std::set<std::string> ExtensionAgent::reserved_arguments() const {
  auto answer = call("reserved-arguments", "null");
  if (!answer) return {};
  auto reserved = deserialize_reserved_arguments(*answer);
  if (!reserved) return {};
  return std::move(*reserved);
}

// Answers a plan only when the component offers one and it passes the check; no permission, text
// that is not UTF-8, a failed call and a refused plan all look the same to the caller, as nullopt.
std::optional<base::AgentProcessPlan> ExtensionAgent::safety_probe(
    const fs::path& executable, const fs::path& workspace,
    const std::set<std::string>& optional_fragments) const {
  if (!permissions_.contains(Permission::cli_invoke)) return std::nullopt;
  if (!all_unicode({executable.native(), workspace.native()}) || !all_unicode(optional_fragments))
    return std::nullopt;
  json::Object input;
  input.push_back("executable", json::Value(executable.native()));
  input.push_back("optionalFragments", text_set_value(optional_fragments));
  input.push_back("workspace", json::Value(workspace.native()));
  auto answer = call("safety-probe", json::to_compact_string(json::Value(std::move(input))));
  if (!answer) return std::nullopt;
  auto plan = deserialize_safety_probe_answer(*answer);
  // There are two layers here: the outer value is empty when the answer cannot be read, the inner
  // one when the component answered that it has no probe. Both must be tested before `**plan`.
  if (!plan || !*plan) return std::nullopt;
  if (!check_process_plan(**plan, executable, workspace)) return std::nullopt;
  return std::move(**plan);
}

bool ExtensionAgent::verify_safety_probe(std::string_view stdout_bytes) const {
  json::Object input;
  input.push_back("stdout", bytes_value(stdout_bytes));
  auto answer = call("verify-safety-probe", json::to_compact_string(json::Value(std::move(input))));
  if (!answer) return false;
  auto verdict = deserialize_safety_probe_verdict(*answer);
  // The verdict must be readable and true; an unreadable one counts as not verified.
  return verdict && *verdict;
}

// Separates bad input from a component that cannot serve: invalid_arguments covers text that is
// not UTF-8, the component's own refusal and a plan that fails the check, while other call
// failures and unreadable answers give agent_unavailable.
std::expected<base::AgentProcessPlan, base::AgentInvocationErrorKind>
ExtensionAgent::invocation_plan(const fs::path& executable, const fs::path& workspace,
                                const std::set<std::string>& optional_fragments,
                                const base::AgentJobRequest& request,
                                const std::vector<base::AgentCliArgument>& arguments) const {
  using Kind = base::AgentInvocationErrorKind;
  if (!permissions_.contains(Permission::cli_invoke))
    return std::unexpected(Kind::agent_unavailable);
  if (!all_unicode({executable.native(), workspace.native(), request.prompt}) ||
      !all_unicode(optional_fragments))
    return std::unexpected(Kind::invalid_arguments);
  for (const auto& argument : arguments) {
    // The value is optional, so it is looked at only when the flag carries one.
    if (!all_unicode({argument.flag}) || (argument.value && !base::is_valid_utf8(*argument.value)))
      return std::unexpected(Kind::invalid_arguments);
  }
  // The arguments are written to text and parsed back to get a JSON value. Adding the text itself
  // would send the component a quoted string where it now gets the written structure.
  std::string argument_list;
  if (!json::write(argument_list, arguments)) return std::unexpected(Kind::invalid_arguments);
  auto parsed_arguments = json::parse_value(argument_list);
  if (!parsed_arguments) return std::unexpected(Kind::invalid_arguments);

  json::Object input;
  input.push_back("arguments", std::move(*parsed_arguments));
  input.push_back("executable", json::Value(executable.native()));
  input.push_back("optionalFragments", text_set_value(optional_fragments));
  input.push_back("prompt", json::Value(request.prompt));
  input.push_back("workspace", json::Value(workspace.native()));
  auto answer = call("invocation-plan", json::to_compact_string(json::Value(std::move(input))));
  if (!answer) {
    // The kind is tested along with the message, so a component failure whose text happens to read
    // "invalid_arguments" is still reported as agent_unavailable.
    if (answer.error().kind() == ComponentCallError::Kind::guest &&
        answer.error().message() == "invalid_arguments")
      return std::unexpected(Kind::invalid_arguments);
    return std::unexpected(Kind::agent_unavailable);
  }
  auto plan = deserialize_agent_process_plan(*answer);
  if (!plan) return std::unexpected(Kind::agent_unavailable);
  if (!check_process_plan(*plan, executable, workspace))
    return std::unexpected(Kind::invalid_arguments);
  return std::move(*plan);
}

// Output is passed as bytes and needs no UTF-8 check; only the two ids, sent as strings, do. The
// component's codes "invalid_output" and "agent_failed" keep their meaning, and other failures
// become agent_unavailable.
std::expected<base::AgentInvocationResult, base::AgentInvocationErrorKind>
ExtensionAgent::parse_result(const base::AgentJobRequest& request, bool success,
                             std::string_view stdout_bytes, std::string_view stderr_bytes) const {
  using Kind = base::AgentInvocationErrorKind;
  if (!all_unicode({request.request_id, request.agent_id}))
    return std::unexpected(Kind::invalid_output);
  json::Object input;
  input.push_back("agentId", json::Value(request.agent_id));
  input.push_back("requestId", json::Value(request.request_id));
  input.push_back("stderr", bytes_value(stderr_bytes));
  input.push_back("stdout", bytes_value(stdout_bytes));
  input.push_back("success", json::Value(success));
  auto answer = call("parse-result", json::to_compact_string(json::Value(std::move(input))));
  if (!answer) {
    if (answer.error().kind() == ComponentCallError::Kind::guest) {
      if (answer.error().message() == "invalid_output")
        return std::unexpected(Kind::invalid_output);
      if (answer.error().message() == "agent_failed") return std::unexpected(Kind::agent_failed);
    }
    return std::unexpected(Kind::agent_unavailable);
  }
  auto result = deserialize_agent_invocation_result(*answer);
  if (!result) return std::unexpected(Kind::agent_unavailable);
  // The result must carry this request's id and this agent's id, so an answer that belongs to
  // another job is not taken for this one's.
  if (result->request_id != request.request_id || result->agent_id != identity_->agent_id)
    return std::unexpected(Kind::invalid_output);
  return std::move(*result);
}

}  // namespace corvane::extension_runtime::adapter
