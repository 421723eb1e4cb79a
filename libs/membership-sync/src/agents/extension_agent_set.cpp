/*
 * Works from two snapshots taken when a set is constructed: one skills-root record per adapter,
 * and the detector's result. Records are stored in adapter order, so one index names the same
 * agent in both vectors. Planning a skill or a subagent first resolves the agent through
 * available_agent, then asks its adapter for the plan and turns a refusal into an AgentSetError.
 * agents_unchanged compares the snapshots with the current state, which tells a caller whether its
 * plans still rest on valid facts.
 */
#include "corvane/membership_sync/agents/extension_agent_set.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "corvane/subagents/empty_prompt_version.hpp"

namespace corvane::membership_sync {
namespace {

namespace ext = extension_runtime;
using lifecycle::AgentSetError;

std::unexpected<AgentSetError> agent_set_refusal(std::string_view code, std::string_view message) {
  return std::unexpected(AgentSetError{std::string(code), std::string(message)});
}

// Null covers three cases: no entry for the id, an entry of another kind than found, and a found
// entry without program details. The pointer leads into the given snapshot and must not outlive
// it.
const agent_detection::DetectedAgentProgram* found_program(
    const agent_detection::AgentDetectionSnapshot& detection, std::string_view agent_id) {
  const auto entry = detection.find(std::string(agent_id));
  if (entry == detection.end() ||
      entry->second.kind != agent_detection::AgentProgramStatus::Kind::found ||
      !entry->second.program) {
    return nullptr;
  }
  return &*entry->second.program;
}

ext::NativeSubagentDefinition extension_definition(
    const lifecycle::NativeSubagentDefinition& definition) {
  // Members are set by position, so the order here must follow the extension type's declaration.
  ext::NativeSubagentDefinition out{
      definition.id, definition.name, definition.description, definition.role_prompt, {}};
  for (const auto& skill : definition.skills) {
    out.skills.push_back(ext::NativeSkillBinding{skill.name, skill.path});
  }
  return out;
}

}  // namespace

ExtensionAgentSet::ExtensionAgentSet(AgentAdapters adapters, std::filesystem::path home,
                                     std::shared_ptr<agent_detection::AgentDetector> detector)
    : adapters_(std::move(adapters)), home_(std::move(home)), detector_(std::move(detector)) {
  records_.reserve(adapters_.size());
  // Reads the members, since the constructor's parameters have been moved from by now.
  for (const auto& adapter : adapters_) records_.push_back(adapter->skills_root(home_));
  if (detector_) detection_ = detector_->detect();
}

std::vector<std::filesystem::path> ExtensionAgentSet::agent_roots() const {
  std::vector<std::filesystem::path> roots;
  for (const auto& record : records_) {
    if (record.availability.available) roots.push_back(record.user_skills_path);
  }
  return roots;
}

lifecycle::AgentSetResult<const AgentAdapter*> ExtensionAgentSet::available_agent(
    std::string_view agent_id) const {
  const std::size_t pairs = std::min(records_.size(), adapters_.size());
  for (std::size_t i = 0; i < pairs; ++i) {
    // An available skills root is not enough: the detector must also have found the program. The
    // returned pointer is owned through adapters_, so it is valid while this set lives.
    if (records_[i].id == agent_id && records_[i].availability.available &&
        found_program(detection_, agent_id) != nullptr) {
      return adapters_[i].get();
    }
  }
  return agent_set_refusal(lifecycle::k_agent_unavailable, lifecycle::k_agent_unavailable_message);
}

lifecycle::AgentSetResult<persistence::AgentEntryPlan> ExtensionAgentSet::agent_skill_target(
    std::string_view agent_id, std::string_view skill_name,
    const std::filesystem::path& artifact_path) const {
  auto adapter = available_agent(agent_id);
  if (!adapter) return std::unexpected(std::move(adapter).error());
  auto plan = (*adapter)->skill_target(home_, skill_name, artifact_path);
  if (!plan) return std::unexpected(AgentSetError{plan.error().code, plan.error().message});
  return std::move(*plan);
}

bool ExtensionAgentSet::agents_unchanged() const {
  if (detector_ && !detector_->is_current(detection_)) return false;
  if (records_.size() != adapters_.size()) return false;
  for (std::size_t i = 0; i < adapters_.size(); ++i) {
    // Asks the adapter again and relies on the record's equality; one differing record is enough
    // to answer false.
    if (!(adapters_[i]->skills_root(home_) == records_[i])) return false;
  }
  return true;
}

// Looks at the records alone, so it can answer true for an agent that available_agent refuses
// because no program was detected.
bool ExtensionAgentSet::is_agent_available(std::string_view agent_id) const {
  return std::any_of(records_.begin(), records_.end(), [&](const auto& record) {
    return record.id == agent_id && record.availability.available;
  });
}

lifecycle::AgentSetResult<lifecycle::NativeSubagentPlan> ExtensionAgentSet::agent_subagent_plan(
    std::string_view agent_id, const lifecycle::NativeSubagentDefinition& definition) const {
  auto adapter = available_agent(agent_id);
  if (!adapter) return std::unexpected(std::move(adapter).error());
  const ext::SubagentCapability capability = (*adapter)->subagent_capability();
  if (!capability.supported) {
    return agent_set_refusal(lifecycle::k_subagent_unsupported,
                             lifecycle::k_subagent_unsupported_message);
  }
  std::optional<std::string_view> version;
  if (const auto* program = found_program(detection_, agent_id)) version = program->version;
  // The refusal code comes from the version check, while the message is fixed here. The version is
  // a view into detection_, which outlives the call.
  if (auto accepted =
          subagents::check_empty_prompt_version(definition.role_prompt, capability, version);
      !accepted) {
    return agent_set_refusal(accepted.error(), lifecycle::k_native_prompt_unsupported_message);
  }
  auto plan = (*adapter)->subagent_plan(home_, extension_definition(definition));
  if (!plan) return std::unexpected(AgentSetError{plan.error().code, plan.error().message});
  return lifecycle::NativeSubagentPlan{plan->agent_id, plan->home_path, std::move(plan->files),
                                       std::move(plan->diagnostics)};
}

ExtensionAgentSetFactory::ExtensionAgentSetFactory(
    AgentAdapters adapters, std::filesystem::path home,
    std::shared_ptr<agent_detection::AgentDetector> detector)
    : adapters_(std::move(adapters)), home_(std::move(home)), detector_(std::move(detector)) {}

// Copies the members so the factory can open further sets; each new set takes fresh snapshots,
// while the detector is shared.
std::unique_ptr<lifecycle::AgentSet> ExtensionAgentSetFactory::open_agent_set() const {
  return std::make_unique<ExtensionAgentSet>(adapters_, home_, detector_);
}

}  // namespace corvane::membership_sync
