/*
 * Implements the subagent port over a state store by forwarding to the lifecycle functions. Reads
 * and content tests need no runner; configuring goes through runner_.
 */
#include "corvane/lifecycle/subagents/subagent_port.hpp"

#include "corvane/lifecycle/subagents/native_config.hpp"

namespace corvane::lifecycle {
namespace {

// Copies the error code into an owned string, since the port reports text where the native
// configuration functions report codes. A success value is moved through unchanged.
template <typename T>
base::MessageResult<T> as_text(NativeConfigResult<T> result) {
  if (!result) return std::unexpected(std::string(result.error()));
  return std::move(*result);
}

}  // namespace

// The lifecycle qualifier picks the free function; the bare name would find this method itself.
// The two content tests below need it for the same reason.
base::MessageResult<persistence::SubagentsState> StoreSubagentPort::load_subagents() {
  return lifecycle::load_subagents(*store_);
}

base::MessageResult<std::optional<std::string>> StoreSubagentPort::read_native_config(
    const std::filesystem::path& agent_home, const std::filesystem::path& path) {
  return as_text(read_native_config_file(agent_home, path));
}

base::MessageResult<std::optional<SubagentRequestOutcome>>
StoreSubagentPort::completed_subagent_request(std::string_view request_id) {
  return completed_subagent_request_result(*store_, request_id);
}

base::MessageResult<std::optional<std::string>> StoreSubagentPort::find_subagent_request(
    std::string_view request_id, std::string_view fingerprint) {
  return check_subagent_request_replay(*store_, request_id, fingerprint);
}

base::MessageResult<SubagentConfigurationOutcome> StoreSubagentPort::configure_subagents(
    const SubagentConfigurationRequest& request, const SubagentConfigurationHook& hook) {
  // Without a runner the call fails here, before the request or the hook is used.
  if (runner_ == nullptr) return std::unexpected(std::string("state_failed"));
  return runner_->store_configure_subagents(request, hook);
}

base::MessageResult<bool> StoreSubagentPort::native_config_content_matches(
    const std::optional<std::string>& text, const content_contracts::NativeConfigContent& content) {
  return as_text(lifecycle::native_config_content_matches(text, content));
}

base::MessageResult<bool> StoreSubagentPort::native_config_content_present(
    const std::optional<std::string>& text, const content_contracts::NativeConfigContent& content) {
  return as_text(lifecycle::native_config_content_present(text, content));
}

}  // namespace corvane::lifecycle
