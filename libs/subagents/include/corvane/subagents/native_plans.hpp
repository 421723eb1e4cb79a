// Planning one subagent on one agent: whether the agent can take it at all, whether every member
// skill is enabled on that agent, and the agent's own configuration files as its extension
// writes them, turned into the new installation and the line the preview shows. Also the
// preview line of an uninstall.
//
// Nothing is written. Thread-safety: any thread; each call asks the agent adapter and the
// store's ports afresh.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/agent_detection/agent_detector.hpp"
#include "corvane/base/message_result.hpp"
#include "corvane/extension_runtime/contracts/native_subagent.hpp"
#include "corvane/subagents/subagent_definitions.hpp"
#include "corvane/subagents/subagent_services.hpp"

namespace corvane::subagents {

using agent_detection::AgentDetectionSnapshot;

enum class PreviewAction { install, uninstall };
// "install" or "uninstall".
std::string_view preview_action_text(PreviewAction action);

// One agent's line of a preview.
struct SubagentPreviewItem {
  AgentDescriptor agent;
  std::string subagent_id;
  PreviewAction action = PreviewAction::install;
  // The native configuration files the action writes or removes, in plan order.
  std::vector<std::filesystem::path> paths;
  // The plan's remarks; empty for an uninstall.
  std::vector<std::string> diagnostics;

  friend bool operator==(const SubagentPreviewItem&, const SubagentPreviewItem&) = default;
};

struct NativeInstallationPlan {
  SubagentInstallation installation;
  SubagentPreviewItem item;
};

// The version text the agent's program reported, when the agent is detected.
std::optional<std::string> detected_agent_version(const AgentDetectionSnapshot& detections,
                                                  std::string_view agent_id);

// The subagent planned on `agent_id`: the agent must be detected and available and take
// subagents (also with this role prompt), and every member skill must be applied to it with
// its current content behind its managed entry. Every member skill is appended to
// `referenced_skills`. Port failures are normalized; the adapter's codes pass unchanged.
base::MessageResult<NativeInstallationPlan> plan_subagent_native_changes(
    const SubagentServices& services, const Subagent& subagent, std::string_view agent_id,
    const AgentDetectionSnapshot& detections, std::vector<CenterSnapshot>& referenced_skills);

// An uninstall needs only the agent's extension: an agent whose program is gone can still be
// uninstalled. "subagent_agent_unavailable" when no provider answers for the agent.
base::MessageResult<SubagentPreviewItem> plan_subagent_uninstall_item(
    const SubagentServices& services, const SubagentInstallation& installation);

base::MessageResult<void> check_agent_prompt_support(
    const Subagent& subagent, const extension_runtime::SubagentCapability& capability,
    std::string_view agent_id, const AgentDetectionSnapshot& detections);

// The first of `skills` whose name has the key.
const CenterSnapshot* find_skill_by_key(std::span<const CenterSnapshot> skills,
                                        std::string_view name_key);

}  // namespace corvane::subagents
