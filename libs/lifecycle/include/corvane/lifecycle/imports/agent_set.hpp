// The agents of this device as one backup export or snapshot import sees them: one probe of
// every agent, taken when the operation opens the set, which the operation and the import steps
// it drives consult instead of asking the agents again. A snapshot names agents by id; whether
// such an agent exists here, where its skills live and whether it takes native subagent roles
// is only known through this set.
//
// The production set asks the agent extensions through the extension runtime's agent adapter
// (libs/membership-sync, agents/); the import only sees this interface.
//
// Thread-safety: a set belongs to one operation on one worker thread; where
// `answers_agents_at_once` says so, that operation may ask `agent_skill_target` about different
// agents on several threads at once. A factory is shared by the whole runtime and may open sets
// on several threads at once.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/lifecycle/imports/native_import_planning.hpp"
#include "corvane/persistence/records/agent_entry_plan.hpp"

namespace corvane::lifecycle {

inline constexpr std::string_view k_agent_unavailable = "agent_unavailable";
inline constexpr std::string_view k_agent_unavailable_message =
    "Agent is unavailable on this device";
inline constexpr std::string_view k_subagent_unsupported = "subagent_unsupported";
inline constexpr std::string_view k_subagent_unsupported_message = "Native roles are unsupported";
inline constexpr std::string_view k_native_prompt_unsupported_message =
    "Native role prompt is unsupported";

// A refusal of the set or of the agent's extension: a snake_case code and a message.
struct AgentSetError {
  std::string code;
  std::string message;

  friend bool operator==(const AgentSetError&, const AgentSetError&) = default;
};

template <typename T>
using AgentSetResult = std::expected<T, AgentSetError>;

class AgentSet {
 public:
  virtual ~AgentSet() = default;

  // The device's home folder the agents were probed for.
  virtual const std::filesystem::path& home() const = 0;
  // The skills folders of the agents whose probe found no problem, in the agents' order.
  virtual std::vector<std::filesystem::path> agent_roots() const = 0;
  // Where the agent keeps the skill named `skill_name` whose artifact is at `artifact_path`;
  // "agent_unavailable" unless the agent is known, found no problem and its program was
  // detected; otherwise the extension's own answer.
  virtual AgentSetResult<persistence::AgentEntryPlan> agent_skill_target(
      std::string_view agent_id, std::string_view skill_name,
      const std::filesystem::path& artifact_path) const = 0;
  // Whether `agent_skill_target` may be asked about different agents on several threads at
  // once.
  virtual bool answers_agents_at_once() const { return false; }
  // Whether the agents are still as they were when the set was opened (probes again).
  virtual bool agents_unchanged() const = 0;
  // Whether an agent is known and its probe found no problem (its program is not looked at).
  virtual bool is_agent_available(std::string_view agent_id) const = 0;
  // The agent's native configuration for a subagent: "agent_unavailable" as above,
  // "subagent_unsupported" for an agent without native roles, the empty-prompt check's code
  // for a prompt the detected version cannot take; otherwise the extension's own answer.
  virtual AgentSetResult<NativeSubagentPlan> agent_subagent_plan(
      std::string_view agent_id, const NativeSubagentDefinition& definition) const = 0;
};

// Built once at runtime assembly; every operation opens a set of its own.
class AgentSetFactory {
 public:
  virtual ~AgentSetFactory() = default;
  // Opening never fails: an agent whose probe fails is kept with its problem.
  virtual std::unique_ptr<AgentSet> open_agent_set() const = 0;
};

}  // namespace corvane::lifecycle
