/*
 * Asks an agent's extension whether it supports native subagents and which files would configure
 * one, then holds the answer to the manifest's grants. A plan request is written as JSON, sent
 * through call, and the reply is parsed and tested file by file. One file that fails rejects the
 * whole plan. Nothing is written to disk here: the caller receives a plan to act on.
 */
#include "corvane/extension_runtime/adapter/agent_paths.hpp"
#include "corvane/extension_runtime/adapter/extension_agent.hpp"
#include "corvane/extension_runtime/engine/export_runner.hpp"
#include "corvane/json/write.hpp"
#include "corvane/platform/fs/path_compare.hpp"

namespace corvane::extension_runtime::adapter {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t k_max_plan_files_count = 16;
constexpr std::size_t k_max_native_content_bytes = 4'194'304;
constexpr const char* k_outside_grant = "Native configuration is outside the extension grant";

std::unexpected<CodedError> invalid_plan(const char* message) {
  return std::unexpected(CodedError{"extension_invalid_plan", message});
}

// Looks for ".." as a whole component, so "a/../b" is caught while a name such as "a..b" passes.
bool has_parent_component(const std::string& path) {
  for (const auto& part : platform::path_components(path))
    if (part == "..") return true;
  return false;
}

}  // namespace

// A failed call and an unreadable answer both become "unsupported", so a caller cannot tell an
// extension without the feature from one that broke.
SubagentCapability ExtensionAgent::subagent_capability() const {
  auto answer = call("subagent-capability", "null");
  if (!answer) return SubagentCapability::unsupported();
  auto capability = deserialize_subagent_capability(*answer);
  if (!capability) return SubagentCapability::unsupported();
  return std::move(*capability);
}

std::expected<NativeSubagentPlan, CodedError> ExtensionAgent::subagent_plan(
    const fs::path& home, const NativeSubagentDefinition& definition) const {
  auto request = subagent_plan_request(definition, home);
  if (!request)
    return std::unexpected(CodedError{"invalid_path", "Subagent paths must be Unicode text"});
  // The prompt travels to the extension written out as JSON text, where each quote, backslash
  // and control character takes two to six bytes: a prompt the library keeps can make a request
  // larger than an extension run takes. That is the prompt's length, which trying again never
  // changes, not a failure of the extension.
  if (request->size() > engine::k_max_input_bytes) {
    return std::unexpected(
        CodedError{std::string(k_subagent_prompt_too_large),
                   "The subagent's prompt is too large for the agent's extension"});
  }
  auto answer = call("subagent-plan", *request);
  if (!answer) {
    // A guest error keeps its own code only when is_guest_error_code accepts the message; every
    // other failure becomes extension_failed with bounded text.
    if (answer.error().kind() == ComponentCallError::Kind::guest &&
        is_guest_error_code(answer.error().message()))
      return std::unexpected(
          CodedError{answer.error().message(), "Native subagent configuration is unavailable"});
    return std::unexpected(
        CodedError{"extension_failed", bounded_guest_text(answer.error().display())});
  }
  auto plan = deserialize_native_subagent_plan(*answer);
  if (!plan) return invalid_plan("Invalid native configuration plan");
  // The plan must name this agent and this home and hold 1 to 16 files. An empty plan is refused,
  // not taken as nothing to do.
  if (plan->agent_id != identity_->agent_id || !platform::paths_equal(plan->home_path, home) ||
      plan->files.empty() || plan->files.size() > k_max_plan_files_count)
    return invalid_plan("Invalid native configuration scope");

  for (const auto& file : plan->files) {
    const fs::path path(file.path);
    // Stays false for oversized content too, so that case is reported with the same message as a
    // path outside the grant.
    bool granted = false;
    if (file.content.kind == content_contracts::NativeConfigContent::Kind::text) {
      if (file.content.text.size() <= k_max_native_content_bytes) {
        for (const auto& root : manifest_.subagent_roots) {
          // A text file may lie below a granted root but may not be the root itself: with root
          // "x/agents", "x/agents/a.md" passes and "x/agents" does not.
          fs::path folder = home / root;
          if (platform::path_starts_with(path, folder) && !platform::paths_equal(path, folder)) {
            granted = true;
            break;
          }
        }
      }
    } else {
      if (json::to_compact_string(file.content.value).size() <= k_max_native_content_bytes) {
        for (const auto& [document, keys] : manifest_.subagent_shared_config) {
          // The keys must be the manifest's keys followed by the subagent's name: keys {"a", "b"}
          // and name "n" allow only {"a", "b", "n"}, so a plan can address just this subagent's
          // entry in a shared document.
          std::vector<std::string> expected = keys;
          expected.push_back(definition.name);
          if (platform::paths_equal(path, home / document) && file.content.keys == expected) {
            granted = true;
            break;
          }
        }
      }
    }
    // The ".." test refuses a path such as root/../other however the prefix tests above read it,
    // and .agents/skills stays closed even where a granted root covers it.
    if (!granted || !path.is_absolute() || has_parent_component(file.path) ||
        platform::path_starts_with(path, home / ".agents/skills"))
      return invalid_plan(k_outside_grant);
    fs::path parent = path.parent_path();
    if (parent.empty() || platform::paths_equal(parent, path))
      return invalid_plan("Native configuration has no parent");
    CORVANE_TRY(check_agent_home(home, parent));
  }
  return std::move(*plan);
}

}  // namespace corvane::extension_runtime::adapter
