// The agent extension's answers about native subagents (capability, plan of configuration
// changes) and the subagent definition sent with the subagent-plan request. Pure functions.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/base/message_result.hpp"
#include "corvane/json/error.hpp"
#include "corvane/json/reader.hpp"
#include "corvane/json/value.hpp"
#include "corvane/persistence/records/native_config_content.hpp"

namespace corvane::extension_runtime {

struct SubagentCapability {
  bool supported = false;
  std::string mechanism;
  std::string reload;
  std::optional<std::string> empty_prompt_minimum_version;

  // What the host assumes when the answer cannot be obtained or read.
  static SubagentCapability unsupported() { return {}; }

  friend bool operator==(const SubagentCapability&, const SubagentCapability&) = default;
};

struct NativeSubagentPlan {
  std::string agent_id;
  std::filesystem::path home_path;
  std::vector<content_contracts::NativeConfigFile> files;
  std::vector<std::string> diagnostics;

  friend bool operator==(const NativeSubagentPlan&, const NativeSubagentPlan&) = default;
};

struct NativeSkillBinding {
  std::string name;
  std::filesystem::path path;
};

struct NativeSubagentDefinition {
  std::string id;
  std::string name;
  std::string description;
  std::string role_prompt;
  std::vector<NativeSkillBinding> skills;
};

json::Status read_json(json::Reader& reader, SubagentCapability& out);
json::Status read_json(json::Reader& reader, NativeSubagentPlan& out);

json::Result<SubagentCapability> deserialize_subagent_capability(std::string_view text);
json::Result<NativeSubagentPlan> deserialize_native_subagent_plan(std::string_view text);

// Object values for the subagent-plan request; a path that is not UTF-8 cannot be written.
base::MessageResult<json::Value> serialize_native_skill_binding(const NativeSkillBinding& binding);
base::MessageResult<json::Value> serialize_native_subagent_definition(
    const NativeSubagentDefinition& definition);
// The whole request text: {"definition":...,"home":...}.
base::MessageResult<std::string> subagent_plan_request(const NativeSubagentDefinition& definition,
                                                       const std::filesystem::path& home);

}  // namespace corvane::extension_runtime
