// Subagent: the stored form of one subagent definition inside the subagent configuration
// journal. camelCase keys "id", "name", "description", "rolePrompt", "revision" (u64) and
// "members", all required in both forms; unknown keys skipped. A member
// (SubagentSkillReference) has the single key "nameKey" and refuses any other. Values are not
// checked beyond their kinds: the rules of definitions belong to the subagents service.
// Pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "corvane/json/error.hpp"
#include "corvane/json/reader.hpp"

namespace corvane::persistence {

struct SubagentSkillReference {
  std::string name_key;

  friend bool operator==(const SubagentSkillReference&, const SubagentSkillReference&) = default;
};

struct Subagent {
  std::string id;
  std::string name;
  std::string description;
  std::string role_prompt;
  std::uint64_t revision = 0;
  std::vector<SubagentSkillReference> members;

  friend bool operator==(const Subagent&, const Subagent&) = default;
};

json::Status read_json(json::Reader& reader, SubagentSkillReference& out);
json::Status write_json(std::string& out, const SubagentSkillReference& reference);
json::Status read_json(json::Reader& reader, Subagent& out);
json::Status write_json(std::string& out, const Subagent& subagent);

json::Result<std::optional<Subagent>> deserialize_optional_subagent(json::Reader& reader);
json::Result<std::vector<Subagent>> deserialize_subagent_list(json::Reader& reader);
json::Result<std::vector<SubagentSkillReference>> deserialize_skill_reference_list(
    json::Reader& reader);

}  // namespace corvane::persistence
