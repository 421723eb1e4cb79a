// The interfaces through which the rest of the system asks an agent extension about its agent:
// where it keeps skills and subagents (content) and which projects its history names (history).
// How its program is invoked is the shared `base::AgentInvocationProvider`. `ExtensionAgent`
// implements all three.
//
// Implementations must be callable from several threads at once.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/extension_runtime/adapter/agent_errors.hpp"
#include "corvane/extension_runtime/contracts/agent_history.hpp"
#include "corvane/extension_runtime/contracts/agent_invocation.hpp"
#include "corvane/extension_runtime/contracts/agent_process_plan.hpp"
#include "corvane/extension_runtime/contracts/native_subagent.hpp"
#include "corvane/persistence/records/agent_entry_plan.hpp"

namespace corvane::extension_runtime::adapter {

struct AgentAvailability {
  bool available = true;
  std::string code;     // when unavailable
  std::string message;  // when unavailable

  friend bool operator==(const AgentAvailability&, const AgentAvailability&) = default;
};

struct AgentDescriptor {
  std::string id;
  std::string display_name;
  std::string display_name_key;  // "agents.<id>"
  std::uint16_t order = 0;
  AgentAvailability availability;
  std::filesystem::path user_skills_path;
  bool can_create_root = true;
  std::optional<std::string> icon;

  friend bool operator==(const AgentDescriptor&, const AgentDescriptor&) = default;
};

class AgentContentProvider {
 public:
  virtual ~AgentContentProvider() = default;
  virtual AgentDescriptor skills_root(const std::filesystem::path& home) const = 0;
  virtual std::vector<std::string> cli_candidates() const = 0;
  virtual SubagentCapability subagent_capability() const = 0;
  virtual std::expected<NativeSubagentPlan, CodedError> subagent_plan(
      const std::filesystem::path& home, const NativeSubagentDefinition& definition) const = 0;
  virtual std::expected<persistence::AgentEntryPlan, CodedError> skill_target(
      const std::filesystem::path& home, std::string_view skill_name,
      const std::filesystem::path& artifact_path) const = 0;
};

class AgentHistoryProvider {
 public:
  virtual ~AgentHistoryProvider() = default;
  virtual HistoryCapability history_capability() const = 0;
  virtual HistoryIndexResult locate_history(const std::filesystem::path& home,
                                            const std::atomic<bool>& cancelled) const = 0;
};

}  // namespace corvane::extension_runtime::adapter
